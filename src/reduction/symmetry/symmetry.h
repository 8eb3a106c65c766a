// Space-group symmetry of the reflections. The only part of komavil that talks to gemmi: the
// other stages see indices, flags and numbers.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace komavil::reduction {

using Miller = std::array<int, 3>;

struct CellParameters {
    double a = 0, b = 0, c = 0;
    double alpha = 0, beta = 0, gamma = 0;
};

struct SpaceGroupInfo {
    std::string name;           // Hermann-Mauguin symbol, as in the tables ("P 1 21/c 1")
    std::string hall;           // Hall symbol
    int number = 0;             // number in International Tables
    std::string crystal_system; // "monoclinic", ...
    std::string point_group;    // "2/m", ...
    std::string laue_class;     // "2/m", ...
    char centring = 'P';
    bool centrosymmetric = false;
    int operations = 0; // symmetry operations, centring included
};

class Symmetry;

// The reflections possible in the Laue asymmetric unit up to a 1/d^2, systematic absences left
// out. Enumerated each time they are visited rather than stored: one stray index far out makes
// tens of millions of them.
class PossibleReflections {
public:
    PossibleReflections() = default; // none
    // Calls `visit(inv_d2, centric)` for each reflection.
    void for_each(const std::function<void(double inv_d2, bool centric)>& visit) const;
    std::size_t size() const;

private:
    friend class Symmetry;
    PossibleReflections(const Symmetry& symmetry, double max_inv_d2)
        : symmetry_(&symmetry), max_inv_d2_(max_inv_d2) {}
    const Symmetry* symmetry_ = nullptr;
    double max_inv_d2_ = 0;
};

class Symmetry {
public:
    // The group of a space-group text as users type it ("P 21/c", "P21/c", "P 1 21/c 1",
    // "P2(1)/c", "14", "R -3" in the setting the cell angles suggest) with its cell. Empty with
    // `why` set when the text names no group or the cell is no cell.
    static std::optional<Symmetry> find(std::string_view text, const CellParameters& cell,
                                        std::string& why);

    Symmetry(Symmetry&&) noexcept;
    Symmetry& operator=(Symmetry&&) noexcept;
    ~Symmetry();

    const SpaceGroupInfo& info() const { return info_; }
    bool is_absent(const Miller& hkl) const;
    bool is_centric(const Miller& hkl) const;
    // The representative of `hkl` in the reciprocal asymmetric unit of the Laue class;
    // `friedel_mate` tells that it was reached through the inversion, i.e. that `hkl` is the
    // Friedel mate of an index equivalent to the representative by the point group.
    Miller to_asu(const Miller& hkl, bool& friedel_mate) const;
    double inv_d2(const Miller& hkl) const; // 1/d^2 in 1/Angstrom^2
    // Every reflection of the Laue asymmetric unit with 1/d^2 up to `max_inv_d2`, absences
    // left out; none when the sphere holds more than `max_counted` reflections, which only
    // indices far beyond any measurement give. Valid while this Symmetry is.
    static constexpr double max_counted = 5e7;
    PossibleReflections possible(double max_inv_d2) const { return {*this, max_inv_d2}; }
    // Upper 1/d^2 limits of `shells` shells of equal reciprocal volume over the given values;
    // the last one is the largest value.
    std::vector<double> shell_limits(const std::vector<double>& inv_d2, int shells) const;

private:
    friend class PossibleReflections;
    struct Impl;
    explicit Symmetry(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    SpaceGroupInfo info_;
};

// The forms of a space-group text that are understood, for messages.
extern const char* const accepted_space_group_forms;

} // namespace komavil::reduction

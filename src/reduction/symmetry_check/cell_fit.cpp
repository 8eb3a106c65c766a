/*
 * Checks a cell against the metric rules of a crystal system and words the result. cell_system_of
 * picks the system and setting from the group's crystal-system name and its index operations.
 * check_cell runs the Checker tests for that system; each test adds a failure beyond the tolerance
 * or a warning beyond the smaller warning threshold. systems_fitting reruns check_cell over all
 * nine systems, and cell_misfit_message joins the failures with that list.
 */
#include "reduction/symmetry_check/cell_fit.h"

#include "reduction/symmetry/index_operations.h"

#include <cmath>
#include <cstdio>

namespace komavil::reduction {

namespace {

// Fixed-point text with `decimals` places; snprintf truncates anything longer than the 48-byte
// buffer.
std::string number(double x, int decimals) {
    char s[48];
    std::snprintf(s, sizeof s, "%.*f", decimals, x);
    return s;
}

const char* const length_names[] = {"a", "b", "c"};
const char* const angle_names[] = {"alpha", "beta", "gamma"};

// Holds references to the cell it reads and the fit it fills. Index 0, 1 or 2 picks a, b, c or
// alpha, beta, gamma.
struct Checker {
    const CellParameters& cell;
    CellFit& fit;

    double length(int i) const { return i == 0 ? cell.a : i == 1 ? cell.b : cell.c; }
    double angle(int i) const { return i == 0 ? cell.alpha : i == 1 ? cell.beta : cell.gamma; }

    void equal_lengths(int i, int j) {
        const double x = length(i), y = length(j);
        // The difference is taken relative to the mean of the two lengths. For example, a = 10.00
        // and b = 10.05 give off ≈ 0.0050: above 0.001, so it warns, but within 0.01, so "they
        // differ by 0.50 %". The negated comparisons make a NaN a failure.
        const double off = std::abs(x - y) / (0.5 * (x + y));
        if (!(off <= length_warning)) {
            const std::string text = std::string(length_names[i]) + " = " + number(x, 4) + " and " +
                                     length_names[j] + " = " + number(y, 4) + " should be equal";
            if (!(off <= length_tolerance))
                fit.failures.push_back(text + " (within 1 %)");
            else
                fit.warnings.push_back(text + ": they differ by " + number(100 * off, 2) + " %");
        }
    }
    void angle_is(int i, double value) {
        // The difference is absolute, in degrees. For example, gamma = 90.2 is 0.2 off: a warning,
        // not a failure. The target is printed with no decimals.
        const double off = std::abs(angle(i) - value);
        if (!(off <= angle_warning)) {
            const std::string text = std::string(angle_names[i]) + " = " + number(angle(i), 3) +
                                     " should be " + number(value, 0);
            if (!(off <= angle_tolerance))
                fit.failures.push_back(text + " (within 0.5 degrees)");
            else
                fit.warnings.push_back(text + ": it is " + number(off, 3) + " degrees off");
        }
    }
    void equal_angles(int i, int j) {
        // Uses the same angle thresholds as angle_is, applied to the difference between two
        // angles.
        const double off = std::abs(angle(i) - angle(j));
        if (!(off <= angle_warning)) {
            const std::string text = std::string(angle_names[i]) + " = " + number(angle(i), 3) +
                                     " and " + angle_names[j] + " = " + number(angle(j), 3) +
                                     " should be equal";
            if (!(off <= angle_tolerance))
                fit.failures.push_back(text + " (within 0.5 degrees)");
            else
                fit.warnings.push_back(text + ": they differ by " + number(off, 3) + " degrees");
        }
    }
};

} // namespace

std::string system_name(CellSystem s) {
    switch (s) {
    case CellSystem::triclinic:
        return "triclinic";
    case CellSystem::monoclinic_a:
        return "monoclinic (unique axis a)";
    case CellSystem::monoclinic_b:
        return "monoclinic (unique axis b)";
    case CellSystem::monoclinic_c:
        return "monoclinic (unique axis c)";
    case CellSystem::orthorhombic:
        return "orthorhombic";
    case CellSystem::tetragonal:
        return "tetragonal";
    case CellSystem::hexagonal:
        return "trigonal or hexagonal (hexagonal axes)";
    case CellSystem::rhombohedral:
        return "rhombohedral (rhombohedral axes)";
    case CellSystem::cubic:
        return "cubic";
    }
    return {};
}

CellSystem cell_system_of(const SpaceGroupInfo& group) {
    const std::string& s = group.crystal_system;
    if (s == "monoclinic") {
        // The two-fold rotation keeps the unique axis and reverses the other two.
        for (const IndexMatrix& r : index_operations(group, false))
            for (int i = 0; i < 3; ++i)
                if (r[i][i] == 1 && r[(i + 1) % 3][(i + 1) % 3] == -1 &&
                    r[(i + 2) % 3][(i + 2) % 3] == -1)
                    return i == 0   ? CellSystem::monoclinic_a
                           : i == 1 ? CellSystem::monoclinic_b
                                    : CellSystem::monoclinic_c;
        return CellSystem::monoclinic_b;
    }
    if (s == "orthorhombic")
        return CellSystem::orthorhombic;
    if (s == "tetragonal")
        return CellSystem::tetragonal;
    if (s == "trigonal") {
        // On rhombohedral axes the three-fold axis permutes a, b and c.
        for (const IndexMatrix& r : index_operations(group, false))
            if (r[0][0] == 0 && r[1][1] == 0 && r[2][2] == 0)
                return CellSystem::rhombohedral;
        return CellSystem::hexagonal;
    }
    if (s == "hexagonal")
        return CellSystem::hexagonal;
    if (s == "cubic")
        return CellSystem::cubic;
    return CellSystem::triclinic;
}

CellFit check_cell(CellSystem system, const CellParameters& cell) {
    CellFit fit;
    Checker c{cell, fit};
    switch (system) {
    // Triclinic adds no test, so every cell fits it. Rhombohedral only makes lengths and angles
    // equal, with no fixed value.
    case CellSystem::triclinic:
        break;
    case CellSystem::monoclinic_a:
        c.angle_is(1, 90);
        c.angle_is(2, 90);
        break;
    case CellSystem::monoclinic_b:
        c.angle_is(0, 90);
        c.angle_is(2, 90);
        break;
    case CellSystem::monoclinic_c:
        c.angle_is(0, 90);
        c.angle_is(1, 90);
        break;
    case CellSystem::orthorhombic:
        for (int i = 0; i < 3; ++i)
            c.angle_is(i, 90);
        break;
    case CellSystem::tetragonal:
        c.equal_lengths(0, 1);
        for (int i = 0; i < 3; ++i)
            c.angle_is(i, 90);
        break;
    case CellSystem::hexagonal:
        c.equal_lengths(0, 1);
        c.angle_is(0, 90);
        c.angle_is(1, 90);
        c.angle_is(2, 120);
        break;
    case CellSystem::rhombohedral:
        c.equal_lengths(0, 1);
        c.equal_lengths(0, 2);
        c.equal_angles(0, 1);
        c.equal_angles(0, 2);
        break;
    case CellSystem::cubic:
        c.equal_lengths(0, 1);
        c.equal_lengths(0, 2);
        for (int i = 0; i < 3; ++i)
            c.angle_is(i, 90);
        break;
    }
    return fit;
}

std::vector<CellSystem> systems_fitting(const CellParameters& cell) {
    std::vector<CellSystem> out;
    // Because triclinic always fits and comes first, the result is never empty.
    for (CellSystem s : {CellSystem::triclinic, CellSystem::monoclinic_a, CellSystem::monoclinic_b,
                         CellSystem::monoclinic_c, CellSystem::orthorhombic, CellSystem::tetragonal,
                         CellSystem::hexagonal, CellSystem::rhombohedral, CellSystem::cubic})
        if (check_cell(s, cell).fits())
            out.push_back(s);
    return out;
}

std::string cell_misfit_message(const SpaceGroupInfo& group, const CellParameters& cell,
                                const CellFit& fit) {
    std::string text = "the cell does not fit the " + system_name(cell_system_of(group)) +
                       " system of the space group " + group.name + ": ";
    for (std::size_t i = 0; i < fit.failures.size(); ++i)
        text += (i ? "; " : "") + fit.failures[i];
    text += ". The cell fits the ";
    const std::vector<CellSystem> systems = systems_fitting(cell);
    // Items are joined with commas and a final " and ". For example, triclinic plus monoclinic b
    // gives "triclinic and monoclinic (unique axis b) systems."; a single system ends with "system
    // only."
    for (std::size_t i = 0; i < systems.size(); ++i)
        text += (i == 0 ? "" : i + 1 == systems.size() ? " and " : ", ") + system_name(systems[i]);
    text += systems.size() == 1 ? " system only." : " systems.";
    return text;
}

} // namespace komavil::reduction

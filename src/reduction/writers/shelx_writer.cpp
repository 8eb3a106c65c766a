#include "reduction/writers/shelx_writer.h"

#include "reduction/magnetic/magnetic_job.h"
#include "reduction/symmetry/shelx_symmetry.h"
#include "reduction/twin/twin_job.h"
#include "reduction/twin/twin_overlap.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <gemmi/elem.hpp>
#include <numeric>

namespace komavil::reduction {

namespace {

constexpr double f82_largest = 99999.99;
constexpr double f82_most_negative = 9999.99;
// The volume of a non-hydrogen atom in an organic crystal, for the placeholder UNIT.
constexpr double volume_per_atom = 18;

// The shortest text that reads back to v, without an exponent where it is whole.
std::string plain_number(double v) {
    if (v == std::round(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string factor_text(int exponent) {
    if (exponent >= 0 && exponent <= 6)
        return "1" + std::string(static_cast<std::size_t>(exponent), '0');
    if (exponent < 0 && exponent >= -6)
        return "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + "1";
    return "1E" + std::to_string(exponent);
}

double scaled(double v, int exponent) {
    // Division by an exact power of ten keeps 0.01 as 0.01 where multiplying by 0.1 would not.
    return exponent >= 0 ? v * std::pow(10.0, exponent) : v / std::pow(10.0, -exponent);
}

bool fits_i4(const Miller& hkl) {
    return std::all_of(hkl.begin(), hkl.end(), [](int x) { return x >= -999 && x <= 9999; });
}

Miller whole(const std::array<double, 3>& hkl) {
    return {static_cast<int>(std::lround(hkl[0])), static_cast<int>(std::lround(hkl[1])),
            static_cast<int>(std::lround(hkl[2]))};
}

// A line longer than SHELX reads is continued with " =" on the next, indented.
std::string instruction(const std::string& keyword, const std::vector<std::string>& words) {
    std::string out = keyword, line = keyword;
    for (const std::string& w : words) {
        if (line.size() + 1 + w.size() > 76) {
            out += " =\n ";
            line = " ";
        }
        out += ' ' + w;
        line += ' ' + w;
    }
    return out + '\n';
}

std::string cell_number(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A merohedral twin (type 1) as SHELXL takes it with HKLF 4: TWIN M n, whose components are h,
// M h, M^2 h, ... of the indices read. That holds when the first domain is the crystal itself and
// each further domain the next power of the second; otherwise a REM says why there is none.
std::string twin_instructions(const Reduction& r) {
    if (!r.twin || r.twin->type != 1)
        return {};
    const TwinJob& t = *r.twin;
    const std::size_t n = t.domains.size();
    const std::string none = "REM no TWIN instruction: ";
    if (n < 2)
        return none + "the twin law has fewer than two domains\n";
    const auto near = [](const Matrix3& a, const Matrix3& b) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (!(std::fabs(a[i][j] - b[i][j]) <= matrix_tolerance))
                    return false;
        return true;
    };
    const Matrix3 unit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (!near(t.domains[0], unit))
        return none + "the matrix of domain 1 is not the unit matrix, as SHELXL's first " +
               "component is\nREM the indices read\n";
    const Matrix3& m = t.domains[1];
    if (t.checks.domains.size() > 1 && t.checks.domains[1].crystal_operation)
        return none + "domain 2 is the crystal turned by an operation of its own Laue\n"
                      "REM group, no twin law\n";
    Matrix3 power = m;
    for (std::size_t k = 2; k < n; ++k) {
        power = product(m, power);
        if (!near(power, t.domains[k]))
            return none + "the matrix of domain " + std::to_string(k + 1) +
                   " is not the matrix of domain 2\nREM to the power " + std::to_string(k) +
                   ": give SHELXL the law yourself\n";
    }
    std::vector<std::string> words;
    for (const auto& row : m)
        for (double x : row)
            words.push_back(plain_number(std::round(x * 1e4) / 1e4 + 0.0));
    words.push_back(std::to_string(n));
    std::string out = instruction("TWIN", words);
    if (n == 2 && r.twin_fraction && r.twin_fraction->pairs > 0) {
        out += "REM starting twin fraction: the H test's estimate (Yeates), as in the listing\n";
        out += instruction("BASF", {cell_number(r.twin_fraction->alpha_h, 4)});
    } else {
        out += "REM starting fractions of the domains after the first: equal shares\n";
        out += instruction(
            "BASF", std::vector<std::string>(n - 1, cell_number(1.0 / static_cast<double>(n), 4)));
    }
    return out;
}

std::string instruction_file(const std::string& name, const JobParams& p, const Reduction& r,
                             const ShelxOptions& options, const ShelxFiles& files) {
    std::string out;
    std::string title = p.title.empty() ? name : p.title.str();
    title += " in " + r.group.name;
    // SHELX reads 80 columns; a character of several bytes is not cut in two.
    if (title.size() > 74) {
        title.resize(74);
        while (!title.empty() && static_cast<unsigned char>(title.back()) >= 0x80)
            title.pop_back();
    }
    out += "TITL " + title + '\n';
    out += "REM written by komavil " KOMAVIL_VERSION " with " + name + shelx_hkl_extension +
           ": the observations used, unmerged\n";
    out += "REM intensities and sigmas of " + name + shelx_hkl_extension + " multiplied by " +
           files.factor_text + (files.factor == 1 ? " (as they are)\n" : "\n");
    const bool wave = p.wave_given && p.wavel > 0;
    if (!wave)
        out += "REM the job gives no wavelength: 0.71073 (Mo K-alpha) stands in for it\n";
    out += instruction("CELL", {cell_number(wave ? p.wavel : 0.71073, 5), cell_number(p.cel[0], 4),
                                cell_number(p.cel[1], 4), cell_number(p.cel[2], 4),
                                cell_number(p.ang[0], 3), cell_number(p.ang[1], 3),
                                cell_number(p.ang[2], 3)});
    const int general = r.group.operations;
    const double z = options.z > 0 ? options.z : general;
    if (options.z <= 0)
        out += "REM Z not given (komavil --z): " + plain_number(z) +
               ", one formula unit in the asymmetric unit\n";
    out += "REM the cell's standard uncertainties are not known to komavil\n";
    out += instruction("ZERR",
                       {plain_number(z), "0.0000", "0.0000", "0.0000", "0.000", "0.000", "0.000"});
    const ShelxSymmetry symmetry = shelx_symmetry(r.group.hall);
    out += "LATT " + std::to_string(symmetry.latt) + '\n';
    for (const std::string& s : symmetry.symm)
        out += "SYMM " + s + '\n';
    std::vector<std::string> sfac, unit;
    if (options.formula.empty()) {
        const double atoms = std::max(1.0, std::round(cell_volume(p) / volume_per_atom));
        out += "REM no formula given (komavil --formula): a placeholder of carbon only,\n"
               "REM one atom per " +
               plain_number(volume_per_atom) + " A^3 of the cell\n";
        sfac = {"C"};
        unit = {plain_number(std::isfinite(atoms) ? atoms : 1)};
    } else {
        for (const auto& [element, count] : options.formula) {
            sfac.push_back(element);
            unit.push_back(plain_number(std::round(count * z * 100) / 100));
        }
    }
    out += instruction("SFAC", sfac);
    out += instruction("UNIT", unit);
    // HKLF 5 needs a starting fraction for each domain after the first.
    if (files.hklf == 5 && r.twin && r.twin->domains.size() > 1) {
        const std::size_t n = r.twin->domains.size();
        std::vector<std::string> fractions(n - 1, cell_number(1.0 / static_cast<double>(n), 4));
        out += "REM starting fractions of the domains after the first\n";
        out += instruction("BASF", fractions);
    }
    if (files.hklf == 4)
        out += twin_instructions(r);
    out += "HKLF " + std::to_string(files.hklf) + '\n';
    out += "END\n";
    return out;
}

// Right-aligned in `width` columns ending at `end`, blanks before; the caller has checked that
// it fits. Written from the right, a digit at a time: a million lines are written.
void put_integer(char* end, long long v, int width) {
    char* p = end;
    const bool negative = v < 0;
    unsigned long long u =
        negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u > 0);
    if (negative)
        *--p = '-';
    while (p > end - width)
        *--p = ' ';
}

// F8.2 from the value in hundredths, ending at `end`: no sign on a value that rounds to zero.
// The factor keeps every value within the eight columns.
void put_f82(char* end, long long hundredths) {
    char* p = end;
    const bool negative = hundredths < 0;
    unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(hundredths)
                                    : static_cast<unsigned long long>(hundredths);
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
    *--p = '.';
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (negative)
        *--p = '-';
    while (p > end - 8)
        *--p = ' ';
}

// The pieces of the reflection file, handed on at about a megabyte each when they go to a
// stream, so that the file is never held whole.
class HklText {
public:
    HklText(std::string& whole, ResultStream* stream) : whole_(whole), stream_(stream) {}
    std::string& text() { return stream_ ? piece_ : whole_; }
    void line_done() {
        if (stream_ && piece_.size() >= piece_size)
            flush();
    }
    // Empty, or the reason the stream failed.
    std::string finish() {
        flush();
        return failure_;
    }

private:
    static constexpr std::size_t piece_size = std::size_t{1} << 20;
    void flush() {
        if (stream_ && !piece_.empty() && failure_.empty())
            failure_ = stream_->append(piece_);
        piece_.clear();
    }
    std::string& whole_;
    ResultStream* stream_;
    std::string piece_;
    std::string failure_;
};

// Hundredths, half away from zero as llround has it, without a call to the library: the
// values are within F8.2 once scaled.
long long hundredths(double v) {
    const double x = v * 100;
    return static_cast<long long>(x < 0 ? x - 0.5 : x + 0.5);
}

void append_line(std::string& out, const Miller& hkl, double intensity, double sigma, int exponent,
                 const int* batch) {
    char line[48];
    put_integer(line + 4, hkl[0], 4);
    put_integer(line + 8, hkl[1], 4);
    put_integer(line + 12, hkl[2], 4);
    put_f82(line + 20, hundredths(scaled(intensity, exponent)));
    // A positive sigma stays positive: 0.00 would be taken as no sigma at all.
    put_f82(line + 28, std::max(1LL, hundredths(scaled(sigma, exponent))));
    std::size_t length = 28;
    if (batch) {
        put_integer(line + 32, *batch, 4);
        length = 32;
    }
    line[length] = '\n';
    out.append(line, length + 1);
}

} // namespace

double cell_volume(const JobParams& p) {
    constexpr double rad = 3.14159265358979323846 / 180;
    const double ca = std::cos(p.ang[0] * rad), cb = std::cos(p.ang[1] * rad),
                 cg = std::cos(p.ang[2] * rad);
    const double root = 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg;
    if (!p.cell_given || !(root > 0))
        return std::nan("");
    return static_cast<double>(p.cel[0]) * p.cel[1] * p.cel[2] * std::sqrt(root);
}

int f82_exponent(double largest_positive, double largest_negative) {
    if (!(largest_positive > 0) && !(largest_negative > 0))
        return 0;
    const auto fits = [&](int e) {
        return std::round(scaled(largest_positive, e) * 100) / 100 <= f82_largest &&
               std::round(scaled(largest_negative, e) * 100) / 100 <= f82_most_negative;
    };
    const double ratio =
        std::min(largest_positive > 0 ? f82_largest / largest_positive : HUGE_VAL,
                 largest_negative > 0 ? f82_most_negative / largest_negative : HUGE_VAL);
    int e = static_cast<int>(std::clamp(std::floor(std::log10(ratio)), -300.0, 300.0));
    while (e > -300 && !fits(e))
        --e;
    while (e < 300 && fits(e + 1))
        ++e;
    return e;
}

bool writes_shelx_pair(const Reduction& r) {
    return r.merging && !r.flipping && !r.magnetic && r.holds_every_observation;
}

ShelxFiles shelx_files(const std::string& name, const JobParams& p, const Reduction& r,
                       const ShelxOptions& options, ResultStream* hkl_stream) {
    ShelxFiles files;
    if (r.flipping || !r.merging) {
        files.not_written = "flipping ratios (HKL_T 8) have no SHELX form";
        return files;
    }
    if (r.magnetic) {
        files.not_written = "a job with a propagation vector (KVEC) has no SHELX form";
        return files;
    }
    if (!r.holds_every_observation) {
        files.not_written = "not written for a run in passes, which does not keep its "
                            "observations";
        return files;
    }
    // In the order read, as the refinement program would have them from the diffractometer. The
    // reflections are walked in their order, each observation's values being its reflection's:
    // the observations lie by group, and a million leaps across them cost more than the rest.
    const std::vector<Observation>& obs = r.merged.observations;
    double positive = 0, negative = 0;
    for (const Observation& o : obs) {
        positive = std::max({positive, o.intensity, o.sigma});
        negative = std::max(negative, -o.intensity);
    }
    const int exponent = f82_exponent(positive, negative);
    files.factor = std::pow(10.0, exponent);
    files.factor_text = factor_text(exponent);
    HklText text(files.hkl, hkl_stream);
    if (!hkl_stream)
        files.hkl.reserve(obs.size() * 29 + 34);
    if (r.overlaps) {
        // HKLF 5: each observation under its merged reflection's lines, which give every domain's
        // index; equivalents overlap alike within a merged reflection.
        files.hklf = 5;
        const TwinOverlaps& o = *r.overlaps;
        constexpr std::uint32_t none = ~std::uint32_t{0};
        std::vector<std::uint32_t> observation_of(r.data.reflections.size(), none);
        for (std::uint32_t k = 0; k < obs.size(); ++k)
            observation_of[obs[k].source] = k;
        for (std::uint32_t k : observation_of) {
            if (k == none)
                continue;
            const Observation& x = obs[k];
            const std::uint32_t begin = o.first_line[x.group], end = o.first_line[x.group + 1];
            if (!std::all_of(o.lines.begin() + begin, o.lines.begin() + end,
                             [](const Hklf5Line& l) { return fits_i4(l.hkl); })) {
                ++files.left_out;
                continue;
            }
            for (std::uint32_t j = begin; j < end; ++j) {
                append_line(text.text(), o.lines[j].hkl, x.intensity, x.sigma, exponent,
                            &o.lines[j].batch);
                ++files.lines;
            }
            ++files.observations;
            text.line_done();
        }
        text.text() += "   0   0   0    0.00    0.00   0\n";
    } else {
        // A bit a reflection: the run holds the most about now.
        std::vector<bool> used(r.data.reflections.size());
        for (const Observation& x : obs)
            used[x.source] = true;
        for (std::size_t i = 0; i < used.size(); ++i) {
            if (!used[i])
                continue;
            const Reflection& x = r.data.reflections[i];
            const Miller hkl = whole(x.hkl);
            if (!fits_i4(hkl)) {
                ++files.left_out;
                continue;
            }
            append_line(text.text(), hkl, x.intensity, x.sigma, exponent, nullptr);
            ++files.observations;
            ++files.lines;
            text.line_done();
        }
        text.text() += "   0   0   0    0.00    0.00\n";
    }
    files.stream_failure = text.finish();
    files.ins = instruction_file(name, p, r, options, files);
    files.written = true;
    return files;
}

std::string shelx_listing_section(const std::string& name, const ShelxFiles& files) {
    std::string out = "\nSHELX files\n";
    if (!files.written) {
        out += "  " + name + shelx_ins_extension + " and " + name + shelx_hkl_extension +
               ": none: " + files.not_written + ".\n";
        return out;
    }
    out += "  " + name + shelx_hkl_extension + ": " + std::to_string(files.observations) +
           " observations, unmerged, after the transformation,\n"
           "    the scale and the rejections, in HKLF " +
           std::to_string(files.hklf) +
           (files.hklf == 5 ? " (3I4,2F8.2,I4: a line per domain that overlaps, " +
                                  std::to_string(files.lines) + " lines)"
                            : std::string(" (3I4,2F8.2)")) +
           ", ended by 0 0 0\n";
    out += "    Intensities and sigmas multiplied by " + files.factor_text +
           (files.factor == 1 ? " (as they are)" : std::string(", the largest then filling F8.2")) +
           "\n";
    if (files.left_out > 0)
        out += "    Left out: " + std::to_string(files.left_out) +
               " with an index beyond the I4 columns\n";
    out += "  " + name + shelx_ins_extension +
           ": the instruction file (cell, LATT and SYMM, SFAC " + "and UNIT, HKLF " +
           std::to_string(files.hklf) + ")\n";
    return out;
}

} // namespace komavil::reduction

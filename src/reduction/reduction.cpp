/*
 * Reads a reflection file in one of nine column layouts, applies the job's index transformation
 * and scale factor, and writes a listing, the kept reflections and the rejected lines under the
 * output name. run checks the arguments, reads the job file, refuses output names that would
 * overwrite an input, then calls read_reflections, apply_job and write_listing in that order.
 * read_reflections fills a ReflectionData that apply_job filters in place. write_listing needs the
 * count of rejections made while reading, taken before apply_job adds its own. Each failure after
 * the job file is read replaces the listing with a failure note and removes the other two results.
 */
#include "reduction/reduction.h"

#include "jobfile/job_file_lines.h"
#include "jobfile/komavil_file.h"
#include "support/io_messages.h"
#include "support/number_format.h"
#include "support/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

namespace komavil::reduction {

namespace fs = std::filesystem;

namespace {

constexpr int shown_lines = 10; // lines of each kind quoted in the output listing

// The entry at each position has that position as its code, which layout_for relies on. The two
// numbers match where h and the intensity stand in the column names, such as 1 and 4 for "Numor,
// h, k, l, Int". Code 0 lists no names because it is read by fixed columns.
const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {0, "h, k, l, F^2, sigma(F^2) (SHELX HKLF 4, fixed columns 3I4,2F8.2)", {}, 0, 3, true},
        {1, "h, k, l, Int, Sigma (Free Format)", {"h", "k", "l", "Int", "Sigma"}, 0, 3, true},
        {2,
         "Numor, h, k, l, Int, Sigma, Gamma, Nu, Phi",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Gamma", "Nu", "Phi"},
         1,
         4,
         true},
        {3,
         "h, k, l, Int, Sigma, Code, 2Theta, Omega, Chi, Phi",
         {"h", "k", "l", "Int", "Sigma", "Code", "2Theta", "Omega", "Chi", "Phi"},
         0,
         3,
         true},
        {4,
         "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (hkl Integers)",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         1,
         4,
         true},
        {5,
         "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (hkl reals)",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         1,
         4,
         false},
        {6,
         "Numor, h, k, l, Int, Sigma, Theta, Omega, Chi, Phi (third instrument)",
         {"Numor", "h", "k", "l", "Int", "Sigma", "Theta", "Omega", "Chi", "Phi"},
         1,
         4,
         true},
        {7,
         "h, k, l, F^2, Sigma(F^2), Code,  Lambda, 2Theta, Absorpt, Tbar",
         {"h", "k", "l", "F^2", "Sigma(F^2)", "Code", "Lambda", "2Theta", "Absorpt", "Tbar"},
         0,
         3,
         true},
        {8, "Flipping Ratios (h, k, l, R, Sigma(R))", {"h", "k", "l", "R", "Sigma(R)"}, 0, 3, true},
    };
    return all;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// An integer: optional sign and digits.
bool parse_integer(std::string_view s, double& value) {
    // Only one leading sign is taken off, so "+0012" reads as 12 while "-" alone, "+-3" or "1.0"
    // fail the all-digits test.
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
    if (s.empty() || !std::all_of(s.begin(), s.end(), is_digit))
        return false;
    long long v = 0;
    // With only digits left, from_chars fails just on overflow of long long; the billion bound
    // holds for either sign because the sign was taken off first.
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    // Indices beyond a billion are no indices; refusing them also keeps every later
    // conversion to int in range.
    if (res.ec != std::errc() || v > 1'000'000'000)
        return false;
    value = static_cast<double>(negative ? -v : v);
    return true;
}

// A real: optional sign, digits with or without a point, optional exponent E or D in either
// case with optional sign. `has_point` tells whether a point was written.
bool parse_real(std::string_view s, double& value, bool* has_point = nullptr) {
    // The text is rebuilt in a form from_chars accepts: a '+' sign is dropped and a D or d
    // exponent becomes 'e', so "-1.5D+03" becomes "-1.5e+03" and reads as -1500.
    std::string t;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        t += s[i++] == '-' ? "-" : "";
    int digits = 0;
    bool point = false;
    for (; i < s.size(); ++i) {
        if (is_digit(s[i])) {
            ++digits;
        } else if (s[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
        t += s[i];
    }
    // A sign or point with no digit, such as "+" or ".", is no number.
    if (digits == 0)
        return false;
    // Whatever follows the mantissa must be a whole exponent reaching the end of the word: "1.5x",
    // "2E" and "3E4x" all fail.
    if (i < s.size()) {
        if (s[i] != 'E' && s[i] != 'e' && s[i] != 'D' && s[i] != 'd')
            return false;
        t += 'e';
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            t += s[i++];
        const std::size_t start = i;
        for (; i < s.size() && is_digit(s[i]); ++i)
            t += s[i];
        if (i == start || i != s.size())
            return false;
    }
    double v = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    // A value too large for a double, such as "1e999", makes from_chars report an error, so no
    // infinity is stored.
    if (res.ec != std::errc() || res.ptr != t.data() + t.size() || !std::isfinite(v))
        return false;
    value = v;
    if (has_point)
        *has_point = point;
    return true;
}

// Blanks inside a fixed field vanish rather than split it: a field " 1 2" reads as 12.
std::string without_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\t')
            out += c;
    return out;
}

std::string in_quotes(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// One line of an SHELX HKLF 4 file: 3I4,2F8.2, read as a Fortran formatted read would: blanks
// are ignored, an empty field is 0, a real written without a point has two implied decimals.
// Returns false with a reason when the line cannot be used.
bool read_hklf4_line(std::string_view line, Reflection& r, bool& end_of_data, std::string& reason) {
    static const char* const names[] = {"h", "k", "l", "F^2", "sigma(F^2)"};
    static const std::size_t starts[] = {0, 4, 8, 12, 20};
    static const std::size_t widths[] = {4, 4, 4, 8, 8};
    // A field starting past the end of a short line is empty and so reads as 0; substr shortens a
    // last field cut off by the line end.
    auto field_at = [&](int f) {
        return starts[f] < line.size() ? line.substr(starts[f], widths[f]) : std::string_view{};
    };
    double v[5] = {};
    bool ok[5] = {};
    for (int f = 0; f < 5; ++f) {
        const std::string field = without_blanks(field_at(f));
        // point starts true so that integer and empty fields are never divided; only a real field
        // written without a point is, e.g. "1234" giving 12.34.
        bool point = true;
        ok[f] =
            field.empty() || (f < 3 ? parse_integer(field, v[f]) : parse_real(field, v[f], &point));
        if (ok[f] && !point)
            v[f] /= 100;
    }
    // Three index fields reading 0, which includes a blank or very short line, end the data
    // whatever the two real fields hold.
    if (ok[0] && ok[1] && ok[2] && v[0] == 0 && v[1] == 0 && v[2] == 0) {
        end_of_data = true;
        return true;
    }
    // Only the first bad field is reported, with columns counted from 1, e.g. "F^2 in columns
    // 13-20".
    for (int f = 0; f < 5; ++f) {
        if (!ok[f]) {
            reason = std::string(names[f]) + " in columns " + std::to_string(starts[f] + 1) + "-" +
                     std::to_string(starts[f] + widths[f]) + " is not " +
                     (f < 3 ? "an integer" : "a number") + ": " + in_quotes(field_at(f));
            return false;
        }
    }
    r.hkl = {v[0], v[1], v[2]};
    r.intensity = v[3];
    r.sigma = v[4];
    return true;
}

bool read_free_line(std::string_view line, const Layout& layout, Reflection& r,
                    std::string& reason) {
    // Words are split at any whitespace; words beyond the layout's column count are ignored.
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;)
        words.push_back(w);
    const std::size_t needed = layout.columns.size();
    if (words.size() < needed) {
        reason = std::to_string(needed) + " columns expected (" + std::string(layout.description) +
                 "), " + std::to_string(words.size()) + " found";
        return false;
    }
    std::vector<double> v(needed);
    // Every column of the layout must parse, also those never kept (Numor, Code, the angles);
    // indices must be integers only where the layout says so.
    for (std::size_t c = 0; c < needed; ++c) {
        const int col = static_cast<int>(c);
        const bool index = col >= layout.h_column && col < layout.h_column + 3;
        const bool integer = index && layout.integer_indices;
        if (!(integer ? parse_integer(words[c], v[c]) : parse_real(words[c], v[c]))) {
            reason = "column " + std::to_string(c + 1) + " (" + std::string(layout.columns[c]) +
                     ") is not " + (integer ? "an integer" : "a number") + ": " +
                     in_quotes(words[c]);
            return false;
        }
    }
    // The sigma is always the column right after the intensity.
    const auto h = static_cast<std::size_t>(layout.h_column);
    const auto i = static_cast<std::size_t>(layout.intensity_column);
    r.hkl = {v[h], v[h + 1], v[h + 2]};
    r.intensity = v[i];
    r.sigma = v[i + 1];
    return true;
}

bool is_blank(std::string_view s) {
    return s.find_first_not_of(" \t") == std::string_view::npos;
}

// A right-aligned column of the intensity file. A value too wide for its column is written
// whole (in exponent form if need be) after one blank: the file is read by columns of blanks,
// and asterisks would lose the value.
std::string column_text(std::string fixed, double v) {
    // An asterisk in the fixed text marks a value too wide for it; 1.2345678e15 in a 14-wide
    // column becomes two blanks and "1.234568e+15".
    if (fixed.find('*') == std::string::npos)
        return fixed;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    const std::string s(buf, res.ptr);
    return std::string(s.size() < fixed.size() ? fixed.size() - s.size() : 1, ' ') + s;
}

std::string number_text(double v) {
    return column_text(format_fixed(v, 14, 4), v);
}

std::string index_text(double v, bool integer) {
    // Integer indices are rounded and right-aligned in 5 characters with at least one blank, so
    // -12345 still stands apart as " -12345".
    if (integer) {
        const std::string s = std::to_string(std::lround(v));
        return std::string(s.size() < 5 ? 5 - s.size() : 1, ' ') + s;
    }
    return column_text(format_fixed(v, 10, 4), v);
}

std::string reflection_text(const Reflection& r, bool integer) {
    return index_text(r.hkl[0], integer) + index_text(r.hkl[1], integer) +
           index_text(r.hkl[2], integer) + number_text(r.intensity) + number_text(r.sigma);
}

std::string rejected_text(const RejectedLine& r) {
    return "line " + std::to_string(r.line) + ": " + r.reason + " | " + r.text;
}

std::string yes_no(bool b) {
    return b ? "yes" : "no";
}

std::string vector_text(const Vec3& v) {
    std::string s;
    for (float x : v)
        s += format_fixed(x, 12, 4);
    return s;
}

// Only the first row carries the label; the others start with as many blanks so the three rows'
// numbers line up.
void write_matrix(std::ostream& out, std::string_view label, const Mat3& m) {
    for (std::size_t i = 0; i < 3; ++i) {
        out << (i == 0 ? label : std::string(label.size(), ' '));
        for (float x : m[i])
            out << format_fixed(x, 12, 4);
        out << '\n';
    }
}

// rejected_when_read is the number of rejections made by read_reflections; data.rejected also
// holds those made later by apply_job.
void write_listing(std::ostream& out, const std::string& code, const JobParams& p,
                   const Layout& layout, const ReflectionData& data, int rejected_when_read) {
    out << "KomaVil reduction program " << KOMAVIL_VERSION << "\n\n";
    out << "The job as understood\n";
    out << "  Job file:            " << code << ".kvl\n";
    out << "  Title:               " << p.title.str() << '\n';
    out << "  Output name:         " << p.file_out.str() << '\n';
    out << "  Reflection file:     " << p.file_dat.str() << '\n';
    out << "  Layout (HKL_T):      " << layout.code << ": " << layout.description << '\n';
    if (p.cell_given)
        out << "  Cell:                " << cell_text(p.cel, p.ang) << '\n';
    else
        out << "  Cell:                not given\n";
    out << "  Space group:         " << (p.spgr.empty() ? "not given" : p.spgr.str()) << '\n';
    out << "  Wavelength:          " << (p.wave_given ? ltrim(wave_text(p.wavel)) : "not given")
        << '\n';
    if (p.transf_ind)
        write_matrix(out, "  Index transformation:", p.transhkl);
    else
        out << "  Index transformation: none\n";
    out << "  Scale factor:        "
        << (p.scale_given ? std::string(ltrim(rtrim(scale_text(p.scal_fact)))) : "1 (not given)")
        << '\n';
    out << "  Friedel law:         " << (p.Friedel ? "holds" : "does not hold (NFRDL)") << '\n';
    if (p.eps_given)
        out << "  EPSIL:               " << ltrim(format_fixed(p.epsg, 12, 4)) << '\n';
    if (p.prop) {
        out << "  Propagation vector:" << vector_text(p.kv) << '\n';
        out << "  K-domain averaging:  " << yes_no(p.domain) << '\n';
    }
    out << "  Powder output:       "
        << (p.powder ? "asked for; not produced by this version" : "no") << '\n';
    if (p.twinned) {
        out << "  Twin law:            " << p.twin_name.str() << " (type " << p.itwin << ", "
            << p.nmat << " domain" << (p.nmat == 1 ? "" : "s") << ")\n";
        out << "  Diffractometer:      " << p.machine.str() << '\n';
        if (p.iSPg)
            out << "  Twin space group:    " << p.twin_SpG.str() << '\n';
        for (int k = 1; k <= std::min(p.nmat, nmax); ++k)
            write_matrix(out, "  Domain " + std::to_string(k) + (k < 10 ? "  " : " "),
                         p.twin[static_cast<std::size_t>(k)]);
    }

    const auto kept = data.reflections.size();
    out << "\nReflections\n";
    out << "  Read:     " << data.lines_read << '\n';
    out << "  Kept:     " << kept << '\n';
    out << "  Rejected: " << data.rejected.size();
    // The split is printed only when apply_job rejected something, the difference being its count.
    if (static_cast<int>(data.rejected.size()) != rejected_when_read)
        out << " (" << rejected_when_read << " unreadable, "
            << data.rejected.size() - static_cast<std::size_t>(rejected_when_read)
            << " with indices not whole after the transformation)";
    out << '\n';
    // Only the fixed layout has an end-of-data line, so only it reports one and the lines after
    // it.
    if (layout.code == 0) {
        if (data.end_line > 0) {
            out << "  The data end at line " << data.end_line << " (h = k = l = 0)";
            if (data.lines_after_end > 0)
                out << "; " << data.lines_after_end << " line"
                    << (data.lines_after_end == 1 ? "" : "s") << " after it not read";
            out << ".\n";
        } else
            out << "  The file has no line h = k = l = 0; it was read to its end.\n";
    }
    out << "\nEquivalent reflections are not merged: this version writes every reflection it\n"
           "keeps, transformed and scaled, to the intensity file as it was read.\n";
    if (p.twinned)
        out << "The twin law is listed above but not yet used in the reduction.\n";

    out << "\nFirst reflections kept (h, k, l, intensity, sigma)\n";
    // At most shown_lines reflections and rejections are quoted; the rest are pointed to in their
    // files.
    for (std::size_t i = 0; i < kept && i < shown_lines; ++i)
        out << reflection_text(data.reflections[i], layout.integer_indices) << '\n';
    if (kept > shown_lines)
        out << "  ... and " << kept - shown_lines << " more in the intensity file\n";
    if (kept == 0)
        out << "  none\n";

    out << "\nFirst lines rejected\n";
    for (std::size_t i = 0; i < data.rejected.size() && i < shown_lines; ++i)
        out << "  " << rejected_text(data.rejected[i]) << '\n';
    if (data.rejected.size() > shown_lines)
        out << "  ... and " << data.rejected.size() - shown_lines
            << " more in the rejection file\n";
    if (data.rejected.empty())
        out << "  none\n";
}

bool write_file(const std::string& name, const std::string& text, std::ostream& err) {
    // Binary mode writes the text with no line-end translation; trunc drops any earlier content of
    // the file.
    std::ofstream f(name, std::ios::binary | std::ios::trunc);
    if (f)
        f << text;
    // The stream is checked after the write and again after close, so a failure in either step is
    // reported.
    if (f)
        f.close();
    if (!f) {
        err << "komavil: cannot write " << in_quotes(name) << '\n';
        return false;
    }
    return true;
}

void print_help(std::ostream& out) {
    out << "Usage: komavil CODE\n"
           "       komavil --help | --version\n\n"
           "Reads the job file CODE.kvl in the current directory and the reflection file it\n"
           "names (INPFIL) in the layout of HKL_T, applies the index transformation (TRANSF)\n"
           "and the scale factor (SCALE), and writes under the output name (OUTFIL):\n"
           "  NAME.out  the job as understood, counts and the first lines of each kind\n"
           "  NAME.int  the reflections kept: h k l intensity sigma\n"
           "  NAME.rej  the lines that could not be used, with line number and reason\n"
           "Equivalent reflections are not merged.\n\n"
           "Exit status: 0 on success, 1 when the job cannot be run, 2 on a usage error.\n";
}

} // namespace

// Out-of-range codes give nullptr, which run turns into a failure message.
const Layout* layout_for(int hkl_type) {
    if (hkl_type < 0 || hkl_type >= static_cast<int>(layouts().size()))
        return nullptr;
    return &layouts()[static_cast<std::size_t>(hkl_type)];
}

ReflectionData read_reflections(std::istream& in, const Layout& layout) {
    ReflectionData data;
    // Any line end (LF, CRLF or CR) ends a line; a line that is not UTF-8 is taken as Latin-1,
    // so the rejection file quotes it as UTF-8.
    JobFileLines lines(in);
    std::string line;
    while (lines.next(line)) {
        const int number = lines.line_number();
        // Once the end line is seen, later lines are only counted, never parsed.
        if (data.end_line > 0) {
            ++data.lines_after_end;
            continue;
        }
        // Free-format files may hold blank lines; in the fixed layout a blank line reads as
        // h = k = l = 0, the end of the data, as the SHELX programs take it.
        if (layout.code != 0 && is_blank(line))
            continue;
        Reflection r;
        r.line = number;
        std::string reason;
        bool end = false;
        const bool ok = layout.code == 0 ? read_hklf4_line(line, r, end, reason)
                                         : read_free_line(line, layout, r, reason);
        // The end line itself counts neither as read nor as rejected.
        if (end) {
            data.end_line = number;
            continue;
        }
        // lines_read counts kept and rejected lines alike, but never skipped blank lines.
        ++data.lines_read;
        if (ok)
            data.reflections.push_back(r);
        else
            data.rejected.push_back({number, reason, line});
    }
    return data;
}

void apply_job(const JobParams& p, const Layout& layout, ReflectionData& data) {
    // Without SCALE the intensities and sigmas stay as read.
    const double scale = p.scale_given ? p.scal_fact : 1.0;
    std::vector<Reflection> kept;
    // r is a copy, so a rejected reflection can still be quoted as it was read.
    for (Reflection r : data.reflections) {
        if (p.transf_ind) {
            std::array<double, 3> t{};
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j)
                    t[i] += static_cast<double>(p.transhkl[i][j]) * r.hkl[j];
            if (layout.integer_indices) {
                bool whole = true;
                for (double& x : t) {
                    // Within 1e-4 of a whole number counts as whole and is rounded to it; beyond a
                    // magnitude of 1e9 is rejected, in line with parse_integer's bound.
                    if (std::fabs(x - std::round(x)) > 1e-4 || std::fabs(x) > 1e9)
                        whole = false;
                    else
                        x = std::round(x);
                }
                if (!whole) {
                    std::ostringstream why;
                    why << "indices not whole after the transformation:";
                    for (double x : t)
                        why << ' ' << std::string(ltrim(format_fixed(x, 14, 4)));
                    // The rejection quotes the reflection before transformation and scaling,
                    // written with integer indices.
                    data.rejected.push_back({r.line, why.str(), reflection_text(r, true)});
                    continue;
                }
            }
            // Layouts with real indices keep the transformed values unrounded.
            r.hkl = t;
        }
        r.intensity *= scale;
        // A sigma is a spread: it stays positive whatever the sign of the scale.
        r.sigma *= std::fabs(scale);
        kept.push_back(r);
    }
    data.reflections = std::move(kept);
    // Rejections from reading and from the transformation are brought into line order; no line is
    // rejected by both.
    std::stable_sort(data.rejected.begin(), data.rejected.end(),
                     [](const RejectedLine& a, const RejectedLine& b) { return a.line < b.line; });
}

// Exit status is 0 on success or after --help or --version, 2 for wrong arguments, 1 for any other
// failure.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 1 && args[0] == "--help") {
        print_help(out);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        out << "komavil " << KOMAVIL_VERSION << '\n';
        return 0;
    }
    // Any other single argument is a job code, even one that starts with "-": the front end
    // passes the code of whatever file the user named.
    if (args.size() != 1 || args[0].empty()) {
        err << "komavil: expected one job code (komavil CODE reads CODE.kvl); see komavil --help\n";
        return 2;
    }

    const std::string& code = args[0];
    const std::string job_file = code + ".kvl";
    JobParams p;
    // The job file name must fit the fixed capacity of file_inp, counted by char_count.
    if (char_count(job_file) > decltype(p.file_inp)::capacity) {
        err << "komavil: the job code is too long: " << in_quotes(code) << '\n';
        return 1;
    }
    std::error_code ec;
    // The error_code forms of the filesystem calls report problems through ec instead of throwing.
    if (!fs::is_regular_file(job_file, ec)) {
        err << "komavil: job file " << in_quotes(job_file)
            << " not found in the current directory\n";
        return 1;
    }

    out << "komavil: reading job file " << job_file << '\n';
    p.Codefile = code;
    p.file_inp = job_file;
    // Messages of the job file reader, as lines on the error stream.
    StreamMessages messages(err, "komavil: ");
    read_komavil_file(p, messages);
    // A negative exit_code from read_komavil_file means the job file could not be read at all.
    if (p.exit_code < 0) {
        err << "komavil: the job file " << in_quotes(job_file) << " cannot be read\n";
        return 1;
    }

    const std::string data_file = p.file_dat.str();
    const std::string name = p.file_out.empty() ? code : p.file_out.str();
    // The results must not overwrite the job or its data (a reflection file called NAME.int
    // is an easy slip).
    for (const char* extension : {".out", ".int", ".rej"}) {
        const std::string result = name + extension;
        for (const std::string& input : {job_file, data_file}) {
            // equivalent is tried only when the result file exists; when either path cannot be
            // checked it yields false and the run goes on.
            if (!input.empty() && fs::exists(result, ec) && fs::equivalent(result, input, ec)) {
                err << "komavil: the result file " << in_quotes(result)
                    << " would overwrite the input file " << in_quotes(input)
                    << "; choose another output name (OUTFIL)\n";
                return 1;
            }
        }
    }

    // From here on a failure is also told in the listing, which the front end shows after a
    // run: an earlier run's listing, intensities and rejections must not pass for this run's.
    auto fail = [&](const std::string& message) {
        err << "komavil: " << message << '\n';
        // A listing from an earlier run is replaced by the failure note, and its intensity and
        // rejection files are removed.
        write_file(name + ".out",
                   "KomaVil reduction of job " + code + "\n\nThe reduction failed: " + message +
                       "\nNo reflections were written.\n",
                   err);
        for (const char* extension : {".int", ".rej"})
            fs::remove(name + extension, ec);
        return 1;
    };

    const Layout* layout = layout_for(p.hkl_type);
    if (!layout)
        return fail("the reflection layout HKL_T " + std::to_string(p.hkl_type) +
                    " is not one of the codes 0 to 8");
    if (data_file.empty())
        return fail("the job names no reflection file (INPFIL)");
    // The stream is opened before the regular-file test; either failing gives the same message.
    std::ifstream hkl(data_file, std::ios::binary);
    if (!fs::is_regular_file(data_file, ec) || !hkl)
        return fail("reflection file " + in_quotes(data_file) + " not found or unreadable");

    out << "komavil: reading reflections from " << data_file << " (HKL_T " << layout->code << ")\n";
    ReflectionData data = read_reflections(hkl, *layout);
    // Only bad() counts as failure, since the end of the file also sets eof and fail.
    if (hkl.bad())
        return fail("reading " + in_quotes(data_file) + " failed");
    // Counted before apply_job, so write_listing can tell unreadable lines from those rejected by
    // the transformation.
    const int unreadable = static_cast<int>(data.rejected.size());
    apply_job(p, *layout, data);
    out << "komavil: " << data.lines_read << " reflections read, " << data.reflections.size()
        << " kept, " << data.rejected.size() << " rejected\n";

    // All three texts are built in memory first; the files are then written in order and the run
    // stops at the first that cannot be written.
    std::ostringstream listing, intensities, rejections;
    write_listing(listing, code, p, *layout, data, unreadable);
    for (const auto& r : data.reflections)
        intensities << reflection_text(r, layout->integer_indices) << '\n';
    for (const auto& r : data.rejected)
        rejections << rejected_text(r) << '\n';

    out << "komavil: writing " << name << ".out, " << name << ".int, " << name << ".rej\n";
    if (!write_file(name + ".out", listing.str(), err) ||
        !write_file(name + ".int", intensities.str(), err) ||
        !write_file(name + ".rej", rejections.str(), err))
        return 1;
    out << "komavil: done\n";
    return 0;
}

} // namespace komavil::reduction

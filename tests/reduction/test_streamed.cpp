// The reduction in passes over the file against the reduction in memory: every result file the
// same to the byte, on the public data, the golden job and files made to reach each path of
// the passes (many blocks, rejections of every kind, inconsistent groups, values that need the
// relative weights); and a file changed between the passes stops the run.
#include "../scratch_dir.h"
#include "jobfile/komavil_file.h"
#include "reduction/reduction.h"
#include "reduction/streaming/observation_spill.h"
#include "reduction/streaming/streamed_reduction.h"
#include "reduction/writers/writers.h"
#include "support/io_messages.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

using namespace komavil;
using namespace komavil::reduction;
namespace fs = std::filesystem;

namespace {

// The reach of the flat table of indices near the origin in a run in passes.
constexpr int flat_table_reach = 63;

class TextStream final : public ResultStream {
public:
    std::string append(std::string_view text) override {
        text_.append(text);
        return {};
    }
    std::string close() override { return {}; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

struct Files {
    std::string intensities, rejections, cif, listing;
};

Files files_of(const JobParams& p, const Layout& layout, Reduction& r, std::string rejections) {
    r.times.clear(); // the only parts that differ from run to run
    r.passes_note.clear();
    return {intensity_file(r, layout), std::move(rejections), cif_file("job", p, r),
            listing_file("job", p, layout, r)};
}

std::optional<Symmetry> symmetry_of(const JobParams& p) {
    std::string why;
    return Symmetry::find(p.spgr.str(),
                          {p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]}, why);
}

// Every figure the two reductions give, to the bit (the files round them; a sum taken in
// another order shows here first).
bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_same_figures(const Figures& a, const Figures& b, const std::string& where) {
    SCOPED_TRACE(where);
    const std::pair<const char*, std::pair<double, double>> doubles[] = {
        {"d_max", {a.d_max, b.d_max}},
        {"d_min", {a.d_min, b.d_min}},
        {"multiplicity", {a.multiplicity, b.multiplicity}},
        {"completeness", {a.completeness, b.completeness}},
        {"completeness_friedel", {a.completeness_friedel, b.completeness_friedel}},
        {"mean_i_over_sigma", {a.mean_i_over_sigma, b.mean_i_over_sigma}},
        {"r_int", {a.r_int, b.r_int}},
        {"r_sigma", {a.r_sigma, b.r_sigma}},
        {"r_merge", {a.r_merge, b.r_merge}},
        {"r_meas", {a.r_meas, b.r_meas}},
        {"r_pim", {a.r_pim, b.r_pim}},
        {"cc_half", {a.cc_half, b.cc_half}}};
    for (const auto& [name, v] : doubles)
        EXPECT_TRUE(same_bits(v.first, v.second))
            << name << ": " << v.first << " against " << v.second;
    const long longs_a[] = {a.observations, a.unique,           a.unique_laue,   a.unique_apart,
                            a.possible,     a.possible_friedel, a.cc_half_groups};
    const long longs_b[] = {b.observations, b.unique,           b.unique_laue,   b.unique_apart,
                            b.possible,     b.possible_friedel, b.cc_half_groups};
    for (std::size_t i = 0; i < std::size(longs_a); ++i)
        EXPECT_EQ(longs_a[i], longs_b[i]) << "count " << i;
}

// NaN where both have it (a figure not defined), else the same bits.
bool same_figure(double a, double b) {
    return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

void expect_same_conditions(const std::vector<AbsenceCondition>& a,
                            const std::vector<AbsenceCondition>& b, const char* which) {
    SCOPED_TRACE(which);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const AbsenceCondition &x = a[i], &y = b[i];
        EXPECT_EQ(x.reflections + ": " + x.rule, y.reflections + ": " + y.rule);
        EXPECT_EQ(x.tested, y.tested);
        EXPECT_EQ(x.violations, y.violations);
        for (const auto& [u, v] : {std::pair{x.mean_i_over_sigma, y.mean_i_over_sigma},
                                   {x.present_mean_i_over_sigma, y.present_mean_i_over_sigma},
                                   {x.relative_intensity, y.relative_intensity},
                                   {x.probability, y.probability}})
            EXPECT_TRUE(same_figure(u, v)) << x.reflections << ": " << u << " against " << v;
    }
}

void expect_same_rotations(const std::vector<RotationScore>& a, const std::vector<RotationScore>& b,
                           const char* which) {
    SCOPED_TRACE(which);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].axis, b[i].axis);
        EXPECT_EQ(a[i].pairs, b[i].pairs);
        for (const auto& [u, v] : {std::pair{a[i].cc, b[i].cc},
                                   {a[i].expected_cc, b[i].expected_cc},
                                   {a[i].r, b[i].r},
                                   {a[i].likelihood, b[i].likelihood}})
            EXPECT_TRUE(same_figure(u, v)) << a[i].axis << ": " << u << " against " << v;
    }
}

// The check of the job's group against the data, the intensity statistics with it.
void expect_same_symmetry_check(const JobSymmetryCheck& a, const JobSymmetryCheck& b) {
    EXPECT_EQ(a.reflections, b.reflections);
    EXPECT_EQ(a.absences_tested, b.absences_tested);
    EXPECT_EQ(a.absence_violations, b.absence_violations);
    EXPECT_EQ(a.absences_hold, b.absences_hold);
    EXPECT_EQ(a.outliers, b.outliers);
    EXPECT_EQ(a.lacking_group, b.lacking_group);
    EXPECT_EQ(a.warnings, b.warnings);
    expect_same_conditions(a.conditions, b.conditions, "the group's conditions");
    expect_same_conditions(a.lacking, b.lacking, "the conditions the group lacks");
    expect_same_rotations(a.missing, b.missing, "rotations missing");
    expect_same_rotations(a.unsupported, b.unsupported, "rotations unsupported");
    const IntensityStatistics &s = a.statistics, &t = b.statistics;
    EXPECT_EQ(s.reflections, t.reflections);
    EXPECT_EQ(s.l_pairs, t.l_pairs);
    EXPECT_EQ(s.anomalous_pairs, t.anomalous_pairs);
    EXPECT_EQ(s.l_test_applies, t.l_test_applies);
    EXPECT_EQ(s.wilson_fitted, t.wilson_fitted);
    EXPECT_EQ(s.anomalous_significant, t.anomalous_significant);
    const std::pair<const char*, std::pair<double, double>> figures[] = {
        {"<|E^2-1|>", {s.mean_abs_E2_minus_1, t.mean_abs_E2_minus_1}},
        {"<E^4>", {s.mean_E4, t.mean_E4}},
        {"<|L|>", {s.mean_abs_L, t.mean_abs_L}},
        {"<L^2>", {s.mean_L2, t.mean_L2}},
        {"Wilson B", {s.wilson_B, t.wilson_B}},
        {"P(centrosymmetric)", {s.centrosymmetric_probability, t.centrosymmetric_probability}},
        {"anomalous signal", {s.anomalous_signal, t.anomalous_signal}}};
    for (const auto& [name, v] : figures)
        EXPECT_TRUE(same_figure(v.first, v.second))
            << name << ": " << v.first << " against " << v.second;
    for (std::size_t i = 0; i < s.n_z.size(); ++i) {
        EXPECT_TRUE(same_figure(s.n_z[i], t.n_z[i])) << "N(z) " << i;
        EXPECT_TRUE(same_figure(s.n_l[i], t.n_l[i])) << "N(|L|) " << i;
    }
}

void expect_same_reduction(const Reduction& a, const Reduction& b) {
    ASSERT_EQ(a.merged.reflections.size(), b.merged.reflections.size());
    ASSERT_EQ(a.merged.terms.size(), b.merged.terms.size());
    std::size_t differing = 0, terms_differing = 0;
    for (std::size_t k = 0; k < a.merged.reflections.size(); ++k) {
        const MergedReflection &x = a.merged.reflections[k], &y = b.merged.reflections[k];
        const bool same = x.key == y.key && x.hkl == y.hkl && x.count == y.count &&
                          same_bits(x.intensity, y.intensity) && same_bits(x.sigma, y.sigma) &&
                          same_bits(x.sigma_internal, y.sigma_internal) &&
                          same_bits(x.sigma_external, y.sigma_external) &&
                          same_bits(x.inv_d2, y.inv_d2);
        differing += same ? 0 : 1;
        const GroupTerms &u = a.merged.terms[k], &v = b.merged.terms[k];
        const bool same_terms = same_bits(u.deviation, v.deviation) &&
                                same_bits(u.intensity, v.intensity) &&
                                same_bits(u.merge_deviation, v.merge_deviation) &&
                                same_bits(u.half1, v.half1) && same_bits(u.half2, v.half2);
        terms_differing += same_terms ? 0 : 1;
    }
    EXPECT_EQ(differing, 0u) << "merged reflections not the same to the bit";
    EXPECT_EQ(terms_differing, 0u) << "the groups' agreement terms not the same to the bit";
    expect_same_figures(a.statistics.overall, b.statistics.overall, "overall");
    ASSERT_EQ(a.statistics.shells.size(), b.statistics.shells.size());
    for (std::size_t s = 0; s < a.statistics.shells.size(); ++s)
        expect_same_figures(a.statistics.shells[s], b.statistics.shells[s],
                            "shell " + std::to_string(s + 1));
    EXPECT_EQ(a.statistics.inconsistent, b.statistics.inconsistent);
    EXPECT_EQ(a.statistics.worst_inconsistent, b.statistics.worst_inconsistent);
    EXPECT_EQ(a.statistics.above_2_sigma, b.statistics.above_2_sigma);
    EXPECT_EQ(a.observations_used, b.observations_used);
    EXPECT_EQ(a.absence_count, b.absence_count);
    EXPECT_EQ(a.rejected_count, b.rejected_count);
    EXPECT_EQ(a.centric_unique, b.centric_unique);
    EXPECT_EQ(a.index_min, b.index_min);
    EXPECT_EQ(a.index_max, b.index_max);
    const AbsenceSummary &u = a.absence_summary, &v = b.absence_summary;
    EXPECT_EQ(u.count, v.count);
    EXPECT_EQ(u.above_3_sigma, v.above_3_sigma);
    EXPECT_TRUE(same_bits(u.mean_i_over_sigma, v.mean_i_over_sigma) ||
                (std::isnan(u.mean_i_over_sigma) && std::isnan(v.mean_i_over_sigma)));
    ASSERT_EQ(u.strongest.size(), v.strongest.size());
    for (std::size_t i = 0; i < u.strongest.size(); ++i) {
        EXPECT_EQ(u.strongest[i].line, v.strongest[i].line);
        EXPECT_EQ(u.strongest[i].hkl, v.strongest[i].hkl);
        EXPECT_TRUE(same_bits(u.strongest[i].intensity, v.strongest[i].intensity));
        EXPECT_TRUE(same_bits(u.strongest[i].sigma, v.strongest[i].sigma));
    }
    // The rejections: every kind counted, and the first ones whole (a run in passes keeps a
    // few, those of the absences rebuilt from the texts it wrote).
    EXPECT_EQ(a.rejection_kinds, b.rejection_kinds);
    ASSERT_LE(b.data.rejected.size(), a.data.rejected.size());
    EXPECT_EQ(b.data.rejected.size(), std::min<std::size_t>(a.data.rejected.size(), 64));
    for (std::size_t i = 0; i < b.data.rejected.size(); ++i) {
        const RejectedLine &x = a.data.rejected[i], &y = b.data.rejected[i];
        EXPECT_EQ(std::to_string(x.line) + ": " + x.reason + " | " + x.text,
                  std::to_string(y.line) + ": " + y.reason + " | " + y.text);
    }
    ASSERT_EQ(a.symmetry_check.has_value(), b.symmetry_check.has_value());
    if (a.symmetry_check)
        expect_same_symmetry_check(*a.symmetry_check, *b.symmetry_check);
    EXPECT_EQ(a.twin_fraction.has_value(), b.twin_fraction.has_value());
    if (a.twin_fraction && b.twin_fraction) {
        EXPECT_EQ(a.twin_fraction->pairs, b.twin_fraction->pairs);
        EXPECT_EQ(a.twin_fraction->invariant, b.twin_fraction->invariant);
        EXPECT_TRUE(same_bits(a.twin_fraction->mean_h, b.twin_fraction->mean_h));
        EXPECT_TRUE(same_bits(a.twin_fraction->alpha_h, b.twin_fraction->alpha_h));
        EXPECT_TRUE(same_bits(a.twin_fraction->alpha_britton, b.twin_fraction->alpha_britton));
    }
}

void expect_same_results(const JobParams& p, const std::string& path) {
    const Layout& layout = *layout_for(p.hkl_type);
    const std::optional<Symmetry> symmetry = symmetry_of(p);
    ASSERT_TRUE(symmetry);
    ASSERT_TRUE(can_stream(p, layout, *symmetry));
    std::string why;
    std::optional<ReflectionData> data = read_reflection_file(path, layout, why);
    ASSERT_TRUE(data) << why;
    Reduction in_memory = reduce(p, layout, std::move(*data), &*symmetry);
    const std::string rejections = rejection_file(in_memory);
    const Files expected = files_of(p, layout, in_memory, rejections);

    // The later passes over the observations the first kept in a temporary file, over the
    // file again, and over the file again when no temporary file can be had.
    const fs::path kept_in = fs::temp_directory_path();
    for (const fs::path& spill : {kept_in, fs::path(), kept_in / "no such folder"}) {
        SCOPED_TRACE("observations kept in \"" + spill.string() + "\"");
        TextStream stream;
        std::optional<Reduction> streamed =
            reduce_streamed(p, layout, *symmetry, path, stream, why, {}, spill);
        ASSERT_TRUE(streamed) << why;
        expect_same_reduction(in_memory, *streamed);
        const Files got = files_of(p, layout, *streamed, stream.text());
        EXPECT_EQ(got.intensities, expected.intensities);
        EXPECT_EQ(got.rejections, expected.rejections);
        EXPECT_EQ(got.cif, expected.cif);
        EXPECT_EQ(got.listing, expected.listing);
    }
    // A temporary folder with no room (a limit on file sizes here, a full disc alike): the
    // passes read the file again.
    {
        SCOPED_TRACE("temporary folder full");
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 4096;
        auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
        TextStream stream;
        std::optional<Reduction> streamed =
            reduce_streamed(p, layout, *symmetry, path, stream, why, {}, kept_in);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_TRUE(streamed) << why;
        const Files got = files_of(p, layout, *streamed, stream.text());
        EXPECT_EQ(got.intensities, expected.intensities);
        EXPECT_EQ(got.rejections, expected.rejections);
        EXPECT_EQ(got.cif, expected.cif);
    }
}

JobParams job_file(const fs::path& kvl) {
    JobParams p;
    std::ostringstream messages_text;
    StreamMessages messages(messages_text);
    read_komavil_file_at(kvl, p, messages);
    return p;
}

using komavil::testing_support::ScratchDir;

JobParams monoclinic_job() {
    JobParams p;
    p.cell_given = true;
    p.cel = {10.5, 20.9, 20.5};
    p.ang = {90, 94.13, 90};
    p.spgr = "P 21/c";
    p.hkl_type = 0;
    p.wave_given = true;
    p.wavel = 0.71073f;
    return p;
}

// A small generator of our own, so that the file is the same everywhere.
struct Noise {
    std::uint64_t state = 12345;
    double next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    }
};

// HKLF 4 lines in the P 21/c cell: each index measured a few times with noise and some groups
// far apart, absences (0k0, h0l), unreadable lines, sigmas not positive and indices the
// wavelength cannot reach, over several blocks of the reader.
std::string synthetic_file(int lines) {
    std::string text;
    Noise noise;
    char line[64];
    for (int i = 0; i < lines; ++i) {
        const int h = static_cast<int>(noise.next() * 13) - 6;
        const int k = static_cast<int>(noise.next() * 13) - 6;
        const int l = static_cast<int>(noise.next() * 9) - 4;
        double intensity =
            50 + 400 * std::fabs(std::sin(h * 1.3 + k * 0.7 + l * 2.1)) + 20 * (noise.next() - 0.5);
        double sigma = 2 + 3 * noise.next();
        if (i % 997 == 0)
            intensity *= 30; // an outlier: its group is inconsistent
        if (i % 1201 == 0)
            sigma = 0;
        if (i % 1301 == 0) {
            text += "  1  2  garbage\n";
            continue;
        }
        if (i % 1403 == 0) {
            std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", 40, 3, 2, intensity, sigma);
            text += line; // beyond the wavelength's reach
            continue;
        }
        if (i % 211 == 0) {
            // 0k0 with k odd, h0l with l odd: absent in P 21/c.
            const int kk = 2 * (i % 5) + 1;
            std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", i % 2 ? 0 : 3, i % 2 ? kk : 0,
                          i % 2 ? 0 : kk, 1 + 8 * noise.next(), 2.0);
            text += line;
            continue;
        }
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", h, k, l, intensity, sigma);
        text += line;
    }
    return text;
}

TEST(StreamedReduction, PublicDataAndGoldenJobGiveTheSameFiles) {
    const fs::path data = DATA_DIR;
    for (const char* name : {"p21c", "sh2185_cu"}) {
        SCOPED_TRACE(name);
        const fs::path dir = data / name;
        const JobParams p = job_file(dir / (std::string(name) + ".kvl"));
        expect_same_results(p, (dir / (std::string(name) + ".hkl")).string());
    }
    const fs::path golden = GOLDEN_DIR;
    expect_same_results(job_file(golden / "small.kvl"), (golden / "small.hkl").string());
}

TEST(StreamedReduction, ManyBlocksAndEveryKindOfRejectionGiveTheSameFiles) {
    ScratchDir dir("komavil-streamed");
    const std::string text = synthetic_file(40000); // about 1.4 MB: several blocks
    const fs::path file = dir.write("many.hkl", text);
    struct Case {
        const char* what;
        JobParams job;
    };
    std::vector<Case> cases;
    cases.push_back({"Friedel law", monoclinic_job()});
    JobParams apart = monoclinic_job();
    apart.Friedel = false;
    cases.push_back({"Friedel mates apart", apart});
    JobParams transformed = monoclinic_job();
    transformed.transf_ind = true;
    transformed.transhkl = {{{1, 0, 0}, {0, 0.5f, 0}, {0, 0, 1}}}; // odd k not whole
    transformed.scale_given = true;
    transformed.scal_fact = 0.5f;
    cases.push_back({"transformed and scaled", transformed});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_same_results(c.job, file.string());
    }
}

// The same reflections as an instrument's computer may write them: every line end, a line end
// of another kind now and then, no line end after the last line, lines after the end line,
// compressed, UTF-16, with a batch column, in free columns. The passes must read each as the
// run in memory does, the usual lines and the others alike.
std::string with_line_ends(const std::string& lf_text, const std::string& end, int every = 1) {
    std::string out;
    out.reserve(lf_text.size() * 2);
    int n = 0;
    for (char c : lf_text) {
        if (c == '\n')
            out += ++n % every == 0 ? end : "\n";
        else
            out += c;
    }
    return out;
}

std::string gzipped(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size())) + 64;
    std::string out(size, '\0');
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); // a gzip header
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string utf16le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// The fixed-column lines with a batch number in columns 29-32.
std::string with_batches(const std::string& lf_text) {
    std::string out;
    std::size_t n = 0;
    for (std::size_t at = 0; at < lf_text.size();) {
        const std::size_t end = lf_text.find('\n', at);
        std::string line = lf_text.substr(at, end - at);
        if (line.size() == 28) {
            char batch[8];
            std::snprintf(batch, sizeof batch, "%4zu", 1 + n++ % 7);
            line += batch;
        }
        out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The fixed columns as blank-separated ones: the usual lines read as free columns.
std::string as_free_columns(const std::string& lf_text) {
    std::string out;
    for (std::size_t at = 0; at < lf_text.size();) {
        const std::size_t end = lf_text.find('\n', at);
        const std::string line = lf_text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 28) {
            out += line + "\n"; // the unreadable lines stay so
            continue;
        }
        out += line.substr(0, 4) + " " + line.substr(4, 4) + " " + line.substr(8, 4) + " " +
               line.substr(12, 8) + " " + line.substr(20, 8) + "\n";
    }
    return out;
}

TEST(StreamedReduction, EveryLineEndAndEncodingGivesTheSameFiles) {
    ScratchDir dir("komavil-streamed");
    // Over several of the reader's blocks and pieces.
    const std::string lf = synthetic_file(30000);
    std::string without_end = lf;
    without_end.pop_back();
    std::string after_end_line = lf + "   0   0   0    0.00    0.00\n";
    for (int i = 0; i < 3000; ++i)
        after_end_line += "   1   2   3  100.00    2.00\n"; // not data: after the end
    struct Case {
        const char* what;
        std::string text;
        int hkl_type;
    };
    const Case cases[] = {
        {"LF", lf, 0},
        {"CRLF", with_line_ends(lf, "\r\n"), 0},
        {"CRLF on one line in a thousand", with_line_ends(lf, "\r\n", 1000), 0},
        {"CRLF on one line in seven", with_line_ends(lf, "\r\n", 7), 0},
        {"CR", with_line_ends(lf, "\r"), 0},
        {"CR on one line in a thousand", with_line_ends(lf, "\r", 1000), 0},
        {"no line end after the last line", without_end, 0},
        {"CRLF, no line end after the last line", with_line_ends(without_end, "\r\n"), 0},
        {"CR, no line end after the last line", with_line_ends(without_end, "\r"), 0},
        {"lines after the end line", after_end_line, 0},
        {"CRLF, lines after the end line", with_line_ends(after_end_line, "\r\n"), 0},
        {"gzip", gzipped(lf), 0},
        {"gzip, CRLF", gzipped(with_line_ends(lf, "\r\n")), 0},
        {"UTF-16, CRLF", utf16le(with_line_ends(lf, "\r\n")), 0},
        {"batch column", with_batches(lf), 0},
        {"batch column, CRLF", with_line_ends(with_batches(lf), "\r\n"), 0},
        {"batch column, CR on one line in a thousand", with_line_ends(with_batches(lf), "\r", 1000),
         0},
        {"free columns", as_free_columns(lf), 1},
        {"free columns, CRLF", with_line_ends(as_free_columns(lf), "\r\n"), 1},
        {"free columns, CR, no line end after the last line",
         [&] {
             std::string t = with_line_ends(as_free_columns(lf), "\r");
             t.pop_back();
             return t;
         }(),
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobParams p = monoclinic_job();
        p.hkl_type = c.hkl_type;
        const fs::path file = dir.write("variant" + std::to_string(++n) + ".hkl", c.text);
        expect_same_results(p, file.string());
    }
}

// The paths the usual data do not take, each in a case of its own: indices beyond the flat table
// near the origin (the locked table of the rest), a merohedral twin whose fraction is estimated,
// and absences whose rejections the pieces wrote as text, the first of them rebuilt from it for
// the listing.
TEST(StreamedReduction, PathsTheUsualDataDoNotTakeGiveTheSameFiles) {
    ScratchDir dir("komavil-streamed");
    std::mt19937 random(3);
    char line[64];
    std::string far;
    for (int i = 0; i < 20000; ++i) {
        const int h = static_cast<int>(random() % 181) - 90,
                  k = static_cast<int>(random() % 41) - 20,
                  l = static_cast<int>(random() % 161) - 80;
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", h, k, l == 0 && h == 0 ? 1 : l,
                      50 + (h * h + 3 * k * k + l) % 400 +
                          static_cast<double>(random() % 1000) / 100,
                      2.0 + (random() % 300) / 100.0);
        far += line;
    }
    JobParams big = monoclinic_job();
    big.spgr = "P 1";
    big.cel = {70, 30, 65};
    big.ang = {90, 90, 90};

    // A two-domain merohedral twin of P 3 2 1 (a 2-fold along c), its fraction from the pairs.
    std::string twinned;
    for (int i = 0; i < 20000; ++i) {
        const int h = static_cast<int>(random() % 15) - 7, k = static_cast<int>(random() % 15) - 7,
                  l = static_cast<int>(random() % 13) - 6;
        if (h == 0 && k == 0 && l == 0)
            continue;
        const double base = 30 + (h * 7 + k * 13 + l * 5 + 1000) % 97 * 4.0;
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", h, k, l,
                      base + static_cast<double>(random() % 500) / 100, 2.5);
        twinned += line;
    }
    JobParams t;
    t.cell_given = true;
    t.cel = {8.6543f, 8.6543f, 12.3456f};
    t.ang = {90, 90, 120};
    t.spgr = "P 3 2 1";
    t.wave_given = true;
    t.wavel = 0.71073f;
    t.twinned = true;
    t.itwin = 1;
    t.nmat = 2;
    t.twin[1] = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    t.twin[2] = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};

    // One absence first, then clean lines over several of the reader's blocks, then the same
    // absence again and again: by then the pieces know it absent and write its rejection
    // themselves, and the listing's first rejections are rebuilt from their text.
    std::string known_absent = "   0   1   0    3.25    1.50\n";
    for (int i = 0; i < 30000; ++i) {
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", 1 + i % 5, i % 7 - 3, 2 * (i % 3),
                      100 + static_cast<double>(random() % 1000) / 100, 2.0);
        known_absent += line;
    }
    for (int i = 0; i < 200; ++i) {
        std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f\n", 0, i % 2 ? 1 : -1, 0,
                      static_cast<double>(random() % 500) / 100 - 1, 1.5);
        known_absent += line;
    }

    struct Case {
        const char* what;
        JobParams job;
        std::string text;
        // What the run in memory must have for the case to test its path.
        std::function<bool(const Reduction&)> reaches;
    };
    const Case cases[] = {
        {"indices beyond the flat table", big, far,
         [](const Reduction& r) {
             return r.index_max[0] > flat_table_reach && r.index_min[2] < -flat_table_reach;
         }},
        {"a merohedral twin's fraction", t, twinned,
         [](const Reduction& r) { return r.twin_fraction.has_value(); }},
        {"absences the pieces wrote", monoclinic_job(), known_absent,
         [](const Reduction& r) { return r.absence_count == 201 && r.rejected_count == 201; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.write("path" + std::to_string(++n) + ".hkl", c.text);
        std::string why;
        const std::optional<Symmetry> symmetry = symmetry_of(c.job);
        ASSERT_TRUE(symmetry);
        std::optional<ReflectionData> data =
            read_reflection_file(file.string(), *layout_for(c.job.hkl_type), why);
        ASSERT_TRUE(data) << why;
        const Reduction r =
            reduce(c.job, *layout_for(c.job.hkl_type), std::move(*data), &*symmetry);
        ASSERT_TRUE(c.reaches(r)) << "the case does not reach its path";
        expect_same_results(c.job, file.string());
    }
}

TEST(StreamedReduction, ValuesAtTheEdgesOfADoubleGiveTheSameFiles) {
    // Groups whose direct sums leave the range of a double are merged with relative weights,
    // over more passes; some are inconsistent, so their observations are listed too.
    ScratchDir dir("komavil-streamed");
    std::string text;
    char line[128];
    const double values[][2] = {{1e160, 1e150}, {3e160, 1e150}, {1, 1e-200},    {5, 2e-200},
                                {100, 2},       {120, 2},       {1e140, 1e-10}, {2e140, 1e-10}};
    for (int repeat = 0; repeat < 3; ++repeat)
        for (int g = 0; g < 4; ++g)
            for (const auto& v : values) {
                std::snprintf(line, sizeof line, "%d %d %d %.6g %.6g\n", g + 1, repeat % 2, 1,
                              v[0] * (1 + 0.1 * repeat), v[1]);
                text += line;
            }
    const fs::path file = dir.write("edges.hkl", text);
    JobParams p = monoclinic_job();
    p.hkl_type = 1;
    p.spgr = "P 1";
    expect_same_results(p, file.string());
}

// The observations kept for the later passes: values in hundredths come back to the bit, with
// a scale too; others are kept whole.
TEST(StreamedReduction, KeptObservationsComeBackExactly) {
    struct Case {
        double value, scale;
        bool hundredths;
    };
    const Case cases[] = {{323.78, 1, true},
                          {-0.5, 1, true},
                          {0.0, 1, true},
                          {-0.0, -1, true},
                          {99999.99, 1, true},
                          {1234.567, 1, false},
                          {0.1 * 0.5 * 3, 1, false},
                          {1e160, 1, false},
                          {12.5 * 0.5, 0.5, true},
                          {323.78 * 0.37f, 0.37f, true},
                          {2.5e7, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::int32_t n = 0;
        EXPECT_EQ(ObservationSpill::hundredths(c.value, c.scale, n), c.hundredths);
        if (c.hundredths) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(ObservationSpill::from_hundredths(n, c.scale)),
                      std::bit_cast<std::uint64_t>(c.value));
        }
    }
    // Written in chunks far smaller than usual, so that each bucket spreads over many, and
    // read back bucket by bucket in the order added.
    const std::size_t usual_chunk = ObservationSpill::chunk_bytes;
    ObservationSpill::chunk_bytes = 256;
    ObservationSpill spill;
    ASSERT_TRUE(spill.open(fs::temp_directory_path()));
    std::vector<std::vector<ObservationSpill::Record>> added(ObservationSpill::buckets);
    // Now and then an index beyond 24 bits or a line far after the last: kept whole.
    std::uint32_t line = 0;
    for (std::uint32_t i = 0; i < 200000; ++i) {
        const double v = i % 7 == 0 ? 1.0 / (i + 3) : (static_cast<double>(i) - 5000) / 100 * 2;
        std::int32_t a = ObservationSpill::whole, b = ObservationSpill::whole;
        ObservationSpill::hundredths(v, 2, a);
        ObservationSpill::hundredths(1.5, 2, b);
        const std::uint32_t index = i % 1000 == 0 ? 20000000 + i : i % 977;
        line += i % 777 == 0 ? 1000 : 1 + i % 3;
        // Most in a few buckets, some in every one (and one left empty).
        const std::size_t bucket = i % 5 == 0 ? i % (ObservationSpill::buckets - 1) : i % 3;
        spill.add(bucket, index, line, a, b, v, 1.5);
        added[bucket].push_back({index, line, v, 1.5});
    }
    ObservationSpill::chunk_bytes = usual_chunk;
    ASSERT_TRUE(spill.finish()) << spill.error();
    std::vector<char> scratch;
    for (std::size_t bucket = 0; bucket < ObservationSpill::buckets; ++bucket) {
        SCOPED_TRACE(bucket);
        EXPECT_EQ(spill.records(bucket), added[bucket].size());
        std::size_t at = 0;
        bool same = true;
        ASSERT_TRUE(
            spill.read_bucket(bucket, 2, 2, scratch, [&](const ObservationSpill::Record& r) {
                const auto& e = added[bucket][at++];
                same = same && r.index == e.index && r.line == e.line &&
                       std::bit_cast<std::uint64_t>(r.intensity) ==
                           std::bit_cast<std::uint64_t>(e.intensity) &&
                       r.sigma == e.sigma;
            }));
        EXPECT_EQ(at, added[bucket].size());
        EXPECT_TRUE(same);
    }
}

// A temporary file that cannot be written whole (here a limit on file sizes; a full disc
// alike) leaves the later passes to read the reflection file again, with the same results.
TEST(StreamedReduction, KeptObservationsThatCannotBeWrittenLeaveTheFileToBeReadAgain) {
    ScratchDir dir("komavil-streamed");
    const fs::path file = dir.write("many.hkl", synthetic_file(40000));
    const fs::path spill_dir = dir.path() / "spill-folder";
    fs::create_directories(spill_dir);
    const JobParams p = monoclinic_job();
    const Layout& layout = *layout_for(0);
    const std::optional<Symmetry> symmetry = symmetry_of(p);
    std::string why;
    TextStream expected_stream;
    std::optional<Reduction> expected =
        reduce_streamed(p, layout, *symmetry, file.string(), expected_stream, why);
    ASSERT_TRUE(expected) << why;
    const Files want = files_of(p, layout, *expected, expected_stream.text());

    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024; // far less than 40,000 observations need
    auto* const old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    TextStream stream;
    std::optional<Reduction> got =
        reduce_streamed(p, layout, *symmetry, file.string(), stream, why, {}, spill_dir);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(got) << why;
    const Files have = files_of(p, layout, *got, stream.text());
    EXPECT_EQ(have.intensities, want.intensities);
    EXPECT_EQ(have.rejections, want.rejections);
    EXPECT_EQ(have.cif, want.cif);
    EXPECT_EQ(have.listing, want.listing);
    EXPECT_TRUE(fs::is_empty(spill_dir)); // nothing left behind
}

TEST(StreamedReduction, AFileChangedBetweenThePassesStopsTheRun) {
    ScratchDir dir("komavil-streamed");
    const fs::path file = dir.write("changing.hkl", synthetic_file(2000));
    const JobParams p = monoclinic_job();
    const std::optional<Symmetry> symmetry = symmetry_of(p);
    TextStream stream;
    std::string why;
    bool changed = false;
    // The first pass's progress ends at 100 %: the file grows then, before the second.
    const ReadProgress grow = [&](int percent) {
        if (percent == 100 && !changed) {
            std::ofstream(file, std::ios::app) << "   1   1   1  100.00    2.00\n";
            changed = true;
        }
    };
    const std::optional<Reduction> r =
        reduce_streamed(p, *layout_for(0), *symmetry, file.string(), stream, why, grow);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(r);
    EXPECT_NE(why.find("changed while it was read"), std::string::npos) << why;
}

} // namespace

namespace {

// Between the passes: the file replaced by one of the same size and modification time, written
// in place (as cp -p leaves it) or renamed over it (as rsync -t does), or only touched, so that
// it reads the same but its time of change moved. Which file it is, its size and its times
// are compared before each pass (what each pass reads, as well).
TEST(StreamedReduction, AFileReplacedOrTouchedBetweenThePassesStopsTheRun) {
    enum class Change { in_place, renamed, touched };
    const std::pair<Change, const char*> cases[] = {{Change::in_place, "written in place"},
                                                    {Change::renamed, "renamed over it"},
                                                    {Change::touched, "touched"}};
    for (const auto& [change, what] : cases) {
        SCOPED_TRACE(what);
        ScratchDir dir("komavil-streamed");
        const std::string text = synthetic_file(2000);
        const fs::path file = dir.write("replaced.hkl", text);
        std::string other = text;
        std::replace(other.begin(), other.end(), '7', '8'); // same size, other values
        const JobParams p = monoclinic_job();
        const std::optional<Symmetry> symmetry = symmetry_of(p);
        bool replaced = false;
        const ReadProgress replace = [&](int percent) {
            if (percent != 100 || replaced)
                return;
            replaced = true;
            struct stat st {};
            ::stat(file.c_str(), &st);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            switch (change) {
            case Change::in_place:
                std::ofstream(file, std::ios::binary | std::ios::trunc) << other;
                ::utimensat(AT_FDCWD, file.c_str(), times, 0);
                break;
            case Change::renamed: {
                const fs::path written = dir.write("new.hkl", other);
                ::utimensat(AT_FDCWD, written.c_str(), times, 0);
                fs::rename(written, file);
                break;
            }
            case Change::touched:
                ::utimensat(AT_FDCWD, file.c_str(), times, 0);
                break;
            }
        };
        TextStream stream;
        std::string why;
        // No temporary folder: every pass reads the file again.
        const std::optional<Reduction> r =
            reduce_streamed(p, *layout_for(0), *symmetry, file.string(), stream, why, replace, {});
        ASSERT_TRUE(replaced);
        EXPECT_FALSE(r);
        EXPECT_NE(why.find("changed while it was read"), std::string::npos) << why;
    }
}

// A run that could keep no observations says in its listing that it read the file again.
TEST(StreamedReduction, ARunWithoutRoomForItsObservationsSaysItReadTheFileAgain) {
    ScratchDir dir("komavil-streamed");
    const fs::path file = dir.write("again.hkl", synthetic_file(2000));
    const JobParams p = monoclinic_job();
    const std::optional<Symmetry> symmetry = symmetry_of(p);
    TextStream stream;
    std::string why;
    std::optional<Reduction> r = reduce_streamed(p, *layout_for(0), *symmetry, file.string(),
                                                 stream, why, {}, dir.write("x", "") / "no");
    ASSERT_TRUE(r) << why;
    const std::string listing = listing_file("job", p, *layout_for(0), *r);
    EXPECT_NE(listing.find("each pass read the reflection file again"), std::string::npos)
        << listing.substr(listing.find("Time per stage"));
}

} // namespace

namespace {

// Where the system gives no file without a name, the named file of a run killed before it
// unlinked it goes at a later run's start, once its process is gone; another's stays.
TEST(StreamedReduction, ANamedTemporaryOfAKilledRunIsRemovedLater) {
    ScratchDir dir("komavil-streamed");
    const fs::path folder = dir.path() / "spill";
    fs::create_directories(folder);
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string orphan = "komavil-observations-" + std::to_string(dead) + "-a1B2c3";
    const std::string living = "komavil-observations-" + std::to_string(::getppid()) + "-a1B2c3";
    std::ofstream(folder / orphan) << "";
    std::ofstream(folder / living) << "";
    ObservationSpill::unnamed_first = false;
    {
        ObservationSpill spill;
        EXPECT_TRUE(spill.open(folder)) << spill.error();
    }
    ObservationSpill::unnamed_first = true;
    EXPECT_FALSE(fs::exists(folder / orphan));
    EXPECT_TRUE(fs::exists(folder / living));
    fs::remove(folder / living);
    EXPECT_TRUE(fs::is_empty(folder));
}

} // namespace

namespace {

// Random jobs (fixed seeds): space groups of every crystal system, the Friedel law either way,
// a transformation and a scale now and then, both plain layouts, every line end mixed line by
// line, a last line with or without its end. The passes give what the run in memory gives.
TEST(StreamedReduction, RandomJobsInEveryLayoutAndLineEndGiveTheSameFiles) {
    struct Group {
        const char* symbol;
        double a, b, c, alpha, beta, gamma;
    };
    const Group groups[] = {
        {"P 1", 7.1, 8.3, 9.2, 81, 77, 69},        {"P 21/c", 10.5, 20.9, 20.5, 90, 94.13, 90},
        {"C 2/c", 15.2, 9.1, 12.7, 90, 101.5, 90}, {"P 21 21 21", 8.2, 11.4, 13.9, 90, 90, 90},
        {"I 41/a", 12.3, 12.3, 9.8, 90, 90, 90},   {"R -3", 11.1, 11.1, 14.2, 90, 90, 120},
        {"P 63/m", 9.4, 9.4, 7.7, 90, 90, 120},    {"F d -3 m", 14.1, 14.1, 14.1, 90, 90, 90}};
    ScratchDir dir("komavil-streamed");
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        const Group& g = groups[static_cast<std::size_t>(pick(std::size(groups)))];
        JobParams p;
        p.cell_given = true;
        p.cel = {static_cast<float>(g.a), static_cast<float>(g.b), static_cast<float>(g.c)};
        p.ang = {static_cast<float>(g.alpha), static_cast<float>(g.beta),
                 static_cast<float>(g.gamma)};
        p.spgr = g.symbol;
        p.hkl_type = pick(2);
        p.wave_given = true;
        p.wavel = 0.71073f;
        p.Friedel = pick(2) == 0;
        if (pick(4) == 0) {
            p.transf_ind = true;
            p.transhkl = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
        }
        if (pick(4) == 0) {
            p.scale_given = true;
            p.scal_fact = pick(2) ? 0.25f : 3.0f;
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ": " + g.symbol + ", HKL_T " +
                     std::to_string(p.hkl_type));
        const char* const ends[] = {"\n", "\r\n", "\r"};
        const int usual_end = pick(3);
        std::string text;
        char line[96];
        const int lines = 500 + pick(3000);
        for (int i = 0; i < lines; ++i) {
            int h = pick(15) - 7, k = pick(15) - 7, l = pick(11) - 5;
            if (h == 0 && k == 0 && l == 0)
                l = 1;
            const double sigma = pick(50) == 0 ? 0 : 1 + pick(400) / 100.0;
            const double intensity = (pick(100000) - 5000) / 100.0;
            if (p.hkl_type == 0)
                std::snprintf(line, sizeof line, "%4d%4d%4d%8.2f%8.2f", h, k, l, intensity, sigma);
            else
                std::snprintf(line, sizeof line, "%d %d %d %.2f %.2f", h, k, l, intensity, sigma);
            text += pick(97) == 0 ? "   x garbage" : line;
            text += ends[pick(20) == 0 ? pick(3) : usual_end];
        }
        if (pick(3) == 0)
            text.pop_back(); // no line end after the last line (or half of a CRLF)
        const fs::path file = dir.write("random" + std::to_string(seed) + ".hkl", text);
        expect_same_results(p, file.string());
    }
}

} // namespace

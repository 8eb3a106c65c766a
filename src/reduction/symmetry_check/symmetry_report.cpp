/*
 * Turns a finished SymmetryAnalysis into the NAME.sym listing, the NAME.sym.json document and the
 * short symmetry check section of a run's listing. The writers only read their inputs. The
 * file-local helpers fix the formats: numbers are right-aligned, non-finite figures print as "-"
 * in the text, and matrices are written row by row. The text and the JSON cover the same results:
 * data and error model, centring tests, metric symmetry, rotations, Laue classes, absence
 * conditions, space groups, intensity statistics with the N(z) and N(|L|) tables, and twin laws.
 */
#include "reduction/symmetry_check/symmetry_report.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

namespace komavil::reduction {

namespace {

// Non-finite values print as a right-aligned "-", so a missing figure keeps its column. For
// example, fixed(1.23456, 2, 8) gives "    1.23", and fixed(NaN, 2, 8) gives seven spaces and "-".
std::string fixed(double x, int decimals, int width = 0) {
    char s[64];
    if (!std::isfinite(x))
        std::snprintf(s, sizeof s, "%*s", width, "-");
    else
        std::snprintf(s, sizeof s, "%*.*f", width, decimals, x);
    return s;
}

// A string already at or beyond width still gets one trailing space, so the next column stays
// apart: padded("P 21 21 21", 8) gives "P 21 21 21 ".
std::string padded(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}

// Rows are separated by " / ", so the identity reads "1 0 0 / 0 1 0 / 0 0 1".
std::string matrix_text(const IndexMatrix& m) {
    std::string s;
    for (int i = 0; i < 3; ++i) {
        s += i ? " / " : "";
        for (int j = 0; j < 3; ++j)
            s += (j ? " " : "") + std::to_string(m[i][j]);
    }
    return s;
}

// Same layout for a real matrix, with each entry rounded by fixed to no decimals.
std::string matrix_text(const Matrix3& m) {
    std::string s;
    for (int i = 0; i < 3; ++i) {
        s += i ? " / " : "";
        for (int j = 0; j < 3; ++j)
            s += (j ? " " : "") + fixed(m[i][j], 0);
    }
    return s;
}

// Cumulative fraction of acentric E^2 below z under Wilson statistics; at z = 0.5 it gives 0.393.
double acentric_n(double z) {
    return 1 - std::exp(-z);
}
// Centric counterpart; at z = 0.5 it is erf(0.5), which gives 0.520.
double centric_n(double z) {
    return std::erf(std::sqrt(z / 2));
}
// Cumulative N(|L|) of a perfect twin; at l = 0.5 it gives 0.5 × 2.75 / 2 = 0.6875. The untwinned
// curve is N(|L|) = |L| itself, which is why the tables print l in that column.
double perfect_twin_n_l(double l) {
    return l * (3 - l * l) / 2;
}

nlohmann::json to_json(const IndexMatrix& m) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& row : m)
        j.push_back({row[0], row[1], row[2]});
    return j;
}

// JSON numbers cannot hold NaN or infinity, so such values become null.
nlohmann::json number_or_null(double x) {
    return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(nullptr);
}

} // namespace

// Everything goes through one stream. Each table's header string is written just before its rows,
// and the widths passed to fixed and padded must keep matching those headers when either is
// changed.
std::string symmetry_text(const std::string& code, const SymmetryAnalysis& a) {
    std::ostringstream out;
    out << "KomaVil symmetry analysis " << KOMAVIL_VERSION << " of job " << code << "\n\n";
    out << a.verdict << "\n\n";
    out << "Data\n";
    out << "  Cell:                " << fixed(a.cell.a, 4) << ' ' << fixed(a.cell.b, 4) << ' '
        << fixed(a.cell.c, 4) << ' ' << fixed(a.cell.alpha, 3) << ' ' << fixed(a.cell.beta, 3)
        << ' ' << fixed(a.cell.gamma, 3) << '\n';
    out << "  Observations:        " << a.observations << '\n';
    out << "  Unique under -1:     " << a.unique << '\n';
    out << "  Wilson outliers:     " << a.outliers
        << " (left out: |I| beyond what their resolution shell can give)\n";
    // The resolution cut-off line is left out unless the cut-off is positive.
    if (a.signal_d_min > 0)
        out << "  Signal to:           " << fixed(a.signal_d_min, 2)
            << " A (the shells beyond, of <I/sigma> below 2, are left out of the rotations and "
               "the intensity statistics)\n";
    const ErrorModel& e = a.error_model;
    // The error model is printed only when it rests on at least one observation; otherwise the
    // listing says the sigmas are used as given.
    if (e.observations > 0)
        out << "  Error model:         sigma'^2 = (" << fixed(e.sd_fac, 3) << " sigma)^2 + "
            << fixed(e.sd_b, 3) << " I + (" << fixed(e.sd_add, 4) << " I)^2, from "
            << e.observations << " observations of reflections measured more than once\n";
    else
        out << "  Error model:         none (too few repeated measurements): the sigmas as "
               "given\n";

    // Data that can show no symmetry stop the analysis there.
    if (a.centrings.empty())
        return out.str();

    out << "\nLattice centring (integral absences: mean I/sigma of the reflections each would "
           "extinguish)\n";
    out << "  centring     tested  <I/sigma>  I/present  P(absent)\n";
    // An untested centring prints a note in place of its three figures, so the row still ends in a
    // newline.
    for (const CentringTest& t : a.centrings) {
        // The integer count goes through fixed with no decimals so that it shares the
        // right-aligned width rule.
        out << "  " << padded(t.centring, 11) << fixed(static_cast<double>(t.tested), 0, 8);
        if (t.tested > 0)
            out << fixed(t.mean_i_over_sigma, 2, 11) << fixed(t.relative_intensity, 4, 11)
                << fixed(t.probability, 3, 11) << '\n';
        else
            out << "  untestable: no reflection it would extinguish was measured\n";
    }
    out << "  Lattice:             " << a.centring << '\n';

    out << "\nMetric symmetry (two-fold axes within " << fixed(lattice_obliquity_tolerance, 1)
        << " degrees of obliquity)\n";
    out << "  Holohedry:           " << a.lattice_symmetry << " (" << a.lattice_group << ")\n";
    out << "  CC expected of true symmetry: " << fixed(a.expected_cc, 3)
        << " (from the sigmas of the pairs each rotation relates)\n";
    if (a.identity_pairs > 0)
        out << "  CC of repeated measurements: " << fixed(a.identity_cc, 3) << " (over "
            << a.identity_pairs << " pairs)\n";

    out << "\nRotations of the lattice: agreement of the reflections each relates (E^2)\n";
    out << "  order  axis          matrix (h' = M h)            pairs      CC  expected       R  "
           "likelihood\n";
    // The widths 7, 14 and 27 line up with the header above. A matrix text longer than 27
    // characters is still followed by one space from padded.
    for (const RotationScore& s : a.rotations)
        out << "  " << padded(std::to_string(s.order), 7) << padded(s.axis, 14)
            << padded(matrix_text(s.matrix), 27) << fixed(static_cast<double>(s.pairs), 0, 8)
            << fixed(s.cc, 3, 8) << fixed(s.expected_cc, 3, 10) << fixed(s.r, 3, 8)
            << fixed(s.likelihood, 3, 12) << '\n';

    out << "\nLaue classes (probabilities sum to 1)\n";
    out << "  class     score   setting\n";
    for (const LaueClassScore& l : a.laue_classes) {
        out << "  " << padded(l.symbol, 8) << fixed(l.score, 4, 7) << "   " << l.group;
        // A reindexed class adds its matrix and its cell in the new axes on the same line.
        if (l.reindexed)
            out << ", reindexed by h_new = M h, M = " << matrix_text(l.reindex) << ", cell "
                << fixed(l.cell.a, 3) << ' ' << fixed(l.cell.b, 3) << ' ' << fixed(l.cell.c, 3)
                << ' ' << fixed(l.cell.alpha, 2) << ' ' << fixed(l.cell.beta, 2) << ' '
                << fixed(l.cell.gamma, 2);
        out << '\n';
    }

    out << "\nAbsence conditions (probability that each holds)\n";
    out << "  reflections  rule            tested  >3sigma  <I/sigma>  present <I/sigma>  "
           "I/present  P(holds)\n";
    for (const AbsenceCondition& c : a.conditions)
        out << "  " << padded(c.reflections, 13) << padded(c.rule, 14)
            << fixed(static_cast<double>(c.tested), 0, 8)
            << fixed(static_cast<double>(c.violations), 0, 9) << fixed(c.mean_i_over_sigma, 2, 11)
            << fixed(c.present_mean_i_over_sigma, 2, 19) << fixed(c.relative_intensity, 4, 11)
            << fixed(c.probability, 3, 10) << '\n';
    if (a.conditions.empty())
        out << "  none\n";

    out << "\nSpace groups of the likeliest Laue classes (absences and intensity statistics)\n";
    out << "  group              No.   score  tested  >3sigma  <I/sigma>  conditions\n";
    // The conditions are joined by "; ", and "none" stands in for an empty list.
    for (const SpaceGroupScore& g : a.space_groups) {
        out << "  " << padded(g.name, 18) << fixed(g.number, 0, 4) << fixed(g.score, 4, 8)
            << fixed(static_cast<double>(g.tested), 0, 8)
            << fixed(static_cast<double>(g.violations), 0, 9) << fixed(g.mean_i_over_sigma, 2, 11)
            << "  ";
        for (std::size_t i = 0; i < g.conditions.size(); ++i)
            out << (i ? "; " : "") << g.conditions[i];
        if (g.conditions.empty())
            out << "none";
        if (!g.enantiomorph.empty())
            out << " (enantiomorph " << g.enantiomorph << ": not told apart by intensities)";
        // Groups of another class than the first's say so, and in which axes.
        const SpaceGroupScore& first = a.space_groups.front();
        // The bracket appears when the class, the axes or the twinning differ from the first
        // group's. The matrix is named only when the axes differ, e.g. " [Laue class 6/mmm,
        // twinned]".
        if (g.laue_class != first.laue_class || g.reindex != first.reindex || g.twinned) {
            out << " [Laue class " << g.laue_class;
            if (g.reindex != first.reindex)
                out << ", in the axes h_new = M h, M = " << matrix_text(g.reindex);
            out << (g.twinned ? ", twinned]" : "]");
        }
        out << '\n';
    }
    // The first group's own axes are stated once, after the table, when it was reindexed.
    if (!a.space_groups.empty() && a.space_groups[0].reindexed)
        out << "  In the axes h_new = M h, M = " << matrix_text(a.space_groups[0].reindex) << '\n';

    const IntensityStatistics& s = a.statistics;
    out << "\nIntensity statistics (E^2 by resolution shell with the epsilon factors)\n";
    out << "  Reflections:         " << s.reflections << '\n';
    out << "  <|E^2-1|>:           " << fixed(s.mean_abs_E2_minus_1, 3)
        << "  (centric 0.968, acentric 0.736)\n";
    out << "  <E^4>:               " << fixed(s.mean_E4, 3) << "  (centric 3, acentric 2)\n";
    if (s.anomalous_pairs > 0)
        out << "  Friedel pairs:       " << s.anomalous_pairs
            << ", <|I(h) - I(-h)|/sigma> = " << fixed(s.anomalous_signal, 3)
            << " (0.798 without a difference)"
            << (s.anomalous_significant ? ": a significant anomalous difference, no centre of "
                                          "symmetry"
                                        : "")
            << '\n';
    out << "  P(centrosymmetric):  " << fixed(s.centrosymmetric_probability, 3);
    if (!s.centrosymmetry_open.empty())
        out << " (left open: " << s.centrosymmetry_open << ")";
    out << '\n';
    out << "  N(z), cumulative:    z    observed  acentric  centric\n";
    // Samples z = 0.1, 0.2 … 1.0, setting n_z[0] to n_z[9] beside the two Wilson curves at the
    // same z.
    for (int i = 0; i < 10; ++i) {
        const double z = 0.1 * (i + 1);
        out << "                     " << fixed(z, 1, 4) << fixed(s.n_z[i], 3, 10)
            << fixed(acentric_n(z), 3, 10) << fixed(centric_n(z), 3, 9) << '\n';
    }
    // The reason names the first space group if there is one, and otherwise the lack of acentric
    // reflections. The L figures below are printed in either case.
    if (!s.l_test_applies)
        out << "  L-test (Padilla and Yeates): does not apply, "
            << (a.space_groups.empty() ? "no acentric reflection"
                                       : a.space_groups[0].name + " is centrosymmetric")
            << "; the figures below are of the acentric reflections of a subgroup\n";
    out << "  L-test (Padilla and Yeates, on E^2 of acentric reflections), " << s.l_pairs
        << " pairs:\n";
    out << "    <|L|> = " << fixed(s.mean_abs_L, 3) << " (untwinned 0.500, perfect twin 0.375), "
        << "<L^2> = " << fixed(s.mean_L2, 3) << " (0.333, 0.200)\n";
    out << "    N(|L|):  |L|  observed  untwinned  perfect twin\n";
    // Same ten points for |L|: the observed n_l[i], then l itself as the untwinned value, then the
    // perfect-twin curve.
    for (int i = 0; i < 10; ++i) {
        const double l = 0.1 * (i + 1);
        out << "           " << fixed(l, 1, 4) << fixed(s.n_l[i], 3, 10) << fixed(l, 3, 11)
            << fixed(perfect_twin_n_l(l), 3, 14) << '\n';
    }
    out << "  Wilson B:            "
        << (s.wilson_fitted ? fixed(s.wilson_B, 2) + " A^2 (carbon as the average atom)"
                            : std::string("not fitted (too few shells beyond 4 A)"))
        << '\n';

    out << "\nTwin laws the metric allows for "
        << (a.space_groups.empty() ? "-" : a.space_groups[0].name) << "\n";
    if (a.twin_laws.empty())
        out << "  none\n";
    // Each allowed twin law gets one line; only those flagged significant say so.
    for (const TwinLawCandidate& t : a.twin_laws)
        out << "  h_k = M h, M = " << padded(matrix_text(t.matrix), 28) << " obliquity "
            << fixed(t.obliquity, 2) << "  H alpha " << fixed(t.H_alpha, 3) << "  Britton alpha "
            << fixed(t.Britton_alpha, 3) << "  (" << t.pairs << " pairs)"
            << (t.significant ? ": significantly twinned" : "") << '\n';
    return out.str();
}

// Keys are set one by one, but nlohmann::json's default object type sorts its keys, so the dumped
// order is alphabetical rather than the order written here.
std::string symmetry_json(const std::string& code, const SymmetryAnalysis& a) {
    using nlohmann::json;
    json j;
    j["job"] = code;
    j["cell"] = {a.cell.a, a.cell.b, a.cell.c, a.cell.alpha, a.cell.beta, a.cell.gamma};
    j["observations"] = a.observations;
    j["unique"] = a.unique;
    j["wilson_outliers"] = a.outliers;
    // null when there is no positive cut-off, where the text leaves the line out.
    j["signal_d_min"] = a.signal_d_min > 0 ? json(a.signal_d_min) : json(nullptr);
    j["error_model"] = {{"sd_fac", a.error_model.sd_fac},
                        {"sd_b", a.error_model.sd_b},
                        {"sd_add", a.error_model.sd_add},
                        {"observations", a.error_model.observations}};
    // The centring is one character and is stored as a one-letter string.
    j["centring"] = std::string(1, a.centring);
    j["centring_tests"] = json::array();
    for (const CentringTest& t : a.centrings)
        j["centring_tests"].push_back({{"centring", t.centring},
                                       {"tested", t.tested},
                                       {"mean_I_over_sigma", t.mean_i_over_sigma},
                                       {"relative_intensity", t.relative_intensity},
                                       {"testable", t.tested > 0},
                                       {"probability", t.probability}});
    j["lattice"] = {{"holohedry", a.lattice_symmetry},
                    {"group", a.lattice_group},
                    {"max_obliquity", lattice_obliquity_tolerance},
                    {"expected_cc", a.expected_cc},
                    {"repeats_cc", a.identity_cc},
                    {"repeats_pairs", a.identity_pairs}};
    j["rotations"] = json::array();
    for (const RotationScore& s : a.rotations)
        j["rotations"].push_back({{"matrix", to_json(s.matrix)},
                                  {"order", s.order},
                                  {"axis", s.axis},
                                  {"pairs", s.pairs},
                                  {"cc", s.cc},
                                  {"expected_cc", s.expected_cc},
                                  {"r", s.r},
                                  {"likelihood", s.likelihood}});
    j["laue_classes"] = json::array();
    for (const LaueClassScore& l : a.laue_classes)
        j["laue_classes"].push_back(
            {{"symbol", l.symbol},
             {"group", l.group},
             {"score", l.score},
             {"reindex", to_json(l.reindex)},
             {"cell", {l.cell.a, l.cell.b, l.cell.c, l.cell.alpha, l.cell.beta, l.cell.gamma}}});
    j["absence_conditions"] = json::array();
    for (const AbsenceCondition& c : a.conditions)
        j["absence_conditions"].push_back(
            {{"reflections", c.reflections},
             {"rule", c.rule},
             {"tested", c.tested},
             {"violations", c.violations},
             {"mean_I_over_sigma", c.mean_i_over_sigma},
             {"present_mean_I_over_sigma", c.present_mean_i_over_sigma},
             {"relative_intensity", c.relative_intensity},
             {"probability", c.probability}});
    j["space_groups"] = json::array();
    for (const SpaceGroupScore& g : a.space_groups) {
        json e{{"name", g.name},
               {"number", g.number},
               {"score", g.score},
               {"absence_violations", g.violations},
               {"absences_tested", g.tested},
               {"absences_mean_I_over_sigma", g.mean_i_over_sigma},
               {"centrosymmetric", g.centrosymmetric},
               {"conditions", g.conditions},
               {"reindex", to_json(g.reindex)},
               {"cell", {g.cell.a, g.cell.b, g.cell.c, g.cell.alpha, g.cell.beta, g.cell.gamma}},
               {"laue_class", g.laue_class},
               {"twinned", g.twinned}};
        // An empty enantiomorph becomes null rather than "".
        e["enantiomorph"] = g.enantiomorph.empty() ? json(nullptr) : json(g.enantiomorph);
        j["space_groups"].push_back(e);
    }
    // The key is present only when the first group is reindexed; otherwise it is absent, not null.
    if (!a.space_groups.empty() && a.space_groups[0].reindexed) {
        const CellParameters& c = a.space_groups[0].cell;
        j["reindexed_cell"] = {c.a, c.b, c.c, c.alpha, c.beta, c.gamma};
    }
    const IntensityStatistics& s = a.statistics;
    // Both tables use the same ten points, and the untwinned N(|L|) entry is the L value itself.
    json nz = json::array(), nl = json::array();
    for (int i = 0; i < 10; ++i) {
        const double z = 0.1 * (i + 1);
        nz.push_back({{"z", z},
                      {"observed", s.n_z[i]},
                      {"acentric", acentric_n(z)},
                      {"centric", centric_n(z)}});
        nl.push_back({{"L", z},
                      {"observed", s.n_l[i]},
                      {"untwinned", z},
                      {"perfect_twin", perfect_twin_n_l(z)}});
    }
    j["intensity_statistics"] = {{"reflections", s.reflections},
                                 {"mean_abs_E2_minus_1", s.mean_abs_E2_minus_1},
                                 {"mean_E4", s.mean_E4},
                                 {"centrosymmetric_probability", s.centrosymmetric_probability},
                                 {"centrosymmetry_open", s.centrosymmetry_open},
                                 {"anomalous_pairs", s.anomalous_pairs},
                                 {"anomalous_signal", s.anomalous_signal},
                                 {"anomalous_significant", s.anomalous_significant},
                                 {"L_test_applies", s.l_test_applies},
                                 {"L_pairs", s.l_pairs},
                                 {"mean_abs_L", s.mean_abs_L},
                                 {"mean_L2", s.mean_L2},
                                 {"wilson_B", s.wilson_fitted ? json(s.wilson_B) : json(nullptr)},
                                 {"N_z", nz},
                                 {"N_L", nl}};
    j["twin_laws"] = json::array();
    for (const TwinLawCandidate& t : a.twin_laws) {
        json m = json::array();
        for (const auto& row : t.matrix)
            m.push_back({row[0], row[1], row[2]});
        j["twin_laws"].push_back({{"matrix", m},
                                  {"obliquity", number_or_null(t.obliquity)},
                                  {"H_alpha", t.H_alpha},
                                  {"Britton_alpha", t.Britton_alpha},
                                  {"significant", t.significant},
                                  {"pairs", t.pairs}});
    }
    j["job_space_group"] = a.job_group.empty() ? json(nullptr) : json(a.job_group);
    j["job_space_group_rank"] = a.job_rank;
    j["undecided"] = a.undecided.empty() ? json(nullptr) : json(a.undecided);
    j["verdict"] = a.verdict;
    // dump(1) indents each level by one space, and the trailing newline ends the file.
    return j.dump(1) + "\n";
}

// A check without any reflection stops after one line. Otherwise the parts print in a fixed order,
// and the closing agreement line depends only on there being no warnings.
std::string symmetry_check_section(const JobSymmetryCheck& c, const std::string& group) {
    std::ostringstream out;
    out << "\nSymmetry check\n";
    if (c.reflections == 0) {
        out << "  No reflection could be tested: the check says nothing of " << group << ".\n";
        return out.str();
    }
    // Zero tested is checked before absences_hold, so a check with nothing to test never claims
    // that every condition holds.
    out << "  Absence conditions of " << group << ": " << c.absences_tested
        << " merged reflections tested, " << c.absence_violations << " with I > 3 sigma; "
        << (c.absences_tested == 0 ? "none to test"
            : c.absences_hold      ? "every condition holds"
                                   : "a condition does not hold")
        << '\n';
    // One row format is shared by the group's own conditions and by the ones it lacks; the label
    // "reflections: rule" is padded to 22.
    auto line = [&](const AbsenceCondition& a) {
        out << "    " << padded(a.reflections + ": " + a.rule, 22) << "tested "
            << fixed(static_cast<double>(a.tested), 0, 6) << ", > 3 sigma "
            << fixed(static_cast<double>(a.violations), 0, 4) << ", <I/sigma> "
            << fixed(a.mean_i_over_sigma, 2, 6) << ", I/present " << fixed(a.relative_intensity, 4)
            << ", P(holds) " << fixed(a.probability, 3) << '\n';
    };
    for (const AbsenceCondition& a : c.conditions)
        line(a);
    if (!c.lacking.empty()) {
        out << "  Absences the data show that " << group << " lacks (" << c.lacking_group
            << " has them):\n";
        for (const AbsenceCondition& a : c.lacking)
            line(a);
    }
    if (c.outliers > 0)
        out << "  Wilson outliers left out (|I| beyond what their resolution shell can give): "
            << c.outliers << '\n';
    out << "  Rotations of the lattice that the group lacks but the data show: "
        << (c.missing.empty() ? "none" : std::to_string(c.missing.size())) << '\n';
    if (!c.unsupported.empty())
        out << "  Rotations of the group that the data do not show: " << c.unsupported.size()
            << '\n';
    out << "  <|E^2-1|> = " << fixed(c.statistics.mean_abs_E2_minus_1, 3)
        << " (centric 0.968, acentric 0.736)\n";
    // Three cases: the test does not apply, it has acentric pairs, or no pairs were measured.
    if (!c.statistics.l_test_applies)
        out << "  L-test: does not apply (the group makes every reflection centric)\n";
    else if (c.statistics.l_pairs > 0)
        out << "  L-test: <|L|> = " << fixed(c.statistics.mean_abs_L, 3) << " over "
            << c.statistics.l_pairs << " acentric pairs (0.500 untwinned, 0.375 perfect twin)\n";
    else
        out << "  L-test: no acentric pairs measured\n";
    for (const std::string& w : c.warnings)
        out << "  Warning: " << w << '\n';
    // The agreement line appears only when no warning was printed.
    if (c.warnings.empty())
        out << "  The data agree with the job's space group.\n";
    out << "  komavil --symmetry ranks the space groups the data allow.\n";
    return out.str();
}

} // namespace komavil::reduction

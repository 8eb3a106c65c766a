/*
 * Words the outcome of the symmetry analysis and of a job's own symmetry check. verdict_of builds
 * one sentence from the top space group, or from the top Laue class when no group is left. It
 * appends, in order, ties, the job group's rank, L-test signs, twins that could mimic the class,
 * significant twin laws, an untested centring, undecided points and a merged-data note, and ends
 * with a period. check_warnings turns a JobSymmetryCheck into separate warning sentences, using
 * absent_unless to word each absence condition.
 */
#include "reduction/symmetry_check/verdict.h"

#include "reduction/symmetry_check/intensity_statistics.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

// first_class indexes laue_classes for the best group's class and is read only when a group
// exists. mimicked holds further indices into laue_classes. An e2_noise above 0.5 silences the
// L-test reading.
std::string verdict_of(const SymmetryAnalysis& a, std::size_t first_class,
                       const std::vector<std::size_t>& mimicked, double e2_noise) {
    std::string v;
    if (a.space_groups.empty()) {
        v = "The data do not single out a space group";
        if (!a.laue_classes.empty())
            v += "; the likeliest Laue class is " + a.laue_classes[0].symbol + " (" +
                 fixed(a.laue_classes[0].score, 2) + ")";
    } else {
        const SpaceGroupScore& g = a.space_groups[0];
        v = "The likeliest space group is " + g.name + " (No. " + std::to_string(g.number) +
            ", score " + fixed(g.score, 2) + ") in Laue class " +
            a.laue_classes[first_class].symbol + " (" +
            fixed(a.laue_classes[first_class].score, 2) + ")" + (g.twinned ? ", twinned" : "");
        if (g.reindexed)
            v += " after reindexing by " + matrix_text(g.reindex);
        if (!g.enantiomorph.empty())
            v += ", or its enantiomorph " + g.enantiomorph;
        // Groups with the same absences and statistics (P 3 2 1 and P 3 m 1) tie.
        // Groups with and without a centre of symmetry tie when the statistics leave it open.
        std::string ties;
        bool open_centre = false;
        for (std::size_t i = 1; i < a.space_groups.size(); ++i)
            if (a.space_groups[i].score > g.score * (1 - 1e-6) &&
                a.space_groups[i].name != g.enantiomorph) {
                ties += (ties.empty() ? "" : ", ") + a.space_groups[i].name;
                open_centre = open_centre || a.space_groups[i].centrosymmetric != g.centrosymmetric;
            }
        if (!ties.empty())
            v += ", with " + ties +
                 (open_centre ? " as likely (the same absences; a centre of symmetry left open)"
                              : " as likely (the same absences and statistics)");
        // Rank 1 agrees, a rank above 1 is stated, and any other rank is worded as not among the
        // groups.
        if (!a.job_group.empty())
            v += a.job_rank == 1 ? "; the job's group " + a.job_group + " agrees"
                 : a.job_rank > 1
                     ? "; the job's group " + a.job_group + " ranks " + std::to_string(a.job_rank)
                     : "; the job's group " + a.job_group + " is not among them";
        // Noise lowers |L| and |H| as twinning does: too weak data show no twin.
        const LReading l = e2_noise <= 0.5 ? l_reading(a.statistics) : LReading::silent;
        if (l == LReading::twinned)
            v += ", and the L-test suggests twinning";
        if (!mimicked.empty()) {
            std::string lower;
            // Joins the entries as "A (a)", "A (a) and B (b)" or "A (a), B (b) and C (c)".
            for (std::size_t i = 0; i < mimicked.size(); ++i)
                lower += std::string(i == 0                    ? ""
                                     : i + 1 < mimicked.size() ? ", "
                                                               : " and ") +
                         a.laue_classes[mimicked[i]].symbol + " (" +
                         a.laue_classes[mimicked[i]].group + ")";
            v += "; a twin of fraction near 1/2 would make " + lower + " look like " +
                 a.laue_classes[0].symbol + ": their groups are offered, twinned";
        } else if (l == LReading::not_wilson)
            v += "; <|L|> = " + fixed(a.statistics.mean_abs_L, 3) +
                 ", below even a perfect twin's 0.375, is no sign of twinning but of "
                 "intensities that do not follow Wilson's statistics";
        for (const TwinLawCandidate& t : a.twin_laws)
            if (t.significant) {
                std::string m;
                // Entries are joined by single spaces with no row separator, unlike matrix_text.
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j)
                        m += (i || j ? " " : "") + fixed(t.matrix[i][j], 0);
                v += "; twinned by h_k = M h, M = " + m + ", fraction " + fixed(t.H_alpha, 2) +
                     " (H-test; Britton " + fixed(t.Britton_alpha, 2) + ")";
            }
    }
    // Names only an untested single-letter centring that equals the chosen lattice.
    for (const CentringTest& t : a.centrings)
        if (t.tested == 0 && t.centring.size() == 1 && t.centring[0] == a.centring)
            v += "; the " + t.centring +
                 " centring could not be tested (no reflection it extinguishes was "
                 "measured), and its groups are kept";
    if (!a.undecided.empty())
        v += "; but the data cannot decide: " + a.undecided;
    // Merged data keep one index of each set of equivalents: the rotations that merged
    // them relate no pairs, and the Laue class cannot show. Unmerged data of a high
    // symmetry spread a few observations over many equivalents and relate pairs by every
    // rotation.
    long fewest_pairs = a.unique;
    for (const RotationScore& r : a.rotations)
        fewest_pairs = std::min(fewest_pairs, r.pairs);
    if (a.observations > 0 && !a.rotations.empty() &&
        static_cast<double>(a.observations) < 1.1 * static_cast<double>(a.unique) &&
        static_cast<double>(fewest_pairs) < 0.02 * static_cast<double>(a.unique))
        v += "; but the file holds about one observation per reflection (merged data?), "
             "which cannot show the rotations it was merged under";
    return v + ".";
}

// The general hkl condition puts the rule first. "hkl" with "h+k=2n" gives "h+k=2n (hkl absent
// unless it holds)", while "h0l" with "l=2n" gives "h0l absent unless l=2n".
std::string absent_unless(const AbsenceCondition& c) {
    return c.reflections == "hkl" ? c.rule + " (" + c.reflections + " absent unless it holds)"
                                  : c.reflections + " absent unless " + c.rule;
}

// Warnings come in this order: broken absences, lacking absences, missing rotations, unsupported
// rotations, centricity, L-test. An empty result lets the section state agreement.
std::vector<std::string> check_warnings(const JobSymmetryCheck& check, const std::string& name,
                                        bool centrosymmetric) {
    std::vector<std::string> warnings;
    if (!check.absences_hold)
        warnings.push_back("the data break an absence condition of " + name +
                           ": its reflections are not absent");
    if (!check.lacking.empty()) {
        std::string list;
        for (const AbsenceCondition& c : check.lacking)
            list += (list.empty() ? "" : "; ") + absent_unless(c) + " (P " +
                    fixed(c.probability, 2) + ")";
        warnings.push_back("the data show absences that " + name + " lacks: " + list + "; " +
                           check.lacking_group + " has them");
    }
    for (const RotationScore& s : check.missing)
        warnings.push_back("the data have a " + std::to_string(s.order) + "-fold axis along " +
                           s.axis + " that " + name + " lacks (CC " + fixed(s.cc, 2) + " over " +
                           std::to_string(s.pairs) + " pairs)");
    for (const RotationScore& s : check.unsupported)
        warnings.push_back("the data do not show the " + std::to_string(s.order) +
                           "-fold axis along " + s.axis + " of " + name + " (CC " + fixed(s.cc, 2) +
                           " over " + std::to_string(s.pairs) + " pairs, " +
                           fixed(s.expected_cc, 2) + " expected of true symmetry)");
    const double pc = check.statistics.centrosymmetric_probability;
    // Centricity is judged only from 200 reflections up. The 0.05 and 0.95 bounds leave everything
    // between them silent.
    if (check.statistics.reflections >= 200) {
        if (centrosymmetric && pc < 0.05)
            warnings.push_back("the intensity statistics look acentric (<|E^2-1|> = " +
                               fixed(check.statistics.mean_abs_E2_minus_1, 3) + ") but " + name +
                               " is centrosymmetric");
        if (!centrosymmetric && pc > 0.95)
            warnings.push_back("the intensity statistics look centric (<|E^2-1|> = " +
                               fixed(check.statistics.mean_abs_E2_minus_1, 3) + ") but " + name +
                               " is not centrosymmetric");
    }
    // Unlike verdict_of, this L reading is not gated by the noise level.
    if (l_reading(check.statistics) == LReading::twinned)
        warnings.push_back("the L-test suggests twinning (<|L|> = " +
                           fixed(check.statistics.mean_abs_L, 3) + ", 0.5 untwinned)");
    return warnings;
}

} // namespace komavil::reduction::symmetry_check

// A run's check of the job's group against its data: the group's own absence conditions and
// lattice centring, the absences it lacks, the rotations it lacks or the data do not show, and
// the intensity statistics.
#include "reduction/symmetry_check/absences.h"
#include "reduction/symmetry_check/analysis.h"
#include "reduction/symmetry_check/candidates.h"
#include "reduction/symmetry_check/intensity_statistics.h"
#include "reduction/symmetry_check/matrices.h"
#include "reduction/symmetry_check/reflections.h"
#include "reduction/symmetry_check/rotations.h"
#include "reduction/symmetry_check/verdict.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

namespace {

// The groups of the job's point group in its axes, on its lattice and on a centred one that the
// data show: which of them the absences favour, and what of it the job's group lacks. Only the
// absences speak here (the point group is the job's), each condition held or not, and the
// centring held or not.
void absences_the_group_lacks(JobSymmetryCheck& out, Reflections& data, const gemmi::UnitCell& cell,
                              const gemmi::GroupOps& group, char centring) {
    RotSet job_rotations;
    for (const gemmi::Op& op : group.sym_ops)
        job_rotations.push_back(op.rot);
    job_rotations = sorted(job_rotations);
    struct Lattice {
        char letter;
        double log_p; // that the data have this centring
        std::vector<ConditionData> conditions;
    };
    std::vector<Lattice> lattices{{centring, 0, {}}};
    AbsenceCondition centring_condition;
    if (centring == 'P') {
        for (Unique& u : data.items)
            u.absent = false;
        const std::vector<CentringTest> tests = test_centrings(data, cell);
        const char c = choose_centring(tests, static_cast<long>(data.items.size()));
        for (const CentringTest& t : tests)
            if (c != 'P' && c != 'r' && t.centring.size() && t.centring[0] == c && t.tested > 0) {
                const double p = std::clamp(t.probability, 1e-12, 1 - 1e-12);
                lattices[0].log_p = std::log(1 - p);
                lattices.push_back({c, std::log(p), {}});
                centring_condition.reflections = "hkl";
                centring_condition.rule = std::string("lattice ") + c;
                centring_condition.tested = t.tested;
                centring_condition.mean_i_over_sigma = t.mean_i_over_sigma;
                centring_condition.relative_intensity = t.relative_intensity;
                centring_condition.probability = t.probability;
            }
    }
    struct Candidate {
        const gemmi::SpaceGroup* group;
        std::size_t lattice;
        std::vector<int> conditions;
        double log_score = 0;
    };
    std::vector<Candidate> candidates;
    for (std::size_t l = 0; l < lattices.size(); ++l) {
        Lattice& lat = lattices[l];
        const gemmi::GroupOps lattice_only = centring_only(lat.letter);
        data.flag_absent(lattice_only);
        const ShellMeans means(data);
        std::map<std::vector<std::uint32_t>, int> by_extinctions;
        for (const gemmi::SpaceGroup* sg :
             groups_of_class(with_inversion(job_rotations), lat.letter)) {
            const gemmi::GroupOps g = sg->operations();
            RotSet rots;
            for (const gemmi::Op& op : g.sym_ops)
                rots.push_back(op.rot);
            if (sorted(rots) != job_rotations)
                continue;
            Candidate cand{sg, l, {}, lat.log_p};
            std::set<int> own;
            for (ConditionData& d : conditions_of_group(g, data, lattice_only)) {
                if (d.absent.empty())
                    continue;
                auto it = by_extinctions.find(d.absent);
                if (it == by_extinctions.end()) {
                    judge(d, data, means);
                    it = by_extinctions.emplace(d.absent, static_cast<int>(lat.conditions.size()))
                             .first;
                    lat.conditions.push_back(std::move(d));
                }
                own.insert(it->second);
            }
            cand.conditions.assign(own.begin(), own.end());
            candidates.push_back(cand);
        }
    }
    for (Unique& u : data.items)
        u.absent = false;
    if (candidates.empty())
        return;
    for (Candidate& c : candidates)
        c.log_score = absences_log_score(c.log_score, lattices[c.lattice].conditions, c.conditions);
    const Candidate& best = *std::max_element(
        candidates.begin(), candidates.end(),
        [](const Candidate& x, const Candidate& y) { return x.log_score < y.log_score - 1e-9; });
    if (best.group->operations().is_same_as(group))
        return;
    // What the best group has and the job's lacks, where the data show it (P(holds) > 0.9).
    const Lattice& own_lattice = lattices[0];
    std::vector<std::vector<std::uint32_t>> job_absent;
    for (const ConditionData& d :
         conditions_of_group(group, data, centring_only(own_lattice.letter)))
        job_absent.push_back(d.absent);
    constexpr double shown = 0.9;
    if (best.lattice != 0 && centring_condition.probability > shown)
        out.lacking.push_back(centring_condition);
    // Of them, those that no other implies.
    std::vector<Extinctions> grids;
    for (const ConditionData& d : lattices[best.lattice].conditions)
        grids.push_back(extinctions_of(d.op, centring_only(lattices[best.lattice].letter)));
    for (int k : unimplied(best.conditions, grids)) {
        const ConditionData& d = lattices[best.lattice].conditions[k];
        const bool has = best.lattice == 0 && std::find(job_absent.begin(), job_absent.end(),
                                                        d.absent) != job_absent.end();
        if (!has && d.condition.probability > shown)
            out.lacking.push_back(d.condition);
    }
    if (!out.lacking.empty())
        out.lacking_group = best.group->xhm();
}

// The check of the group of a Hall symbol: `merge` gives the reflections merged under -1;
// `in_group` says that they are merged in the group already (one index of each set of
// equivalents), as a run's merged reflections are.
JobSymmetryCheck check_merged(const CellParameters& given, const std::string& job_hall,
                              const std::function<Reflections(const gemmi::UnitCell&)>& merge,
                              bool in_group) {
    JobSymmetryCheck out;
    // The group of the Hall symbol, named from the table by its operations (and so its number).
    gemmi::GroupOps group;
    try {
        group = gemmi::symops_from_hall(job_hall.c_str());
    } catch (const std::exception&) {
        return out;
    }
    const gemmi::SpaceGroup* table = gemmi::find_spacegroup_by_ops(group);
    const std::string name = table ? table->xhm() : job_hall;
    const bool centrosymmetric = group.is_centrosymmetric();
    char centring = group.find_centering();
    if (!centring)
        return out;
    const gemmi::UnitCell cell(given.a, given.b, given.c, given.alpha, given.beta, given.gamma);
    Reflections data = merge(cell);
    // Wilson outliers go first, as in the full analysis.
    const auto epsilon = lattice_epsilon(cell);
    std::vector<std::uint64_t> left_out;
    out.outliers = drop_wilson_outliers(data, screen_all, epsilon, left_out);
    out.reflections = static_cast<long>(data.items.size());
    if (!why_nothing_shows(data).empty()) {
        out.reflections = 0;
        return out;
    }
    for (const gemmi::Op& op : group.sym_ops)
        if (op.rot != identity_rot())
            data.merged_under.push_back({op.rot, {0, 0, 0}});
    const gemmi::GroupOps lattice_only = centring_only(centring);

    // The group's own conditions.
    data.flag_absent(lattice_only);
    const ShellMeans means(data);
    std::vector<ConditionData> own;
    std::vector<Extinctions> grids;
    for (ConditionData& d : conditions_of_group(group, data, lattice_only)) {
        if (std::any_of(own.begin(), own.end(),
                        [&](const ConditionData& e) { return e.absent == d.absent; }))
            continue;
        grids.push_back(extinctions_of(d.op, lattice_only));
        own.push_back(std::move(d));
    }
    std::vector<int> all(own.size());
    std::iota(all.begin(), all.end(), 0);
    std::vector<std::uint32_t> marks(data.items.size(), 0);
    for (int k : unimplied(all, grids)) {
        ConditionData& d = own[k];
        for (std::uint32_t i : d.absent)
            if (!marks[i]) {
                marks[i] = 1;
                ++out.absences_tested;
                if (data.items[i].intensity > 3 * data.items[i].sigma)
                    ++out.absence_violations;
            }
        judge(d, data, means);
        if (d.condition.tested > 0 && d.condition.probability < 0.5)
            out.absences_hold = false;
        out.conditions.push_back(d.condition);
    }
    // The lattice centring too.
    {
        std::vector<std::uint32_t> absent;
        for (std::size_t i = 0; i < data.items.size(); ++i)
            if (data.items[i].absent)
                absent.push_back(static_cast<std::uint32_t>(i));
        if (!absent.empty()) {
            AbsenceCondition c = integral_absences(data, absent, means);
            c.rule = std::string("lattice ") + centring;
            if (c.probability < 0.5)
                out.absences_hold = false;
            out.absences_tested += c.tested;
            out.absence_violations += c.violations;
            out.conditions.insert(out.conditions.begin(), c);
        }
    }

    absences_the_group_lacks(out, data, cell, group, centring);

    // The lattice's rotations against the group's.
    data.flag_absent(lattice_only);
    out.outliers += drop_wilson_outliers(data, screen_present, epsilon, left_out);
    normalise(data, {});
    limit_to_signal(data);
    const Lattice lattice = lattice_of(cell, centring);
    for (const RotationScore& s : score_rotations(data, lattice.ops, nullptr)) {
        bool in_group = false;
        for (const gemmi::Op& op : group.sym_ops) {
            const IndexMatrix m = on_indices(op.rot);
            IndexMatrix n = m;
            for (auto& row : n)
                for (int& x : row)
                    x = -x;
            in_group = in_group || m == s.matrix || n == s.matrix;
        }
        if (!in_group && s.likelihood > 0.9 && s.pairs >= 10)
            out.missing.push_back(s);
        // Merged data hold no pairs of the group's own rotations; observations do.
        if (in_group && s.likelihood < 0.1 && s.pairs >= 10)
            out.unsupported.push_back(s);
    }

    gemmi::GroupOps point = group;
    point.cen_ops = {{0, 0, 0}};
    data.flag_absent(group);
    // Observations count once per reflection, merged in the group's class as in the full
    // analysis: the L-test then meets each pair once, whatever the order of the axes.
    out.statistics = statistics_in_class(data, point, &group, in_group).statistics;

    out.warnings = check_warnings(out, name, centrosymmetric);
    return out;
}

} // namespace

} // namespace komavil::reduction::symmetry_check

namespace komavil::reduction {

using namespace symmetry_check;

JobSymmetryCheck check_job_symmetry(const std::vector<IndexedObservation>& observations,
                                    const CellParameters& given, const std::string& job_group) {
    std::string why;
    const auto job = Symmetry::find(job_group, given, why);
    if (!job)
        return {};
    return check_merged(
        given, job->info().hall,
        [&](const gemmi::UnitCell& cell) {
            return merge_under_inversion(source_of(observations), cell);
        },
        false);
}

JobSymmetryCheck check_job_symmetry_hall(const ObservationSource& observations,
                                         const CellParameters& given, const std::string& job_hall,
                                         std::size_t expected_reflections) {
    return check_merged(
        given, job_hall,
        [&](const gemmi::UnitCell& cell) {
            return expected_reflections > 0 ? merge_sorted(observations, expected_reflections, cell)
                                            : merge_under_inversion(observations, cell);
        },
        expected_reflections > 0);
}

} // namespace komavil::reduction

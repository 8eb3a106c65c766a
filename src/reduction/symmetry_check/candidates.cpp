/*
 * Finds the candidate space groups of each Laue class in gemmi's main table, works out the
 * distinct absence conditions they set on the reflections reindexed into the class's axes, and
 * ranks the groups by a score normalised within each class and scaled by the class's weight.
 * class_groups fills a ClassGroups: reindexed data and cell, the groups, the shared conditions,
 * each group's condition indices, and the judged conditions with their extinction grids.
 * rank_groups reads a vector of these. close_groups and job_rank then read the ranked scores, and
 * halving_subclasses compares rotation sets of classes.
 */
#include "reduction/symmetry_check/candidates.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

// A group matches when its centring letter equals `centring` and its rotations, sorted with the
// inversion added, equal `laue`; so `laue` must already be sorted and include the inversion. A
// repeated Hermann–Mauguin name keeps only its first group in table order.
std::vector<const gemmi::SpaceGroup*> groups_of_class(const RotSet& laue, char centring) {
    std::vector<const gemmi::SpaceGroup*> out;
    std::set<std::string> names;
    for (const gemmi::SpaceGroup& sg : gemmi::spacegroup_tables::main) {
        const gemmi::GroupOps ops = sg.operations();
        if (ops.find_centering() != centring)
            continue;
        RotSet rots;
        for (const gemmi::Op& op : ops.sym_ops)
            rots.push_back(op.rot);
        if (with_inversion(sorted(rots)) != laue)
            continue;
        // gemmi's extra origin choices ("P 21212(a)") have the absences of their group.
        if (std::string(sg.hm).find('(') == std::string::npos && names.insert(sg.hm).second)
            out.push_back(&sg);
    }
    return out;
}

// Negates every translation and wraps it back into the cell; returns gemmi's extended symbol for a
// group with those operations under another name, or an empty string when none is found or the
// group maps onto itself.
std::string enantiomorph_of(const gemmi::SpaceGroup& sg) {
    gemmi::GroupOps ops = sg.operations();
    for (gemmi::Op& op : ops.sym_ops) {
        for (int& t : op.tran)
            t = -t;
        op.wrap();
    }
    const gemmi::SpaceGroup* other = gemmi::find_spacegroup_by_ops(ops);
    if (other && std::string(other->hm) != sg.hm)
        return other->xhm();
    return {};
}

ClassGroups class_groups(const Class& c, std::size_t laue, const Reflections& data,
                         const gemmi::UnitCell& cell, const Rot& pre,
                         const gemmi::GroupOps& lattice) {
    ClassGroups g;
    g.laue = laue;
    g.lattice = lattice;
    if (c.named) {
        g.p = c.named->p;
        g.lattice = c.named->ops;
    }
    // The whole lattice in the class's axes, for the centring absences.
    g.lattice.sym_ops = {gemmi::Op::identity()};
    // Reindexing happens only when the class's axes differ. 1/d² is recomputed because the cell is
    // transformed by `pre` and then `p`, and the indices change with it.
    g.data = g.p == identity_rot() ? data : reindexed(data, index_transform(g.p));
    g.cell = transformed_cell(cell, multiply(pre, g.p));
    for (Unique& u : g.data.items)
        u.inv_d2 = static_cast<float>(g.cell.calculate_1_d2({u.hkl[0], u.hkl[1], u.hkl[2]}));
    if (c.named) {
        RotSet s;
        for (const gemmi::Op& op : c.named->ops.sym_ops)
            s.push_back(op.rot);
        g.groups = groups_of_class(sorted(s), g.lattice.find_centering());
    }

    // Conditions of all candidates, one per distinct set of reflections extinguished.
    // The same extinctions from two operations are one condition; one that extinguishes
    // nothing measured is known by its text.
    std::map<std::vector<std::uint32_t>, int> by_extinctions;
    std::map<std::string, int> by_text;
    for (const gemmi::SpaceGroup* sg : g.groups) {
        std::set<int> own;
        for (ConditionData& d : conditions_of_group(sg->operations(), g.data, g.lattice)) {
            auto insert = [&](auto& index, const auto& key) {
                auto it = index.find(key);
                if (it == index.end()) {
                    it = index.emplace(key, static_cast<int>(g.conditions.size())).first;
                    g.conditions.push_back(std::move(d));
                }
                return it->second;
            };
            own.insert(d.absent.empty()
                           ? insert(by_text, d.condition.reflections + ": " + d.condition.rule)
                           : insert(by_extinctions, std::vector<std::uint32_t>(d.absent)));
        }
        g.group_conditions.push_back({own.begin(), own.end()});
    }
    // A group also holds every condition whose extinctions its own include (h00: h = 2n
    // follows from h0l: h = 2n).
    {
        // Stamping with k + 1 marks each group's reflections without clearing the vector. For
        // example, a condition whose absent indices are {3, 7} joins group k when both are
        // stamped. Conditions with no measured extinctions never join by inclusion.
        std::vector<std::uint32_t> marks(g.data.items.size(), 0);
        for (std::size_t k = 0; k < g.groups.size(); ++k) {
            const auto stamp = static_cast<std::uint32_t>(k + 1);
            std::vector<int>& own = g.group_conditions[k];
            for (int c : own)
                for (std::uint32_t i : g.conditions[c].absent)
                    marks[i] = stamp;
            for (std::size_t c = 0; c < g.conditions.size(); ++c) {
                const auto& absent = g.conditions[c].absent;
                if (!absent.empty() &&
                    std::all_of(absent.begin(), absent.end(),
                                [&](std::uint32_t i) { return marks[i] == stamp; }) &&
                    std::find(own.begin(), own.end(), static_cast<int>(c)) == own.end())
                    own.push_back(static_cast<int>(c));
            }
            // The sort lets the duplicate check below compare condition lists by equality.
            std::sort(own.begin(), own.end());
        }
    }
    // The same group under two symbols with the same conditions ("C 1 2/c 1", "C 1 2/n 1") is
    // one candidate.
    for (std::size_t k = g.groups.size(); k-- > 1;)
        for (std::size_t j = 0; j < k; ++j)
            if (g.groups[j]->number == g.groups[k]->number &&
                g.group_conditions[j] == g.group_conditions[k]) {
                g.groups.erase(g.groups.begin() + static_cast<long>(k));
                g.group_conditions.erase(g.group_conditions.begin() + static_cast<long>(k));
                break;
            }
    // Lattice absences are flagged only after the conditions are collected. ShellMeans and judge
    // then see those flags. grids stays parallel to conditions.
    g.data.flag_absent(g.lattice);
    const ShellMeans means(g.data);
    for (ConditionData& d : g.conditions) {
        judge(d, g.data, means);
        g.grids.push_back(extinctions_of(d.op, g.lattice));
    }
    return g;
}

std::vector<RankedGroup> rank_groups(const std::vector<ClassGroups>& classes,
                                     const std::vector<LaueClassScore>& laue, double p_centro,
                                     const Rot& pre) {
    std::vector<RankedGroup> out;
    for (std::size_t m = 0; m < classes.size(); ++m) {
        const ClassGroups& g = classes[m];
        std::vector<double> log_scores;
        for (std::size_t k = 0; k < g.groups.size(); ++k) {
            // The centre-of-symmetry prior is clamped to [1e-12, 1] so its log stays finite when
            // p_centro is 0 or 1.
            log_scores.push_back(absences_log_score(
                std::log(std::clamp(g.groups[k]->is_centrosymmetric() ? p_centro : 1 - p_centro,
                                    1e-12, 1.0)),
                g.conditions, g.group_conditions[k]));
        }
        // Subtracting the highest log score before exponentiating avoids overflow. For example,
        // log scores -1 and -2 give 1 and 0.368, a total of 1.368, and shares 0.731 and 0.269
        // times the class weight.
        const double top =
            log_scores.empty() ? 0 : *std::max_element(log_scores.begin(), log_scores.end());
        double total = 0;
        for (double s : log_scores)
            total += std::exp(s - top);
        // Stamped with k + 1, so a reflection extinguished by several conditions of one group is
        // tested once. Any I/sigma above 3 counts as a violation.
        std::vector<std::uint32_t> marks(g.data.items.size(), 0);
        for (std::size_t k = 0; k < g.groups.size(); ++k) {
            RankedGroup r;
            r.group = g.groups[k];
            r.cls = m;
            SpaceGroupScore& s = r.score;
            const gemmi::SpaceGroup& sg = *g.groups[k];
            s.name = sg.xhm();
            s.number = sg.number;
            s.score = std::exp(log_scores[k] - top) / total * g.weight;
            s.centrosymmetric = sg.is_centrosymmetric();
            s.enantiomorph = enantiomorph_of(sg);
            s.laue_class = g.laue < laue.size() ? laue[g.laue].symbol : "?";
            s.cell = cell_of(g.cell);
            s.twinned = g.twinned;
            // Lists only the conditions that unimplied keeps out of the group's conditions and the
            // grids.
            for (int c : unimplied(g.group_conditions[k], g.grids))
                s.conditions.push_back(g.conditions[c].condition.reflections + ": " +
                                       g.conditions[c].condition.rule);
            double sum = 0;
            for (int c : g.group_conditions[k]) {
                const ConditionData& d = g.conditions[c];
                for (std::uint32_t i : d.absent)
                    if (marks[i] != k + 1) {
                        marks[i] = static_cast<std::uint32_t>(k + 1);
                        const double ratio = g.data.items[i].intensity / g.data.items[i].sigma;
                        ++s.tested;
                        sum += ratio;
                        if (ratio > 3)
                            ++s.violations;
                    }
            }
            s.mean_i_over_sigma = s.tested ? sum / static_cast<double>(s.tested) : 0;
            bool whole = false;
            // The `whole` flag that is filled here is not read.
            s.reindex =
                whole_index_matrix(multiply(index_transform(g.p), index_transform(pre)), whole);
            s.reindexed = g.p != identity_rot() || pre != identity_rot();
            out.push_back(std::move(r));
        }
    }
    // Scores within 1e-9 of each other keep their input order: class order, then group order
    // within the class.
    std::stable_sort(out.begin(), out.end(), [](const RankedGroup& x, const RankedGroup& y) {
        return x.score.score > y.score.score + 1e-9;
    });
    return out;
}

std::string close_groups(const std::vector<SpaceGroupScore>& groups) {
    // Returns nothing when the list is empty or the first group holds at least half the score.
    if (groups.empty() || groups[0].score >= 0.5)
        return {};
    const SpaceGroupScore& first = groups[0];
    std::string close;
    for (std::size_t i = 1; i < groups.size(); ++i) {
        const SpaceGroupScore& g = groups[i];
        // Assumes the list is sorted best first: the scan stops at the first score below half the
        // best. For example, with a best of 0.40, a 0.25 is listed and a 0.19 ends the scan.
        if (g.score < 0.5 * first.score)
            break;
        // Of the same class and kind: another class is the Laue class's doubt, a twin the
        // L-test's.
        if (g.score <= first.score * (1 - 1e-6) && g.name != first.enantiomorph &&
            g.laue_class == first.laue_class && g.reindex == first.reindex &&
            g.twinned == first.twinned)
            close += (close.empty() ? "" : ", ") + g.name + " (" + fixed(g.score, 2) + ")";
    }
    if (close.empty())
        return {};
    return "the absences leave " + close + " close to " + first.name + " (" +
           fixed(first.score, 2) + ")";
}

// Returns the 1-based place of the first entry that has the job group's number, is not reindexed,
// and has the same operations as the job's Hall symbol. Returns 0 when there is no such entry or
// the job group cannot be resolved; `why` is discarded.
int job_rank(const std::vector<SpaceGroupScore>& groups, const std::string& job_group,
             const CellParameters& given) {
    std::string why;
    const auto job = Symmetry::find(job_group, given, why);
    for (std::size_t i = 0; job && i < groups.size(); ++i) {
        const gemmi::SpaceGroup* sg = gemmi::find_spacegroup_by_name(groups[i].name);
        if (sg && sg->number == job->info().number && !groups[i].reindexed) {
            const gemmi::GroupOps mine = gemmi::symops_from_hall(job->info().hall.c_str());
            if (mine.is_same_as(sg->operations()))
                return static_cast<int>(i) + 1;
        }
    }
    return 0;
}

// `of` must index `classes`. A class qualifies when it is named, has exactly half as many
// rotations, and its sorted rotations are a subset of those of class `of`.
std::vector<std::size_t> halving_subclasses(const std::vector<Class>& classes, std::size_t of) {
    std::vector<std::size_t> out;
    const RotSet whole = sorted(classes[of].rotations);
    for (std::size_t k = 0; k < classes.size(); ++k) {
        const RotSet part = sorted(classes[k].rotations);
        if (2 * part.size() == whole.size() && classes[k].named &&
            std::includes(whole.begin(), whole.end(), part.begin(), part.end()))
            out.push_back(k);
    }
    return out;
}

} // namespace komavil::reduction::symmetry_check

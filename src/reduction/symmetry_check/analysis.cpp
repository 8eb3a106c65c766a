// The full symmetry analysis: the stages in their order, from the observations to the verdict.
#include "reduction/symmetry_check/analysis.h"

#include "reduction/symmetry_check/absences.h"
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
#include <optional>
#include <string>
#include <vector>

namespace komavil::reduction::symmetry_check {

namespace {

struct Stage {
    const std::function<bool(double)>& progress;
    bool operator()(double done) const { return !progress || progress(done); }
};

} // namespace

} // namespace komavil::reduction::symmetry_check

namespace komavil::reduction {

using namespace symmetry_check;

std::optional<SymmetryAnalysis>
analyse_symmetry(const std::vector<IndexedObservation>& observations, const CellParameters& given,
                 const std::string& job_group, const std::function<bool(double)>& progress) {
    const ObservationSource each = source_of(observations);
    const Stage stage{progress};
    SymmetryAnalysis a;
    a.cell = given;
    a.job_group = job_group;
    a.observations = static_cast<long>(observations.size());
    const gemmi::UnitCell cell(given.a, given.b, given.c, given.alpha, given.beta, given.gamma);
    Reflections data = merge_under_inversion(each, cell);
    a.unique = static_cast<long>(data.items.size());
    if (!stage(0.2))
        return std::nullopt;

    // Wilson outliers go before any question is asked. First against all reflections, of
    // which a centring may extinguish three quarters; then, that known, against the present
    // ones alone.
    const auto epsilon = lattice_epsilon(cell);
    std::vector<std::uint64_t> left_out;
    a.outliers = drop_wilson_outliers(data, screen_all, epsilon, left_out);

    // The sigmas as the repeats bear them out, for every judgement that follows.
    a.error_model = fit_error_model(observations, data);
    for (Unique& u : data.items)
        u.sigma = a.error_model.corrected(u.intensity, u.sigma, u.count);

    // Data that can show no symmetry at all get no group: none to use, too few, or nothing
    // above the noise (zeros, pure noise), where every centring would look absent.
    {
        const std::string why = why_nothing_shows(data);
        if (!why.empty()) {
            a.undecided = why;
            a.verdict = "The data cannot decide the space group: " + why + ".";
            if (!stage(1.0))
                return std::nullopt;
            return a;
        }
    }

    // The lattice centring from the integral absences; a reverse rhombohedral lattice is taken
    // to the obverse setting gemmi knows, by the two-fold about c.
    a.centrings = test_centrings(data, cell);
    char centring = choose_centring(a.centrings, static_cast<long>(data.items.size()));
    for (const CentringRule& rule : centring_rules)
        if (rule.letter == centring)
            for (Unique& u : data.items)
                u.absent = rule.absent(u.hkl);
    a.outliers += drop_wilson_outliers(data, screen_present, epsilon, left_out);
    for (Unique& u : data.items)
        u.absent = false;
    Rot pre = identity_rot();
    if (centring == 'r') {
        pre = {{{-DEN, 0, 0}, {0, -DEN, 0}, {0, 0, DEN}}};
        data = reindexed(data, index_transform(pre));
        centring = 'R';
    }
    a.centring = centring;
    data.flag_absent(centring_only(centring));
    normalise(data, {});
    limit_to_signal(data);
    if (data.signal_limit < FLT_MAX)
        a.signal_d_min = 1 / std::sqrt(static_cast<double>(data.signal_limit));

    // The metric symmetry and how the data bear out each of its rotations.
    const Lattice lattice = lattice_of(cell, centring);
    a.identity_cc = identity_cc(data, a.identity_pairs);
    std::vector<int> element_of;
    a.rotations = score_rotations(data, lattice.ops, &element_of);
    {
        double sum = 0, pairs = 0;
        for (const RotationScore& s : a.rotations) {
            sum += s.expected_cc * static_cast<double>(s.pairs);
            pairs += static_cast<double>(s.pairs);
        }
        a.expected_cc = pairs > 0 ? sum / pairs : 0;
    }
    if (!stage(0.4))
        return std::nullopt;

    // Every Laue class the lattice allows, best first.
    const std::vector<gemmi::Op>& ops = lattice.ops.sym_ops;
    const LatticeVectors vectors = lattice_vectors(cell, centring);
    const std::vector<Class> classes = laue_classes(a.rotations, element_of, lattice.ops, centring,
                                                    vectors, cell, pre, a.laue_classes);
    // The metric's own class: the whole lattice group.
    {
        const auto named = name_laue_group(with_inversion(sorted([&] {
                                               RotSet s;
                                               for (const gemmi::Op& op : ops)
                                                   s.push_back(op.rot);
                                               return s;
                                           }())),
                                           gemmi::centring_vectors(centring), vectors, cell);
        a.lattice_symmetry = named ? laue_symbol(*named->group) : "?";
        a.lattice_group = named ? named->group->xhm() : "?";
    }
    if (!stage(0.6))
        return std::nullopt;

    // The space groups of the best class, in its axes, with their absence conditions.
    std::vector<ClassGroups> ranked;
    ranked.reserve(classes.size());
    ranked.push_back(class_groups(classes.front(), 0, data, cell, pre, lattice.ops));
    if (!stage(0.75))
        return std::nullopt;

    // Intensity statistics in the class's axes, with the epsilon of its point group, from the
    // reflections merged in the class.
    const Class& best = classes.front();
    ClassGroups& in_best = ranked.front();
    gemmi::GroupOps laue_ops = best.named ? best.named->ops : gemmi::GroupOps();
    if (!best.named)
        laue_ops.sym_ops = {gemmi::Op::identity()};
    gemmi::GroupOps point = laue_ops;
    point.cen_ops = {{0, 0, 0}};
    // The reflections the centring or a condition likely to hold extinguishes are no data.
    for (const ConditionData& d : in_best.conditions)
        if (d.condition.probability > 0.5)
            for (std::uint32_t i : d.absent)
                in_best.data.items[i].absent = true;
    // Centric in a non-centrosymmetric group of the class: the zones its rotations make
    // centric. Taken from the first acentric candidate, or none.
    const gemmi::SpaceGroup* acentric_group = nullptr;
    for (const gemmi::SpaceGroup* sg : in_best.groups)
        if (!sg->is_centrosymmetric()) {
            acentric_group = sg;
            break;
        }
    const gemmi::GroupOps acentric_ops =
        acentric_group ? acentric_group->operations() : gemmi::GroupOps();
    const ClassStatistics class_statistics =
        statistics_in_class(in_best.data, point, acentric_group ? &acentric_ops : nullptr, false);
    a.statistics = class_statistics.statistics;
    // Noise beyond half the spread of E^2 hides the difference between centric and acentric
    // (<|E^2-1|> of pure noise is neither).
    const double e2_noise = class_statistics.e2_noise;
    {
        // A significant anomalous difference rules out a centre of symmetry: beyond five
        // standard errors of its mean (0.603 / sqrt(pairs) for one pair) and beyond 1.2, which
        // leaves room for sigmas a little too small.
        const AnomalousSignal anomalous = anomalous_signal(observations, left_out, a.error_model);
        IntensityStatistics& st = a.statistics;
        st.anomalous_pairs = anomalous.pairs;
        st.anomalous_signal = anomalous.mean;
        st.anomalous_significant =
            anomalous.pairs >= 50 &&
            anomalous.mean >
                std::max(1.2, std::sqrt(2 / M_PI) + 5 * 0.603 / std::sqrt(double(anomalous.pairs)));
        if (st.anomalous_significant) {
            st.centrosymmetric_probability = std::min(st.centrosymmetric_probability, 1e-6);
            st.centrosymmetry_open.clear();
        }
    }
    std::vector<std::string> undecided;
    if (a.statistics.reflections < 100) {
        undecided.push_back("too few reflections (" + std::to_string(a.statistics.reflections) +
                            ")");
        if (!a.statistics.anomalous_significant)
            a.statistics.centrosymmetric_probability = 0.5;
        a.statistics.centrosymmetry_open.clear();
    } else if (e2_noise > 0.5 && !a.statistics.anomalous_significant) {
        undecided.push_back("too weak for the intensity statistics (the noise of E^2 is " +
                            fixed(e2_noise, 2) + " against a spread of 1)");
        a.statistics.centrosymmetric_probability = 0.5;
        a.statistics.centrosymmetry_open.clear();
    } else if (!a.statistics.centrosymmetry_open.empty()) {
        undecided.push_back("whether the crystal has a centre of symmetry: " +
                            a.statistics.centrosymmetry_open + ", and no anomalous signal tells");
    }
    if (!a.rotations.empty() && !a.laue_classes.empty() && a.laue_classes[0].score < 0.8) {
        long pairs = 0;
        for (const RotationScore& r : a.rotations)
            pairs += r.pairs;
        if (pairs < 30 * static_cast<long>(a.rotations.size()))
            undecided.push_back("too few pairs of reflections related by the lattice's rotations");
        else if (a.expected_cc < 0.5)
            undecided.push_back("too weak to tell the rotations (true symmetry would correlate "
                                "at only " +
                                fixed(a.expected_cc, 2) + ")");
        else
            undecided.push_back("the Laue class is uncertain");
    }
    const double p_centro = a.statistics.centrosymmetric_probability;

    // The groups of every class the rotations leave likely, each in its own axes, scored
    // together: a group of the second class may be likelier than the best class's many.
    ranked.front().weight = a.laue_classes.empty() ? 1 : a.laue_classes.front().score;
    for (std::size_t k = 1; k < classes.size(); ++k)
        if (classes[k].named && a.laue_classes[k].score >= likely_class) {
            ranked.push_back(class_groups(classes[k], k, data, cell, pre, lattice.ops));
            ranked.back().weight = a.laue_classes[k].score;
        }
    std::vector<RankedGroup> groups = rank_groups(ranked, a.laue_classes, p_centro, pre);
    if (!stage(0.85))
        return std::nullopt;

    // Twin laws the metric allows for the best group, with the fraction from each.
    if (!groups.empty())
        a.twin_laws = twin_laws_of(*groups.front().group, ranked[groups.front().cls].data,
                                   ranked[groups.front().cls].cell, e2_noise);

    // A twin of fraction near 1/2 makes a class look like one of twice its rotations, which
    // the L-test alone tells (no twin law of the class it looks like is left to show it). Its
    // classes of half the rotations are offered, twinned, at an even chance against the class
    // the data show: the L-test cannot tell such a twin from intensities that do not follow
    // Wilson's statistics either.
    const bool acentric_reflections = a.statistics.l_test_applies;
    a.statistics.l_test_applies =
        acentric_reflections && !groups.empty() && !groups.front().score.centrosymmetric;
    std::vector<std::size_t> mimicked;
    if (!groups.empty() && groups.front().cls == 0 && e2_noise <= 0.5 &&
        l_reading(a.statistics) == LReading::twinned &&
        std::none_of(a.twin_laws.begin(), a.twin_laws.end(),
                     [](const TwinLawCandidate& t) { return t.significant; })) {
        mimicked = halving_subclasses(classes, 0);
        const double share = ranked.front().weight / 2;
        for (std::size_t k : mimicked) {
            const auto plain = std::find_if(ranked.begin(), ranked.end(),
                                            [&](const ClassGroups& g) { return g.laue == k; });
            if (plain != ranked.end()) {
                plain->weight += share / static_cast<double>(mimicked.size());
                plain->twinned = true;
                continue;
            }
            ranked.push_back(class_groups(classes[k], k, data, cell, pre, lattice.ops));
            ranked.back().weight = share / static_cast<double>(mimicked.size());
            ranked.back().twinned = true;
        }
        if (!mimicked.empty()) {
            ranked.front().weight -= share;
            const gemmi::SpaceGroup* first = groups.front().group;
            groups = rank_groups(ranked, a.laue_classes, p_centro, pre);
            if (groups.front().group != first)
                a.twin_laws = twin_laws_of(*groups.front().group, ranked[groups.front().cls].data,
                                           ranked[groups.front().cls].cell, e2_noise);
        }
    }
    for (const RankedGroup& g : groups)
        a.space_groups.push_back(g.score);
    for (const ConditionData& d : ranked.front().conditions)
        a.conditions.push_back(d.condition);
    if (!a.space_groups.empty() && a.space_groups[0].centrosymmetric)
        a.statistics.l_test_applies = false;
    const std::size_t first_class = groups.empty() ? 0 : ranked[groups.front().cls].laue;
    if (const std::string close = close_groups(a.space_groups); !close.empty())
        undecided.push_back(close);
    for (const std::string& u : undecided)
        a.undecided += (a.undecided.empty() ? "" : "; ") + u;

    // Where the job's own group stands.
    if (!job_group.empty())
        a.job_rank = job_rank(a.space_groups, job_group, given);

    a.verdict = verdict_of(a, first_class, mimicked, e2_noise);
    if (!stage(1.0))
        return std::nullopt;
    return a;
}

} // namespace komavil::reduction

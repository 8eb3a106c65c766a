/*
 * Turns the job's twin parameters into a TwinJob. The domain matrices and TWIN_trf are taken as
 * exact fractions, with a note whenever rounding moved them, and the UB matrix is combined with
 * the transformation. The Laue operations of the crystal and of the twin space group are gathered,
 * and check_twin_law compares the domains with both. Notes record what the run cannot use as
 * given.
 */
#include "reduction/twin/twin_job.h"

#include "reduction/symmetry/index_operations.h"
#include "reduction/transform.h"

#include <algorithm>

namespace komavil::reduction {

namespace {

Matrix3 to_matrix(const Mat3& m) {
    Matrix3 out{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            out[i][j] = m[i][j];
    return out;
}

// The job file keeps four decimals: a matrix of thirds or sixths is taken as the fractions it
// stands for, and the listing says so.
Matrix3 exact_matrix(const Mat3& m, const std::string& what, std::vector<std::string>& notes) {
    bool changed = false;
    const ExactMatrix exact = exact_fractions(m, changed);
    if (changed)
        notes.push_back(what + " taken as the exact fractions " + fraction_text(exact));
    return exact;
}

} // namespace

TwinJob prepare_twin(const JobParams& p, const Symmetry& crystal) {
    TwinJob t;
    t.type = p.itwin;
    // p.twin is indexed from 1; domains beyond nmax are dropped.
    for (int k = 1; k <= std::min(p.nmat, nmax); ++k)
        t.domains.push_back(exact_matrix(p.twin[static_cast<std::size_t>(k)],
                                         "TWIN_mat of domain " + std::to_string(k), t.notes));
    // A missing or non-positive EPSIL leaves default_overlap_tolerance.
    if (p.eps_given && p.epsg > 0) {
        t.tolerance = p.epsg;
        t.tolerance_given = true;
    }
    if (p.iubm) {
        const Matrix3 tr = exact_matrix(p.tr, "TWIN_trf", t.notes);
        // TWIN_trf multiplies the UB matrix on the right only when itransf is set.
        t.ub = effective_ub(to_matrix(p.ubm), p.itransf ? &tr : nullptr);
        t.has_ub = true;
        t.ub_transformed = p.itransf;
    }
    t.laue = index_operations(crystal.info(), true);

    std::vector<IndexMatrix> twin_laue;
    if (p.iSPg && !p.twin_SpG.empty()) {
        t.twin_group = p.twin_SpG.str();
        const CellParameters cell{p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]};
        std::string why;
        // When the group cannot be found, the reason is kept and twin_laue stays empty, so the
        // checks run as if no twin group were given.
        if (const auto g = Symmetry::find(t.twin_group, cell, why)) {
            t.twin_group_name = g->info().name;
            twin_laue = index_operations(g->info(), true);
        } else {
            t.twin_group_problem = why;
        }
    }
    t.checks = check_twin_law(t.domains, t.laue, twin_laue.empty() ? nullptr : &twin_laue);

    if (t.domains.size() < 2)
        t.notes.push_back("fewer than two domains: the law describes no twin");
    if (t.type == 3 && !t.has_ub)
        t.notes.push_back("type 3 needs the UB matrix (TWIN_ubm): without it no overlap is "
                          "found, and the reflections are reduced as an untwinned crystal's");
    t.friedel_law = p.Friedel;
    // Overlaps and satellite orders would both split the equivalents of one index; this
    // version keeps the satellites.
    if ((t.type == 2 || t.type == 3) && p.prop) {
        t.beside_vector = true;
        t.notes.push_back("with a propagation vector (KVEC) the overlaps are not used: the "
                          "reflections are merged as an untwinned crystal's, with satellites");
    }
    return t;
}

} // namespace komavil::reduction

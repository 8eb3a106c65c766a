/*
 * Keeps apart the observations of a partly overlapping twin whose overlaps differ, and writes the
 * HKLF 5 lines of each merged reflection. Each measured index gets an overlap signature built from
 * overlap_pattern and hklf5_lines. assign_overlap_classes must run before merging: it folds the
 * signature's rank into each observation's key class, so only observations with equal signatures
 * can share a key. overlap_lines runs after merging and relies on that when it reads the signature
 * of any one observation of a merged reflection.
 */
#include "reduction/twin/twin_overlap.h"

#include "reduction/symmetry/index_operations.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace komavil::reduction {

namespace {

// Rounds each index to the nearest integer, with halves going away from zero, so (1.0002, -0.4999,
// 2.5) becomes (1, 0, 3).
Miller whole(const std::array<double, 3>& hkl) {
    return {static_cast<int>(std::lround(hkl[0])), static_cast<int>(std::lround(hkl[1])),
            static_cast<int>(std::lround(hkl[2]))};
}

std::uint64_t key_of(const Miller& hkl, const Symmetry& symmetry, bool friedel_law) {
    bool mate = false;
    // The mate flag that to_asu reports enters the key only when friedel_law is false; otherwise
    // it is dropped.
    const Miller asu = symmetry.to_asu(hkl, mate);
    return pack_key(asu, mate && !friedel_law);
}

// The key without its class: the index and the Friedel sign.
std::uint64_t without_class(std::uint64_t key) {
    return key & ~(std::uint64_t{max_key_class} << 1);
}

} // namespace

bool uses_overlaps(const TwinJob& t) {
    // A job with beside_vector set also gives false, whatever its type; type 3 needs has_ub
    // because overlap_pattern uses the UB matrix only there.
    return (t.type == 2 || (t.type == 3 && t.has_ub)) && t.domains.size() >= 2 && !t.beside_vector;
}

OverlapSignature overlap_signature(const Miller& hkl, const TwinJob& t, const Symmetry& symmetry,
                                   bool friedel_law) {
    const OverlapPattern pattern =
        overlap_pattern(hkl, t.domains, t.type, t.tolerance, t.has_ub ? &t.ub : nullptr);
    // Element 0 holds the pattern widened to 64 bits, and overlap_lines narrows it back without
    // loss.
    OverlapSignature s{pattern};
    // Only lines with a negative batch, the further domains, add keys, in hklf5_lines' order, and
    // the measured index itself is left out. With domains 1 and 3 overlapping, the signature is
    // {5, key of M_3 h}.
    for (const Hklf5Line& line : hklf5_lines(hkl, pattern, t.domains))
        if (line.batch < 0)
            s.push_back(key_of(line.hkl, symmetry, friedel_law));
    return s;
}

void assign_overlap_classes(Observations& observations, const std::vector<Reflection>& reflections,
                            const Symmetry& symmetry, bool friedel_law, const TwinJob& t) {
    const std::size_t n = observations.size();
    // An index is measured many times, and its class depends on nothing else: each measured
    // index once, with its key and its signature's number.
    struct Measured {
        std::uint64_t key;
        std::uint32_t signature;
        std::uint32_t key_class;
    };
    std::vector<Measured> indices;
    std::unordered_map<std::uint64_t, std::uint32_t> where;
    std::map<OverlapSignature, std::uint32_t> signatures;
    std::vector<std::uint32_t> index_of(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Miller h = whole(reflections[observations[i].source].hkl);
        // Deduplicates on the raw index with the Friedel flag off, so each distinct h costs one
        // signature. The stored value is the slot that the new Measured takes, which is right
        // because push_back follows only when the index is fresh.
        const auto [at, fresh] =
            where.try_emplace(pack_key(h, false), static_cast<std::uint32_t>(indices.size()));
        if (fresh) {
            const auto id = static_cast<std::uint32_t>(signatures.size());
            // emplace keeps an existing signature's id, so equal signatures share one id, numbered
            // in the order they are first read.
            const std::uint32_t signature =
                signatures.emplace(overlap_signature(h, t, symmetry, friedel_law), id)
                    .first->second;
            // The key of the first observation met with this index stands for all of them; its
            // class starts at 0 and is set below.
            indices.push_back({observations.key(i), signature, 0});
        }
        index_of[i] = at->second;
    }
    // Signatures ranked in their own order, so that the order read does not matter.
    std::vector<std::uint32_t> rank(signatures.size());
    std::uint32_t next = 0;
    // std::map walks the signatures in lexicographic order, so rank turns read-order ids into
    // positions that do not depend on the file.
    for (const auto& entry : signatures)
        rank[entry.second] = next++;

    // The signatures met for each key, in order: a key's class is its signature's place there.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> met;
    met.reserve(indices.size());
    for (const Measured& m : indices)
        met.push_back({m.key, rank[m.signature]});
    // After sorting and deduplication, each key's distinct ranks lie together in ascending order.
    std::sort(met.begin(), met.end());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    for (Measured& m : indices) {
        const auto at =
            std::lower_bound(met.begin(), met.end(), std::make_pair(m.key, rank[m.signature]));
        const auto first = std::lower_bound(met.begin(), met.end(), std::make_pair(m.key, 0u));
        // The class counts the smaller ranks met for the same key: ranks 3, 7 and 9 under one key
        // give the classes 0, 1 and 2.
        m.key_class = static_cast<std::uint32_t>(at - first);
    }

    Observations keyed;
    keyed.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Measured& m = indices[index_of[i]];
        const Observation& o = observations[i];
        // Only the class changes. Observations keep their order, intensity, sigma and source.
        keyed.add(pack_key(key_index(m.key), key_friedel_mate(m.key), m.key_class), o.intensity,
                  o.sigma, o.source);
    }
    observations = std::move(keyed);
}

TwinOverlaps overlap_lines(const Merged& merged, const std::vector<Reflection>& reflections,
                           const Symmetry& symmetry, bool friedel_law, const TwinJob& t) {
    TwinOverlaps out;
    // The equivalents of a merged reflection: under the Laue group, or the point group when
    // Friedel mates are kept apart.
    const std::vector<IndexMatrix> operations = index_operations(symmetry.info(), friedel_law);
    out.patterns.reserve(merged.reflections.size());
    out.first_line.reserve(merged.reflections.size() + 1);
    std::map<OverlapPattern, long> distinct;
    std::vector<std::uint64_t> written;
    written.reserve(merged.reflections.size());
    for (const MergedReflection& m : merged.reflections) {
        const Miller measured =
            whole(reflections[merged.observations[m.first].source].hkl); // any one will do
        const OverlapSignature s = overlap_signature(measured, t, symmetry, friedel_law);
        Miller hkl = m.hkl;
        if (overlap_signature(hkl, t, symmetry, friedel_law) != s) {
            // The largest equivalent that overlaps as the observations do; the measured one
            // does, so there is one.
            hkl = measured;
            // The search starts at the measured index and keeps the largest image under Miller's
            // ordering that has the same signature, so the result does not depend on the order of
            // the operations.
            for (const IndexMatrix& r : operations) {
                const Miller g = rotate(r, measured);
                if (g > hkl && overlap_signature(g, t, symmetry, friedel_law) == s)
                    hkl = g;
            }
            ++out.moved;
        }
        const auto pattern = static_cast<OverlapPattern>(s.front());
        out.patterns.push_back(pattern);
        // A std::map, so distinct comes out sorted by pattern value.
        ++distinct[pattern];
        out.first_line.push_back(static_cast<std::uint32_t>(out.lines.size()));
        for (const Hklf5Line& line : hklf5_lines(hkl, pattern, t.domains))
            out.lines.push_back(line);
        written.push_back(without_class(m.key));
    }
    // A closing offset: first_line has one entry more than there are merged reflections, and the
    // last reflection's lines end at lines.size().
    out.first_line.push_back(static_cast<std::uint32_t>(out.lines.size()));
    out.counts = count_overlaps(out.patterns, static_cast<int>(t.domains.size()));
    out.distinct.assign(distinct.begin(), distinct.end());

    std::sort(written.begin(), written.end());
    // Counts each repeated value once, at the first repeat in its run: a sorted list a a a b c c
    // gives 2.
    for (std::size_t i = 1; i < written.size(); ++i)
        if (written[i] == written[i - 1] && (i == 1 || written[i - 1] != written[i - 2]))
            ++out.split_indices;
    return out;
}

} // namespace komavil::reduction

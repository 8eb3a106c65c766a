#include "reduction/streaming/streamed_reduction.h"

#include "reduction/layouts/usual_fields.h"
#include "reduction/streaming/observation_spill.h"
#include "reduction/symmetry/equivalence.h"
#include "reduction/symmetry_check/reach.h"
#include "reduction/symmetry_check/run_check.h"
#include "reduction/transform.h"
#include "reduction/twin/twin_overlap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace komavil::reduction {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// More than the listing quotes: the first rejections are all that is kept of them.
constexpr std::size_t kept_rejections = 64;

// How many observations the spread pass may gather of the groups that may be the worst (48
// bytes each), to spare another pass.
constexpr std::uint64_t gathered_room = std::uint64_t{1} << 19;

// What tells that a file was replaced or written to between two passes: which file it is
// (device and inode: a file renamed over it, as rsync leaves it), its size and times. The time
// of the last change of its inode is set by the system alone, so a copy that keeps the
// modification time (cp -p) still shows; what each pass reads is compared too.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// A running checksum of what a pass read, word by word.
void mix(std::uint64_t& h, std::uint64_t v) {
    h = (std::rotl(h, 23) ^ v) * 0x9E3779B97F4A7C15ull;
}

using Pass = GroupSums::Pass;

// One group of equivalents, numbered as first met: its sums, and where the passes find it.
struct alignas(64) Group {
    GroupSums sums;
    std::uint64_t offset = 0; // its first observation's number, in key order
    std::uint64_t bits = 0;   // its first observation's bit in first_half_ (in group order)
    std::uint32_t seen = 0;   // observations met so far in the spread pass
    int worst = -1;           // its place among the groups whose observations are gathered, or -1
    std::uint64_t key = 0;
    std::uint32_t rank = 0; // its place in key order: its merged reflection
    // Sums about the first intensity (fewer digits lost), in the weights pass: the spread's
    // rough bound that picks the candidates among the worst groups.
    double shift = 0, sum_d = 0, sum_d2 = 0;
};

// What is known of each index with |h|, |k|, |l| <= 63, as MeasuredIndices keeps it, in a flat
// array (8 MB of address space; only the pages that the data's indices reach are ever touched).
// Each value is written once, from unknown, by one thread, while others may read it.
class NearIndices {
public:
    static constexpr int reach = 63;
    // Mapped, zero until touched; on huge pages where the system gives them, as lookups in
    // file order leap across the array and would miss the address cache at every line.
    NearIndices() {
        void* m =
            ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            throw std::bad_alloc();
        mapping_ = m;
        auto at = reinterpret_cast<std::uintptr_t>(m);
        at = (at + huge - 1) & ~(huge - 1);
        values_ = reinterpret_cast<std::uint32_t*>(at);
        ::madvise(values_, bytes, MADV_HUGEPAGE);
    }
    ~NearIndices() { ::munmap(mapping_, mapped); }
    NearIndices(const NearIndices&) = delete;
    NearIndices& operator=(const NearIndices&) = delete;

    static bool holds(const Miller& h) {
        return std::abs(h[0]) <= reach && std::abs(h[1]) <= reach && std::abs(h[2]) <= reach;
    }
    std::uint32_t find(const Miller& h) const {
        return std::atomic_ref<std::uint32_t>(values_[slot(h)]).load(std::memory_order_relaxed);
    }
    void set(const Miller& h, std::uint32_t value) {
        std::atomic_ref<std::uint32_t>(values_[slot(h)]).store(value, std::memory_order_relaxed);
    }

private:
    static constexpr std::size_t side = 2 * reach + 1;
    static constexpr std::size_t slots = side * side * side;
    static constexpr std::size_t huge = std::size_t{2} << 20;
    static constexpr std::size_t bytes = (slots * sizeof(std::uint32_t) + huge - 1) & ~(huge - 1);
    static constexpr std::size_t mapped = bytes + huge; // room to start on a huge page
    void* mapping_ = nullptr;
    static std::size_t slot(const Miller& h) {
        return (static_cast<std::size_t>(h[0] + reach) * side +
                static_cast<std::size_t>(h[1] + reach)) *
                   side +
               static_cast<std::size_t>(h[2] + reach);
    }
    std::uint32_t* values_;
};

class StreamedRun final : public LineWork {
public:
    StreamedRun(const JobParams& p, const Layout& layout, const Symmetry& symmetry)
        : p_(p), layout_(layout),
          symmetry_(symmetry), cell_{p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]},
          job_(p, layout), reach_(cell_), wavelength_(p.wave_given ? p.wavel : 0) {
        // Whether the transformation was taken as exact fractions, as every piece takes it.
        if (p.transf_ind)
            exact_fractions(p.transhkl, r_.exact_transform);
        scale_ = p.scale_given ? p.scal_fact : 1.0; // as the job applies it
        // Without a transformation, and with a scale that can take no usual value past what
        // merging holds (nor to zero), the usual lines need none of the checks but the sigma's.
        // Room for the groups and indices of most data sets, so that they are not copied as
        // they grow (pages not yet used cost nothing).
        groups_.reserve(std::size_t{1} << 14);
        index_group_.reserve(std::size_t{1} << 16);
        index_key_.reserve(std::size_t{1} << 16);
        quick_ = layout.code == 0 && layout.integer_indices && !p.transf_ind &&
                 std::fabs(scale_) >= 1e-280 && std::fabs(scale_) <= 1e280;
    }

    // Keeps the observations of the first read in a temporary file in `dir` for the passes
    // that sum them; false when none can be had there (the file is then read again).
    bool spill_to(const fs::path& dir) {
        spilling_ = spill_.open(dir);
        return spilling_;
    }

    // After the first read: whether the passes can read the kept observations.
    bool spill_kept() {
        spilling_ = spilling_ && spill_.finish();
        return spilling_;
    }
    const std::string& spill_error() const { return spill_.error(); }

    // A pass over the kept observations, as `read` would make it over the file: a bucket at a
    // time (its groups' sums stay in the cache), on two threads, each taking the next bucket
    // as it comes free and its observations in the order read (a group's sums are its own
    // alone). Buckets that hold no group this pass changes are not read.
    bool replay(std::optional<Pass> sums, std::string& error) {
        summing_ = sums;
        classify_ = writing_ = false;
        std::array<bool, ObservationSpill::buckets> wanted{};
        for (std::size_t g = 0; g < groups_.size(); ++g)
            wanted[bucket_of(g)] = wanted[bucket_of(g)] || changes(groups_[g]);
        std::atomic<std::size_t> next{0};
        auto part = [&] {
            std::vector<char> scratch;
            for (std::size_t b; (b = next.fetch_add(1)) < ObservationSpill::buckets;) {
                if (!wanted[b])
                    continue;
                const bool ok = spill_.read_bucket(
                    b, scale_, std::fabs(scale_), scratch, [&](const ObservationSpill::Record& o) {
                        observe(groups_[index_group_[o.index]], o.intensity, o.sigma, [&] {
                            Reflection x;
                            x.line = static_cast<int>(o.line);
                            const Miller hkl = key_index(index_key_[o.index]);
                            x.hkl = {static_cast<double>(hkl[0]), static_cast<double>(hkl[1]),
                                     static_cast<double>(hkl[2])};
                            x.intensity = o.intensity;
                            x.sigma = o.sigma;
                            return x;
                        });
                    });
                if (!ok) {
                    next = ObservationSpill::buckets; // the other thread stops too
                    return false;
                }
            }
            return true;
        };
        bool second_ok = true;
        std::exception_ptr second_failure;
        std::thread second;
        try {
            second = std::thread([&] {
                try {
                    second_ok = part();
                } catch (...) {
                    second_failure = std::current_exception();
                    next = ObservationSpill::buckets;
                }
            });
        } catch (const std::system_error&) {
            // No second thread: this one takes every bucket.
        }
        bool ok = false;
        try {
            ok = part();
        } catch (...) {
            next = ObservationSpill::buckets;
            if (second.joinable())
                second.join();
            throw;
        }
        if (second.joinable())
            second.join();
        if (second_failure)
            std::rethrow_exception(second_failure);
        ok = ok && second_ok;
        if (!ok)
            error = spill_.error();
        return ok;
    }

    // Reads the file once, adding the observations to their groups' sums in pass `sums` (none
    // without; the worst groups' are gathered in any read after the first); the first read
    // also sorts out the lines (`classify`: the tables of indices, the absences, the
    // rejections' counts), and one read writes NAME.rej. False with `error` set when the file
    // cannot be read.
    bool read(std::optional<Pass> sums, bool classify, bool writing, const std::string& path,
              std::string& error, const ReadProgress& progress = {}) {
        summing_ = sums;
        classify_ = classify;
        writing_ = writing;
        read_sum_ = 0;
        const bool compact_read = compact();
        std::string why;
        std::optional<ReflectionData> data = read_reflection_file(
            path, layout_, why, progress, [&](ReflectionData& block) { take(block); }, this);
        measured_.take_all(fresh_);
        if (!data) {
            error = "reflection file \"" + path + "\" " + why;
            return false;
        }
        // A read of the file again must read what the first did, line for line (the first
        // that summed every line: one that kept the observations aside sums the lines alone).
        if (!summed_) {
            first_sum_ = read_sum_;
            summed_ = !compact_read;
        } else if (read_sum_ != first_sum_) {
            error = "reflection file \"" + path +
                    "\" changed while it was read: it does not read as it did in the first "
                    "pass; run the reduction again";
            return false;
        }
        if (classify) {
            r_.data.lines_read = data->lines_read;
            r_.data.end_line = data->end_line;
            r_.data.lines_after_end = data->lines_after_end;
            r_.data.may_be_cut_short = data->may_be_cut_short;
        }
        return true;
    }

    // After the weights: the groups in key order with their merged reflections, and the
    // halves of CC1/2 chosen.
    void order_groups() {
        std::vector<std::uint32_t> order(groups_.size());
        for (std::size_t g = 0; g < order.size(); ++g)
            order[g] = static_cast<std::uint32_t>(g);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return groups_[a].key < groups_[b].key;
        });
        auto& merged = r_.merged.reflections;
        merged.resize(groups_.size());
        std::uint64_t offset = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            Group& g = groups_[order[k]];
            g.rank = static_cast<std::uint32_t>(k);
            g.offset = offset;
            offset += g.sums.count();
            MergedReflection& m = merged[k];
            m.key = g.key;
            m.hkl = key_index(m.key);
            if (key_friedel_mate(m.key))
                m.hkl = {-m.hkl[0], -m.hkl[1], -m.hkl[2]};
            m.count = g.sums.count();
        }
        end(Pass::weights);
        r_.observations_used = offset;
        rank_to_group_.resize(order.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            rank_to_group_[k] = order[k];
        // The bits of each group's halves together, the groups in the order met (the order
        // of the buckets the passes take), so that a bucket's lie together too.
        std::uint64_t bits = 0;
        for (Group& g : groups_) {
            g.bits = bits;
            bits += g.sums.count();
        }
        first_half_.assign((bits + 63) / 64, 0);
        // On two threads, each for the groups that hold half the observations; where their
        // groups' bits share a word, each adds its own to it whole.
        std::size_t split = 0;
        while (split < merged.size() && 2 * groups_[rank_to_group_[split]].offset < offset)
            ++split;
        auto choose = [&](std::size_t begin, std::size_t end) {
            choose_halves(merged, begin, end, [&](std::size_t k, const std::vector<char>& first) {
                const std::uint64_t at = groups_[rank_to_group_[k]].bits;
                std::uint64_t word = at / 64, value = 0;
                auto add = [&] {
                    if (value != 0)
                        std::atomic_ref<std::uint64_t>(first_half_[word])
                            .fetch_or(value, std::memory_order_relaxed);
                };
                for (std::size_t i = 0; i < first.size(); ++i) {
                    const std::uint64_t bit = at + i;
                    if (bit / 64 != word) {
                        add();
                        word = bit / 64;
                        value = 0;
                    }
                    value |= static_cast<std::uint64_t>(first[i] != 0) << (bit % 64);
                }
                add();
            });
        };
        std::thread other;
        std::exception_ptr failure;
        try {
            other = std::thread([&] {
                try {
                    choose(split, merged.size());
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            // No second thread: this one chooses for both parts.
        }
        try {
            choose(0, split);
        } catch (...) {
            if (other.joinable())
                other.join();
            throw;
        }
        if (other.joinable())
            other.join();
        else
            choose(split, merged.size());
        if (failure)
            std::rethrow_exception(failure);
    }

    // Ends pass `p` for every group; the merged reflections take what their figures are now.
    void end(Pass p) {
        for (Group& g : groups_) {
            g.sums.end(p);
            g.sums.put(r_.merged.reflections[g.rank]);
        }
    }

    // Whether pass `p` adds to any group.
    bool any_wants(Pass p) const {
        return std::any_of(groups_.begin(), groups_.end(),
                           [p](const Group& g) { return g.sums.wants(p); });
    }
    bool any_scaled() const {
        return std::any_of(groups_.begin(), groups_.end(),
                           [](const Group& g) { return g.sums.scaled(); });
    }

    // Once every pass has ended: the merged reflections' agreement terms taken, and the groups'
    // room given back for the statistics and the symmetry check.
    void finish_groups() {
        auto& terms = r_.merged.terms;
        terms.resize(groups_.size());
        for (const Group& g : groups_)
            terms[g.rank] = g.sums.terms();
        std::vector<Group>().swap(groups_);
        std::vector<std::uint64_t>().swap(first_half_);
    }

    // The groups whose spread exceeds their sigmas most, as the statistics list them: known
    // once every group's sigmas are.
    std::vector<std::size_t> worst_groups() const {
        return find_inconsistent(r_.merged.reflections).worst;
    }

    // The groups that may be among the worst, whose observations the spread pass gathers so
    // that no other is needed: by the rough bound on their spread from the weights pass's sums
    // (the mean deviation is at most the root mean square), the largest first, as many as the
    // room allows. Whether they hold the worst is seen after the spread pass.
    void mark_candidates() {
        std::vector<std::pair<double, std::size_t>> rough;
        for (std::size_t k = 0; k < rank_to_group_.size(); ++k) {
            const Group& g = groups_[rank_to_group_[k]];
            if (g.sums.count() < 2)
                continue;
            const MergedReflection& m = r_.merged.reflections[k];
            const double nd = g.sums.count(), c = m.intensity - g.shift;
            const double squares = g.sum_d2 - 2 * c * g.sum_d + nd * c * c;
            const double bound = std::sqrt(std::max(squares, 0.0) / (nd * (nd - 1)));
            // Room below the factor for what the rough sums lose to rounding.
            if (bound > 0.8 * inconsistency_factor * m.sigma_internal)
                rough.push_back({bound / m.sigma_internal, k});
        }
        std::stable_sort(rough.begin(), rough.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::size_t> chosen;
        std::uint64_t room = gathered_room;
        for (const auto& [ratio, k] : rough) {
            const std::uint32_t count = r_.merged.reflections[k].count;
            if (chosen.size() == 4 * inconsistent_listed || count > room)
                break;
            chosen.push_back(k);
            room -= count;
        }
        mark_worst(chosen);
    }

    // After the spread pass: whether the candidates hold every one of the worst groups; if so
    // their observations are kept in the worst groups' order, the others' dropped.
    bool candidates_hold(const std::vector<std::size_t>& worst) {
        std::vector<std::vector<Reflection>> kept(worst.size());
        for (std::size_t i = 0; i < worst.size(); ++i) {
            const Group& g = groups_[rank_to_group_[worst[i]]];
            if (g.worst < 0)
                return false;
            kept[i] = std::move(worst_[static_cast<std::size_t>(g.worst)]);
        }
        for (Group& g : groups_)
            g.worst = -1;
        worst_ = std::move(kept);
        worst_ranks_ = worst;
        collect_ = false;
        return true;
    }

    // The worst groups' observations are gathered in the next pass.
    void mark_worst(const std::vector<std::size_t>& worst) {
        for (Group& g : groups_)
            g.worst = -1;
        worst_ranks_ = worst;
        worst_.assign(worst.size(), {});
        for (std::size_t i = 0; i < worst.size(); ++i) {
            groups_[rank_to_group_[worst[i]]].worst = static_cast<int>(i);
            worst_[i].reserve(r_.merged.reflections[worst[i]].count);
        }
        collect_ = true;
    }

    // Puts the worst groups' observations where the listing looks for them.
    void place_worst() {
        for (std::size_t i = 0; i < worst_.size(); ++i) {
            const std::size_t k = worst_ranks_[i];
            MergedReflection& m = r_.merged.reflections[k];
            m.first = static_cast<std::uint32_t>(r_.merged.observations.size());
            for (const Reflection& x : worst_[i]) {
                Observation o;
                o.group = static_cast<std::uint32_t>(k);
                o.source = static_cast<std::uint32_t>(r_.data.reflections.size());
                o.intensity = x.intensity;
                o.sigma = x.sigma;
                r_.merged.observations.push_back(o);
                r_.data.reflections.push_back(x);
            }
        }
    }

    void set_rejections(ResultStream* out) { rejections_ = out; }

    Reduction& result() { return r_; }
    const AbsenceSums& absent_sums() const { return absent_sums_; }
    AbsenceSummary absence_summary() const { return absences_.summary(); }

private:
    // What the work on each line counts, in ReflectionData::tallies: the rejections it makes.
    enum Tally { not_whole, no_sigma, too_large, beyond, not_mergeable, tallies };

    // The first read keeps only what cannot wait (see reflection) when the observations are
    // kept for the passes.
    bool compact() const { return spilling_ && classify_; }

    // The tables of indices are read while a piece is; `take` adds to them only when it can
    // have them alone.
    void read_piece(const std::function<void()>& read) const override {
        const std::shared_lock lock(tables_);
        read();
    }

    // On either thread, each reflection as read: the job's transformation and scale, the
    // wavelength's reach, whole indices, and what is known of its index: its number + 1 among
    // the measured indices, absent, or unknown (met first in this read). Its tag keeps that,
    // its line and, for the kept observations, its values in hundredths; the reflection itself
    // is kept when `take` needs it (always unless compact).
    void reflection(const Reflection& read, ReflectionData& piece) const override {
        auto& tally = piece.tallies;
        Reflection x = read;
        switch (job_.apply(x, piece.rejected)) {
        case JobTransform::kept:
            break;
        case JobTransform::not_whole:
            ++tally[not_whole];
            return;
        case JobTransform::no_sigma:
            ++tally[no_sigma];
            return;
        case JobTransform::too_large:
            ++tally[too_large];
            return;
        }
        if (reach_.beyond(x, wavelength_, layout_.integer_indices, piece.rejected)) {
            ++tally[beyond];
            return;
        }
        Miller hkl{};
        std::string why;
        if (!mergeable_index(x, hkl, why)) {
            ++tally[not_mergeable];
            piece.rejected.push_back({x.line, why, reflection_text(x, layout_.integer_indices)});
            return;
        }
        PieceTag tag;
        tag.line = static_cast<std::uint32_t>(x.line);
        tag.value = near_.holds(hkl) ? near_.find(hkl) : measured_.find(pack_key(hkl, false));
        const bool compact_read = compact();
        if (tag.value == MeasuredIndices::absent) {
            // Its text here, on this thread, when this read writes the rejections.
            if (writing_) {
                append_absence_text(x, layout_.integer_indices, piece.written_text);
                piece.written.push_back({x.line, piece.written_text.size()});
            }
        } else if (compact_read) {
            if (!ObservationSpill::hundredths(x.intensity, scale_, tag.a) ||
                !ObservationSpill::hundredths(x.sigma, std::fabs(scale_), tag.b))
                tag.a = tag.b = ObservationSpill::whole;
        }
        piece.tags.push_back(tag);
        if (!compact_read || needs_reflection(tag))
            piece.reflections.push_back(x);
    }

    // The usual lines of a compact read, straight from their columns: a line whose index is
    // known (and so within the wavelength's reach, which it passed when first met) as its
    // values in hundredths, which give back the scaled values to the bit; any other line the
    // way of every reflection.
    std::size_t usual_lines(std::string_view text, std::size_t pos, int& number,
                            ReflectionData& piece) const override {
        if (!quick_ || !compact())
            return pos;
        const char* const t = text.data();
        const std::size_t size = text.size();
        constexpr std::size_t batch = 128;
        UsualLine lines[batch];
        for (;;) {
            for (std::size_t n = batch; n == batch;) {
                pos = read_batch_(t, size, pos, lines, batch, n);
                for (std::size_t i = 0; i < n; ++i)
                    usual_line(lines[i], static_cast<std::uint32_t>(++number), piece);
            }
            // The last lines, too near the end of the text for the batch, and lines with
            // another line end, after which the batch is tried again.
            bool other_end = false;
            while (!other_end && pos + 28 < size) {
                std::size_t end = 1;
                const std::size_t width = usual_line_width(t, size, pos, end);
                UsualLine f;
                if (width == 0 || !usual_hklf4_fields(t + pos, width, f))
                    return pos;
                pos += width + end;
                usual_line(f, static_cast<std::uint32_t>(++number), piece);
                other_end = end == 2 || t[pos - 1] == '\r';
            }
            if (!other_end)
                return pos;
        }
    }

    void usual_line(const UsualLine& f, std::uint32_t line, ReflectionData& piece) const {
        const Miller hkl{static_cast<int>(f.h), static_cast<int>(f.k), static_cast<int>(f.l)};
        std::uint32_t known = MeasuredIndices::unknown;
        if (f.sigma > 0)
            known = near_.holds(hkl) ? near_.find(hkl) : measured_.find(pack_key(hkl, false));
        if (known == MeasuredIndices::unknown || known == MeasuredIndices::absent) {
            Reflection r;
            usual_reflection(f, r);
            r.line = static_cast<int>(line);
            reflection(r, piece);
            return;
        }
        piece.tags.push_back({known, line, static_cast<std::int32_t>(f.intensity),
                              static_cast<std::int32_t>(f.sigma)});
    }

    // Whether a tag of a compact read comes with its reflection.
    static bool needs_reflection(const PieceTag& tag) {
        return tag.value == MeasuredIndices::unknown || tag.value == MeasuredIndices::absent ||
               tag.a == ObservationSpill::whole;
    }

    // In the order of the lines, on one thread: the reflections of a piece or more, prepared.
    void take(ReflectionData& data) {
        std::swap(data.reflections, block_.reflections);
        std::swap(data.rejected, block_.rejected);
        std::swap(data.tags, block_.tags);
        std::swap(data.written, block_.written);
        std::swap(data.written_text, block_.written_text);
        const auto tally = std::exchange(data.tallies, {});
        ReflectionData& b = block_;
        const bool first = classify_;
        // The text of a rejection is wanted in the read that writes them, and for the first few
        // in the first.
        const bool writing = writing_;
        const bool texts = writing || (first && r_.data.rejected.size() < kept_rejections);
        std::size_t absences = 0;
        if (first) {
            int made = 0; // the rejections the work on each line made; the rest are the reader's
            for (int t = 0; t < tallies; ++t)
                made += tally[static_cast<std::size_t>(t)];
            r_.unreadable += static_cast<int>(b.rejected.size()) - made;
            r_.not_whole += tally[not_whole];
            r_.no_sigma += tally[no_sigma];
            r_.too_large += tally[too_large];
            r_.beyond_reach += tally[beyond];
            r_.not_mergeable += tally[not_mergeable];
        }
        const std::size_t before = b.rejected.size();
        const bool compact_read = compact();
        std::size_t next = 0; // the next reflection kept beside the tags
        for (const RejectedLine& x : b.rejected)
            mix(read_sum_, static_cast<std::uint64_t>(x.line));
        for (const PieceTag& tag : b.tags) {
            const Reflection* kept =
                !compact_read || needs_reflection(tag) ? &b.reflections[next++] : nullptr;
            if (!compact_read) {
                mix(read_sum_, tag.line);
                for (double v :
                     {kept->hkl[0], kept->hkl[1], kept->hkl[2], kept->intensity, kept->sigma})
                    mix(read_sum_, std::bit_cast<std::uint64_t>(v));
            }
            std::uint32_t known = tag.value;
            const bool text_made = writing && known == MeasuredIndices::absent;
            if (known == MeasuredIndices::unknown) {
                // Met in an earlier piece of this pass, or now for the first time. Only this
                // thread changes the tables: it may read them unguarded.
                Miller hkl{};
                std::string why;
                mergeable_index(*kept, hkl, why);
                if (near_.holds(hkl)) {
                    known = near_.find(hkl);
                    if (known == MeasuredIndices::unknown) {
                        known = meet(hkl);
                        near_.set(hkl, known);
                    }
                } else {
                    const std::uint64_t key = pack_key(hkl, false);
                    known = measured_.find(key);
                    if (known == MeasuredIndices::unknown) {
                        std::uint32_t& met = fresh_.at(key);
                        if (met == MeasuredIndices::unknown)
                            met = meet(hkl);
                        known = met;
                    }
                }
            }
            if (known == MeasuredIndices::absent) {
                ++absences;
                if (first) {
                    absences_.add(*kept);
                    absent_sums_.add(*kept);
                }
                if (texts && !text_made)
                    b.rejected.push_back(absence_rejection(*kept, layout_.integer_indices));
                continue;
            }
            const std::uint32_t index = known - 1;
            if (summing_ || collect_) // a read after the first: every reflection is kept
                observe(groups_[index_group_[index]], kept->intensity, kept->sigma,
                        [&] { return *kept; });
            if (compact_read)
                spill_.add(bucket_of(index_group_[index]), index, tag.line, tag.a, tag.b,
                           kept ? kept->intensity : 0, kept ? kept->sigma : 0);
        }
        if (b.rejected.size() > before)
            std::stable_sort(
                b.rejected.begin(), b.rejected.end(),
                [](const RejectedLine& a, const RejectedLine& c) { return a.line < c.line; });
        // The rejections and the absences the pieces wrote out, by line: written before the
        // first few are kept for the listing (moved away).
        auto merged = [&](auto&& each_rejected, auto&& each_written) {
            std::size_t w = 0, start = 0;
            auto written_until = [&](long line) {
                for (; w < b.written.size() && b.written[w].line < line; ++w) {
                    each_written(
                        b.written[w].line,
                        std::string_view(b.written_text).substr(start, b.written[w].end - start));
                    start = b.written[w].end;
                }
            };
            for (RejectedLine& x : b.rejected) {
                written_until(x.line);
                if (!each_rejected(x))
                    return;
            }
            written_until(std::numeric_limits<long>::max());
        };
        if (writing && rejections_ && write_error_.empty()) {
            std::string& text = rejection_text_;
            text.clear();
            auto head = [&](int line) {
                char number[16];
                const char* end = std::to_chars(number, number + sizeof number, line).ptr;
                const auto n = static_cast<std::size_t>(end - number);
                text.append("line ").append(number, n).append(": ");
            };
            merged(
                [&](const RejectedLine& x) {
                    head(x.line);
                    text.append(x.reason).append(" | ").append(x.text).append(1, '\n');
                    return true;
                },
                [&](int line, std::string_view written) {
                    head(line);
                    text.append(written).append(1, '\n');
                });
            write_error_ = rejections_->append(text);
        }
        if (first) {
            r_.rejected_count += b.rejected.size() + b.written.size() + (texts ? 0 : absences);
            for (const RejectedLine& x : b.rejected)
                count_rejection_kind(x.reason, r_.rejection_kinds);
            auto& listed = r_.data.rejected;
            if (listed.size() < kept_rejections)
                merged(
                    [&](RejectedLine& x) {
                        if (listed.size() >= kept_rejections)
                            return false;
                        listed.push_back(std::move(x));
                        return true;
                    },
                    [&](int line, std::string_view written) {
                        if (listed.size() >= kept_rejections)
                            return;
                        listed.push_back(rejection_from_text(line, written));
                    });
        }
        b.reflections.clear();
        b.rejected.clear();
        b.tags.clear();
        b.written.clear();
        b.written_text.clear();
        // The indices met here join the table the pieces look in, when no piece is looking.
        if (!fresh_.empty() && tables_.try_lock()) {
            measured_.take_all(fresh_);
            tables_.unlock();
        }
    }

    // An index met for the first time (only in the first read): absent, or its number + 1
    // among the measured indices (whose group and key `index_group_` and `index_key_` keep).
    std::uint32_t meet(const Miller& hkl) {
        if (symmetry_.is_absent(hkl))
            return MeasuredIndices::absent;
        bool mate = false;
        const Miller asu = symmetry_.to_asu(hkl, mate);
        std::uint32_t& g = by_key_.at(pack_key(asu, mate && !p_.Friedel));
        if (g == MeasuredIndices::unknown) {
            groups_.emplace_back();
            groups_.back().key = pack_key(asu, mate && !p_.Friedel);
            g = static_cast<std::uint32_t>(groups_.size());
        }
        index_group_.push_back(g - 1);
        index_key_.push_back(pack_key(hkl, false));
        // The range over the observations is the range over their distinct indices.
        if (!range_set_) {
            r_.index_min = r_.index_max = hkl;
            range_set_ = true;
        }
        for (std::size_t i = 0; i < 3; ++i) {
            r_.index_min[i] = std::min(r_.index_min[i], hkl[i]);
            r_.index_max[i] = std::max(r_.index_max[i], hkl[i]);
        }
        return static_cast<std::uint32_t>(index_key_.size());
    }

    // A group's bucket among the kept observations: groups in runs of 256 as met, so that a
    // bucket's sums (some 80 kB) stay in the cache while it is read.
    static std::size_t bucket_of(std::size_t group) {
        return (group >> 8) % ObservationSpill::buckets;
    }

    // Whether the current pass adds to a group (see observe).
    bool changes(const Group& g) const {
        return (collect_ && g.worst >= 0) || (summing_ && g.sums.wants(*summing_));
    }

    // One observation in the current pass; `reflection()` gives it whole, for the worst groups.
    template <class Whole> void observe(Group& g, double v, double sigma, const Whole& reflection) {
        if (summing_) {
            switch (*summing_) {
            case Pass::weights: {
                if (g.sums.count() == 0)
                    g.shift = v;
                const double d = v - g.shift;
                g.sum_d += d;
                g.sum_d2 += d * d;
                g.sums.add_weights(v, sigma);
                break;
            }
            case Pass::spread: {
                const std::uint64_t bit = g.bits + g.seen++;
                g.sums.add_spread(v, sigma,
                                  g.sums.count() > 1 &&
                                      ((first_half_[bit / 64] >> (bit % 64)) & 1) != 0);
                break;
            }
            case Pass::relative_sums:
                g.sums.add_relative_sums(v, sigma);
                break;
            case Pass::relative_spread:
                g.sums.add_relative_spread(v);
                break;
            }
        }
        if (collect_ && g.worst >= 0)
            worst_[static_cast<std::size_t>(g.worst)].push_back(reflection());
    }

    const JobParams& p_;
    const Layout& layout_;
    const Symmetry& symmetry_;
    const CellParameters cell_;
    const JobTransform job_;
    const Reach reach_;
    const double wavelength_;
    Reduction r_;
    AbsenceSums absent_sums_; // for the symmetry check, as the run in memory has them
    AbsenceTally absences_;
    std::optional<Pass> summing_; // the pass of the sums that the current read adds to
    ReflectionData block_;
    MeasuredIndices measured_, by_key_;
    // The same for the indices near the origin, where most are: a flat array, looked up
    // without a hash and without a lock.
    NearIndices near_;
    std::vector<std::uint32_t> index_group_; // each measured index's group
    std::vector<std::uint64_t> index_key_;   // and its packed key
    double scale_ = 1;
    bool quick_ = false; // the usual lines may be read straight (see usual_lines)
    const UsualLineBatch read_batch_ = usual_line_batch();
    // The kept observations, in buckets by their group (see bucket_of).
    ObservationSpill spill_;
    bool spilling_ = false;
    bool classify_ = false, writing_ = false; // the duties of the current read (see read)
    // The pieces read `measured_` under a shared lock while `take` may run; the indices that
    // `take` meets wait in `fresh_` until it can have the lock alone.
    mutable std::shared_mutex tables_;
    MeasuredIndices fresh_;
    std::vector<Group> groups_;
    std::vector<std::uint32_t> rank_to_group_;
    std::vector<std::uint64_t> first_half_; // a bit per observation (see Group::bits)
    bool range_set_ = false;
    bool collect_ = false;
    std::vector<std::size_t> worst_ranks_;
    std::vector<std::vector<Reflection>> worst_;
    ResultStream* rejections_ = nullptr;
    std::string rejection_text_;                 // what a block adds to NAME.rej
    std::uint64_t read_sum_ = 0, first_sum_ = 0; // what the current and first read read
    bool summed_ = false;                        // first_sum_ is known
    std::string write_error_;
};

} // namespace

bool can_stream(const JobParams& p, const Layout& layout, const Symmetry& symmetry) {
    if (layout.code == 8 || has_instrument_columns(layout) || p.prop)
        return false;
    return !p.twinned || !uses_overlaps(prepare_twin(p, symmetry));
}

std::optional<Reduction> reduce_streamed(const JobParams& p, const Layout& layout,
                                         const Symmetry& symmetry, const std::string& path,
                                         ResultStream& rejections, std::string& error,
                                         const ReadProgress& progress, const fs::path& spill_dir) {
    const std::optional<FileStamp> stamp = stamp_of(path);
    auto unchanged = [&] {
        if (stamp && stamp_of(path) == stamp)
            return true;
        error = "reflection file \"" + path +
                "\" changed while it was read: its size or time of change differs between the "
                "passes over it; run the reduction again";
        return false;
    };
    StreamedRun run(p, layout, symmetry);
    // With a temporary file for the observations, the first read sorts out the lines, writes
    // NAME.rej and keeps the observations, which every pass then sums on both cores; without,
    // the first read also takes the weights and the spread pass writes NAME.rej.
    const bool spill = !spill_dir.empty() && run.spill_to(spill_dir);
    run.set_rejections(&rejections);
    auto start = Clock::now();
    if (!run.read(spill ? std::nullopt : std::optional(Pass::weights), true, spill, path, error,
                  progress))
        return std::nullopt;
    const bool kept = spill && run.spill_kept();
    Reduction& result = run.result();
    if (!kept)
        result.passes_note =
            "The observations were not kept for the later passes (" +
            (spill_dir.empty()           ? std::string("no temporary folder")
             : run.spill_error().empty() ? "no temporary file in " + spill_dir.string()
                                         : run.spill_error()) +
            "): each pass read the reflection file again.";
    // The later passes read the observations the first read kept, or the file again (and so
    // when the temporary file could not be written whole). A pass without sums gathers the
    // worst groups' observations alone.
    auto pass = [&](std::optional<Pass> sums) {
        return kept ? run.replay(sums, error)
                    : unchanged() &&
                          run.read(sums, false, !spill && sums == Pass::spread, path, error);
    };
    if (spill && !pass(Pass::weights))
        return std::nullopt;
    Reduction& r = run.result();
    r.times.push_back({"reading and merging", seconds_since(start)});
    r.friedel_law = p.Friedel;
    r.merging = true;
    r.group = symmetry.info();
    r.absence_summary = run.absence_summary();
    r.absence_count = static_cast<std::size_t>(r.absence_summary.count);
    r.holds_every_observation = false;

    start = Clock::now();
    run.order_groups();
    // Usually two passes do: when no group needs the relative sums, the spread pass finds
    // every spread, and so the worst groups. Over the file again a third pass is dear: the
    // spread pass then gathers the observations of the groups that may be the worst. Over the
    // kept observations a third pass for the worst alone costs less than gathering for the
    // candidates.
    const bool spread_ends_it = !run.any_wants(Pass::relative_sums);
    if (spread_ends_it && !kept)
        run.mark_candidates();
    if (!pass(Pass::spread))
        return std::nullopt;
    run.end(Pass::spread);
    // Otherwise the relative sums' pass gathers them (the groups' sigmas are known unless
    // some are scaled), with the spreads about the weighted means that needed the smallest
    // sigma; a scaled group's spread needs one more pass, and its observations another.
    if (!spread_ends_it || !run.candidates_hold(run.worst_groups())) {
        if (!run.any_scaled())
            run.mark_worst(run.worst_groups());
        if (!pass(Pass::relative_sums))
            return std::nullopt;
    }
    run.end(Pass::relative_sums);
    if (run.any_scaled()) {
        if (!pass(Pass::relative_spread))
            return std::nullopt;
        run.end(Pass::relative_spread);
        const std::vector<std::size_t> worst = run.worst_groups();
        if (!worst.empty()) {
            run.mark_worst(worst);
            if (!pass(std::nullopt))
                return std::nullopt;
        }
    }
    run.finish_groups();
    run.place_worst();
    if (!kept && !unchanged())
        return std::nullopt;
    assign_resolution(r.merged.reflections, symmetry);
    if (p.twinned) {
        r.twin = prepare_twin(p, symmetry);
        estimate_twin(r, symmetry);
    }
    merged_statistics(r, symmetry);
    r.times.push_back({"further passes and statistics", seconds_since(start)});

    start = Clock::now();
    r.symmetry_check = check_run_symmetry(
        r.merged.reflections, run.absent_sums(),
        {p.cel[0], p.cel[1], p.cel[2], p.ang[0], p.ang[1], p.ang[2]}, r.group.hall);
    r.times.push_back({"symmetry check", seconds_since(start)});
    return std::move(r);
}

} // namespace komavil::reduction

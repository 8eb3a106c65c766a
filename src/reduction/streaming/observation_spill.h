// The observations of a reduction in passes as its first pass met them, kept in an unnamed
// temporary file, so that the later passes read 12 bytes an observation instead of reading
// and parsing the reflection file again. Exact: a value is kept as the whole hundredths that
// give it back to the bit (as the usual F8.2 columns and a scale make it), or else whole.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace komavil::reduction {

class ObservationSpill {
public:
    // One observation: its measured index's number (the caller's), its line, its values.
    struct Record {
        std::uint32_t index = 0;
        std::uint32_t line = 0;
        double intensity = 0, sigma = 0;
    };

    // A value as whole hundredths: `scaled` == hundredths / 100 * scale to the bit. False when
    // no such number fits 32 bits, and the value is then kept whole.
    static bool hundredths(double scaled, double scale, std::int32_t& out) {
        const double n = (scale == 1 ? scaled : scaled / scale) * 100;
        if (!(std::fabs(n) < 2e9))
            return false;
        // Rounded by a cast (no call); a number off by one fails the check below, and is kept
        // whole.
        const auto k = static_cast<std::int32_t>(n + (n < 0 ? -0.5 : 0.5));
        if (k == whole || std::bit_cast<std::uint64_t>(from_hundredths(k, scale)) !=
                              std::bit_cast<std::uint64_t>(scaled))
            return false;
        out = k;
        return true;
    }
    static double from_hundredths(std::int32_t n, double scale) {
        return static_cast<double>(n) / 100 * scale;
    }
    // Marks a value kept whole (never a count of hundredths that `hundredths` gives).
    static constexpr std::int32_t whole = INT32_MIN;

    // The observations are kept in `buckets` parts, each read back on its own in the order
    // added: a pass that takes a part at a time finds the sums it adds to in the cache.
    static constexpr std::size_t buckets = 64;

    ObservationSpill() = default;
    ObservationSpill(const ObservationSpill&) = delete;
    ObservationSpill& operator=(const ObservationSpill&) = delete;
    ~ObservationSpill();

    // Opens a file in `dir` that has no name (or loses it at once): nothing is left behind,
    // whatever becomes of the run. False, with error(), when it cannot be had.
    bool open(const std::filesystem::path& dir);
    bool is_open() const { return fd_ >= 0; }

    // Adds an observation to `bucket`; `intensity_code` and `sigma_code` are its values'
    // hundredths (from `hundredths` with the intensity's and the sigma's scale) or `whole`.
    void add(std::size_t bucket, std::uint32_t index, std::uint32_t line,
             std::int32_t intensity_code, std::int32_t sigma_code, double intensity, double sigma) {
        Bucket& b = buckets_[bucket];
        if (b.used + longest_record > b.buffer.size() && !write_chunk(b))
            return;
        char* p = b.buffer.data() + b.used;
        const bool kept_whole = intensity_code == whole || sigma_code == whole;
        if (kept_whole)
            sigma_code = whole;
        // The index and the step from the bucket's last line in one word when they fit (24
        // and 8 bits), else a marker and both whole.
        const std::uint32_t step = line - b.last_line;
        b.last_line = line;
        if (index < (std::uint32_t{1} << 24) && step < escape) {
            const std::uint32_t word = index << 8 | step;
            std::memcpy(p, &word, 4);
            p += 4;
        } else {
            const std::uint32_t word = escape;
            std::memcpy(p, &word, 4);
            std::memcpy(p + 4, &index, 4);
            std::memcpy(p + 8, &line, 4);
            p += 12;
        }
        std::memcpy(p, &intensity_code, 4);
        std::memcpy(p + 4, &sigma_code, 4);
        p += 8;
        if (kept_whole) {
            std::memcpy(p, &intensity, 8);
            std::memcpy(p + 8, &sigma, 8);
            p += 16;
        }
        b.used = static_cast<std::size_t>(p - b.buffer.data());
        ++b.records;
    }

    // After the last add: everything written. False, with error(), when something could not
    // be (a full disc): the file is then of no use.
    bool finish();

    // Calls `take(record)` for every observation of `bucket` in the order added, reading the
    // file into `scratch`. False, with error(), when the file cannot be read back. Several
    // threads may read buckets at once, each with its own scratch.
    template <class Take>
    bool read_bucket(std::size_t bucket, double intensity_scale, double sigma_scale,
                     std::vector<char>& scratch, Take&& take);

    std::uint64_t records(std::size_t bucket) const { return buckets_[bucket].records; }
    const std::string& error() const { return error_; }

    // The bytes of a bucket written at a time (a test may make it small, so that a bucket
    // spreads over many).
    static inline std::size_t chunk_bytes = std::size_t{64} << 10;
    // Whether a file without a name is asked for first (a test takes the named way).
    static inline bool unnamed_first = true;

private:
    // A record: a word of the index and the line's step (or `escape`, then both whole), the
    // values' two codes, and when they are `whole` the values themselves.
    static constexpr std::uint32_t escape = 255;
    static constexpr std::size_t longest_record = 36;
    struct Chunk {
        std::uint64_t at = 0;
        std::size_t length = 0;
    };
    struct Bucket {
        std::vector<char> buffer;
        std::size_t used = 0;
        std::uint32_t last_line = 0;
        std::uint64_t records = 0;
        std::vector<Chunk> chunks;
    };
    bool write_chunk(Bucket& b);
    bool read_chunk(const Chunk& c, char* into);
    bool fail(const std::string& what);

    int fd_ = -1;
    std::uint64_t bytes_ = 0; // written to the file
    std::array<Bucket, buckets> buckets_;
    std::atomic<bool> failed_{false};
    std::mutex error_mutex_;
    std::string error_;
};

template <class Take>
bool ObservationSpill::read_bucket(std::size_t bucket, double intensity_scale, double sigma_scale,
                                   std::vector<char>& scratch, Take&& take) {
    if (failed_ || fd_ < 0)
        return false;
    const Bucket& b = buckets_[bucket];
    std::uint64_t seen = 0;
    std::uint32_t last_line = 0;
    for (const Chunk& c : b.chunks) {
        if (scratch.size() < c.length)
            scratch.resize(c.length);
        if (!read_chunk(c, scratch.data()))
            return false;
        const char* p = scratch.data();
        const char* const end = p + c.length;
        // A chunk holds whole records.
        while (end - p >= 12) {
            Record r;
            std::uint32_t word;
            std::memcpy(&word, p, 4);
            if ((word & 0xFF) == escape) {
                if (end - p < 20)
                    break;
                std::memcpy(&r.index, p + 4, 4);
                std::memcpy(&r.line, p + 8, 4);
                p += 12;
            } else {
                r.index = word >> 8;
                r.line = last_line + (word & 0xFF);
                p += 4;
            }
            std::int32_t codes[2];
            std::memcpy(codes, p, 8);
            p += 8;
            if (codes[1] == whole) {
                if (end - p < 16)
                    break;
                std::memcpy(&r.intensity, p, 8);
                std::memcpy(&r.sigma, p + 8, 8);
                p += 16;
            } else {
                r.intensity = from_hundredths(codes[0], intensity_scale);
                r.sigma = from_hundredths(codes[1], sigma_scale);
            }
            last_line = r.line;
            take(r);
            ++seen;
        }
        if (p != end)
            return fail("the temporary file of observations came back short");
    }
    if (seen != b.records)
        return fail("the temporary file of observations came back short");
    return true;
}

} // namespace komavil::reduction

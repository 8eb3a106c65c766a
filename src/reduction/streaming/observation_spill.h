// The observations of a reduction in passes as its first pass met them, kept in an unnamed
// temporary file, so that the later passes read 12 bytes an observation instead of reading
// and parsing the reflection file again. Exact: a value is kept as the whole hundredths that
// give it back to the bit (as the usual F8.2 columns and a scale make it), or else whole.
#pragma once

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

    ObservationSpill() = default;
    ObservationSpill(const ObservationSpill&) = delete;
    ObservationSpill& operator=(const ObservationSpill&) = delete;
    ~ObservationSpill();

    // Opens a file in `dir` that has no name (or loses it at once): nothing is left behind,
    // whatever becomes of the run. False, with error(), when it cannot be had.
    bool open(const std::filesystem::path& dir);
    bool is_open() const { return fd_ >= 0; }

    // Adds an observation; `intensity_code` and `sigma_code` are its values' hundredths (from
    // `hundredths` with the intensity's and the sigma's scale) or `whole`.
    void add(std::uint32_t index, std::uint32_t line, std::int32_t intensity_code,
             std::int32_t sigma_code, double intensity, double sigma) {
        if (failed_.load(std::memory_order_relaxed))
            return;
        if (used_ + longest_record > buffer_.size() && !write_buffer())
            return;
        char* p = buffer_.data() + used_;
        const bool kept_whole = intensity_code == whole || sigma_code == whole;
        if (kept_whole)
            sigma_code = whole;
        // The index and the step from the last record's line in one word when they fit (24
        // and 8 bits), else a marker and both whole.
        const std::uint32_t step = line - last_line_;
        last_line_ = line;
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
        used_ = static_cast<std::size_t>(p - buffer_.data());
        ++records_;
    }

    // After the last add: everything written. False, with error(), when something could not
    // be (a full disc): the file is then of no use.
    bool finish();

    // Calls `take(record)` for every observation in the order added whose index `keep(index)`
    // is true. False, with error(), when the file cannot be read back. Several threads may
    // read at once.
    template <class Keep, class Take>
    bool read_all(double intensity_scale, double sigma_scale, Keep&& keep, Take&& take);

    std::uint64_t records() const { return records_; }

    // How much of the file is mapped at a time when it is read back (whole pages; a test may
    // make it small, so that records straddle the windows).
    static inline std::uint64_t window_bytes = std::uint64_t{16} << 20;
    const std::string& error() const { return error_; }

private:
    bool write_buffer();
    bool fail(const std::string& what);
    long read_some(char* into, std::size_t n, std::uint64_t at);
    struct Window {
        const char* data = nullptr;
        std::uint64_t start = 0;
        std::size_t length = 0;
    };
    // The file mapped from the page holding `position`, some MB of it; no data on failure.
    Window map_window(std::uint64_t position) const;
    static void unmap_window(const Window& w);

    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::uint64_t records_ = 0;
    std::uint64_t bytes_ = 0; // written to the file
    std::uint32_t last_line_ = 0;
    // A record: a word of the index and the line's step (or `escape`, then both whole), the
    // values' two codes, and when they are `whole` the values themselves.
    static constexpr std::uint32_t escape = 255;
    static constexpr std::size_t longest_record = 36;
    std::atomic<bool> failed_{false};
    std::mutex error_mutex_;
    std::string error_;
};

template <class Keep, class Take>
bool ObservationSpill::read_all(double intensity_scale, double sigma_scale, Keep&& keep,
                                Take&& take) {
    if (failed_ || fd_ < 0)
        return false;
    std::uint64_t seen = 0;
    // The whole records of the bytes from `p`; how many bytes they take.
    std::uint32_t last_line = 0;
    auto decode = [&](const char* p, std::size_t size) {
        std::size_t at = 0;
        while (size - at >= 12) {
            Record r;
            std::uint32_t word;
            std::memcpy(&word, p + at, 4);
            std::size_t head = 4;
            if ((word & 0xFF) == escape) {
                if (size - at < 20)
                    break;
                std::memcpy(&r.index, p + at + 4, 4);
                std::memcpy(&r.line, p + at + 8, 4);
                head = 12;
            } else {
                r.index = word >> 8;
                r.line = last_line + (word & 0xFF);
            }
            std::int32_t a, b;
            std::memcpy(&a, p + at + head, 4);
            std::memcpy(&b, p + at + head + 4, 4);
            const bool kept = keep(r.index);
            if (b == whole) {
                if (size - at < head + 24)
                    break;
                std::memcpy(&r.intensity, p + at + head + 8, 8);
                std::memcpy(&r.sigma, p + at + head + 16, 8);
                at += head + 24;
            } else {
                if (kept) {
                    r.intensity = from_hundredths(a, intensity_scale);
                    r.sigma = from_hundredths(b, sigma_scale);
                }
                at += head + 8;
            }
            last_line = r.line;
            if (kept)
                take(r);
            ++seen;
        }
        return at;
    };
    // Mapped a window at a time, so that nothing is copied and no more than a window is held;
    // read into a buffer where mapping fails.
    std::uint64_t position = 0;
    while (position < bytes_) {
        const Window w = map_window(position);
        if (!w.data)
            break;
        const std::size_t used =
            decode(w.data + (position - w.start), w.length - (position - w.start));
        unmap_window(w);
        if (used == 0)
            return fail("the temporary file of observations came back short");
        position += used;
    }
    std::vector<char> in;
    std::size_t held = 0;
    while (position + held < bytes_) {
        if (in.empty())
            in.resize(std::size_t{1} << 20);
        const long got = read_some(in.data() + held, in.size() - held, position + held);
        if (got <= 0)
            return got < 0 ? false : fail("the temporary file of observations came back short");
        const std::size_t size = held + static_cast<std::size_t>(got);
        const std::size_t used = decode(in.data(), size);
        position += used;
        held = size - used;
        std::memmove(in.data(), in.data() + used, held);
    }
    if (held != 0 || seen != records_)
        return fail("the temporary file of observations came back short");
    return true;
}

} // namespace komavil::reduction

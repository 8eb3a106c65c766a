#include "reduction/merging/group_sums.h"

#include "reduction/merging/merging.h"

namespace komavil::reduction {

double log_merging_weight(double intensity, double sigma) {
    return intensity > 3 * sigma ? std::log(intensity) - 2 * std::log(sigma)
                                 : std::log(3.0) - std::log(sigma);
}

void GroupSums::end(Pass p) {
    switch (p) {
    case Pass::weights:
        mean_ = sum_wi_ / sum_w_;
        // A group whose values the direct sums cannot hold (a sigma of 1e-200 squares to 0, an
        // intensity of 1e160 times its weight overflows) is merged with its weights relative to
        // the largest (from their logarithms) and its intensities relative to the largest, so
        // that every sum stays between its terms' scale and n times it. Within direct_sums_hold
        // the spread cannot overflow (each term at most 2e150, at most 2^32 of them), so the
        // weights alone decide.
        scaled_ = !direct_ || !std::isfinite(sum_w_) || !std::isfinite(sum_wi_) ||
                  !std::isfinite(sum_inv_var_);
        if (top_ == 0)
            top_ = 1;
        held_ = weights_.hold();
        if (count_ > 1 && held_)
            weighted_mean_ = weights_.mean();
        return;
    case Pass::spread:
        if (count_ > 1) {
            if (!held_)
                weighted_mean_ = q_wi_ / q_w_;
            const std::size_t half = count_ / 2;
            terms_.half1 /= static_cast<double>(half);
            terms_.half2 /= static_cast<double>(count_ - half);
        }
        return;
    case Pass::relative_sums:
    case Pass::relative_spread:
        return;
    }
}

double GroupSums::sigma_external() const {
    if (count_ < 2)
        return 0;
    const double n = count_;
    return scaled_ ? s_deviation_ / (n * std::sqrt(n - 1)) * top_
                   : terms_.deviation / (n * std::sqrt(n - 1));
}

void GroupSums::put(MergedReflection& m) const {
    m.intensity = intensity();
    m.sigma_internal = sigma_internal();
    m.sigma_external = sigma_external();
    m.sigma = std::max(m.sigma_internal, m.sigma_external);
}

std::uint64_t RandomHalves::next() {
    // SplitMix64.
    std::uint64_t z = (state_ += gamma);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void RandomHalves::choose(std::size_t n, std::vector<char>& first) {
    place_.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        place_[i] = static_cast<std::uint32_t>(i);
    for (std::size_t i = n - 1; i > 0; --i)
        std::swap(place_[i], place_[next() % (i + 1)]);
    first.assign(n, 0);
    for (std::size_t i = 0; i < n / 2; ++i)
        first[place_[i]] = 1;
}

} // namespace komavil::reduction

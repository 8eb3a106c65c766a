// The sums over one group of equivalent observations, from which its merged reflection and
// what it adds to the agreement figures follow. Both reductions take them through this one
// class: the one in memory over a group's observations held in a row, the one in passes over
// the file as each pass meets them. Every sum runs over the group's observations in the order
// read, so that the two agree to the last bit; a new figure of a group is added here, to the
// pass that can take it, and both have it.
#pragma once

#include "reduction/merging/observation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace komavil::reduction {

struct MergedReflection;

// The weight of an observation in the mean: I / sigma^2 for I > 3 sigma, else 3 / sigma.
inline double merging_weight(double intensity, double sigma) {
    return intensity > 3 * sigma ? intensity / (sigma * sigma) : 3 / sigma;
}

// Within these bounds the direct sums of a group cannot underflow to nothing; whether they
// overflowed shows in their being finite. Beyond them, or when they overflowed, a group is
// merged with its weights and intensities relative to its largest.
inline bool direct_sums_hold(double intensity, double sigma) {
    return sigma >= 1e-150 && sigma <= 1e150 && std::fabs(intensity) <= 1e150;
}
// The logarithm of merging_weight, for those groups.
double log_merging_weight(double intensity, double sigma);

// What a group of more than one observation adds to the agreement figures, each sum over its
// observations in the order read.
struct GroupTerms {
    double deviation = 0;        // sum |I - <I>|
    double intensity = 0;        // sum I
    double merge_deviation = 0;  // sum |I - the 1/sigma^2 weighted mean|
    double half1 = 0, half2 = 0; // the means of the two random halves
};

// The sums of a group's 1/sigma^2 weighted mean, in the order read, each weight relative to
// the first observation's (q = sigma_first / sigma, so the first weighs 1): one pass gives the
// mean. Where the sigmas lie so far apart that the sums leave the range of a double, `hold()` is
// false and the mean is taken relative to the smallest sigma instead.
struct RelativeWeightSums {
    double sigma_first = 0, sum_w = 0, sum_wi = 0;
    void add(double intensity, double sigma) {
        if (sum_w == 0)
            sigma_first = sigma;
        const double q = sigma_first / sigma;
        sum_w += q * q;
        sum_wi += q * q * intensity;
    }
    bool hold() const { return std::isfinite(sum_w) && std::isfinite(sum_wi); }
    double mean() const { return sum_wi / sum_w; }
};

class GroupSums {
public:
    // The passes over a group's observations, in this order, each taking its observations in
    // the order read with its own add_ function: each needs what the ones before it found.
    // After each, end() is called, whether or not the group wanted the pass.
    enum class Pass {
        // The sums of the weighted mean <I> and of sigma_int, the smallest sigma and the largest
        // |I|, the weights of the 1/sigma^2 mean relative to the first sigma.
        weights,
        // The spread about <I>, the sum of I, the spread about the 1/sigma^2 mean (or, where the
        // first sigma's scale did not hold, that mean's sums relative to the smallest sigma),
        // the sums of the random halves; for a scaled group its largest weight.
        spread,
        // The spread about the 1/sigma^2 mean found in the spread pass; a scaled group's sums
        // relative to its largest weight and intensity.
        relative_sums,
        // A scaled group's spread about its mean.
        relative_spread,
    };

    // Whether pass `p` adds anything to this group: known once the passes before it ended.
    bool wants(Pass p) const {
        switch (p) {
        case Pass::weights:
            return true;
        case Pass::spread:
            return count_ > 1 || scaled_;
        case Pass::relative_sums:
            return (count_ > 1 && !held_) || scaled_;
        case Pass::relative_spread:
            return scaled_ && count_ > 1;
        }
        return false;
    }

    // One observation (intensity v, sigma) in each pass.
    void add_weights(double v, double sigma) {
        const double w = merging_weight(v, sigma);
        sum_w_ += w;
        sum_wi_ += w * v;
        sum_inv_var_ += 1 / (sigma * sigma);
        direct_ = direct_ && direct_sums_hold(v, sigma);
        sigma_min_ = count_ == 0 ? sigma : std::min(sigma_min_, sigma);
        top_ = std::max(top_, std::fabs(v));
        weights_.add(v, sigma);
        ++count_;
    }
    // `first_half` says in which random half of CC1/2 it falls (see choose_halves). Rmerge and
    // its kin are taken about the 1/sigma^2 weighted mean, as the macromolecular programs take
    // it (cctbx, and so DIALS and xia2).
    void add_spread(double v, double sigma, bool first_half) {
        if (scaled_)
            log_w_max_ = std::max(log_w_max_, log_merging_weight(v, sigma));
        if (count_ < 2)
            return;
        if (!scaled_)
            terms_.deviation += std::fabs(v - mean_);
        terms_.intensity += v;
        if (held_) {
            terms_.merge_deviation += std::fabs(v - weighted_mean_);
        } else {
            const double q = sigma_min_ / sigma;
            q_w_ += q * q;
            q_wi_ += q * q * v;
        }
        (first_half ? terms_.half1 : terms_.half2) += v;
    }
    void add_relative_sums(double v, double sigma) {
        if (count_ > 1 && !held_)
            terms_.merge_deviation += std::fabs(v - weighted_mean_);
        if (scaled_) {
            const double w = std::exp(log_merging_weight(v, sigma) - log_w_max_); // 1: heaviest
            s_w_ += w;
            s_wi_ += w * (v / top_);
            const double r = sigma_min_ / sigma;
            s_inv_var_ += r * r;
        }
    }
    void add_relative_spread(double v) {
        if (scaled_ && count_ > 1) {
            s_deviation_ += std::fabs(v / top_ - s_wi_ / s_w_);
            terms_.deviation += std::fabs(v - intensity());
        }
    }

    void end(Pass p);

    // Every pass the group wants over its observations held in a row, in the order read;
    // `first_half[i]` for observation i of a group of two or more (may be null otherwise).
    void add_all(const Observation* obs, std::size_t n, const char* first_half) {
        for (std::size_t i = 0; i < n; ++i)
            add_weights(obs[i].intensity, obs[i].sigma);
        end(Pass::weights);
        if (wants(Pass::spread))
            for (std::size_t i = 0; i < n; ++i)
                add_spread(obs[i].intensity, obs[i].sigma, first_half && first_half[i] != 0);
        end(Pass::spread);
        if (wants(Pass::relative_sums))
            for (std::size_t i = 0; i < n; ++i)
                add_relative_sums(obs[i].intensity, obs[i].sigma);
        end(Pass::relative_sums);
        if (wants(Pass::relative_spread))
            for (std::size_t i = 0; i < n; ++i)
                add_relative_spread(obs[i].intensity);
        end(Pass::relative_spread);
    }

    // The figures, once the passes the group wants have ended (after the weights alone: <I> and
    // sigma_int of a group that is not scaled).
    std::uint32_t count() const { return count_; }
    double intensity() const { return scaled_ ? s_wi_ / s_w_ * top_ : mean_; } // <I>
    double sigma_internal() const {
        return scaled_ ? sigma_min_ / std::sqrt(s_inv_var_) : 1 / std::sqrt(sum_inv_var_);
    }
    double sigma_external() const;
    double sigma() const { return std::max(sigma_internal(), sigma_external()); }
    // Its figures in `m` (not its key, indices or observations).
    void put(MergedReflection& m) const;
    // What it adds to the agreement figures: summed in place, so that a term added to
    // GroupTerms is the accumulator's own.
    const GroupTerms& terms() const { return terms_; }

    // Merged with relative weights: the direct sums do not hold its values.
    bool scaled() const { return scaled_; }

private:
    // What the spread pass touches at every observation, together.
    std::uint32_t count_ = 0;
    bool direct_ = true;  // every observation within direct_sums_hold
    bool scaled_ = false; // merged with relative weights (known after the weights)
    bool held_ = true;    // the 1/sigma^2 mean known after the weights (weights_.hold())
    double mean_ = 0;     // <I> of a group not scaled
    double weighted_mean_ = 0;
    GroupTerms terms_; // the halves' sums until the spread pass ends, then their means
    // The weights pass.
    double sum_w_ = 0, sum_wi_ = 0, sum_inv_var_ = 0, sigma_min_ = 0, top_ = 0;
    RelativeWeightSums weights_;
    // The 1/sigma^2 mean's sums relative to the smallest sigma.
    double q_w_ = 0, q_wi_ = 0;
    // The relative sums of a scaled group.
    double log_w_max_ = -HUGE_VAL, s_w_ = 0, s_wi_ = 0, s_inv_var_ = 0, s_deviation_ = 0;
};

// The random halves of CC1/2 of one group after another: a shuffle of the positions, the first
// n/2 against the rest, from a generator of our own, so that they are the same with every
// standard library and every run.
class RandomHalves {
public:
    // `first[i]` tells whether the group's observation i (in the order read) is in the first.
    void choose(std::size_t n, std::vector<char>& first);
    // As choosing for groups of these sizes would leave it: n - 1 draws for a group of n.
    void skip(std::uint64_t draws) { state_ += draws * gamma; }

private:
    std::uint64_t next();
    static constexpr std::uint64_t gamma = 0x9E3779B97F4A7C15ull;
    std::uint64_t state_ = 20070201;
    std::vector<std::uint32_t> place_;
};

} // namespace komavil::reduction

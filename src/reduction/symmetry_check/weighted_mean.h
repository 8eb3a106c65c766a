// The inverse-variance weighted mean of observations whose sigmas may lie anywhere in the range
// of a double. 1 / sigma^2 overflows below sigma = 1e-154 and vanishes above 1e154 (two
// observations of sigma 1e300 made 0 / 0); the weights are kept relative to the power of two
// of the smallest sigma instead, and the mean as a running mean, so that finite values with
// finite positive sigmas give a finite mean and sigma.
#pragma once

#include <cmath>
#include <cstdint>

namespace komavil::reduction {

// The parts kept apart, so that a compact record can hold them: `weight` is the sum of
// (2^exponent / sigma)^2. An empty mean has weight 0.
inline void add_weighted(double value, double sigma, double& mean, double& weight,
                         std::int16_t& exponent) {
    int e = 0;
    std::frexp(sigma, &e);
    if (weight == 0)
        exponent = static_cast<std::int16_t>(e);
    else if (e < exponent) {
        // What was summed counts for less beside the new sigma; far less vanishes, as it should.
        weight = std::ldexp(weight, 2 * (e - exponent));
        exponent = static_cast<std::int16_t>(e);
    }
    const double s = std::ldexp(sigma, -exponent); // at least 1/2
    const double w = 1 / (s * s);
    const double before = weight;
    weight += w;
    // Each share at most 1, and no difference of the two values: a mean of 1e300 that now
    // counts for nothing must leave no trace in the new one.
    mean = mean * (before / weight) + value * (w / weight);
}

// Two partial means as one.
inline void combine_weighted(double other_mean, double other_weight, std::int16_t other_exponent,
                             double& mean, double& weight, std::int16_t& exponent) {
    if (other_weight == 0)
        return;
    if (weight == 0) {
        mean = other_mean;
        weight = other_weight;
        exponent = other_exponent;
        return;
    }
    if (other_exponent < exponent) {
        weight = std::ldexp(weight, 2 * (other_exponent - exponent));
        exponent = other_exponent;
    } else {
        other_weight = std::ldexp(other_weight, 2 * (exponent - other_exponent));
    }
    const double before = weight;
    weight += other_weight;
    mean = mean * (before / weight) + other_mean * (other_weight / weight);
}

// The sigma of the mean: (sum 1/sigma^2)^-1/2.
inline double weighted_sigma(double weight, std::int16_t exponent) {
    return std::ldexp(1 / std::sqrt(weight), exponent);
}

class WeightedMean {
public:
    void add(double value, double sigma) { add_weighted(value, sigma, mean_, weight_, exponent_); }
    bool empty() const { return weight_ == 0; }
    double mean() const { return mean_; }
    double sigma() const { return weighted_sigma(weight_, exponent_); }

private:
    double mean_ = 0;
    double weight_ = 0;
    std::int16_t exponent_ = 0;
};

} // namespace komavil::reduction

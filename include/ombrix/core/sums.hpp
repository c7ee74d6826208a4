// Sums and means added in numpy's order, and the default per-sample scores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

// numpy adds a run of up to 128 values in one block, with eight running sums from eight values
// on, and splits a longer run in two, the first part half of it rounded down to a multiple of 8.
constexpr std::size_t kPairwiseBlock = 128;

/// The length of the first part of a run of `n` > kPairwiseBlock values that numpy splits.
inline std::size_t pairwise_half(std::size_t n) { return n / 2 - (n / 2) % 8; }

/// The sum of n doubles `stride` bytes apart, added in numpy's pairwise order.
double pairwise_sum(const char* data, std::size_t n, std::ptrdiff_t stride);

/// Sets `mean` to numpy's mean of `v`; false when that cannot be reproduced exactly (integers
/// whose partial sums leave the range where doubles hold every integer).
bool numpy_mean(const Values& v, double* mean);

/// out[i] = (label[i] - pred[i]) squared.
void squared_errors(const Values& label, const Values& pred, double* out);

/// out[i] = 1 where label[i] equals pred[i] (compared as doubles), else 0.
void matches(const Values& label, const Values& pred, std::int64_t* out);

}  // namespace ombrix::core

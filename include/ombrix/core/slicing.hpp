// The numeric core of slicing: per-sample scores, numpy-exact sums and grids, the edge rule,
// bins with their statistics in one pass, flagging, interval merging, support counting,
// clipping, percentile ranks and region row selection. Plain C++ on raw buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrix::core {

/// A strided one-dimensional view of float64 or int64 values, read as doubles.
struct Values {
  enum Kind { Float64, Int64 };
  const char* data = nullptr;
  std::ptrdiff_t stride = 0;  // in bytes
  std::size_t size = 0;
  Kind kind = Float64;

  double operator[](std::size_t i) const {
    const char* p = data + static_cast<std::ptrdiff_t>(i) * stride;
    return kind == Float64 ? *reinterpret_cast<const double*>(p)
                           : static_cast<double>(*reinterpret_cast<const std::int64_t*>(p));
  }
};

/// out[i] = (label[i] - pred[i]) squared.
void squared_errors(const Values& label, const Values& pred, double* out);

/// out[i] = 1 where label[i] equals pred[i], else 0.
void matches(const Values& label, const Values& pred, std::int64_t* out);

/// The sum of n doubles `stride` bytes apart, added in numpy's pairwise order.
double pairwise_sum(const char* data, std::size_t n, std::ptrdiff_t stride);

/// Sets `mean` to what numpy's mean of `v` gives; false when that cannot be reproduced exactly
/// (integers whose sum leaves the exactly representable range).
bool numpy_mean(const Values& v, double* mean);

}  // namespace ombrix::core

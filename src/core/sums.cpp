/*
 * Adds float64 columns in the pairwise order that fixes their rounding, takes means as numpy does,
 * and fills per-row squared errors or matches. numpy_mean sends doubles to pairwise_sum, which
 * halves long inputs until block_sum can add them, and totals integers directly.
 */
#include "ombrix/core/sums.hpp"

#include <cassert>
#include <cmath>

namespace ombrix::core {

namespace {

double at(const char* data, std::size_t i, std::ptrdiff_t stride) {
  return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(i) * stride);
}

// Eight running sums are joined in a fixed tree; regrouping the additions could change the last
// bits of the result. For n = 19, rows 0 to 7 fill r, rows 8 to 15 are added to it, and rows 16 to
// 18 follow after the join.
double block_sum(const char* a, std::size_t n, std::ptrdiff_t stride) {
  if (n < 8) {
    double sum = 0.;
    for (std::size_t i = 0; i < n; ++i) sum += at(a, i, stride);
    return sum;
  }
  double r[8];
  for (std::size_t j = 0; j < 8; ++j) r[j] = at(a, j, stride);
  std::size_t i = 8;
  for (; i < n - n % 8; i += 8)
    for (std::size_t j = 0; j < 8; ++j) r[j] += at(a, i + j, stride);
  double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i) sum += at(a, i, stride);
  return sum;
}

}  // namespace

double pairwise_sum(const char* a, std::size_t n, std::ptrdiff_t stride) {
  if (n <= kPairwiseBlock) return block_sum(a, n, stride);
  const std::size_t half = pairwise_half(n);
  return pairwise_sum(a, half, stride) + pairwise_sum(a + static_cast<std::ptrdiff_t>(half) * stride, n - half, stride);
}

// Returns false with `mean` unwritten when integers are too large for the exact path. An empty
// column gives 0 / 0, so NaN.
bool numpy_mean(const Values& v, double* mean) {
  if (v.kind == Values::Float64) {
    // numpy's reduction starts from its identity 0, so a run of -0.0 sums to 0.0.
    *mean = (0. + pairwise_sum(v.data, v.size, v.stride)) / static_cast<double>(v.size);
    return true;
  }
  // numpy adds integers as doubles: exact, in any order, while every partial sum stays below 2^53.
  long double magnitude = 0;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const auto x = *reinterpret_cast<const std::int64_t*>(v.data + static_cast<std::ptrdiff_t>(i) * v.stride);
    magnitude += std::fabs(static_cast<long double>(x));
    total += x;
  }
  // The absolute values bound the partial sums in any order, which the total cannot: 2^53 and
  // -2^53 total 0 and are still refused.
  if (magnitude >= 9007199254740992.0L) return false;
  *mean = static_cast<double>(total) / static_cast<double>(v.size);
  return true;
}

void squared_errors(const Values& label, const Values& pred, double* out) {
  assert(pred.size >= label.size);
  for (std::size_t i = 0; i < label.size; ++i) {
    const double d = label[i] - pred[i];
    out[i] = d * d;
  }
}

void matches(const Values& label, const Values& pred, std::int64_t* out) {
  assert(pred.size >= label.size);
  if (label.kind == Values::Int64 && pred.kind == Values::Int64) {  // as integers: exact beyond 2^53
    auto integer = [](const Values& v, std::size_t i) {
      return *reinterpret_cast<const std::int64_t*>(v.data + static_cast<std::ptrdiff_t>(i) * v.stride);
    };
    for (std::size_t i = 0; i < label.size; ++i) out[i] = integer(label, i) == integer(pred, i);
    return;
  }
  for (std::size_t i = 0; i < label.size; ++i) out[i] = label[i] == pred[i];
}

}  // namespace ombrix::core

#include "ombrix/core/slicing.hpp"

#include <cmath>
#include <cstdlib>

namespace ombrix::core {

void squared_errors(const Values& label, const Values& pred, double* out) {
  for (std::size_t i = 0; i < label.size; ++i) {
    const double d = label[i] - pred[i];
    out[i] = d * d;
  }
}

void matches(const Values& label, const Values& pred, std::int64_t* out) {
  const bool ints = label.kind == Values::Int64 && pred.kind == Values::Int64;
  for (std::size_t i = 0; i < label.size; ++i) {
    if (ints) {
      const auto a = *reinterpret_cast<const std::int64_t*>(label.data + static_cast<std::ptrdiff_t>(i) * label.stride);
      const auto b = *reinterpret_cast<const std::int64_t*>(pred.data + static_cast<std::ptrdiff_t>(i) * pred.stride);
      out[i] = a == b;
    } else {
      out[i] = label[i] == pred[i];
    }
  }
}

namespace {
inline double at(const char* data, std::size_t i, std::ptrdiff_t stride) {
  return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(i) * stride);
}
}  // namespace

double pairwise_sum(const char* a, std::size_t n, std::ptrdiff_t stride) {
  if (n < 8) {
    double res = 0.;
    for (std::size_t i = 0; i < n; ++i) res += at(a, i, stride);
    return res;
  }
  if (n <= 128) {
    double r[8];
    for (std::size_t j = 0; j < 8; ++j) r[j] = at(a, j, stride);
    std::size_t i = 8;
    for (; i < n - (n % 8); i += 8)
      for (std::size_t j = 0; j < 8; ++j) r[j] += at(a, i + j, stride);
    double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) res += at(a, i, stride);
    return res;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  return pairwise_sum(a, n2, stride) + pairwise_sum(a + static_cast<std::ptrdiff_t>(n2) * stride, n - n2, stride);
}

bool numpy_mean(const Values& v, double* mean) {
  if (v.kind == Values::Float64) {
    *mean = pairwise_sum(v.data, v.size, v.stride) / static_cast<double>(v.size);
    return true;
  }
  // numpy adds integers as doubles; the sum is exact, whatever the order, while every
  // partial sum stays below 2^53.
  long double magnitude = 0;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < v.size; ++i) {
    const auto x = *reinterpret_cast<const std::int64_t*>(v.data + static_cast<std::ptrdiff_t>(i) * v.stride);
    magnitude += std::fabs(static_cast<long double>(x));
    total += x;
  }
  if (magnitude >= 9007199254740992.0L) return false;
  *mean = static_cast<double>(total) / static_cast<double>(v.size);
  return true;
}

}  // namespace ombrix::core

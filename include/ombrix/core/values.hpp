// A strided view of numbers that the core reads from numpy buffers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::core {

/// A one-dimensional view of float64 or int64 values, `stride` bytes apart, read as doubles.
struct Values {
  enum Kind { Float64, Int64 };
  const char* data = nullptr;
  std::ptrdiff_t stride = 0;
  std::size_t size = 0;
  Kind kind = Float64;

  double operator[](std::size_t i) const {
    const char* p = data + static_cast<std::ptrdiff_t>(i) * stride;
    return kind == Float64 ? *reinterpret_cast<const double*>(p)
                           : static_cast<double>(*reinterpret_cast<const std::int64_t*>(p));
  }
};

/// Contiguous doubles viewed as Values.
inline Values values_of(const double* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), sizeof(double), size, Values::Float64};
}

}  // namespace ombrix::core

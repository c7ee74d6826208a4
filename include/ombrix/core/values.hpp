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

// Marks a loop over rows to be compiled twice where the compiler can pick a version when the
// module loads: once for any x86-64 processor and once for those with AVX2, on which the loop
// reads four rows at a time. Finding the rows in bounds, what histogram slicing does most, takes
// about twice as long without it.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define OMBRIX_ROW_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define OMBRIX_ROW_LOOP
#endif

/// Calls f with a reader of `v`, a function of the position that gives the value as a double.
/// Each kind of view gets its own reader, so that a loop over the rows asks the kind once and
/// compiles to plain (for contiguous doubles, vector) code.
template <typename F>
[[gnu::always_inline]] inline auto with_reader(const Values& v, const F& f) {
  if (v.kind == Values::Float64 && v.stride == sizeof(double)) {
    const double* x = reinterpret_cast<const double*>(v.data);
    return f([x](std::size_t i) { return x[i]; });
  }
  if (v.kind == Values::Float64) {
    const char* data = v.data;
    const std::ptrdiff_t stride = v.stride;
    return f([data, stride](std::size_t i) {
      return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(i) * stride);
    });
  }
  return f([&v](std::size_t i) { return v[i]; });
}

/// Contiguous doubles viewed as Values.
inline Values values_of(const double* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), sizeof(double), size, Values::Float64};
}

}  // namespace ombrix::core

// Noisy copies of a feature matrix: the matrix copied row by row with Gaussian noise added to
// chosen columns, the noise drawn from numpy's legacy generator. Plain C++ on raw buffers, on the
// calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::core {

/// numpy's legacy generator as `RandomState(seed)` makes it: MT19937 seeded by `seed` alone, and
/// standard normals by the polar method, two per accepted pair, the second kept for the next
/// draw. `RandomState.normal(loc=0, scale=s)` returns `0.0 + s * gauss()`, draw for draw.
class LegacyNormal {
 public:
  explicit LegacyNormal(std::uint32_t seed);
  double gauss();

 private:
  static constexpr int kState = 624;
  std::uint32_t next();
  double next_double();
  void refill();

  std::uint32_t key_[kState];
  int pos_;
  bool has_gauss_ = false;
  double gauss_ = 0.0;
};

/// A strided two-dimensional view of float64 values.
struct Matrix {
  const char* data = nullptr;
  std::size_t rows = 0, cols = 0;
  std::ptrdiff_t row_stride = 0, col_stride = 0;  // in bytes

  double at(std::size_t r, std::size_t c) const {
    return *reinterpret_cast<const double*>(data + static_cast<std::ptrdiff_t>(r) * row_stride +
                                            static_cast<std::ptrdiff_t>(c) * col_stride);
  }
};

/// Fills `out` with the first `count` draws of `LegacyNormal(seed).gauss()`.
void legacy_gaussians(std::uint32_t seed, std::size_t count, double* out);

/// Writes `x` to `out` (x.rows × x.cols, row-major) with column `pos[k]` replaced by
/// `x[:, pos[k]] + (0.0 + scale * gauss[:, k])` for k = 0 to `n_pos` - 1, in that order, so
/// that the last of repeated positions wins; `gauss` is x.rows × `n_pos`, row-major. Every
/// position must be a column of `x` (0 to x.cols - 1): the caller checks them.
void noisy_copy(const Matrix& x, const std::int64_t* pos, std::size_t n_pos, const double* gauss, double scale,
                double* out);

}  // namespace ombrix::core

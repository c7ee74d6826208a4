// Noisy copies of a feature matrix: the matrix copied row by row with Gaussian noise added to
// chosen columns, the noise drawn from numpy's legacy generator. Plain C++ on raw buffers, on the
// calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::core {

/// numpy's legacy generator as `RandomState(seed)` makes it: MT19937 seeded by `seed` alone, and
/// normals by the polar method, two per accepted pair, the second kept for the next draw.
/// `normal(scale)` gives what `RandomState.normal(loc=0, scale=scale)` gives, draw for draw.
class LegacyNormal {
 public:
  explicit LegacyNormal(std::uint32_t seed);
  double normal(double scale) { return 0.0 + scale * gauss(); }

 private:
  static constexpr int kState = 624;
  std::uint32_t next();
  double next_double();
  double gauss();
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

/// Fills `out` with `count` draws of `LegacyNormal(seed).normal(scale)`.
void legacy_normals(std::uint32_t seed, double scale, std::size_t count, double* out);

/// Writes `x` to `out` (x.rows × x.cols, row-major) with column `pos[k]` replaced by
/// `x[:, pos[k]] + noise[:, k]` for k = 0 to `n_pos` - 1, in that order, so that the last of
/// repeated positions wins; `noise` is the x.rows × `n_pos` matrix that `legacy_normals(seed,
/// scale, ...)` fills row by row, drawn as it is added.
void noisy_copy(const Matrix& x, const std::int64_t* pos, std::size_t n_pos, std::uint32_t seed, double scale,
                double* out);

}  // namespace ombrix::core

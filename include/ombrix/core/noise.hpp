// Noisy copies of a feature matrix: the matrix copied row by row with noise added to chosen
// columns. Plain C++ on raw buffers, on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::core {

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

/// Writes `x` to `out` (x.rows × x.cols, row-major) with column `pos[k]` replaced by
/// `x[:, pos[k]] + noise[:, k]` for k = 0 to `n_pos` - 1, in that order, so that the last of
/// repeated positions wins. `noise` is x.rows × `n_pos`, row-major.
void noisy_copy(const Matrix& x, const std::int64_t* pos, std::size_t n_pos, const double* noise, double* out);

}  // namespace ombrix::core

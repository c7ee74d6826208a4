#include "ombrix/core/noise.hpp"

#include <cstring>

namespace ombrix::core {

namespace {

void copy_row(const Matrix& x, std::size_t r, double* out) {
  const char* row = x.data + static_cast<std::ptrdiff_t>(r) * x.row_stride;
  if (x.col_stride == static_cast<std::ptrdiff_t>(sizeof(double))) {
    std::memcpy(out, row, x.cols * sizeof(double));
    return;
  }
  for (std::size_t c = 0; c < x.cols; ++c) out[c] = x.at(r, c);
}

}  // namespace

void noisy_copy(const Matrix& x, const std::int64_t* pos, std::size_t n_pos, const double* noise, double* out) {
  for (std::size_t r = 0; r < x.rows; ++r) {
    double* dst = out + r * x.cols;
    const double* z = noise + r * n_pos;
    copy_row(x, r, dst);
    for (std::size_t k = 0; k < n_pos; ++k) {
      const auto c = static_cast<std::size_t>(pos[k]);
      dst[c] = x.at(r, c) + z[k];
    }
  }
}

}  // namespace ombrix::core

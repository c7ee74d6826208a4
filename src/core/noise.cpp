// The generator follows numpy's legacy MT19937 and its polar-method normals step for step, so
// `0.0 + scale * z` over a round's draws z is what `np.random.RandomState(round).normal(0, scale,
// size)` returns, bit for bit: the doubles are built from two 32-bit outputs as numpy builds
// them, and the core is compiled without fused multiply-adds, which would round
// `x1 * x1 + x2 * x2` once instead of twice. One draw thus serves every noise level of a round.

#include "ombrix/core/noise.hpp"

#include <cassert>
#include <cmath>
#include <cstring>

namespace ombrix::core {

namespace {

constexpr int kShift = 397;
constexpr std::uint32_t kMatrixA = 0x9908b0dfU, kUpper = 0x80000000U, kLower = 0x7fffffffU;

std::uint32_t twist(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
  const std::uint32_t y = (upper & kUpper) | (lower & kLower);
  return far ^ (y >> 1) ^ ((0U - (y & 1U)) & kMatrixA);
}

void copy_row(const Matrix& x, std::size_t r, double* out) {
  if (x.col_stride == static_cast<std::ptrdiff_t>(sizeof(double))) {
    std::memcpy(out, x.data + static_cast<std::ptrdiff_t>(r) * x.row_stride, x.cols * sizeof(double));
    return;
  }
  for (std::size_t c = 0; c < x.cols; ++c) out[c] = x.at(r, c);
}

}  // namespace

LegacyNormal::LegacyNormal(std::uint32_t seed) {
  for (int i = 0; i < kState; ++i) {
    key_[i] = seed;
    seed = 1812433253U * (seed ^ (seed >> 30)) + static_cast<std::uint32_t>(i + 1);
  }
  pos_ = kState;
}

void LegacyNormal::refill() {
  int i = 0;
  for (; i < kState - kShift; ++i) key_[i] = twist(key_[i], key_[i + 1], key_[i + kShift]);
  for (; i < kState - 1; ++i) key_[i] = twist(key_[i], key_[i + 1], key_[i + kShift - kState]);
  key_[kState - 1] = twist(key_[kState - 1], key_[0], key_[kShift - 1]);
  pos_ = 0;
}

std::uint32_t LegacyNormal::next() {
  if (pos_ == kState) refill();
  std::uint32_t y = key_[pos_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680U;
  y ^= (y << 15) & 0xefc60000U;
  y ^= y >> 18;
  return y;
}

double LegacyNormal::next_double() {
  const std::int32_t a = static_cast<std::int32_t>(next() >> 5), b = static_cast<std::int32_t>(next() >> 6);
  return (a * 67108864.0 + b) / 9007199254740992.0;
}

double LegacyNormal::gauss() {
  if (has_gauss_) {
    has_gauss_ = false;
    return gauss_;
  }
  double x1, x2, r2;
  do {
    x1 = 2.0 * next_double() - 1.0;
    x2 = 2.0 * next_double() - 1.0;
    r2 = x1 * x1 + x2 * x2;
  } while (r2 >= 1.0 || r2 == 0.0);
  const double f = std::sqrt(-2.0 * std::log(r2) / r2);
  gauss_ = f * x1;
  has_gauss_ = true;
  return f * x2;
}

void legacy_gaussians(std::uint32_t seed, std::size_t count, double* out) {
  LegacyNormal rng(seed);
  for (std::size_t i = 0; i < count; ++i) out[i] = rng.gauss();
}

void noisy_copy(const Matrix& x, const std::int64_t* pos, std::size_t n_pos, const double* gauss, double scale,
                double* out) {
  for (std::size_t r = 0; r < x.rows; ++r) {
    double* dst = out + r * x.cols;
    const double* z = gauss + r * n_pos;
    copy_row(x, r, dst);
    for (std::size_t k = 0; k < n_pos; ++k) {
      const auto c = static_cast<std::size_t>(pos[k]);
      assert(c < x.cols);  // the caller keeps every position inside the columns
      dst[c] = x.at(r, c) + (0.0 + scale * z[k]);
    }
  }
}

}  // namespace ombrix::core

/*
 * Evaluates a Gaussian kernel density estimate, and sorts the entries of a curve by sign. The
 * constructor copies the sample and fixes both scale factors, so an evaluation only sums one
 * exponential per sample value and scales once at the end.
 */
#include "ombrix/core/density.hpp"

#include <cmath>

namespace ombrix::core {

GaussianDensity::GaussianDensity(const Values& v, double bandwidth) : x_(v.size), inv_h_(1.0 / bandwidth) {
  for (std::size_t i = 0; i < v.size; ++i) x_[i] = v[i];
  norm_ = 1.0 / (static_cast<double>(v.size) * bandwidth * std::sqrt(2.0 * M_PI));
}

double GaussianDensity::at(double point) const {
  // Four partial sums, so the additions need not wait on each other.
  double s[4] = {0, 0, 0, 0};
  const std::size_t n = x_.size();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      const double z = (point - x_[i + k]) * inv_h_;
      s[k] += std::exp(-0.5 * z * z);
    }
  for (; i < n; ++i) {
    const double z = (point - x_[i]) * inv_h_;
    s[0] += std::exp(-0.5 * z * z);
  }
  return ((s[0] + s[1]) + (s[2] + s[3])) * norm_;
}

void GaussianDensity::at(const double* points, std::size_t n, double* out) const {
  for (std::size_t i = 0; i < n; ++i) out[i] = at(points[i]);
}

CutPoints cut_points(const std::vector<double>& above) {
  CutPoints out;
  for (std::size_t i = 0; i < above.size(); ++i) {
    // Negated so that a NaN clears `below` too, which `above[i] >= 0` would miss.
    if (!(above[i] < 0)) out.below = false;
    if (above[i] > above[out.peak]) out.peak = i;
    if (above[i] == 0) out.zeros.push_back(i);
    // Strictly opposite signs only: {1, -2, 0, 3} gives bracket 0, while index 2 goes to `zeros`
    // and opens no bracket.
    if (i + 1 < above.size() && above[i] * above[i + 1] < 0) out.brackets.push_back(i);
  }
  return out;
}

void clip(std::vector<double>& v, double lo, double hi) {
  for (double& x : v) {
    if (std::isnan(x)) continue;
    x = x < lo ? lo : x;
    x = x > hi ? hi : x;
  }
}

}  // namespace ombrix::core

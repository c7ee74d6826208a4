// A Gaussian kernel density estimate of one feature, evaluated by a direct sum over its values,
// and the pieces of the highest-density interval search that run on its grid.
#pragma once

#include <cstddef>
#include <vector>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

/// The density at a point: the mean of the Gaussian kernels of bandwidth `h` over the values,
/// (1 / (n h sqrt(2 pi))) * sum of exp(-((p - x_i) / h)^2 / 2).
class GaussianDensity {
 public:
  GaussianDensity(const Values& v, double bandwidth);

  double at(double point) const;
  /// out[i] = at(points[i]).
  void at(const double* points, std::size_t n, double* out) const;

 private:
  std::vector<double> x_;
  double inv_h_;
  double norm_;
};

/// The end points of the stretches where `above` (the density minus a cut, on an ascending grid)
/// is not negative: first the grid points where it is exactly 0, in grid order, then, as pairs
/// of neighbours, the brackets [grid[i], grid[i + 1]] where its sign changes strictly.
struct CutPoints {
  std::vector<std::size_t> zeros;     // positions
  std::vector<std::size_t> brackets;  // i of each bracket, ascending
  bool below = true;                  // every value is below zero
  std::size_t peak = 0;               // the first position of the largest value
};

CutPoints cut_points(const std::vector<double>& above);

/// numpy's `clip(v, lo, hi)` of each value.
void clip(std::vector<double>& v, double lo, double hi);

}  // namespace ombrix::core

// Pareto front by one sweep: with the trials taken by the first objective, best first, a trial is
// dominated exactly when an earlier group (strictly better first objective) reached its second
// objective, or its own group (equal first objective) holds a strictly better second one.

#include "ombrix/core/pareto.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ombrix::core {

void pareto_front(const double* first, const double* second, std::size_t n, std::uint8_t* on_front) {
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    on_front[i] = 1;
    if (!std::isnan(first[i]) && !std::isnan(second[i])) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return first[a] != first[b] ? first[a] > first[b] : second[a] > second[b];
  });
  double reached = -std::numeric_limits<double>::infinity();  // best second objective of better groups
  bool any_reached = false;
  for (std::size_t g = 0; g < order.size();) {
    std::size_t end = g;
    while (end < order.size() && first[order[end]] == first[order[g]]) ++end;
    const double group_best = second[order[g]];  // sorted: the group's first has its best second
    for (std::size_t k = g; k < end; ++k) {
      const double s = second[order[k]];
      if (s < group_best || (any_reached && reached >= s)) on_front[order[k]] = 0;
    }
    if (!any_reached || group_best > reached) reached = group_best;
    any_reached = true;
    g = end;
  }
}

}  // namespace ombrix::core

#include "ombrix/core/gaps.hpp"

#include <vector>

#include "ombrix/core/sums.hpp"

namespace ombrix::core {

std::size_t neighbour_gaps(const Values& test, const Values& train, const Neighbours& neighbours, double* gap) {
  const std::size_t k = neighbours.k;
  const auto n_train = static_cast<std::int64_t>(train.size);
  std::vector<double> row(k);
  const double count = static_cast<double>(k);
  for (std::size_t i = 0; i < neighbours.rows; ++i) {
    const std::int64_t* at = neighbours.positions + i * k;
    for (std::size_t j = 0; j < k; ++j) {
      if (at[j] < 0 || at[j] >= n_train) return i;
      row[j] = train[static_cast<std::size_t>(at[j])];
    }
    const double mean = k == 1 ? row[0] : pairwise_sum(reinterpret_cast<const char*>(row.data()), k, sizeof(double)) / count;
    gap[i] = test[i] - mean;
  }
  return neighbours.rows;
}

}  // namespace ombrix::core

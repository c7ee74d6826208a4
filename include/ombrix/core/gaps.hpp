// The nearest-neighbour gap between a model's test and training scores: for every test sample,
// its score minus the mean score of its nearest training samples. Plain C++ on raw buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ombrix/core/values.hpp"

namespace ombrix::core {

/// The neighbours of every test sample: `k` training positions per row, row after row, as the
/// neighbour search returns them (`rows` × `k` int64 values, C order).
struct Neighbours {
  const std::int64_t* positions = nullptr;
  std::size_t rows = 0, k = 0;
};

/// gap[i] = test[i] − the mean of `train` over the neighbours of row i, summed in numpy's
/// pairwise order and divided by k, as `test - train[positions].mean(axis=1)` gives it.
/// Returns the number of the first row with a position outside [0, train.size), or `rows` when
/// every position is inside (nothing is written from the bad row on).
std::size_t neighbour_gaps(const Values& test, const Values& train, const Neighbours& neighbours, double* gap);

}  // namespace ombrix::core

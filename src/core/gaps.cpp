#include "ombrix/core/gaps.hpp"

#include <algorithm>
#include <vector>

#include "ombrix/core/sums.hpp"

namespace ombrix::core {

namespace {

// The value at row i of a view whose element type is known.
template <typename T>
struct Typed {
  const char* data;
  std::ptrdiff_t stride;
  const char* at(std::size_t i) const { return data + static_cast<std::ptrdiff_t>(i) * stride; }
  double operator[](std::size_t i) const { return static_cast<double>(*reinterpret_cast<const T*>(at(i))); }
};

// How many rows ahead the training score of a neighbour is fetched: the positions are in no
// order, and asking for them early keeps several reads from memory under way at once (at 10^6
// rows this halves the time of the loop).
constexpr std::size_t kAhead = 32;

template <typename Test, typename Train>
std::size_t gaps(Test test, Train train, std::size_t n_train, const Neighbours& neighbours, double* gap) {
  const std::size_t k = neighbours.k;
  const std::int64_t* at = neighbours.positions;
  if (k == 1) {
    const std::size_t rows = neighbours.rows;
    for (std::size_t i = 0; i < rows; ++i) {
      if (i + kAhead < rows && n_train > 0)
        __builtin_prefetch(train.at(std::min(static_cast<std::size_t>(at[i + kAhead]), n_train - 1)));
      const auto j = static_cast<std::size_t>(at[i]);  // a negative position wraps past n_train
      if (j >= n_train) return i;
      gap[i] = test[i] - train[j];
    }
    return rows;
  }
  std::vector<double> row(k);
  const double count = static_cast<double>(k);
  for (std::size_t i = 0; i < neighbours.rows; ++i, at += k) {
    for (std::size_t j = 0; j < k; ++j) {
      const auto p = static_cast<std::size_t>(at[j]);
      if (p >= n_train) return i;
      row[j] = train[p];
    }
    gap[i] = test[i] - pairwise_sum(reinterpret_cast<const char*>(row.data()), k, sizeof(double)) / count;
  }
  return neighbours.rows;
}

template <typename Test>
std::size_t gaps_of(Test test, const Values& train, const Neighbours& neighbours, double* gap) {
  if (train.kind == Values::Float64) return gaps(test, Typed<double>{train.data, train.stride}, train.size, neighbours, gap);
  return gaps(test, Typed<std::int64_t>{train.data, train.stride}, train.size, neighbours, gap);
}

}  // namespace

std::size_t neighbour_gaps(const Values& test, const Values& train, const Neighbours& neighbours, double* gap) {
  if (test.kind == Values::Float64) return gaps_of(Typed<double>{test.data, test.stride}, train, neighbours, gap);
  return gaps_of(Typed<std::int64_t>{test.data, test.stride}, train, neighbours, gap);
}

}  // namespace ombrix::core

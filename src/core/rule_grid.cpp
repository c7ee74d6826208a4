#include "ombrix/core/rule_grid.hpp"

#include "ombrix/core/rows.hpp"
#include "ombrix/core/sums.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace ombrix::core {

namespace {

constexpr std::size_t kMaxCells = std::numeric_limits<std::int32_t>::max();

double as_float32(double v) { return static_cast<double>(static_cast<float>(v)); }

/// A rule's keys sorted as text and padded with "none" to `order` entries.
std::vector<std::string> padded_keys(const EnsembleRule& rule, std::size_t order) {
  std::vector<std::string> keys;
  for (const EnsembleRule::Side& side : rule.splits) keys.push_back(side.key);
  while (keys.size() < order) keys.push_back("none");
  std::sort(keys.begin(), keys.end());
  return keys;
}

const EnsembleRule::Side& side_of(const EnsembleRule& rule, const std::string& key) {
  for (const EnsembleRule::Side& side : rule.splits)
    if (side.key == key) return side;
  return rule.splits.front();  // unreachable: every rule of an effect constrains its keys
}

// A NaN bound has no place in an ordered list of bounds: sorting it breaks `std::sort`'s contract and
// its position could fall past the table, so it is refused before either happens.
void refuse_nan(const std::vector<double>& bounds) {
  for (double b : bounds)
    if (std::isnan(b)) throw std::invalid_argument("rule bounds must not be NaN");
}

std::size_t position_of(const std::vector<double>& bounds, double v) {
  return static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), v) - bounds.begin());
}

/// Adds `value` to every cell of the block [from[k], to[k]) of a row-major table over `shape`.
void add_block(std::vector<double>& table, const std::vector<std::size_t>& shape, const std::vector<std::size_t>& from,
               const std::vector<std::size_t>& to, double value) {
  for (std::size_t k = 0; k < shape.size(); ++k)
    if (from[k] >= to[k]) return;
  std::vector<std::size_t> at(from);
  for (;;) {
    std::size_t flat = 0;
    for (std::size_t k = 0; k < shape.size(); ++k) flat = flat * shape[k] + at[k];
    table[flat] += value;
    std::size_t k = shape.size();
    while (k > 0) {
      --k;
      if (++at[k] < to[k]) break;
      at[k] = from[k];
      if (k == 0) return;
    }
  }
}

Effect effect_of(const std::vector<std::string>& keys, const std::vector<const EnsembleRule*>& rules,
                 bool float32_bounds) {
  Effect effect;
  effect.keys = keys;
  std::vector<std::vector<std::size_t>> lower(rules.size()), upper(rules.size());
  for (const std::string& key : keys) {
    std::vector<double> all;
    for (const EnsembleRule* rule : rules) {
      const EnsembleRule::Side& side = side_of(*rule, key);
      all.push_back(float32_bounds ? as_float32(side.lb) : side.lb);
      all.push_back(float32_bounds ? as_float32(side.ub) : side.ub);
    }
    refuse_nan(all);
    std::vector<double> bounds(all);
    bounds.push_back(INFINITY);
    bounds.push_back(-INFINITY);
    std::sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    for (std::size_t r = 0; r < rules.size(); ++r) {
      lower[r].push_back(position_of(bounds, all[2 * r]));
      upper[r].push_back(position_of(bounds, all[2 * r + 1]));
    }
    effect.shape.push_back(bounds.size() - 1);
    effect.bounds.push_back(std::move(bounds));
  }
  std::size_t cells = 1;
  for (std::size_t n : effect.shape) cells *= n;
  effect.table.assign(cells, 0.0);
  for (std::size_t r = 0; r < rules.size(); ++r) add_block(effect.table, effect.shape, lower[r], upper[r], rules[r]->value);
  return effect;
}

}  // namespace

std::vector<Effect> rule_effects(const std::vector<EnsembleRule>& rules, bool float32_bounds, std::size_t& max_order) {
  max_order = 0;
  for (const EnsembleRule& rule : rules) max_order = std::max(max_order, rule.splits.size());
  // Grouped by padded key list, in ascending order of the lists; rules in their own order.
  std::map<std::vector<std::string>, std::vector<const EnsembleRule*>> groups;
  for (const EnsembleRule& rule : rules) groups[padded_keys(rule, max_order)].push_back(&rule);
  std::vector<Effect> effects;
  for (const auto& [padded, members] : groups) {
    std::vector<std::string> keys;
    for (const std::string& key : padded)
      if (key != "none") keys.push_back(key);
    effects.push_back(effect_of(keys, members, float32_bounds));
  }
  return effects;
}

namespace {

/// How many of the ascending bounds `a[0 .. m)` are at most a value (below it when `strict`): a
/// guess from a table over equal steps of the bounds' span, settled by comparing with the bounds
/// next to it, so the count is exact whatever the guess.
class Locator {
 public:
  Locator(const double* a, std::size_t m, bool strict) : a_(a, a + m), m_(m), strict_(strict) {
    a_.push_back(INFINITY);  // a sentinel no finite value passes
    if (m_ < 2 || !(a_[m_ - 1] > a_[0]) || !std::isfinite(a_[m_ - 1] - a_[0])) return;
    steps_ = 4 * m_;
    lo_ = a_[0];
    scale_ = static_cast<double>(steps_) / (a_[m_ - 1] - a_[0]);
    guess_.resize(steps_ + 1);
    std::size_t k = 0;
    for (std::size_t j = 0; j <= steps_; ++j) {
      const double start = lo_ + static_cast<double>(j) / scale_;
      while (k < m_ && a_[k] < start) ++k;
      guess_[j] = k;
    }
  }

  std::size_t operator()(double x) const {
    if (!(x < INFINITY)) return m_;  // inf, and NaN, lie past every bound
    std::size_t k = 0;
    if (steps_ > 0) {
      const double step = (x - lo_) * scale_;
      k = step <= 0 ? 0 : step >= static_cast<double>(steps_) ? m_ : guess_[static_cast<std::size_t>(step)];
    }
    k += below(a_[k], x);  // most steps hold one bound at most: no branch to guess
    while (below(a_[k], x)) ++k;
    while (k > 0 && !below(a_[k - 1], x)) --k;
    return k;
  }

 private:
  bool below(double bound, double x) const { return strict_ ? bound < x : bound <= x; }

  std::vector<double> a_;
  std::size_t m_;
  bool strict_;
  std::size_t steps_ = 0;
  double lo_ = 0, scale_ = 0;
  std::vector<std::size_t> guess_;
};

}  // namespace

void cell_indices(const Values& v, const std::vector<double>& bounds, bool right, std::int32_t* cells) {
  // The inner bounds are bounds[1 .. n-2]; NaN lies past all of them.
  assert(bounds.size() >= 2);
  const std::size_t m = bounds.size() - 2;
  if (m > kMaxCells) throw std::length_error("more cells than can be numbered");
  const Locator locate(bounds.data() + 1, m, right);
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    cells[i] = static_cast<std::int32_t>(std::isnan(x) ? m : locate(x));
  }
}

std::vector<double> bound_union(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> all(a);
  all.insert(all.end(), b.begin(), b.end());
  refuse_nan(all);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

GridCells bin_grid(const Values* columns, const std::vector<double>* bounds, std::size_t n_axes, bool right) {
  const std::size_t n = n_axes ? columns[0].size : 0;
  std::size_t n_cells = 1;
  std::vector<Locator> locate;
  for (std::size_t k = 0; k < n_axes; ++k) {
    assert(bounds[k].size() >= 2 && columns[k].size == n);  // every axis reads the same rows
    // Cells are numbered in 32 bits: a grid of more is refused before it is counted.
    if (bounds[k].size() - 1 > kMaxCells / n_cells) throw std::length_error("more cells than can be numbered");
    n_cells *= bounds[k].size() - 1;
    locate.emplace_back(bounds[k].data() + 1, bounds[k].size() - 2, right);
  }
  GridCells out;
  out.cell.resize(n);
  out.counts.assign(n_cells, 0);
  if (n_axes == 1) {
    const std::size_t m = bounds[0].size() - 2;
    with_reader(columns[0], [&](const auto& read) {
      for (std::size_t i = 0; i < n; ++i) {
        const double x = read(i);
        const auto c = static_cast<std::int32_t>(std::isnan(x) ? m : locate[0](x));
        out.cell[i] = c;
        ++out.counts[c];
      }
    });
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t c = 0;
    for (std::size_t k = 0; k < n_axes; ++k) {
      const double x = columns[k][i];
      const std::size_t m = bounds[k].size() - 2;
      c = c * (m + 1) + (std::isnan(x) ? m : locate[k](x));
    }
    out.cell[i] = static_cast<std::int32_t>(c);
    ++out.counts[c];
  }
  return out;
}

namespace {

/// The block sizes of a run of `n` values, in run order.
void block_sizes(std::size_t n, std::vector<std::size_t>& out) {
  if (n <= kPairwiseBlock) {
    out.push_back(n);
    return;
  }
  const std::size_t half = pairwise_half(n);
  block_sizes(half, out);
  block_sizes(n - half, out);
}

/// The blocks of a run of `n` values, their sums taken from `sums` in run order, added as numpy does.
double join_blocks(std::size_t n, const double*& sums) {
  if (n <= kPairwiseBlock) return *sums++;
  const std::size_t half = pairwise_half(n);
  const double first = join_blocks(half, sums);
  return first + join_blocks(n - half, sums);
}

/// One cell's sum as its rows come, block by block in numpy's order.
struct CellSum {
  std::size_t block = 0, at = 0;  // the current block and the position in it
  double r[8] = {}, sum = 0;

  void add(double x, const std::vector<std::size_t>& sizes, std::vector<double>& sums) {
    const std::size_t n = sizes[block], body = n < 8 ? 0 : n - n % 8;  // past the body: one by one
    if (at < 8 && at < body) r[at] = x;
    else if (at < body) r[at % 8] += x;
    else sum = (at == body ? (body ? eight() : 0.) : sum) + x;
    if (++at < n) return;
    sums[block++] = body == n ? eight() : sum;
    at = 0;
  }

  double eight() const { return ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7])); }
};

/// numpy's mean of each cell's float64 scores, summed in one pass over the rows.
void streamed_means(const GridCells& cells, const Values& scores, std::vector<double>& means) {
  const std::size_t n_cells = cells.counts.size();
  std::vector<std::size_t> sizes, first(n_cells + 1, 0);
  for (std::size_t c = 0; c < n_cells; ++c) {
    if (cells.counts[c] > 0) block_sizes(cells.counts[c], sizes);
    first[c + 1] = sizes.size();
  }
  std::vector<double> sums(sizes.size());
  std::vector<CellSum> open(n_cells);
  for (std::size_t c = 0; c < n_cells; ++c) open[c].block = first[c];
  for (std::size_t i = 0; i < cells.cell.size(); ++i) open[cells.cell[i]].add(scores[i], sizes, sums);
  means.assign(n_cells, NAN);
  for (std::size_t c = 0; c < n_cells; ++c) {
    if (cells.counts[c] == 0) continue;
    const double* from = sums.data() + first[c];
    means[c] = (0. + join_blocks(cells.counts[c], from)) / static_cast<double>(cells.counts[c]);  // 0 first, as numpy
  }
}

}  // namespace

void cell_means(const GridCells& cells, const Values& scores, std::vector<double>& means, std::vector<char>& exact) {
  const std::size_t n_cells = cells.counts.size();
  exact.assign(n_cells, 1);
  if (scores.kind == Values::Float64) return streamed_means(cells, scores, means);
  // Every cell's scores side by side, in row order, then each run averaged as numpy would.
  std::vector<std::size_t> start(n_cells + 1, 0);  // the counts are known: no second count
  for (std::size_t c = 0; c < n_cells; ++c) start[c + 1] = start[c] + cells.counts[c];
  std::vector<std::uint64_t> runs(cells.cell.size());  // eight bytes a score, whatever its kind
  group_by_bin(scores.data, scores.stride, cells.cell, start, runs.data());
  means.assign(n_cells, NAN);
  for (std::size_t c = 0; c < n_cells; ++c) {
    if (cells.counts[c] == 0) continue;
    const Values run{reinterpret_cast<const char*>(runs.data() + start[c]), 8, cells.counts[c], scores.kind};
    exact[c] = numpy_mean(run, &means[c]);
  }
}

std::vector<std::int64_t> cell_rows(const GridCells& cells, std::size_t c) {
  return rows_in_bin(cells.cell, static_cast<std::int32_t>(c));
}

}  // namespace ombrix::core

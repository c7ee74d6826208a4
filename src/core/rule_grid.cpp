#include "ombrix/core/rule_grid.hpp"

#include "ombrix/core/sums.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace ombrix::core {

namespace {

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

void cell_indices(const Values& v, const std::vector<double>& bounds, bool right, std::int32_t* cells) {
  // The inner bounds are bounds[1 .. n-2].
  const auto first = bounds.begin() + 1, last = bounds.end() - 1;
  const auto n_inner = static_cast<std::int32_t>(last - first);
  for (std::size_t i = 0; i < v.size; ++i) {
    const double x = v[i];
    if (std::isnan(x)) {
      cells[i] = n_inner;
    } else {
      const auto at = right ? std::lower_bound(first, last, x) : std::upper_bound(first, last, x);
      cells[i] = static_cast<std::int32_t>(at - first);
    }
  }
}

std::vector<double> bound_union(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> all(a);
  all.insert(all.end(), b.begin(), b.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

GridCells bin_grid(const Values* columns, const std::vector<double>* bounds, std::size_t n_axes, bool right) {
  const std::size_t n = n_axes ? columns[0].size : 0;
  std::size_t n_cells = 1;
  for (std::size_t k = 0; k < n_axes; ++k) n_cells *= bounds[k].size() - 1;
  std::vector<std::int32_t> axis(n);
  std::vector<std::size_t> cell(n, 0);
  for (std::size_t k = 0; k < n_axes; ++k) {
    cell_indices(columns[k], bounds[k], right, axis.data());
    const std::size_t width = bounds[k].size() - 1;
    for (std::size_t i = 0; i < n; ++i) cell[i] = cell[i] * width + static_cast<std::size_t>(axis[i]);
  }
  GridCells out;
  out.counts.assign(n_cells, 0);
  for (std::size_t i = 0; i < n; ++i) ++out.counts[cell[i]];
  out.start.assign(n_cells, 0);
  for (std::size_t c = 1; c < n_cells; ++c) out.start[c] = out.start[c - 1] + out.counts[c - 1];
  out.rows.resize(n);
  std::vector<std::size_t> next(out.start);
  for (std::size_t i = 0; i < n; ++i) out.rows[next[cell[i]]++] = static_cast<std::int64_t>(i);
  return out;
}

void cell_means(const GridCells& cells, const Values& scores, std::vector<double>& means, std::vector<char>& exact) {
  const std::size_t n_cells = cells.counts.size();
  means.assign(n_cells, NAN);
  exact.assign(n_cells, 1);
  std::vector<char> run;
  for (std::size_t c = 0; c < n_cells; ++c) {
    const std::size_t count = cells.counts[c];
    if (count == 0) continue;
    run.resize(8 * count);
    for (std::size_t k = 0; k < count; ++k) {
      const auto row = static_cast<std::ptrdiff_t>(cells.rows[cells.start[c] + k]);
      const char* from = scores.data + row * scores.stride;
      std::copy(from, from + 8, run.data() + 8 * k);
    }
    const Values gathered{run.data(), 8, count, scores.kind};
    exact[c] = numpy_mean(gathered, &means[c]);
  }
}

}  // namespace ombrix::core

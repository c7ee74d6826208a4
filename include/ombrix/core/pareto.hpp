// The Pareto front of trials measured on two objectives, both to be maximised.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ombrix::core {

/// Marks in `on_front` (1 or 0) the trials that no other trial dominates.
///
/// Trial j dominates trial i when it is at least as good in both objectives and better in one.
/// Two identical trials do not dominate each other. A trial with a NaN objective is never
/// dominated and dominates nothing, so it is on the front. O(n log n).
void pareto_front(const double* first, const double* second, std::size_t n, std::uint8_t* on_front);

}  // namespace ombrix::core

// The `shape` similarity: z-normalised Euclidean distances between the
// newest R prices and every past R-day window, and the greedy choice of the
// K closest (internal to the engine; see shape_distance.cpp).
#ifndef VELTRUM_ENGINE_SHAPE_DISTANCE_H
#define VELTRUM_ENGINE_SHAPE_DISTANCE_H

#include <span>
#include <vector>

#include "search/search.h"

namespace veltrum::detail {

// Distance of the window of rows s .. s + R - 1 from rows 0 .. R - 1, for
// s = first_row .. size - R (element s - first_row); empty when none fits.
std::vector<double> shape_distances(std::span<const double> newest_first, int window,
                                    int first_row);

// Up to p.count closest windows of those distances, best first, start rows
// at least p.first_row and p.exclude apart; ties go to the newer window.
// Only window, count, first_row and exclude of the plan are used; band is 0.
std::vector<match> choose_shape_matches(const std::vector<double> &distance, const search_plan &p);

} // namespace veltrum::detail

#endif

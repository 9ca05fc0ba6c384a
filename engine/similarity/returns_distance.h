// The `returns` similarity: distances between the log price path of the
// newest R prices and of every past R-day window, each taken relative to its
// own last price (internal to the engine; see returns_distance.cpp).
#ifndef VELTRUM_ENGINE_RETURNS_DISTANCE_H
#define VELTRUM_ENGINE_RETURNS_DISTANCE_H

#include <span>
#include <vector>

namespace veltrum::detail {

// ln(newer / older) for two prices above zero, the same bits for both times
// any power of two (the quotient does not change), finite for any two.
double log_return(double newer, double older);

// Distance of the window of rows s .. s + R - 1 from rows 0 .. R - 1, for
// s = first_row .. size - R (element s - first_row); empty when none fits.
// Every price must be above zero.
std::vector<double> returns_distances(std::span<const double> newest_first, int window,
                                      int first_row);

} // namespace veltrum::detail

#endif

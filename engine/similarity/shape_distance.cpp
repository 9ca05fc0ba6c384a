// The `shape` similarity, as the matrix-profile tools define it: each
// R-price window is z-normalised (its mean subtracted, divided by its
// standard deviation over R), and two windows are as far apart as the
// Euclidean distance of their z-normalised forms: 0 for the same shape up to
// level and scale, 2 sqrt(R) for mirror images.  A constant window (all R
// prices equal) has no deviation to divide by; its z-normalised form is
// taken as all zeros, so two constant windows are 0 apart and a constant
// window is sqrt(R) from any other (the matrix-profile convention).
//
// Sums run oldest price first, in double, on the series scaled by the
// matrix's power of two: the series times 2^k gives the same bits.  Zero and
// negative prices need nothing special: the distance sees only shapes.
// R is small (the template's days), so each window is computed directly.
#include "similarity/shape_distance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace veltrum::detail {

namespace {

// The z-normalised form of x[0 .. R-1] (newest first), written to z.
void z_normalise(const double *x, std::size_t R, double *z)
{
    const bool constant = std::all_of(x, x + R, [&](double v) { return v == x[0]; });
    if (constant) {
        std::fill(z, z + R, 0.0);
        return;
    }
    double sum = 0;
    for (std::size_t j = R; j-- > 0;) sum += x[j];
    const double mean = sum / static_cast<double>(R);
    double squares = 0;
    for (std::size_t j = R; j-- > 0;) squares += (x[j] - mean) * (x[j] - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(R));
    for (std::size_t j = 0; j < R; ++j) z[j] = (x[j] - mean) / deviation;
}

} // namespace

std::vector<double> shape_distances(std::span<const double> newest_first, int window,
                                    int first_row)
{
    const auto R = static_cast<std::size_t>(window);
    const auto first = static_cast<std::size_t>(first_row);
    if (newest_first.size() < R || newest_first.size() - R < first) return {};
    const int k = scale_exponent(newest_first);
    std::vector<double> scaled(newest_first.size());
    for (std::size_t i = 0; i < scaled.size(); ++i) scaled[i] = std::ldexp(newest_first[i], k);

    std::vector<double> now(R), other(R), distance(newest_first.size() - R - first + 1);
    z_normalise(scaled.data(), R, now.data());
    for (std::size_t s = first; s - first < distance.size(); ++s) {
        z_normalise(scaled.data() + s, R, other.data());
        double sum = 0;
        for (std::size_t j = R; j-- > 0;) sum += (now[j] - other[j]) * (now[j] - other[j]);
        distance[s - first] = std::sqrt(sum);
    }
    return distance;
}

std::vector<match> choose_shape_matches(const std::vector<double> &distance, const search_plan &p)
{
    std::vector<int> order(distance.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return distance[static_cast<std::size_t>(a)] <
                                                distance[static_cast<std::size_t>(b)]; });
    // Best first, the newer window first among equals: the first that keeps
    // its distance from every earlier choice is the greedy choice.
    std::vector<match> chosen;
    for (int i : order) {
        if (static_cast<int>(chosen.size()) == p.count) break;
        const int row = p.first_row + i;
        const bool near = std::any_of(chosen.begin(), chosen.end(), [&](const match &c) {
            return std::abs(c.start_row - row) < p.exclude;
        });
        if (!near) chosen.push_back({row, 0, distance[static_cast<std::size_t>(i)]});
    }
    return chosen;
}

} // namespace veltrum::detail

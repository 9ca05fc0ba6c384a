// The `returns` similarity: how far apart two windows' moves are, in log
// terms, without normalising the size away (a fall of 60% in a month is near
// other such falls, and far from a calm month of the same shape).
//
// With prices p newest first, the log return into row i is
//   r_i = ln(p_i / p_{i+1}),
// and the window of rows s .. s+R-1 (row s its last bar) is the path of its
// log prices relative to its last price: for j = 1 .. R-1 bars back,
//   y_j(s) = ln(p_s / p_{s+j}) = r_s + r_{s+1} + ... + r_{s+j-1},
// summed in that order (newest first).  Two windows are as far apart as
//   d(0, s) = sqrt(sum over j = R-1 down to 1 of (y_j(0) - y_j(s))^2),
// the sum taken oldest first: 0 for the same moves, in natural-log units (a
// window whose earlier prices all stand 10% higher against its last price is
// ln 1.1 sqrt(R-1), about 0.095 sqrt(R-1), from a level window).
//
// Each r_i depends only on the quotient of two prices, which multiplying
// every price by 2^k does not change, so the distances are the same bits at
// every power-of-two scale; and a window looks only at its own and older
// bars.  Log returns need prices above zero: the caller refuses others.
#include "similarity/returns_distance.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace veltrum::detail {

double log_return(double newer, double older)
{
    const double quotient = newer / older;
    if (quotient > 0 && quotient <= std::numeric_limits<double>::max()) return std::log(quotient);
    // The quotient overflowed or vanished: the same from the two prices'
    // mantissas and binary exponents, which a power of two shifts alike.
    int e_newer = 0, e_older = 0;
    const double m_newer = std::frexp(newer, &e_newer), m_older = std::frexp(older, &e_older);
    return std::log(m_newer / m_older) + static_cast<double>(e_newer - e_older) * std::numbers::ln2;
}

std::vector<double> returns_distances(std::span<const double> newest_first, int window,
                                      int first_row)
{
    const auto R = static_cast<std::size_t>(window);
    const auto first = static_cast<std::size_t>(first_row);
    const std::size_t n = newest_first.size();
    if (n < R || n - R < first) return {};
    std::vector<double> r(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) r[i] = log_return(newest_first[i], newest_first[i + 1]);

    // y[j - 1] = y_j of the window ending on row s.
    const auto path = [&](std::size_t s, std::vector<double> &y) {
        double sum = 0;
        for (std::size_t j = 1; j < R; ++j) y[j - 1] = sum += r[s + j - 1];
    };
    std::vector<double> now(R), other(R), distance(n - R - first + 1);
    path(0, now);
    for (std::size_t s = first; s - first < distance.size(); ++s) {
        path(s, other);
        double sum = 0;
        for (std::size_t j = R; j-- > 1;) sum += (now[j - 1] - other[j - 1]) * (now[j - 1] - other[j - 1]);
        distance[s - first] = std::sqrt(sum);
    }
    return distance;
}

} // namespace veltrum::detail

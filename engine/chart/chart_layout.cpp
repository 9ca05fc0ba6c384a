#include "chart/chart_layout.h"

#include <algorithm>
#include <cmath>

#include "chart/svg.h"

namespace veltrum::detail {

value_range padded_range(double lo, double hi, double pad)
{
    if (!(hi - lo > 1e-6 * std::max(std::fabs(lo), std::fabs(hi)))) {
        const double mid = lo / 2 + hi / 2;
        // A subnormal whose 5% rounds to zero is drawn as zero is.
        const double half = std::fabs(mid) / 20 > 0 ? std::fabs(mid) / 20 : 0.5;
        return {mid - half, mid + half};
    }
    const double margin = (hi - lo) * pad;
    return {lo - margin, hi + margin};
}

double value_scale::y(double value) const
{
    return std::clamp(top + height * ((range.hi - value) / (range.hi - range.lo)), -1e6, 1e6);
}

std::vector<grid_line> value_grid(value_range range, int about)
{
    const double step = nice_step(range.hi - range.lo, about);
    std::vector<grid_line> lines;
    // A span too small for a step (subnormal) has no grid.
    if (!(step > 0)) return lines;
    const double first_line = std::ceil(range.lo / step);
    for (int k = 0; k <= 20 && (first_line + k) * step <= range.hi; ++k) {
        const double value = (first_line + k) * step;
        lines.push_back({value, tick_label(value, step)});
    }
    return lines;
}

} // namespace veltrum::detail

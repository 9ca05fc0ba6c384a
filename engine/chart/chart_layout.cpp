/*
 * Sets up the value axis a chart is drawn on: padded_range widens the data's extremes, value_scale
 * maps that range onto pixel rows, and value_grid places labelled lines across it. year_ticks
 * separately marks the x axis where the year changes.
 */
#include "chart/chart_layout.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "chart/svg.h"

namespace veltrum::detail {

value_range padded_range(double lo, double hi, double pad)
{
    // The test is written negated so that a NaN span also takes this branch. lo/2 + hi/2 avoids
    // the overflow that lo + hi could hit. For example, lo = hi = 100 gives 95..105.
    if (!(hi - lo > 1e-6 * std::max(std::fabs(lo), std::fabs(hi)))) {
        const double mid = lo / 2 + hi / 2;
        // A subnormal whose 5% rounds to zero is drawn as zero is.
        const double half = std::fabs(mid) / 20 > 0 ? std::fabs(mid) / 20 : 0.5;
        return {mid - half, mid + half};
    }
    // For example, lo 0, hi 10 and pad 0.05 give a margin of 0.5 and a range of -0.5..10.5.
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
    // Each value is its index times step, not a running sum, so error cannot build up. With the
    // range -0.5..10.5 and a step of 2, the lines are 0, 2, ..., 10.
    const double first_line = std::ceil(range.lo / step);
    for (int k = 0; k <= 20 && (first_line + k) * step <= range.hi; ++k) {
        const double value = (first_line + k) * step;
        lines.push_back({value, tick_label(value, step)});
    }
    return lines;
}

std::string year_ticks(std::span<const std::string> dates, const std::function<double(std::size_t)> &x,
                       double top, double height)
{
    std::vector<std::size_t> year_starts;
    for (std::size_t j = 0; j < dates.size(); ++j)
        if (j == 0 || dates[j].compare(0, 4, dates[j - 1], 0, 4) != 0) year_starts.push_back(j);
    // This rounds up: 20 year starts give every = 3, so 7 ticks are drawn.
    const std::size_t every = std::max<std::size_t>(1, (year_starts.size() + 7) / 8);
    std::string svg;
    for (std::size_t y = 0; y < year_starts.size(); y += every)
        svg += fmt::format("<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#f2f2f2\"/>"
                           "<text x=\"{0:.1f}\" y=\"{3}\" font-size=\"12\" fill=\"#444\" "
                           "text-anchor=\"middle\">{4}</text>\n",
                           x(year_starts[y]), top, top + height, top + height + 18,
                           dates[year_starts[y]].substr(0, 4));
    return svg;
}

} // namespace veltrum::detail

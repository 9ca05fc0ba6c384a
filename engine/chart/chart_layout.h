// The value axis shared by the engine's charts (internal): the range a
// chart shows, its mapping to pixels, and the labelled grid over it.  A
// chart first settles these from its data (its layout), then its draw
// functions take them; none of them writes SVG.
#ifndef VELTRUM_ENGINE_CHART_LAYOUT_H
#define VELTRUM_ENGINE_CHART_LAYOUT_H

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace veltrum::detail {

// The values from `lo` (the bottom edge) to `hi` (the top edge).
struct value_range {
    double lo, hi;
};

// The data's extremes widened for drawing: by `pad` of their span on each
// side, or, where they (nearly) agree, to +/-5% around them (+/-0.5 around
// zero, or a subnormal too small for 5% of it): a grid finer than a
// millionth of the values could be neither labelled nor stepped through.
// With lo and hi within +/-(the greatest double)/8 and `pad` at most 1, the
// range and its span stay finite.
value_range padded_range(double lo, double hi, double pad);

// A value range drawn from pixel row `top` (hi) down `height` pixels (lo).
struct value_scale {
    value_range range;
    double top, height;

    // The row of `value`; a value far off the range (clipped from view)
    // stays a finite coordinate, within +/-1e6.
    double y(double value) const;
};

// A grid line: its value and the label it is drawn with.
struct grid_line {
    double value;
    std::string label;
};

// The lines of a grid of about `about` steps of 1, 2 or 5 times a power of
// ten over `range`, lowest first.  They are counted (at most 21), so that
// rounding can neither stall nor stretch the walk through them.
std::vector<grid_line> value_grid(value_range range, int about);

// A time axis of dates (YYYY-MM-DD..., oldest first) labelled by year: a
// faint line up the plot from `top` down `height` pixels at the first date
// of about eight of its years (every year while they are few), each named
// below it; date i is drawn at x(i).
std::string year_ticks(std::span<const std::string> dates, const std::function<double(std::size_t)> &x,
                       double top, double height);

} // namespace veltrum::detail

#endif

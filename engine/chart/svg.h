// Small pieces shared by the engine's SVG charts (internal).
#ifndef VELTRUM_ENGINE_SVG_H
#define VELTRUM_ENGINE_SVG_H

#include <string>
#include <string_view>

namespace veltrum::detail {

// Text as XML character data: markup characters escaped, and every byte
// that is not part of well-formed UTF-8, or a control character XML does
// not allow, replaced by U+FFFD.
std::string escape(std::string_view text);

// The opening of a chart: the <svg> element of `width` by `height` on a
// white ground, with one clipping rectangle named `clip_id`.
std::string svg_start(double width, double height, std::string_view clip_id, double x, double y,
                      double clip_width, double clip_height);

// A chart's heading at `x`: a bold title and a grey subtitle under it (both
// markup, their text escaped already).
std::string svg_heading(double x, std::string_view title, std::string_view subtitle);

// A step of 1, 2 or 5 times a power of ten giving about `ticks` intervals.
double nice_step(double span, int ticks);

// A tick value with as many decimals as the step needs.
std::string tick_label(double value, double step);

} // namespace veltrum::detail

#endif

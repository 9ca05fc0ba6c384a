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

// A step of 1, 2 or 5 times a power of ten giving about `ticks` intervals.
double nice_step(double span, int ticks);

// A tick value with as many decimals as the step needs.
std::string tick_label(double value, double step);

} // namespace veltrum::detail

#endif

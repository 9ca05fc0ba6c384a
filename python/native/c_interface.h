// Helpers of the C interfaces (internal): messages into the caller's
// buffer, statistics into the C struct.
#ifndef VELTRUM_C_INTERFACE_H
#define VELTRUM_C_INTERFACE_H

#include <algorithm>
#include <cstring>
#include <string>

#include "veltrum_analogs.h"
#include "veltrum/engine.h"

namespace veltrum_c {

inline void copy_text(char *error, std::size_t size, const char *message)
{
    if (!error || size == 0) return;
    const std::size_t n = std::min(size - 1, std::strlen(message));
    std::memcpy(error, message, n);
    error[n] = '\0';
}

inline void copy_stats(const veltrum::move_stats &s, veltrum_move_stats &out)
{
    out = {static_cast<int64_t>(s.count), static_cast<int64_t>(s.rose),
           static_cast<int64_t>(s.percent_count), s.median, s.q1, s.q3,
           s.percent_median, s.percent_q1, s.percent_q3};
}

// The settings of `veltrum analogs`, field for field.
inline veltrum::analog_settings engine_settings(const veltrum_analog_settings &c)
{
    veltrum::analog_settings s;
    s.window = c.window;
    s.count = c.count;
    s.horizons.assign(c.horizons, c.horizons + std::max(0, c.horizon_count));
    s.width = c.width;
    s.template_band = c.template_band;
    s.weighting = c.weighting;
    s.exclude = c.exclude;
    s.as_of = c.as_of ? c.as_of : "";
    s.pairs = {c.columns, c.stoch_period, c.stoch_step, c.smooth_period, c.smooth_step};
    switch (c.similarity) {
    case 0: s.similarity = veltrum::similarity::stoch; break;
    case 1: s.similarity = veltrum::similarity::stoch_vol; break;
    case 2: s.similarity = veltrum::similarity::shape; break;
    default:
        throw veltrum::input_error("similarity " + std::to_string(c.similarity) +
                                   ": must be 0 (stoch), 1 (stoch+vol) or 2 (shape)");
    }
    s.vol_weight = c.vol_weight;
    return s;
}

} // namespace veltrum_c

#endif

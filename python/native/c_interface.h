// Helpers of the C interfaces (internal): messages into the caller's
// buffer, C++ exceptions into messages, the caller's fixed-width dates,
// statistics into the C struct.
#ifndef VELTRUM_C_INTERFACE_H
#define VELTRUM_C_INTERFACE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "veltrum_analogs.h"
#include "veltrum/engine.h"

namespace veltrum_c {

// Copies at most size-1 bytes and always ends with a NUL, so a long message is cut short: with
// size 4, "out of memory" becomes "out". A null buffer or a size of zero leaves it untouched.
inline void copy_text(char *error, std::size_t size, const char *message)
{
    if (!error || size == 0) return;
    const std::size_t n = std::min(size - 1, std::strlen(message));
    std::memcpy(error, message, n);
    error[n] = '\0';
}

// Runs `work`; a C++ exception becomes the one-line message.
template <class Work>
bool guarded(Work work, char *error, std::size_t error_size)
{
    // Returns true only when `work` finishes without throwing. Any exception is caught here, so
    // none crosses the C interface, and the caller gets false plus the message.
    try {
        work();
        return true;
    } catch (const std::bad_alloc &) {
        // std::bad_alloc derives from std::exception, so it must be caught first to get this fixed
        // text instead of its what().
        copy_text(error, error_size, "out of memory");
    } catch (const std::exception &e) {
        copy_text(error, error_size, e.what());
    } catch (...) {
        copy_text(error, error_size, "unknown failure");
    }
    return false;
}

// `length` dates of `width` bytes each, NUL-padded, as strings.
inline std::vector<std::string> dates_of(const char *dates, std::size_t width, int64_t length)
{
    // A negative length is rejected before the cast to size_t, where -1 would become an enormous
    // count.
    if (length < 0) throw veltrum::input_error("negative length");
    std::vector<std::string> day(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < day.size(); ++i) {
        // Field i starts at width*i. The text ends at the first NUL or after `width` bytes, so a
        // field that fills its whole width needs no terminator.
        const char *field = dates + width * i;
        day[i].assign(field, std::find(field, field + width, '\0'));
    }
    return day;
}

inline void copy_stats(const veltrum::move_stats &s, veltrum_move_stats &out)
{
    // Overwrites the whole C struct in its field order, widening the counts to int64_t.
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
    // A negative horizon_count is treated as zero, so no horizons are copied.
    s.horizons.assign(c.horizons, c.horizons + std::max(0, c.horizon_count));
    s.width = c.width;
    s.template_band = c.template_band;
    s.weighting = c.weighting;
    s.exclude = c.exclude;
    // A null as_of becomes the empty string, which the header treats the same as "".
    s.as_of = c.as_of ? c.as_of : "";
    s.pairs = {c.columns, c.stoch_period, c.stoch_step, c.smooth_period, c.smooth_step};
    // Maps the C numbers onto the engine's enum. Any other value throws input_error, which
    // guarded() turns into the message.
    switch (c.similarity) {
    case 0: s.similarity = veltrum::similarity::stoch; break;
    case 1: s.similarity = veltrum::similarity::stoch_vol; break;
    case 2: s.similarity = veltrum::similarity::shape; break;
    case 3: s.similarity = veltrum::similarity::returns; break;
    default:
        throw veltrum::input_error("similarity " + std::to_string(c.similarity) +
                                   ": must be 0 (stoch), 1 (stoch+vol), 2 (shape) or 3 (returns)");
    }
    s.vol_weight = c.vol_weight;
    // Any non-zero value turns the profile on.
    s.keep_profile = c.keep_profile != 0;
    return s;
}

} // namespace veltrum_c

#endif

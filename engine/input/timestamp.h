// Timestamps of a price series (internal to the engine): parsed to seconds
// so that every form compares by the moment it names, and written back in
// one form per series.
#ifndef VELTRUM_ENGINE_TIMESTAMP_H
#define VELTRUM_ENGINE_TIMESTAMP_H

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrum::detail {

struct moment {
    std::int64_t seconds = 0;  // since 1970-01-01 00:00:00, in the series' own zone
    bool has_time = false;     // a time of day was written
    std::string_view zone;     // as written after the time: "", "Z", "+01:00", "-0500"
};

// "YYYY-MM-DD", optionally followed by ' ' or 'T' and "HH:MM" or
// "HH:MM:SS"; after a time, a zone suffix when `zone_allowed`.
bool parse_moment(std::string_view text, moment &out, bool zone_allowed);

// Seconds east of UTC that a zone suffix parse_moment took names ("" and
// "Z": 0).
int zone_offset(std::string_view zone);
// "+HH:MM" or "-HH:MM" for seconds east of UTC.
std::string zone_text(int offset);

// How much of a moment must be written to show it: 0 the date alone
// (midnight), 1 to the minute, 2 to the second.
int detail_needed(std::int64_t seconds);

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" for detail 0, 1, 2.
std::string moment_text(std::int64_t seconds, int detail);

} // namespace veltrum::detail

#endif

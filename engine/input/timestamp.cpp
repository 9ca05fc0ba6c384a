/*
 * Parses date and time text into seconds counted from 1970-01-01, checks zone suffixes, and writes
 * seconds back as text in one of three lengths. parse_moment fills a moment whose zone is a view
 * into the parsed text. zone_offset and zone_text convert between a suffix and seconds east of
 * UTC. detail_needed picks how much of a moment moment_text writes. The public functions at the
 * end check a timestamp, turn one into seconds, or move a zoned as-of moment onto the file's zone.
 */
#include "input/timestamp.h"

#include <chrono>

#include <fmt/format.h>

#include "veltrum/engine.h"

namespace veltrum::detail {
namespace {

constexpr std::int64_t day_seconds = 86400;

// `length` digits at `at` as a number, or -1.
int digits(std::string_view text, std::size_t at, std::size_t length)
{
    // Text too short for the field gives -1, the same as a non-digit: digits("2024-1", 5, 2) is
    // -1.
    if (at + length > text.size()) return -1;
    int n = 0;
    for (std::size_t i = at; i < at + length; ++i) {
        // The unsigned subtraction wraps characters below '0' to large values, so one comparison
        // rejects both sides of the digit range.
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9) return -1; // std::isdigit in the "C" locale, inline
        n = n * 10 + static_cast<int>(digit);
    }
    return n;
}

bool valid_zone(std::string_view zone)
{
    if (zone.empty() || zone == "Z") return true;
    if (zone.front() != '+' && zone.front() != '-') return false;
    // Takes "+HHMM" (5 characters, minutes at 3) or "+HH:MM" (6, colon at 3, minutes at 4).
    const bool colon = zone.size() == 6 && zone[3] == ':';
    if (zone.size() != 5 && !colon) return false;
    const int hours = digits(zone, 1, 2), minutes = digits(zone, colon ? 4 : 3, 2);
    return hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59;
}

} // namespace

bool parse_moment(std::string_view text, moment &out, bool zone_allowed)
{
    // The fields sit at fixed positions, and digits rejects any field that is not all digits.
    if (text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (year < 0 || month < 0 || day < 0) return false;
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() rejects days the month lacks, such as 2023-02-29.
    if (!date.ok()) return false;
    // sys_days counts days from 1970-01-01 and is negative before it; 1970-01-02 gives 86400.
    out.seconds = std::chrono::sys_days{date}.time_since_epoch().count() * day_seconds;
    out.has_time = false;
    out.zone = {};
    if (text.size() == 10) return true;
    if (text[10] != ' ' && text[10] != 'T') return false;
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2);
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text.size() < 16 || text[13] != ':')
        return false;
    int second = 0;
    std::size_t end = 16;
    if (text.size() > 16 && text[16] == ':') {
        second = digits(text, 17, 2);
        if (second < 0 || second > 59) return false;
        end = 19;
    }
    out.seconds += hour * 3600 + minute * 60 + second;
    out.has_time = true;
    // Whatever follows the time becomes the zone, a view into `text` that is valid only while
    // `text` is.
    out.zone = text.substr(end);
    // Without zone_allowed, any suffix fails the parse.
    return out.zone.empty() || (zone_allowed && valid_zone(out.zone));
}

int zone_offset(std::string_view zone)
{
    // Relies on the suffix having passed valid_zone: "-05:00" gives -(5*60)*60 = -18000.
    if (zone.size() < 5) return 0; // "" or "Z"
    const int minutes = digits(zone, 1, 2) * 60 + digits(zone, zone.size() == 6 ? 4 : 3, 2);
    return (zone.front() == '-' ? -60 : 60) * minutes;
}

std::string zone_text(int offset)
{
    // Works on the magnitude, and drops any part below a minute: -19800 gives "-05:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

int detail_needed(std::int64_t seconds)
{
    // 86400 gives 0, 3600 gives 1, 61 gives 2.
    return seconds % day_seconds == 0 ? 0 : seconds % 60 == 0 ? 1 : 2;
}

std::string moment_text(std::int64_t seconds, int detail)
{
    // Rounds toward the earlier day, so -1 gives days -1 and time 86399, never a negative time of
    // day.
    const std::int64_t days = seconds >= 0 ? seconds / day_seconds
                                           : -((-seconds + day_seconds - 1) / day_seconds);
    const std::int64_t time = seconds - days * day_seconds;
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    const int year = static_cast<int>(date.year());
    // The fixed buffer holds only a four-digit year.
    if (year < 0 || year > 9999) // beyond four digits: as formatted
        return fmt::format("{:04}-{:02}-{:02}", year, static_cast<unsigned>(date.month()),
                           static_cast<unsigned>(date.day())) +
               (detail >= 1 ? fmt::format(" {:02}:{:02}", time / 3600, time / 60 % 60) : "") +
               (detail >= 2 ? fmt::format(":{:02}", time % 60) : "");
    // Two digits at a time in 32-bit arithmetic: a million timestamps are
    // written in a few milliseconds.
    char text[19];
    const auto put = [&](std::size_t at, unsigned value) { // 0 .. 99
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    // With the year in 0..9999, each half fits put's 0..99.
    const auto y = static_cast<unsigned>(year);
    put(0, y / 100);
    put(2, y % 100);
    text[4] = '-';
    put(5, static_cast<unsigned>(date.month()));
    text[7] = '-';
    put(8, static_cast<unsigned>(date.day()));
    // The seconds are written for detail 1 too; the length in the return cuts them off.
    if (detail >= 1) {
        const auto t = static_cast<unsigned>(time); // 0 .. 86399
        text[10] = ' ';
        put(11, t / 3600);
        text[13] = ':';
        put(14, t / 60 % 60);
        text[16] = ':';
        put(17, t % 60);
    }
    return std::string(text, detail >= 2 ? 19 : detail >= 1 ? 16 : 10);
}

} // namespace veltrum::detail

namespace veltrum {

std::string timeline::text(std::size_t row) const
{
    return detail::moment_text(seconds[row], form);
}

bool valid_timestamp(std::string_view text)
{
    detail::moment m;
    // With no zone allowed, a timestamp carrying any suffix is not valid.
    return detail::parse_moment(text, m, false);
}

std::int64_t timestamp_seconds(std::string_view text)
{
    detail::moment m;
    if (!detail::parse_moment(text, m, false)) throw input_error(fmt::format("timestamp '{}': malformed", text));
    return m.seconds;
}

std::string on_series_clock(const std::string &when, std::string_view zone)
{
    detail::moment m;
    if (!detail::parse_moment(when, m, true))
        throw input_error(fmt::format("as-of '{}': expected YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD "
                                      "HH:MM:SS, with a zone suffix or none", when));
    // A moment written without a zone is taken as already on the file's clock and returned as
    // written.
    if (m.zone.empty()) return when;
    if (zone.empty())
        throw input_error(fmt::format("as-of '{}': a zone, but the file's timestamps have none", when));
    // Subtracting the suffix's offset gives UTC, and adding the file's offset gives its clock:
    // "2024-01-01 12:00+02:00" with zone "+01:00" gives "2024-01-01 11:00:00", always to the
    // second.
    return detail::moment_text(m.seconds - detail::zone_offset(m.zone) + detail::zone_offset(zone), 2);
}

} // namespace veltrum

#include "veltrum/engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "timestamp.h"

namespace veltrum {
namespace {

// A field without surrounding blanks and quotes.
std::string_view trim(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    text = text.substr(b, e - b);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// Splits on commas outside double quotes; the fields view `line`.
void split(std::string_view line, std::vector<std::string_view> &fields)
{
    fields.clear();
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ',' && !quoted) {
            fields.push_back(trim(line.substr(start, i - start)));
            start = i + 1;
        }
    }
    fields.push_back(trim(line.substr(start)));
}

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool parse_number(std::string_view digits, double &value)
{
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return false;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size();
}

std::string list_names(const std::vector<std::string> &names)
{
    std::string out;
    for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

} // namespace

series read_series(const std::string &path, const read_options &options)
{
    // Named as short as the working directory allows.
    std::error_code ec;
    const auto shown = std::filesystem::proximate(path, ec);
    const bool inside = !ec && !shown.empty() && *shown.begin() != "..";
    const std::string name = path == "-" ? "<stdin>" : inside ? shown.string() : path;
    if (path == "-") return read_series(std::cin, name, options);
    if (std::filesystem::is_directory(path, ec))
        throw input_error(fmt::format("{}: is a directory, not a file", name));
    std::ifstream file(path, std::ios::binary);
    if (!file) throw input_error(fmt::format("{}: cannot open: {}", name, std::strerror(errno)));
    return read_series(file, name, options);
}

series read_series(std::istream &in, const std::string &name, const read_options &options)
{
    series s;
    s.file = name;
    const auto where = [&](long line) { return fmt::format("{}:{}", s.file, line); };

    std::string line;
    long number = 0;
    std::vector<std::string> header;
    std::vector<std::string_view> fields;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim(line).empty()) continue;
        split(line, fields);
        header.assign(fields.begin(), fields.end());
        break;
    }
    if (in.bad()) throw input_error(fmt::format("{}: read error", s.file));
    if (header.empty()) throw input_error(fmt::format("{}: empty file (no header line)", s.file));
    const long header_line = number;

    std::ptrdiff_t date_col = -1;
    for (std::size_t i = 0; i < header.size(); ++i)
        for (const char *time_name : {"Date", "Time", "Timestamp", "Datetime"})
            if (same_name(header[i], time_name)) {
                if (date_col >= 0)
                    throw input_error(fmt::format(
                        "{}: two timestamp columns, {} and {}: keep one (a date and time in one field)",
                        where(header_line), header[static_cast<std::size_t>(date_col)], header[i]));
                date_col = static_cast<std::ptrdiff_t>(i);
            }
    if (options.need_dates && date_col < 0)
        throw input_error(fmt::format("{}: no timestamp column named Date, Time, Timestamp or "
                                      "Datetime (columns: {})", where(header_line), list_names(header)));

    std::ptrdiff_t value_col = -1;
    const auto find = [&](std::string_view wanted) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (same_name(header[i], wanted)) return static_cast<std::ptrdiff_t>(i);
        return std::ptrdiff_t{-1};
    };
    if (!options.column.empty()) {
        value_col = find(options.column);
        if (value_col < 0)
            throw input_error(fmt::format("{}: no column named '{}' (columns: {})",
                                          where(header_line), options.column, list_names(header)));
    } else {
        value_col = find("Price");
        if (value_col < 0) value_col = find("Close");
        if (value_col < 0 && header.size() == (date_col < 0 ? 1u : 2u))
            value_col = date_col == 0 ? 1 : 0;
        if (value_col < 0)
            throw input_error(fmt::format("{}: which column? choose one with --column (columns: {})",
                                          where(header_line), list_names(header)));
    }
    if (value_col == date_col)
        throw input_error(fmt::format("{}: column '{}' holds timestamps, not values",
                                      where(header_line), header[value_col]));
    s.column = header[value_col];
    s.has_dates = date_col >= 0;
    if (s.has_dates) s.time_column = header[static_cast<std::size_t>(date_col)];

    // Read in file order; reversed at the end when the file is oldest first.
    std::vector<std::int64_t> times; // seconds, compared as moments whatever their form
    std::string zone;                // the file's one zone suffix, from its first row
    int form = 0;                    // how every timestamp is written (detail_needed)
    int order = 0;                   // +1 ascending timestamps, -1 descending
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (trim(line).empty()) continue;
        split(line, fields);
        if (fields.size() != header.size())
            throw input_error(fmt::format("{}: {} fields, the header has {}", where(number),
                                          fields.size(), header.size()));
        const std::string_view text = fields[value_col];
        double value = 0;
        if (!parse_number(text, value) || (!options.allow_nonfinite && !std::isfinite(value)))
            throw input_error(fmt::format("{}: non-numeric value '{}' in column {}", where(number),
                                          text, s.column));
        if (s.has_dates) {
            const std::string_view stamp = fields[date_col];
            detail::moment m;
            if (!detail::parse_moment(stamp, m, true))
                throw input_error(fmt::format(
                    "{}: unparseable timestamp '{}' (expected YYYY-MM-DD, optionally with HH:MM or "
                    "HH:MM:SS after a space or T)", where(number), stamp));
            if (times.empty()) zone = m.zone;
            else if (m.zone != zone)
                throw input_error(fmt::format("{}: time zone '{}' after '{}' on the rows before "
                                              "(one zone per file)", where(number), m.zone, zone));
            if (!times.empty()) {
                const std::int64_t before = times.back();
                const int step = m.seconds > before ? 1 : m.seconds < before ? -1 : 0;
                const char *what = m.has_time ? "time" : "date";
                if (step == 0)
                    throw input_error(fmt::format("{}: {} {} appears twice", where(number), what, stamp));
                if (order == 0) order = step;
                if (step != order)
                    throw input_error(fmt::format("{}: {} {} out of order after {}", where(number),
                                                  what, stamp, detail::moment_text(before, 2)));
            }
            form = std::max(form, detail::detail_needed(m.seconds));
            times.push_back(m.seconds);
        }
        s.values.push_back(value);
        s.last_line = number;
    }
    if (in.bad()) throw input_error(fmt::format("{}: read error", s.file));
    if (s.values.empty())
        throw input_error(fmt::format("{}: empty file (no data rows after the header)",
                                      where(header_line)));
    s.file_newest_first = order < 0;
    if (!s.file_newest_first) {
        std::reverse(s.values.begin(), s.values.end());
        std::reverse(times.begin(), times.end());
    }
    s.dates.reserve(times.size());
    for (std::int64_t t : times) s.dates.push_back(detail::moment_text(t, form));
    return s;
}

} // namespace veltrum

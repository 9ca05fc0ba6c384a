#include "veltrum/engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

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

bool valid_date(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    const auto number = [&](std::size_t at, std::size_t length) {
        int n = 0;
        std::from_chars(text.data() + at, text.data() + at + length, n);
        return n;
    };
    return std::chrono::year_month_day{std::chrono::year{number(0, 4)},
                                       std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                       std::chrono::day{static_cast<unsigned>(number(8, 2))}}
        .ok();
}

series read_series(const std::string &path, const read_options &options)
{
    series s;
    // Named as short as the working directory allows.
    std::error_code ec;
    const auto shown = std::filesystem::proximate(path, ec);
    const bool inside = !ec && !shown.empty() && *shown.begin() != "..";
    s.file = path == "-" ? "<stdin>" : inside ? shown.string() : path;
    std::ifstream file;
    if (path != "-") {
        file.open(path, std::ios::binary);
        if (!file) throw input_error(fmt::format("{}: cannot open: {}", s.file, std::strerror(errno)));
    }
    std::istream &in = path == "-" ? std::cin : file;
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
    if (header.empty()) throw input_error(fmt::format("{}: empty file (no header line)", s.file));
    const long header_line = number;

    std::ptrdiff_t date_col = -1;
    for (std::size_t i = 0; i < header.size(); ++i)
        if (same_name(header[i], "Date")) date_col = static_cast<std::ptrdiff_t>(i);
    if (options.need_dates && date_col < 0)
        throw input_error(fmt::format("{}: no Date column (columns: {})", where(header_line),
                                      list_names(header)));

    std::ptrdiff_t value_col = -1;
    const auto find = [&](std::string_view name) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (same_name(header[i], name)) return static_cast<std::ptrdiff_t>(i);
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
        throw input_error(fmt::format("{}: column '{}' holds dates, not values", where(header_line),
                                      header[value_col]));
    s.column = header[value_col];
    s.has_dates = date_col >= 0;

    // Room for as many rows as the file can hold (the shortest row, "1" or
    // a date and "1", takes 2 or 13 bytes): the vectors never move their
    // contents while growing, and pages never written cost no memory.
    if (path != "-" && std::filesystem::is_regular_file(path, ec)) {
        const auto bytes = static_cast<std::size_t>(std::filesystem::file_size(path, ec));
        if (!ec) {
            s.values.reserve(bytes / 2);
            if (s.has_dates) s.dates.reserve(bytes / 13);
        }
    }
    // Read in file order; reversed at the end when the file is oldest first.
    int order = 0; // +1 ascending dates, -1 descending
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
            const std::string_view date = fields[date_col];
            if (!valid_date(date))
                throw input_error(fmt::format("{}: unparseable date '{}' (expected YYYY-MM-DD)",
                                              where(number), date));
            if (!s.dates.empty()) {
                const int step = date > s.dates.back() ? 1 : date < s.dates.back() ? -1 : 0;
                if (step == 0)
                    throw input_error(fmt::format("{}: date {} appears twice", where(number), date));
                if (order == 0) order = step;
                if (step != order)
                    throw input_error(fmt::format("{}: date {} out of order after {}",
                                                  where(number), date, s.dates.back()));
            }
            s.dates.emplace_back(date);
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
        std::reverse(s.dates.begin(), s.dates.end());
    }
    return s;
}

} // namespace veltrum

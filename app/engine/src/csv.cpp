// Reading a price column from CSV, a large buffer of whole lines at a time.
// Past a megabyte a buffer's lines are read in parallel stretches, each
// checked as the file's rows are, and joined when every stretch is clean and
// they agree where they meet (order, zone); otherwise the buffer is read
// again on one thread after the rows before it, whose first complaint is
// the one reported: the same answer and the same message either way.  The
// rows stay in the pieces they were read in until the series is made.
#include "veltrum/engine.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "csv_rows.h"
#include "parallel.h"
#include "timestamp.h"

namespace veltrum {

using detail::rows_chunk;
using detail::rows_read;

bool detail::join_rows(std::vector<rows_read> &parts, const std::vector<long> &first_lines, rows_read &all)
{
    std::string zone = all.zone;
    int order = all.order, form = all.form;
    long last_line = all.last_line;
    bool timed = all.timed;
    std::int64_t first = all.first_time, last = all.last_time;
    const auto same_way = [&](int step) { // every step between rows goes one way
        if (order == 0) order = step;
        return step != 0 && step == order;
    };
    std::size_t count = all.count;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const rows_read &part = parts[p];
        if (part.count == 0) continue;
        if (part.timed) {
            const std::int64_t next = part.first_time;
            if (!timed) {
                zone = part.zone;
                first = next;
            } else if (part.zone != zone || !same_way(next > last ? 1 : next < last ? -1 : 0)) {
                return false;
            }
            if (part.order != 0 && !same_way(part.order)) return false;
            timed = true;
            last = part.last_time;
        }
        form = std::max(form, part.form);
        last_line = first_lines[p] + part.last_line - 1;
        count += part.count;
    }
    for (rows_read &part : parts) {
        for (rows_chunk &chunk : part.chunks)
            if (!chunk.values.empty()) all.chunks.push_back(std::move(chunk));
        part = {};
    }
    all.count = count;
    all.timed = timed;
    all.first_time = first;
    all.last_time = last;
    all.zone = zone;
    all.order = order;
    all.form = form;
    all.last_line = last_line;
    return true;
}

namespace {

// std::isspace in the "C" locale the program runs in, without a call per byte.
constexpr bool blank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A field without surrounding blanks and quotes.
std::string_view trim(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    text = text.substr(b, e - b);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
    return text;
}

// A line with nothing but blanks, or an empty quoted field; at once for a
// line that starts with anything else.
bool blank_line(std::string_view line)
{
    return line.empty() || ((blank(line[0]) || line[0] == '"') && trim(line).empty());
}

// Splits on commas outside double quotes; the fields view `line`.
void split(std::string_view line, std::vector<std::string_view> &fields)
{
    fields.clear();
    if (line.find('"') == std::string_view::npos) { // the common line: every comma splits
        for (std::size_t start = 0;;) {
            const std::size_t comma = line.find(',', start);
            fields.push_back(trim(line.substr(start, comma == std::string_view::npos ? comma : comma - start)));
            if (comma == std::string_view::npos) return;
            start = comma + 1;
        }
    }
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

// Digits with at most one point and an optional minus, whose digits make a
// whole number of at most 2^53 and whose point stands at most 22 places from
// the end: that whole number over a power of ten, both exact doubles, is
// the correctly rounded value std::from_chars gives (one rounding, in the
// division).  False for every other text.
bool plain_decimal(std::string_view text, double &value)
{
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    at += negative;
    std::uint64_t whole = 0;
    std::size_t digits = 0, point = text.size();
    for (; at < text.size(); ++at) {
        const unsigned digit = static_cast<unsigned char>(text[at]) - unsigned{'0'};
        if (digit <= 9) {
            if (whole > (std::uint64_t{1} << 53) / 10) return false; // may pass 2^53: the general way
            whole = whole * 10 + digit;
            ++digits;
        } else if (text[at] == '.' && point == text.size()) {
            point = at;
        } else {
            return false;
        }
    }
    const std::size_t places = point == text.size() ? 0 : text.size() - point - 1;
    if (digits == 0 || places > 22 || whole > (std::uint64_t{1} << 53)) return false;
    value = static_cast<double>(whole) / powers[places];
    if (negative) value = -value;
    return true;
}

bool parse_number(std::string_view digits, double &value)
{
    if (plain_decimal(digits, value)) return true;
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

// std::getline over text: the line from `at` without its newline, false
// past the end.
bool next_line(std::string_view text, std::size_t &at, std::string_view &line)
{
    if (at >= text.size()) return false;
    const std::size_t end = text.find('\n', at);
    line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    return true;
}

// Where the wanted fields are, from the header.
struct row_layout {
    const std::string &file;
    std::size_t fields;
    std::ptrdiff_t date_col, value_col;
    const std::string &column;
    bool allow_nonfinite;
};

// Lines of `text` that may hold a row: every one but the empty ones.
std::size_t lines_with_content(std::string_view text)
{
    std::size_t lines = 1; // the last, ended by the end of the text
    for (std::size_t i = 1; i < text.size(); ++i) lines += (text[i] == '\n') & (text[i - 1] != '\n');
    return lines;
}

// Room for the rows of `lines` lines after the rows in `out`, so that they
// are never moved while read, and for a line's fields; taken before the
// lines are read, on the thread that hands out the stretches: glibc gives
// each thread that allocates an arena of its own, 64 MB of address space
// however little it holds.
void make_room(rows_read &out, std::vector<std::string_view> &fields, const row_layout &l,
               std::size_t lines)
{
    rows_chunk &chunk = out.chunks.emplace_back();
    chunk.values.reserve(lines);
    if (l.date_col >= 0) chunk.times.reserve(lines);
    fields.reserve(l.fields);
}

// Reads the lines of `text` after the rows in `out`, into the room made
// for them (make_room), the first line numbered `first_line`, and returns
// the number of lines; throws as the file's first bad row does.
long read_rows(std::string_view text, long first_line, const row_layout &l, rows_read &out,
               std::vector<std::string_view> &fields)
{
    const auto where = [&](long line) { return fmt::format("{}:{}", l.file, line); };
    const bool has_dates = l.date_col >= 0;
    std::string_view line;
    long number = first_line - 1;
    rows_chunk &chunk = out.chunks.back();
    for (std::size_t at = 0; next_line(text, at, line);) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank_line(line)) continue;
        split(line, fields);
        if (fields.size() != l.fields)
            throw input_error(fmt::format("{}: {} fields, the header has {}", where(number),
                                          fields.size(), l.fields));
        const std::string_view text_value = fields[static_cast<std::size_t>(l.value_col)];
        double value = 0;
        if (!parse_number(text_value, value) || (!l.allow_nonfinite && !std::isfinite(value)))
            throw input_error(fmt::format("{}: non-numeric value '{}' in column {}", where(number),
                                          text_value, l.column));
        if (has_dates) {
            const std::string_view stamp = fields[static_cast<std::size_t>(l.date_col)];
            detail::moment m;
            if (!detail::parse_moment(stamp, m, true))
                throw input_error(fmt::format(
                    "{}: unparseable timestamp '{}' (expected YYYY-MM-DD, optionally with HH:MM or "
                    "HH:MM:SS after a space or T)", where(number), stamp));
            if (!out.timed) out.zone = m.zone;
            else if (m.zone != out.zone)
                throw input_error(fmt::format("{}: time zone '{}' after '{}' on the rows before "
                                              "(one zone per file)", where(number), m.zone, out.zone));
            if (out.timed) {
                const std::int64_t before = out.last_time;
                const int step = m.seconds > before ? 1 : m.seconds < before ? -1 : 0;
                const char *what = m.has_time ? "time" : "date";
                if (step == 0)
                    throw input_error(fmt::format("{}: {} {} appears twice", where(number), what, stamp));
                if (out.order == 0) out.order = step;
                if (step != out.order)
                    throw input_error(fmt::format("{}: {} {} out of order after {}", where(number),
                                                  what, stamp, detail::moment_text(before, 2)));
            }
            out.form = std::max(out.form, detail::detail_needed(m.seconds));
            if (!out.timed) out.first_time = m.seconds;
            out.timed = true;
            out.last_time = m.seconds;
            chunk.times.push_back(m.seconds);
        }
        chunk.values.push_back(value);
        ++out.count;
        out.last_line = number;
    }
    if (chunk.values.empty()) out.chunks.pop_back();
    return number - first_line + 1;
}

// read_rows on this thread, the room made first.
long read_here(std::string_view text, long first_line, const row_layout &layout, rows_read &all)
{
    std::vector<std::string_view> fields;
    make_room(all, fields, layout, lines_with_content(text));
    return read_rows(text, first_line, layout, all, fields);
}

// Reads the whole lines of `text` after `all`, the first numbered
// `first_line`; returns the number of lines.  Past a megabyte, in parallel
// stretches, read again on this thread when they do not join cleanly.
long read_lines(std::string_view text, long first_line, const row_layout &layout, rows_read &all)
{
    const std::size_t stretches = std::min<std::size_t>(text.size() >> 20, 8 * std::size_t{detail::worker_count()});
    if (stretches < 2) return read_here(text, first_line, layout, all);
    std::vector<std::size_t> cut{0};
    for (std::size_t p = 1; p < stretches; ++p) {
        const std::size_t newline = text.find('\n', std::max(cut.back(), text.size() / stretches * p));
        cut.push_back(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    cut.push_back(text.size());
    const auto stretch = [&](std::size_t p) { return text.substr(cut[p], cut[p + 1] - cut[p]); };
    std::vector<rows_read> parts(stretches);
    std::vector<std::vector<std::string_view>> fields(stretches);
    std::vector<std::size_t> room(stretches);
    detail::parallel_for(stretches, [&](std::size_t p) { room[p] = lines_with_content(stretch(p)); });
    for (std::size_t p = 0; p < stretches; ++p) make_room(parts[p], fields[p], layout, room[p]);
    std::vector<long> lines(stretches);
    std::atomic<bool> clean{true};
    detail::parallel_for(stretches, [&](std::size_t p) {
        try {
            lines[p] = read_rows(stretch(p), 1, layout, parts[p], fields[p]);
        } catch (const input_error &) {
            clean = false;
        }
    });
    std::vector<long> first_lines{first_line};
    for (std::size_t p = 0; p + 1 < stretches; ++p) first_lines.push_back(first_lines.back() + lines[p]);
    if (clean && detail::join_rows(parts, first_lines, all)) return first_lines.back() + lines.back() - first_line;
    return read_here(text, first_line, layout, all); // throws where the file goes wrong
}

// The input is read into a buffer of at most this many bytes (more only
// for a longer line).
constexpr std::size_t buffer_most = std::size_t{8} << 20;

// Bytes of the input, not zero-filled first: each read writes them.
class byte_buffer {
public:
    char *data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    // `size` bytes, the first `keep` kept.
    void resize(std::size_t size, std::size_t keep)
    {
        std::unique_ptr<char[]> bytes(new char[size]);
        detail::advise_huge_pages(bytes.get(), size);
        if (keep > 0) std::memcpy(bytes.get(), bytes_.get(), keep);
        bytes_ = std::move(bytes);
        size_ = size;
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

// The rows in a series: newest first, the timestamps as moments in the one
// form of the file's, a chunk at a time on every processor.  Each chunk is
// let go once copied: the series takes the room the rows held.
void make_series(rows_read &rows, series &s)
{
    const std::size_t count = rows.count;
    std::vector<std::size_t> starts; // the first row of each chunk
    for (std::size_t at = 0; const rows_chunk &chunk : rows.chunks) {
        starts.push_back(at);
        at += chunk.values.size();
    }
    const auto row = [&](std::size_t c, std::size_t k) { // in the series
        return s.file_newest_first ? starts[c] + k : count - 1 - starts[c] - k;
    };
    const auto fresh = [count](auto &v) { // its pages faulted in on every processor
        v.reserve(count);
        detail::fault_in(v.data(), count * sizeof(v[0]));
        v.resize(count);
    };
    fresh(s.values);
    std::vector<std::int64_t> &seconds = s.dates.seconds;
    if (s.has_dates) fresh(seconds);
    s.dates.form = rows.form;
    detail::parallel_for(rows.chunks.size(), [&](std::size_t c) {
        rows_chunk &chunk = rows.chunks[c];
        for (std::size_t k = 0; k < chunk.values.size(); ++k) s.values[row(c, k)] = chunk.values[k];
        for (std::size_t k = 0; k < chunk.times.size(); ++k) seconds[row(c, k)] = chunk.times[k];
        chunk = {};
    });
#ifdef __GLIBC__
    malloc_trim(0); // the room the chunks held back to the system
#endif
}

// Memory follows the rows read, not the size of the file; `size_hint`, the
// size of a regular file (else 0), only sizes the first buffer.
series read_stream(std::istream &in, const std::string &name, const read_options &options,
                   std::size_t size_hint)
{
    series s;
    s.file = name;
    const auto where = [&](long line) { return fmt::format("{}:{}", s.file, line); };

    byte_buffer buffer;
    std::size_t held = 0; // bytes of the buffer in use
    bool end = false;
    // Reads after the first `held` bytes of the buffer until it holds a
    // newline or the input ends: the whole of a file known to be short,
    // else 256 KiB, doubling with every read up to 8 MiB, then reused (more
    // for a longer line).
    const auto fill = [&] {
        if (buffer.size() < buffer_most)
            buffer.resize(std::min(buffer_most, std::max({std::size_t{256} << 10, size_hint + 1, 2 * buffer.size()})), held);
        while (!end) {
            if (held == buffer.size()) buffer.resize(buffer.size() * 2, held);
            in.read(buffer.data() + held, static_cast<std::streamsize>(buffer.size() - held));
            held += static_cast<std::size_t>(in.gcount());
            if (in.bad()) throw input_error(fmt::format("{}: read error", s.file));
            end = !in;
            if (std::string_view(buffer.data(), held).find('\n') != std::string_view::npos) break;
        }
    };
    fill();
    std::string_view text(buffer.data(), held), line;
    std::size_t at = 0;
    long number = 0;
    std::vector<std::string> header;
    std::vector<std::string_view> fields;
    // Keeps the part line after `at`, reads on.
    const auto read_on = [&] {
        held = text.size() - at;
        std::memmove(buffer.data(), text.data() + at, held);
        fill();
        text = std::string_view(buffer.data(), held);
        at = 0;
    };
    for (;;) {
        if (!end && text.find('\n', at) == std::string_view::npos) {
            read_on();
            continue;
        }
        if (!next_line(text, at, line)) break;
        ++number;
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank_line(line)) continue;
        split(line, fields);
        header.assign(fields.begin(), fields.end());
        break;
    }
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

    // The data a buffer of whole lines at a time; the part line after the
    // last newline waits for the next read.
    const row_layout layout{s.file, header.size(), date_col, value_col, s.column, options.allow_nonfinite};
    rows_read rows;
    for (long next = number + 1;;) {
        const std::size_t last_newline = text.rfind('\n');
        const std::size_t whole = end ? text.size()
                                : last_newline == std::string_view::npos || last_newline < at ? at
                                : last_newline + 1;
        next += read_lines(text.substr(at, whole - at), next, layout, rows);
        at = whole;
        if (end) break;
        read_on();
    }
    if (rows.count == 0)
        throw input_error(fmt::format("{}: empty file (no data rows after the header)",
                                      where(header_line)));
    s.last_line = rows.last_line;
    s.file_newest_first = rows.order < 0;
    make_series(rows, s);
    return s;
}

} // namespace

series read_series(std::istream &in, const std::string &name, const read_options &options)
{
    return read_stream(in, name, options, 0);
}

series read_series(const std::string &path, const read_options &options)
{
    // Named as short as the working directory allows.
    std::error_code ec;
    const auto shown = std::filesystem::proximate(path, ec);
    const bool inside = !ec && !shown.empty() && *shown.begin() != "..";
    const std::string name = path == "-" ? "<stdin>" : inside ? shown.string() : path;
    if (path == "-") return read_stream(std::cin, name, options, 0);
    if (std::filesystem::is_directory(path, ec))
        throw input_error(fmt::format("{}: is a directory, not a file", name));
    std::ifstream file(path, std::ios::binary);
    if (!file) throw input_error(fmt::format("{}: cannot open: {}", name, std::strerror(errno)));
    const std::uintmax_t size = std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    return read_stream(file, name, options, ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, buffer_most)));
}

} // namespace veltrum

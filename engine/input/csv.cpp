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
#include <stdexcept>

#include <fmt/format.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#if !defined(_WIN32) && __has_include(<unistd.h>)
#define VELTRUM_FILE_INPUT // a regular file read a window at a time by position
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "input/csv_rows.h"
#include "run/pages.h"
#include "input/timestamp.h"

namespace veltrum {

using detail::rows_chunk;
using detail::rows_read;

bool detail::join_rows(std::vector<rows_read> &parts, const std::vector<long> &first_lines, rows_read &all)
{
    std::string zone = all.zone;
    int order = all.order, form = all.form, first_offset = all.first_offset, last_offset = all.last_offset;
    bool offsets_differ = all.offsets_differ;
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
                first_offset = part.first_offset;
            } else if (part.zone.empty() != zone.empty() || !same_way(next > last ? 1 : next < last ? -1 : 0)) {
                return false;
            } else {
                offsets_differ = offsets_differ || part.first_offset != last_offset;
            }
            if (part.order != 0 && !same_way(part.order)) return false;
            offsets_differ = offsets_differ || part.offsets_differ;
            timed = true;
            last = part.last_time;
            last_offset = part.last_offset;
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
    all.first_offset = first_offset;
    all.last_offset = last_offset;
    all.offsets_differ = offsets_differ;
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

// A plain decimal, or what std::from_chars reads after an optional '+':
// not a second sign after it ("+-1" is no number).
bool parse_number(std::string_view digits, double &value)
{
    if (plain_decimal(digits, value)) return true;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return false;
    }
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

// No line is longer than this: a file without newlines (a device, a binary)
// is refused at its first mebibyte rather than read whole into memory.
constexpr std::size_t line_most = std::size_t{1} << 20;

// "file:line", as every complaint about a line begins.
std::string at_line(const std::string &file, long line)
{
    return fmt::format("{}:{}", file, line);
}

input_error line_too_long(const std::string &file, long line)
{
    return input_error(fmt::format("{}: line longer than 1 MiB ({} bytes)", at_line(file, line), line_most));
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
    std::ptrdiff_t clock_col; // a Time column whose field follows the date's, else -1
    const std::string &column;
    bool allow_nonfinite;
};

// A line that holds a row when it reads cleanly: not blank once its '\r'
// is taken off.
bool row_line(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return !blank_line(line);
}

// The lines of `text` that hold rows if they read cleanly (row_line):
// exactly as many as read_rows writes.  Most lines start with neither a
// blank nor a quote, counted without looking further; the others are
// looked at line by line.
std::size_t row_lines(std::string_view text)
{
    if (text.empty()) return 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    const auto plain = [](unsigned c) -> unsigned { return (c != ' ') & (c - '\t' > '\r' - '\t') & (c != '"'); };
    std::size_t sure = plain(bytes[0]), doubtful = !plain(bytes[0]) && bytes[0] != '\n';
    // In blocks whose counts fit 32 bits, a loop the compiler runs on vectors.
    for (std::size_t from = 1; from < text.size(); from += std::size_t{1} << 20) {
        const std::size_t to = std::min(text.size(), from + (std::size_t{1} << 20));
        std::uint32_t block_sure = 0, block_doubtful = 0;
        for (std::size_t i = from; i < to; ++i) {
            const unsigned starts = bytes[i - 1] == '\n', c = bytes[i];
            block_sure += starts & plain(c);
            block_doubtful += starts & (plain(c) ^ 1u) & (c != '\n');
        }
        sure += block_sure;
        doubtful += block_doubtful;
    }
    if (doubtful == 0) return sure;
    std::size_t rows = 0;
    std::string_view line;
    for (std::size_t at = 0; next_line(text, at, line);) rows += row_line(line);
    return rows;
}

// The fields of a line wanted: the value's and the timestamp's (its date's
// and its time's where they are apart), trimmed; the number of fields.
// Splits as split() does.
std::size_t wanted_fields(std::string_view line, const row_layout &l, std::vector<std::string_view> &fields,
                          std::string_view &value, std::string_view &stamp, std::string_view &clock)
{
    const auto value_col = static_cast<std::size_t>(l.value_col), date_col = static_cast<std::size_t>(l.date_col),
               clock_col = static_cast<std::size_t>(l.clock_col); // -1 (none) matches no field
    const auto take = [&](std::size_t at, std::string_view field) {
        if (at == value_col) value = field;
        else if (at == date_col) stamp = field;
        else if (at == clock_col) clock = field;
    };
    std::size_t count = 0, start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') { // commas in quotes: the general way
            split(line, fields);
            if (fields.size() == l.fields)
                for (std::size_t at : {value_col, date_col, clock_col})
                    if (at < fields.size()) take(at, fields[at]);
            return fields.size();
        }
        if (line[i] == ',') {
            take(count++, line.substr(start, i - start));
            start = i + 1;
        }
    }
    take(count, line.substr(start));
    value = trim(value);
    stamp = trim(stamp);
    clock = trim(clock);
    return count + 1;
}

// The moment `stamp` on line `number` names, in UTC where it carries a
// zone, checked against the rows in `out` before it and added to them.
std::int64_t take_moment(std::string_view stamp, const row_layout &l, long number, rows_read &out)
{
    detail::moment m;
    if (!detail::parse_moment(stamp, m, true))
        throw input_error(fmt::format("{}: unparseable timestamp '{}' (expected YYYY-MM-DD, optionally with "
                                      "HH:MM or HH:MM:SS after a space or T)", at_line(l.file, number), stamp));
    const int offset = detail::zone_offset(m.zone);
    if (!out.timed) {
        out.zone = m.zone;
        out.first_offset = offset;
    } else if (m.zone.empty() != out.zone.empty()) {
        throw input_error(fmt::format("{}: time zone '{}' after '{}' on the rows before (a zone on every "
                                      "row or on none)", at_line(l.file, number), m.zone, out.zone));
    }
    const std::int64_t instant = m.seconds - offset;
    if (out.timed) {
        const std::int64_t before = out.last_time;
        const int step = instant > before ? 1 : instant < before ? -1 : 0;
        if (step != out.order || step == 0) {
            const char *what = m.has_time ? "time" : "date";
            if (step == 0)
                throw input_error(fmt::format("{}: {} {} appears twice", at_line(l.file, number), what, stamp));
            if (out.order != 0)
                throw input_error(fmt::format("{}: {} {} out of order after {}", at_line(l.file, number), what,
                                              stamp, detail::moment_text(before + out.last_offset, 2)));
            out.order = step;
        }
        out.offsets_differ = out.offsets_differ || offset != out.last_offset;
    } else {
        out.first_time = instant;
    }
    out.form = std::max(out.form, detail::detail_needed(m.seconds));
    out.timed = true;
    out.last_time = instant;
    out.last_offset = offset;
    return instant;
}

// Reads the lines of `text` after the rows in `out` into values[0 ..] and
// times[0 ..] (when the file has timestamps), room for `room` rows
// (row_lines), the first line numbered `first_line`; returns the number of
// lines.  Throws as the file's first bad row does.
long read_rows(std::string_view text, long first_line, const row_layout &l, rows_read &out, double *values,
               std::int64_t *times, std::size_t room)
{
    std::vector<std::string_view> fields;
    std::string joined; // a date field and a time field as one timestamp
    std::string_view line;
    long number = first_line - 1;
    std::size_t row = 0;
    for (std::size_t at = 0; next_line(text, at, line);) {
        ++number;
        if (line.size() > line_most) throw line_too_long(l.file, number);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank_line(line)) continue;
        std::string_view text_value, stamp, clock;
        const std::size_t count = wanted_fields(line, l, fields, text_value, stamp, clock);
        if (count != l.fields)
            throw input_error(fmt::format("{}: {} fields, the header has {}", at_line(l.file, number), count,
                                          l.fields));
        double value = 0;
        if (!parse_number(text_value, value) || (!l.allow_nonfinite && !std::isfinite(value)))
            throw input_error(fmt::format("{}: non-numeric value '{}' in column {}", at_line(l.file, number),
                                          text_value, l.column));
        if (row == room) throw std::logic_error("csv: more rows than counted");
        if (l.date_col >= 0) {
            if (l.clock_col >= 0) stamp = joined.assign(stamp).append(" ").append(clock);
            times[row] = take_moment(stamp, l, number, out);
        }
        values[row++] = value;
        out.last_line = number;
    }
    out.count += row;
    return number - first_line + 1;
}

// `count` elements, their pages faulted in on every processor first.
template <class T>
void fresh(std::vector<T> &v, std::size_t count, thread_pool &pool)
{
    v.reserve(count);
    detail::fault_in(v.data(), count * sizeof(T), pool);
    v.resize(count);
}

// Reads the whole lines of `text` after `all`, the first numbered
// `first_line`, into a chunk of their own; returns the number of lines.
// Past a megabyte, in parallel stretches, read again on this thread when
// they do not join cleanly.
long read_lines(std::string_view text, long first_line, const row_layout &layout, rows_read &all,
               thread_pool &pool)
{
    const std::size_t stretches = std::max<std::size_t>(1, std::min<std::size_t>(text.size() >> 20, 8 * std::size_t{pool.size()}));
    std::vector<std::size_t> cut{0};
    for (std::size_t p = 1; p < stretches; ++p) {
        const std::size_t newline = text.find('\n', std::max(cut.back(), text.size() / stretches * p));
        cut.push_back(newline == std::string_view::npos ? text.size() : newline + 1);
    }
    cut.push_back(text.size());
    const auto stretch = [&](std::size_t p) { return text.substr(cut[p], cut[p + 1] - cut[p]); };
    std::vector<std::size_t> first_row(stretches + 1);
    if (stretches == 1) first_row[1] = row_lines(text);
    else pool.run(0, stretches, [&](std::size_t p) { first_row[p + 1] = row_lines(stretch(p)); });
    for (std::size_t p = 0; p < stretches; ++p) first_row[p + 1] += first_row[p];
    const std::size_t rows = first_row.back();
    rows_chunk chunk;
    fresh(chunk.values, rows, pool);
    if (layout.date_col >= 0) fresh(chunk.times, rows, pool);
    const auto into = [&](std::string_view part, long first, rows_read &out, std::size_t from, std::size_t to) {
        return read_rows(part, first, layout, out, chunk.values.data() + from,
                         chunk.times.empty() ? nullptr : chunk.times.data() + from, to - from);
    };
    const auto keep = [&](long lines) {
        if (rows > 0) all.chunks.push_back(std::move(chunk));
        return lines;
    };
    if (stretches == 1) return keep(into(text, first_line, all, 0, rows));
    std::vector<rows_read> parts(stretches);
    std::vector<long> lines(stretches);
    std::atomic<bool> clean{true};
    pool.run(0, stretches, [&](std::size_t p) {
        try {
            lines[p] = into(stretch(p), 1, parts[p], first_row[p], first_row[p + 1]);
        } catch (const input_error &) {
            clean = false;
        }
    });
    std::vector<long> first_lines{first_line};
    for (std::size_t p = 0; p + 1 < stretches; ++p) first_lines.push_back(first_lines.back() + lines[p]);
    if (clean && detail::join_rows(parts, first_lines, all)) return keep(first_lines.back() + lines.back() - first_line);
    return keep(into(text, first_line, all, 0, rows)); // throws where the file goes wrong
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

// The input as text, a stretch of it at a time that holds a newline unless
// the input ends there: read from a stream into a buffer, or a regular file
// (POSIX) read a window at a time into one on huge pages.  Not a map of the
// file: the first touch of its pages, one small page at a time, cost more
// than the copy into the huge pages.
class input_text {
public:
    // `size_hint`, the size of a regular file (else 0), only sizes the first buffer.
    input_text(std::istream &in, const std::string &name, std::size_t size_hint)
        : in_(&in), name_(name), size_hint_(size_hint)
    {
        fill(0);
    }
#ifdef VELTRUM_FILE_INPUT
    // `fd` open on a regular file of `size` bytes, more than 0, read
    // `window` bytes at a time (more for a longer line); closed when done.
    input_text(int fd, std::size_t size, const std::string &name, std::size_t window)
        : name_(name), fd_(fd), size_(size), window_(window)
    {
        read_at(0);
    }
    ~input_text()
    {
        if (fd_ >= 0) close(fd_);
    }
    input_text(const input_text &) = delete;
    input_text &operator=(const input_text &) = delete;
#endif

    std::string_view text() const { return text_; }
    bool end() const { return end_; }
    // The text holds no newline in its first line_most bytes: reading on
    // would only make the line longer.
    bool line_too_long() const { return line_too_long_; }

    // Keeps the text from `at` on and reads on.
    void read_on(std::size_t at)
    {
#ifdef VELTRUM_FILE_INPUT
        if (fd_ >= 0) return read_at(offset_ + at);
#endif
        const std::size_t held = text_.size() - at;
        std::memmove(buffer_.data(), text_.data() + at, held);
        fill(held);
    }

private:
    // Reads after the first `held` bytes of the buffer until it holds a
    // newline or the input ends: the whole of a file known to be short,
    // else 256 KiB, doubling with every read up to 8 MiB, then reused (more
    // for a longer line).
    void fill(std::size_t held)
    {
        if (buffer_.size() < buffer_most)
            buffer_.resize(std::min(buffer_most, std::max({std::size_t{256} << 10, size_hint_ + 1, 2 * buffer_.size()})), held);
        while (!end_) {
            if (held == buffer_.size()) buffer_.resize(buffer_.size() * 2, held);
            in_->read(buffer_.data() + held, static_cast<std::streamsize>(buffer_.size() - held));
            held += static_cast<std::size_t>(in_->gcount());
            if (in_->bad()) throw input_error(fmt::format("{}: read error", name_));
            end_ = !*in_;
            if (std::string_view(buffer_.data(), held).find('\n') != std::string_view::npos) break;
            if (held > line_most) { // the part line alone fills the buffer
                line_too_long_ = true;
                break;
            }
        }
        text_ = std::string_view(buffer_.data(), held);
    }

#ifdef VELTRUM_FILE_INPUT
    // Reads the file from byte `from` on: a window, wider where it holds no
    // newline before the end.  The buffer is reused while it is large enough.
    void read_at(std::size_t from)
    {
        for (std::size_t window = std::max(window_, std::size_t{4096});; window *= 2) {
            const std::size_t wanted = std::min(size_ - from, window);
            if (pages_ == nullptr || pages_->size() * sizeof(double) < wanted)
                pages_ = std::make_unique<detail::cell_buffer>((wanted + sizeof(double) - 1) / sizeof(double));
            char *bytes = reinterpret_cast<char *>(pages_->data());
            std::size_t got = 0;
            while (got < wanted) {
                const ssize_t n = pread(fd_, bytes + got, wanted - got, static_cast<off_t>(from + got));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) throw input_error(fmt::format("{}: read error", name_));
                if (n == 0) { // cut short while read: it ends here
                    size_ = from + got;
                    break;
                }
                got += static_cast<std::size_t>(n);
            }
            offset_ = from;
            text_ = std::string_view(bytes, got);
            end_ = from + got == size_;
            if (end_ || text_.find('\n') != std::string_view::npos) return;
            if (got > line_most) {
                line_too_long_ = true;
                return;
            }
        }
    }
#endif

    std::istream *in_ = nullptr;
    const std::string &name_;
    std::size_t size_hint_ = 0;
    byte_buffer buffer_;
    std::string_view text_;
    bool end_ = false;
    bool line_too_long_ = false;
#ifdef VELTRUM_FILE_INPUT
    int fd_ = -1;
    std::size_t size_ = 0, window_ = 0, offset_ = 0; // the file's, the text's from its start
    std::unique_ptr<detail::cell_buffer> pages_;
#endif
};

// The rows in a series: newest first, the timestamps as moments in the one
// form of the file's.  Rows read in one chunk are kept where they are
// (turned round in place when the file is oldest first); else each chunk
// is copied, a chunk at a time on every processor, and let go once copied:
// the series takes the room the rows held.
void make_series(rows_read &rows, series &s, thread_pool &pool)
{
    std::vector<std::int64_t> &seconds = s.dates.seconds;
    s.dates.form = rows.form;
    if (rows.chunks.size() == 1) {
        rows_chunk &chunk = rows.chunks.front();
        if (!s.file_newest_first) {
            const std::size_t count = chunk.values.size(), half = count / 2, piece = std::size_t{1} << 18;
            pool.run(0, (half + piece - 1) / piece, [&](std::size_t p) {
                for (std::size_t k = p * piece; k < std::min(half, (p + 1) * piece); ++k) {
                    std::swap(chunk.values[k], chunk.values[count - 1 - k]);
                    if (!chunk.times.empty()) std::swap(chunk.times[k], chunk.times[count - 1 - k]);
                }
            });
        }
        s.values = std::move(chunk.values);
        seconds = std::move(chunk.times);
        return;
    }
    const std::size_t count = rows.count;
    std::vector<std::size_t> starts; // the first row of each chunk
    for (std::size_t at = 0; const rows_chunk &chunk : rows.chunks) {
        starts.push_back(at);
        at += chunk.values.size();
    }
    const auto row = [&](std::size_t c, std::size_t k) { // in the series
        return s.file_newest_first ? starts[c] + k : count - 1 - starts[c] - k;
    };
    fresh(s.values, count, pool);
    if (s.has_dates) fresh(seconds, count, pool);
    pool.run(0, rows.chunks.size(), [&](std::size_t c) {
        rows_chunk &chunk = rows.chunks[c];
        for (std::size_t k = 0; k < chunk.values.size(); ++k) s.values[row(c, k)] = chunk.values[k];
        for (std::size_t k = 0; k < chunk.times.size(); ++k) seconds[row(c, k)] = chunk.times[k];
        chunk = {};
    });
#ifdef __GLIBC__
    malloc_trim(0); // the room the chunks held back to the system
#endif
}

// The moments, read in UTC where the rows carry a zone, put on the clock of
// the newest row's zone (on one zone's clock, as they were written); where
// the zones differ, the form that writes them found again.
void put_on_newest_clock(const rows_read &rows, series &s)
{
    if (rows.zone.empty()) return;
    const int offset = s.file_newest_first ? rows.first_offset : rows.last_offset;
    s.zone = detail::zone_text(offset);
    int form = 0;
    for (std::int64_t &t : s.dates.seconds) {
        t += offset;
        form = std::max(form, detail::detail_needed(t));
    }
    if (rows.offsets_differ) s.dates.form = form;
}

// Where a reading of the input stands: the text held, the next line's
// first byte in it, and the lines read.
struct reading {
    input_text &input;
    const std::string &file;
    std::string_view text;
    std::size_t at = 0;
    long lines = 0;

    reading(input_text &in, const std::string &name) : input(in), file(name), text(in.text())
    {
        refuse_long_line();
    }
    // Keeps the part line from `at` on and reads on.
    void read_on()
    {
        input.read_on(at);
        text = input.text();
        at = 0;
        refuse_long_line();
    }
    void refuse_long_line() const
    {
        if (input.line_too_long()) throw line_too_long(file, lines + 1);
    }
};

// The header's fields: the first line that is not blank, after a
// byte-order mark.
std::vector<std::string> read_header(reading &r)
{
    std::vector<std::string_view> fields;
    std::string_view line;
    for (;;) {
        if (!r.input.end() && r.text.find('\n', r.at) == std::string_view::npos) {
            r.read_on();
            continue;
        }
        if (!next_line(r.text, r.at, line)) break;
        ++r.lines;
        if (line.size() > line_most) throw line_too_long(r.file, r.lines);
        if (r.lines == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (blank_line(line)) continue;
        split(line, fields);
        return {fields.begin(), fields.end()};
    }
    throw input_error(fmt::format("{}: empty file (no header line)", r.file));
}

// The timestamp's columns: the one named Date, Time, Timestamp or
// Datetime, or a Date column and a Time column, joined (as brokers export
// them); -1 where there is none.
struct time_columns {
    std::ptrdiff_t date = -1, clock = -1;
};

time_columns find_time_columns(const std::vector<std::string> &header, const std::string &where)
{
    std::vector<std::ptrdiff_t> found;
    for (std::size_t i = 0; i < header.size(); ++i)
        for (const char *time_name : {"Date", "Time", "Timestamp", "Datetime"})
            if (same_name(header[i], time_name)) found.push_back(static_cast<std::ptrdiff_t>(i));
    if (found.size() < 2) return {found.empty() ? -1 : found[0], -1};
    const auto named = [&](std::size_t k, const char *name) {
        return same_name(header[static_cast<std::size_t>(found[k])], name);
    };
    if (found.size() == 2 && named(0, "Date") && named(1, "Time")) return {found[0], found[1]};
    if (found.size() == 2 && named(0, "Time") && named(1, "Date")) return {found[1], found[0]};
    throw input_error(fmt::format("{}: two timestamp columns, {} and {}: keep one (a date and time in one "
                                  "field, or a Date and a Time column)",
                                  where, header[static_cast<std::size_t>(found[0])],
                                  header[static_cast<std::size_t>(found[1])]));
}

// The value column: the one chosen, else Price, Close, or the only one
// beside the timestamp's.
std::ptrdiff_t find_value_column(const std::vector<std::string> &header, const read_options &options,
                                 const time_columns &time, const std::string &where)
{
    const auto find = [&](std::string_view wanted) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (same_name(header[i], wanted)) return static_cast<std::ptrdiff_t>(i);
        return std::ptrdiff_t{-1};
    };
    const auto is_time = [&](std::ptrdiff_t i) { return i == time.date || i == time.clock; };
    std::ptrdiff_t value_col = find(options.column.empty() ? "Price" : options.column);
    if (value_col < 0 && !options.column.empty())
        throw input_error(fmt::format("{}: no column named '{}' (columns: {})", where, options.column,
                                      list_names(header)));
    if (value_col < 0) value_col = find("Close");
    const std::size_t time_fields = (time.date >= 0) + (time.clock >= 0);
    if (value_col < 0 && header.size() == time_fields + 1)
        for (value_col = 0; is_time(value_col);) ++value_col;
    if (value_col < 0)
        throw input_error(fmt::format("{}: which column? choose one with --column (columns: {})", where,
                                      list_names(header)));
    if (is_time(value_col))
        throw input_error(fmt::format("{}: column '{}' holds timestamps, not values", where,
                                      header[static_cast<std::size_t>(value_col)]));
    return value_col;
}

// The other columns named as a price is (Close, Adj Close, Price, ...):
// a default column taken among them is named as such.
std::vector<std::string> other_price_columns(const std::vector<std::string> &header, std::ptrdiff_t taken)
{
    std::vector<std::string> others;
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string name = header[i];
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool priced = name.find("close") != std::string::npos || name.find("price") != std::string::npos;
        if (priced && static_cast<std::ptrdiff_t>(i) != taken) others.push_back(header[i]);
    }
    return others;
}

// The rows after the header, a buffer of whole lines at a time; the part
// line after the last newline waits for the next read.
rows_read read_data(reading &r, const row_layout &layout, thread_pool &pool)
{
    rows_read rows;
    for (;;) {
        const std::size_t last_newline = r.text.rfind('\n');
        const std::size_t whole = r.input.end() ? r.text.size()
                                : last_newline == std::string_view::npos || last_newline < r.at ? r.at
                                : last_newline + 1;
        r.lines += read_lines(r.text.substr(r.at, whole - r.at), r.lines + 1, layout, rows, pool);
        r.at = whole;
        if (r.input.end()) return rows;
        r.read_on();
    }
}

// Memory follows the rows read, not the size of the file.
series read_text(input_text &input, const std::string &name, const read_options &options)
{
    series s;
    s.file = name;
    reading r(input, s.file);
    const std::vector<std::string> header = read_header(r);
    const std::string where = at_line(s.file, r.lines);
    const time_columns time = find_time_columns(header, where);
    if (options.need_dates && time.date < 0)
        throw input_error(fmt::format("{}: no timestamp column named Date, Time, Timestamp or Datetime "
                                      "(columns: {})", where, list_names(header)));
    const std::ptrdiff_t value_col = find_value_column(header, options, time, where);
    s.column = header[static_cast<std::size_t>(value_col)];
    if (options.column.empty()) s.other_prices = other_price_columns(header, value_col);
    s.has_dates = time.date >= 0;
    // Joined, the timestamp is written back as one column of a name read again.
    if (s.has_dates) s.time_column = time.clock >= 0 ? "Datetime" : header[static_cast<std::size_t>(time.date)];

    const row_layout layout{s.file, header.size(), time.date, value_col, time.clock, s.column,
                            options.allow_nonfinite};
    thread_pool pool(options.threads);
    rows_read rows = read_data(r, layout, pool);
    if (rows.count == 0) throw input_error(fmt::format("{}: empty file (no data rows after the header)", where));
    s.last_line = rows.last_line;
    s.file_newest_first = rows.order < 0;
    make_series(rows, s, pool);
    put_on_newest_clock(rows, s);
    return s;
}

} // namespace

series read_series(std::istream &in, const std::string &name, const read_options &options)
{
    input_text input(in, name, 0);
    return read_text(input, name, options);
}

series detail::read_file(const std::string &path, const std::string &name, const read_options &options,
                         std::size_t window)
{
#ifdef VELTRUM_FILE_INPUT
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw input_error(fmt::format("{}: cannot open: {}", name, std::strerror(errno)));
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        input_text input(fd, static_cast<std::size_t>(status.st_size), name, window);
        return read_text(input, name, options);
    }
    close(fd); // a pipe, a device, an empty file: read as a stream
#else
    (void)window;
#endif
    std::error_code ec;
    const std::filesystem::path file_path = utf8_path(path);
    std::ifstream file(file_path, std::ios::binary);
    if (!file) throw input_error(fmt::format("{}: cannot open: {}", name, std::strerror(errno)));
    const std::uintmax_t size =
        std::filesystem::is_regular_file(file_path, ec) ? std::filesystem::file_size(file_path, ec) : 0;
    input_text input(file, name, ec ? 0 : static_cast<std::size_t>(std::min<std::uintmax_t>(size, buffer_most)));
    return read_text(input, name, options);
}

std::filesystem::path utf8_path(const std::string &name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

series read_series(const std::string &path, const read_options &options)
{
    // Named as given: the name the user typed is the one they look for.
    if (path == "-") return read_series(std::cin, "<stdin>", options);
    const std::string &name = path;
    std::error_code ec;
    if (std::filesystem::is_directory(utf8_path(path), ec))
        throw input_error(fmt::format("{}: is a directory, not a file", name));
    // Read 32 MiB at a time: memory in proportion to the rows read, not to
    // the file's size.
    return detail::read_file(path, name, options, std::size_t{32} << 20);
}

} // namespace veltrum

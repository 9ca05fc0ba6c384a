// The pipeline commands: one routine over a CSV column, CSV out in the
// input's row order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <fmt/format.h>

#include "commands.h"
#include "veltrum.h"
#include "veltrum/engine.h"
#include "veltrum/thread_pool.h"

namespace app {
namespace {

using veltrum::input_error;

veltrum::series read(const column_input &in)
{
    return veltrum::read_series(in.file, {.column = in.column, .allow_nonfinite = true});
}

// Too few values for what the command needs: named with the last data line.
[[noreturn]] void too_few(const veltrum::series &s, long needed, const std::string &why)
{
    throw input_error(fmt::format("{}:{}: {} too few ({}: at least {})", s.file, s.last_line,
                                  veltrum::count_text(s.values.size(), "row is", "rows are"), why,
                                  needed));
}

// The library's 32-bit length of `rows` values of the file, or its one line.
std::int32_t library_length(const veltrum::series &s, std::size_t rows)
{
    try {
        return veltrum::library_length(rows);
    } catch (const input_error &e) {
        throw input_error(fmt::format("{}: {}", s.file, e.what()));
    }
}

// Writes `count` rows of names.size() values (row 0 newest) as CSV in the
// input file's order, with its dates when it had them; every value exactly
// (shortest form that reads back to the same double).  The rows are made
// and written a block at a time, fill(first, rows, cells, pool) putting rows
// first .. first + rows - 1 into `cells` newest first, and a block's text is
// formatted on every processor: memory stays at one block's cells and text.
template <class Fill>
void write_csv(const veltrum::series &in, const std::vector<std::string> &names, std::size_t count,
               const Fill &fill)
{
    veltrum::thread_pool pool;
    constexpr std::size_t block_rows = 65536, piece_rows = 2048;
    const std::size_t width = names.size();
    std::string head;
    if (in.has_dates) head += in.time_column + ",";
    for (std::size_t k = 0; k < width; ++k) head += (k ? "," : "") + names[k];
    head += '\n';
    std::fwrite(head.data(), 1, head.size(), stdout);
    std::vector<double> cells(std::min(block_rows, count) * width);
    std::vector<std::string> pieces(block_rows / piece_rows);
    for (std::size_t done = 0; done < count;) {
        const std::size_t rows = std::min(block_rows, count - done);
        // Blocks in the file's order: from the newest row or from the oldest.
        const std::size_t first = in.file_newest_first ? done : count - done - rows;
        fill(first, rows, cells.data(), pool);
        const std::size_t piece_count = (rows + piece_rows - 1) / piece_rows;
        pool.run(0, piece_count, [&](std::size_t p) {
            std::string &out = pieces[p];
            out.clear();
            for (std::size_t n = p * piece_rows; n < std::min(rows, (p + 1) * piece_rows); ++n) {
                const std::size_t r = in.file_newest_first ? n : rows - 1 - n;
                if (in.has_dates) out += in.dates.text(first + r) + ",";
                for (std::size_t k = 0; k < width; ++k)
                    fmt::format_to(std::back_inserter(out), "{}{}", k ? "," : "", cells[r * width + k]);
                out += '\n';
            }
        });
        for (std::size_t p = 0; p < piece_count; ++p) std::fwrite(pieces[p].data(), 1, pieces[p].size(), stdout);
        done += rows;
    }
}

// The same from cells already computed.
void write_csv(const veltrum::series &in, const std::vector<std::string> &names,
               const std::vector<double> &cells, std::size_t count)
{
    write_csv(in, names, count, [&](std::size_t first, std::size_t rows, double *block, veltrum::thread_pool &) {
        const std::size_t width = names.size();
        std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(first * width), rows * width, block);
    });
}

// The oscillator of a series at any scale.  The library's window extremes
// start from +/-100000, so a series reaching that far is first scaled by a
// power of two into range, which leaves every oscillator value bit for bit.
// A window without a positive range passes its (scaled) value through: those
// are the rows that differ between two scales a factor 2 apart, and they are
// scaled back into the file's units.
std::vector<double> scale_free_stoch(const std::vector<double> &values, std::int32_t count, int period)
{
    std::vector<double> out(static_cast<std::size_t>(count));
    const double greatest = veltrum::greatest_magnitude(values);
    if (greatest < 100000) {
        StochMainOnArrray(values.data(), out.data(), count, period, 0);
        return out;
    }
    const int k = veltrum::scale_exponent(greatest);
    std::vector<double> scaled(values.size()), half_scaled(values.size()), other(out.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        scaled[i] = std::ldexp(values[i], k);
        half_scaled[i] = std::ldexp(values[i], k - 1);
    }
    StochMainOnArrray(scaled.data(), out.data(), count, period, 0);
    StochMainOnArrray(half_scaled.data(), other.data(), count, period, 0);
    for (std::size_t i = 0; i < out.size(); ++i)
        if (std::bit_cast<std::uint64_t>(out[i]) != std::bit_cast<std::uint64_t>(other[i]))
            out[i] = std::ldexp(out[i], -k);
    return out;
}

} // namespace

int run_stoch(const column_input &in, int period)
{
    if (period < 2 || period > 1000000)
        throw input_error(fmt::format("--period {}: must be 2 to 1000000 (a one-day window has no "
                                      "range)", period));
    const auto s = read(in);
    const long n = static_cast<long>(s.values.size());
    if (n < period) too_few(s, period, fmt::format("stochastic period {}", period));
    const std::int32_t count = library_length(s, s.values.size() - static_cast<std::size_t>(period) + 1);
    write_csv(s, {fmt::format("stoch{}", period)}, scale_free_stoch(s.values, count, period),
              static_cast<std::size_t>(count));
    return 0;
}

int run_matrix(const column_input &in, const veltrum::period_pairs &pairs)
{
    pairs.check();
    const auto s = read(in);
    const long rows = pairs.rows_for(static_cast<long>(s.values.size()));
    if (rows < 1)
        too_few(s, static_cast<long>(s.values.size()) - rows + 1,
                fmt::format("stochastic periods up to {}, smoothing up to {}",
                            pairs.stoch(pairs.columns - 1), pairs.smooth(pairs.columns - 1)));
    std::vector<std::string> names;
    for (int j = 0; j < pairs.columns; ++j)
        names.push_back(fmt::format("p{}s{}", pairs.stoch(j), pairs.smooth(j)));
    // Row blocks of the matrix, each from its stretch of the series at the
    // whole series' scale.
    const auto lookback = s.values.size() - static_cast<std::size_t>(rows);
    const int scale = veltrum::scale_exponent(s.values);
    write_csv(s, names, static_cast<std::size_t>(rows),
              [&](std::size_t first, std::size_t count, double *cells, veltrum::thread_pool &pool) {
        veltrum::stochastic_matrix_rows(
            cells, std::span(s.values).subspan(first, count + lookback), pairs, scale, pool);
    });
    return 0;
}

int run_fatl(const column_input &in)
{
    const auto s = read(in);
    const long n = static_cast<long>(s.values.size());
    const int lookback = Fatl(nullptr, nullptr, 0, 1);
    if (n <= lookback) too_few(s, lookback + 1, "the twelve-tap filter");
    std::vector<double> out(s.values.size());
    const auto count = static_cast<std::size_t>(
        Fatl(s.values.data(), out.data(), library_length(s, s.values.size()), 0));
    write_csv(s, {"fatl"}, out, count);
    return 0;
}

int run_smooth(const column_input &in, double period, bool newest_first)
{
    if (!(period >= 1) || !std::isfinite(period))
        throw input_error(fmt::format("--period {}: must be a finite number, 1 or more", period));
    auto s = read(in);
    std::vector<double> out = s.values;
    // The library's rows are newest first: from the newest on is its ascending run.
    SmoothReverseOnArray(out.data(), library_length(s, out.size()), period, newest_first ? 1 : 0);
    write_csv(s, {fmt::format("smooth{}", period)}, out, out.size());
    return 0;
}

} // namespace app

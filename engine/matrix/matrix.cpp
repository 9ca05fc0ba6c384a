// The stochastic matrix of a price series, on the series scaled into the
// range where the library's window extremes are the true ones.
//
// The extremes are seeded at +/-100000, so a series reaching past that gets
// wrong oscillator values.  Scaling by 2^k changes no bit of any oscillator
// or matrix value while every value, difference and quotient stays a normal
// double: each subtraction, product and quotient is then the exact scaled
// result rounded the same way, and the scale cancels in the quotient.  So
// the series is brought to a greatest magnitude in [2^15, 2^16), far from
// both the seeds and the subnormal range, and two series differing by a
// power of two become the same series bit for bit.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "veltrum.h"
#include "matrix/matrix.h"
#include "run/pages.h"

namespace veltrum {

long period_pairs::rows_for(long length) const
{
    long widest_stoch = 1, widest_smooth = 1;
    for (int j = 0; j < columns; ++j) {
        widest_stoch = std::max<long>(widest_stoch, stoch(j));
        widest_smooth = std::max<long>(widest_smooth, smooth(j));
    }
    // DATA_fill reads smooth(last) + rows + Pmax - 1 values; steps are >= 0,
    // so the last column has the widest periods.
    return length - widest_smooth - widest_stoch + 1;
}

void period_pairs::check() const
{
    const auto need = [](bool ok, const std::string &what) {
        if (!ok) throw input_error(what);
    };
    need(columns >= 1 && columns <= 4096, fmt::format("columns {}: must be 1 to 4096", columns));
    need(stoch_period >= 2, fmt::format("stochastic period {}: a window needs at least 2 days to "
                                        "have a range (fewer gives only NaN)", stoch_period));
    need(smooth_period >= 1, fmt::format("smoothing period {}: must be 1 or more (fewer gives only "
                                         "NaN)", smooth_period));
    need(stoch_step >= 0 && smooth_step >= 0,
         fmt::format("period steps {} and {}: must be 0 or more", stoch_step, smooth_step));
    // Keeps every period and the scratch length of the matrix within 32 bits.
    need(static_cast<long long>(columns - 1) * stoch_step + stoch_period <= 1000000 &&
             static_cast<long long>(columns - 1) * smooth_step + smooth_period <= 1000000,
         "the last pair's periods exceed 1000000");
}

std::int32_t library_length(std::size_t rows)
{
    if (rows > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw input_error(fmt::format("{} rows are too many for one call (at most {})", rows,
                                      std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(rows);
}

std::string band_text(const period_pairs &pairs, int first, int width)
{
    const auto run = [](int a, int b) {
        return a == b ? fmt::format("{}", a) : fmt::format("{}-{}", a, b);
    };
    const int last = first + width - 1;
    return fmt::format("{}/{}", run(pairs.stoch(first), pairs.stoch(last)),
                       run(pairs.smooth(first), pairs.smooth(last)));
}

double greatest_magnitude(std::span<const double> values)
{
    double greatest = 0;
    for (double v : values)
        if (std::isfinite(v)) greatest = std::max(greatest, std::fabs(v));
    return greatest;
}

int scale_exponent(double greatest)
{
    if (greatest == 0) return 0;
    int exponent = 0;
    std::frexp(greatest, &exponent); // greatest = m * 2^exponent, m in [0.5, 1)
    return 16 - exponent;
}

void detail::fill_rows(double *cells, std::span<const double> newest_first,
                       const period_pairs &pairs, int k, double *scaled)
{
    const auto rows = static_cast<std::int32_t>(pairs.rows_for(static_cast<long>(newest_first.size())));
    // A product with 2^k rounds the exact scaled value as ldexp does, and
    // costs no call per value; 2^k is a double from 2^-1022 to 2^1023.
    if (k >= -1022 && k <= 1023) {
        const double factor = std::ldexp(1.0, k);
        for (std::size_t i = 0; i < newest_first.size(); ++i) scaled[i] = newest_first[i] * factor;
    } else {
        for (std::size_t i = 0; i < newest_first.size(); ++i) scaled[i] = std::ldexp(newest_first[i], k);
    }
    DATA_fill(cells, rows, pairs.columns, scaled, 0, pairs.stoch_period, pairs.stoch_step,
              pairs.smooth_period, pairs.smooth_step);
}

// Filled in runs of rows, each from its own scaled stretch of the series: a
// row depends only on the values from its own day to `lookback` days older,
// so every run gives the rows of one call bit for bit, neither a scaled copy
// of the whole series nor the library's scratch for all rows is held, and
// the runs share out over the processors.
void detail::fill_stochastic_matrix(double *cells, std::span<const double> newest_first,
                                    const period_pairs &pairs, int k, thread_pool &pool)
{
    constexpr std::size_t run_rows = 16384;
    const auto rows = static_cast<std::size_t>(pairs.rows_for(static_cast<long>(newest_first.size())));
    const std::size_t lookback = newest_first.size() - rows;
    const std::size_t runs = (rows + run_rows - 1) / run_rows;
    // Each worker's scaled stretch, not zero-filled: written whole before it is read.
    std::vector<std::unique_ptr<double[]>> scaled(pool.size());
    pool.run(0, runs, [&](std::size_t run, std::size_t worker) {
        const std::size_t first = run * run_rows;
        const std::size_t count = std::min(run_rows, rows - first);
        if (!scaled[worker]) scaled[worker].reset(new double[std::min(run_rows, rows) + lookback]);
        fill_rows(cells + first * static_cast<std::size_t>(pairs.columns),
                  newest_first.subspan(first, count + lookback), pairs, k, scaled[worker].get());
    });
}

void stochastic_matrix_rows(double *cells, std::span<const double> newest_first,
                            const period_pairs &pairs, int scale, thread_pool &pool)
{
    detail::fill_stochastic_matrix(cells, newest_first, pairs, scale, pool);
}

detail::series_rows::series_rows(std::span<const double> newest_first, const period_pairs &pairs)
    : row_source(static_cast<int>(pairs.rows_for(static_cast<long>(newest_first.size()))), pairs.columns),
      values_(newest_first), pairs_(pairs), scale_(scale_exponent(newest_first)),
      lookback_(newest_first.size() - static_cast<std::size_t>(rows))
{
}

const double *detail::series_rows::get(int first, int count, std::vector<double> &scratch) const
{
    scratch.resize(room_for(count));
    return make(first, count, scratch.data());
}

// The room holds the rows, then the scaled stretch they come from.
std::size_t detail::series_rows::room_for(int count) const
{
    return static_cast<std::size_t>(count) * static_cast<std::size_t>(columns + 1) + lookback_;
}

const double *detail::series_rows::make(int first, int count, double *room) const
{
    const auto cells = static_cast<std::size_t>(count) * static_cast<std::size_t>(columns);
    const auto stretch = values_.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(count) + lookback_);
    fill_rows(room, stretch, pairs_, scale_, room + cells);
    return room;
}

std::vector<double> stochastic_matrix(std::span<const double> newest_first,
                                      const period_pairs &pairs)
{
    const long rows = std::max(0L, pairs.rows_for(static_cast<long>(newest_first.size())));
    std::vector<double> cells(static_cast<std::size_t>(rows) * pairs.columns);
    thread_pool pool;
    if (rows > 0) detail::fill_stochastic_matrix(cells.data(), newest_first, pairs, pool);
    return cells;
}

} // namespace veltrum

// One table of entry points per instruction-set level: every fast path asks
// kernels_for() for its level's table and calls through it.
#ifndef VELTRUM_LEVEL_KERNELS_H
#define VELTRUM_LEVEL_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "common/simd_level.h"
#include "stochastic/window_extremes.h"

namespace veltrum {

struct prefilter_window;

// Windows longer than this use the scan: running extremes keep the extremes
// behind each chunk of a block on the stack, about period / 16 doubles.
constexpr std::size_t running_extremes_max_period = 1024;

// Windows longer than this skip doubling: it keeps its levels in registers,
// one form per period.
constexpr std::size_t doubling_max_period = 31;

// Twelve-tap filter blocks are this many vectors of neighbouring positions,
// so that their chains of adds overlap.
constexpr std::size_t fatl_ways = 4;

// Costs that choose between two exact algorithms: nanoseconds per output,
// measured with bench/ on the machine of bench/README.md.
struct level_costs {
    double scan_ns_per_element; // the scan, per window element
    double running_extremes_ns; // running extremes, per output
    double doubling_ns;         // doubling, per output
    double doubling_pass_ns;    // doubling, per output and level
};

struct level_kernels {
    // Oscillator values of positions 0 .. count-1 from windows of `period`
    // (any value; <= 0 gives the seeds).  guarded: the range guard of the
    // oscillator (copy the value unless high - low > 0); unguarded: the raw
    // values of the matrix.  destination may equal source.
    void (*scan)(const double *source, double *destination, std::size_t count,
                 std::ptrdiff_t period, bool guarded);
    // The same results from van Herk / Gil-Werman running extremes; period
    // in 2 .. running_extremes_max_period.  A destination apart from the
    // source holds partial extremes until its outputs replace them.
    void (*running_extremes)(const double *source, double *destination, std::size_t count,
                             std::size_t period, bool guarded);
    // The same results from extremes of 2, 4, 8, ... elements by doubling;
    // period in 2 .. doubling_max_period (null at one double per vector).
    void (*doubling)(const double *source, double *destination, std::size_t count, std::size_t period,
                     bool guarded);
    // Raw values of `columns` columns at positions 0 .. count-1 in one scan
    // per position: column j (period first + j * step) goes to
    // raw[j * stride + p].  Periods grow along the scan, so every column
    // reads the extremes as they stand after its own period.
    void (*nested_raw)(const double *source, std::size_t count, std::int64_t first,
                       std::int64_t step, std::size_t columns, double *raw, std::size_t stride);
    // values[r] = (values[r] + ... + values[r + smooth - 1]) / smooth for
    // r = 0 .. rows-1, each sum from r upward starting at +0.0.
    void (*smooth)(double *values, std::size_t rows, std::int64_t smooth);
    // matrix[r * width + j] = columns[j * stride + r] for r < rows and
    // j < width, bit for bit: columns made apart, written as rows.
    void (*rows_from_columns)(const double *columns, std::size_t stride, std::size_t rows, std::size_t width,
                              double *matrix);
    // The first start row in first .. last whose window the search's
    // pre-filter cannot reject against `limit`, or last + 1 (search/
    // window_prefilter.h).  Null where one double at a time would not beat
    // the x87 sum it spares.
    std::int64_t (*prefilter)(const prefilter_window &window, std::int64_t first, std::int64_t last,
                              double limit);
    // Twelve-tap filter positions positions-1 down to 0 in blocks of
    // fatl_block positions (null: one position at a time).
    void (*fatl_blocks)(const double *source, double *destination, std::size_t positions);
    std::size_t fatl_block;
    level_costs costs;
};

// Each level's table (levels/<level>.cpp).
const level_kernels &scalar_kernels();
const level_kernels &sse2_kernels();
const level_kernels &avx2_kernels();
const level_kernels &avx512_kernels();
const level_kernels &neon_kernels();

// The table of `level`; a level this build lacks gives the scalar table.
const level_kernels &kernels_for(simd_level level);

// The three exact ways to a window's extremes, and the cheapest for windows
// of `period` by the level's costs.
enum class window_way { scan, doubling, running_extremes };

inline window_way cheapest_way(const level_kernels &kernels, std::int64_t period, double *cost)
{
    window_way way = window_way::scan;
    *cost = static_cast<double>(period > 0 ? period : 0) * kernels.costs.scan_ns_per_element;
    if (kernels.doubling != nullptr && period >= 2 && period <= static_cast<std::int64_t>(doubling_max_period)) {
        std::int64_t passes = 0;
        for (std::int64_t span = 2; span <= period; span *= 2)
            ++passes;
        const double doubling =
            kernels.costs.doubling_ns + static_cast<double>(passes) * kernels.costs.doubling_pass_ns;
        if (doubling < *cost) {
            way = window_way::doubling;
            *cost = doubling;
        }
    }
    if (period >= 2 && period <= static_cast<std::int64_t>(running_extremes_max_period) &&
        kernels.costs.running_extremes_ns < *cost) {
        way = window_way::running_extremes;
        *cost = kernels.costs.running_extremes_ns;
    }
    return way;
}

// Oscillator values (guarded) or raw values of positions 0 .. count-1 by the
// cheapest way; as the kernels, destination may equal source.
inline void window_values(const level_kernels &kernels, const double *source, double *destination,
                          std::size_t count, std::int64_t period, bool guarded)
{
    double cost = 0.0;
    switch (cheapest_way(kernels, period, &cost)) {
    case window_way::doubling:
        kernels.doubling(source, destination, count, static_cast<std::size_t>(period), guarded);
        break;
    case window_way::running_extremes:
        kernels.running_extremes(source, destination, count, static_cast<std::size_t>(period), guarded);
        break;
    case window_way::scan:
        kernels.scan(source, destination, count, window_length(period), guarded);
        break;
    }
}

} // namespace veltrum

#endif

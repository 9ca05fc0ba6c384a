// Double-precision pre-filter of the template search: proves, without the
// extended sum, that a window cannot beat the best one accepted so far.
//
// The double sum of a window differs from the exact weighted sum of its
// cells by at most (n + 8) * 2^-53 relative (n cells, every term made of at
// most four roundings, the terms non-negative and added in any order) plus
// an absolute 2^-1000 for underflow (n * weight <= 2^32 subnormal
// half-units).  The extended sum
// differs by (n + 3) * 2^-64.  prefilter_limit() widens the best window's
// sum by far more than both, so a double sum above it proves the extended sum
// at least the best one: the score can then be no smaller, and the window is
// rejected without the extended sum.  A NaN double sum means a NaN cell
// difference, which makes the exact sum NaN too: also rejected.  An infinite
// double sum may be an overflow that extended precision avoids, so it goes to
// the extended sum.
#ifndef VELTRUM_WINDOW_PREFILTER_H
#define VELTRUM_WINDOW_PREFILTER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltrum {

// Limits within which the pre-filter's error bound holds and its weight
// tables fit on the stack; larger templates take the extended sum alone.
constexpr std::int32_t prefilter_max_rows = 256;
constexpr std::int32_t prefilter_max_cols = 256;

// How the weight of cell (j, k) enters the double sum.
enum class prefilter_weights { none, per_row, per_column };

struct prefilter_window {
    const double *matrix;      // the caller's matrix
    std::ptrdiff_t row_stride;
    std::ptrdiff_t column_offset;
    const double *template_data;
    std::int32_t rows;         // 1 .. prefilter_max_rows
    std::int32_t cols;         // 1 .. prefilter_max_cols
    prefilter_weights weights;
    const double *weight;      // rows or cols factors, exact whole numbers
};

// The first start row in first .. last whose window the filter cannot reject
// against `limit`, or last + 1: each level's kernel (search/
// window_prefilter.inl) in its table (levels/level_kernels.h).
using prefilter_scan_fn = std::int64_t (*)(const prefilter_window &, std::int64_t first,
                                           std::int64_t last, double limit);

// The bound above which a window's double sum proves it no better than the
// window whose extended sum, rounded to double, is best_sum (infinite when
// the sum is beyond double range: nothing is then rejected).
inline double prefilter_limit(double best_sum, std::int32_t cells)
{
    const double widening = static_cast<double>(cells + 16) * 0x1p-50;
    return best_sum * (1.0 + widening) + 0x1p-1000;
}

// The least double above a limit (itself when infinite): a sum is below it
// exactly when it is at most the limit.
inline double prefilter_next_up(double limit)
{
    if (!(limit <= 0x1.fffffffffffffp+1023))
        return limit;
    std::uint64_t bits;
    std::memcpy(&bits, &limit, sizeof bits);
    ++bits; // limit > 0: the next magnitude up
    std::memcpy(&limit, &bits, sizeof bits);
    return limit;
}

// A window passes to the extended sum when its double sum is within the limit,
// or infinite; a NaN sum is rejected.
inline bool prefilter_passes(double sum, double limit)
{
    return sum <= limit || sum > 0x1.fffffffffffffp+1023;
}

// Brings the line holding *cell into the caches early.  On x86 the
// instruction itself: GCC drops its prefetch builtin inside functions
// compiled for another instruction set.
inline void prefetch_line(const double *cell)
{
#if defined(__SSE__)
    __asm__("prefetcht0 %0" : : "m"(*cell));
#else
    __builtin_prefetch(cell);
#endif
}

// The same test on the sum of some of the window's terms (a lower bound of
// the whole sum): false rejects the window, true leaves it undecided.
inline bool prefilter_partial_passes(double partial_sum, double limit)
{
    return prefilter_passes(partial_sum, limit);
}

} // namespace veltrum

#endif

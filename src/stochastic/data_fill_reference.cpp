// Smoothed stochastic matrix, written plainly.
#include "stochastic/stochastic.h"

#include <cstdint>

#include "common/bits.h"
#include "common/ordered_arith.h"
#include "stochastic/window_extremes.h"

namespace veltrum {

bool data_fill_scratch_length(std::int32_t rows, std::int32_t columns,
                              std::int32_t smooth_period, std::int32_t smooth_step,
                              std::size_t *length)
{
    if (rows <= 0 || columns <= 0)
        return false;
    // 64-bit: the 32-bit formula may overflow, and every column's period must
    // be known exactly to decide whether the scratch serves it.
    const std::int64_t last_smooth =
        std::int64_t{smooth_period} + std::int64_t{columns - 1} * smooth_step;
    // Smoothing writes positions below rows (needs last_smooth >= 0) and reads
    // up to rows + S - 2 (needs S <= last_smooth + 1; S is linear in the
    // column, so column 0 is the only other candidate for the largest S).
    if (last_smooth < 0 || smooth_period > last_smooth + 1)
        return false;
    const std::uint64_t scratch = static_cast<std::uint64_t>(last_smooth + rows);
    if (scratch > SIZE_MAX / sizeof(double))
        return false;
    *length = static_cast<std::size_t>(scratch);
    return true;
}

void data_fill_reference(double *matrix, std::int32_t rows, std::int32_t columns,
                         const double *source, std::int32_t stoch_period,
                         std::int32_t stoch_step, std::int32_t smooth_period,
                         std::int32_t smooth_step, scratch_alloc_fn alloc,
                         scratch_free_fn release)
{
    std::size_t length = 0;
    if (!data_fill_scratch_length(rows, columns, smooth_period, smooth_step, &length))
        return;
    double *scratch = static_cast<double *>(alloc(length * sizeof(double)));
    if (scratch == nullptr)
        return;

    const std::size_t width = static_cast<std::size_t>(columns);
    for (std::int32_t j = 0; j < columns; ++j) {
        const std::int64_t stoch = std::int64_t{stoch_period} + std::int64_t{j} * stoch_step;
        const std::int64_t smooth = std::int64_t{smooth_period} + std::int64_t{j} * smooth_step;

        // Raw values: no range guard, a flat window gives 0 * 100 / 0.
        for (std::size_t p = 0; p < length; ++p) {
            const extremes e = window_extremes(source + p, window_length(stoch));
            const double range = sub_nan_first(e.high, e.low);
            scratch[p] = sub_nan_first(source[p], e.low) * 100.0 / range;
        }
        // Mean of positions r .. r+S-1 in place; only positions below r have
        // been overwritten when row r is summed.  Where two NaNs meet, the
        // running sum's is kept.
        for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
            double sum = 0.0;
            for (std::int64_t l = 0; l < smooth; ++l)
                sum = add_nan_first(sum, scratch[r + static_cast<std::size_t>(l)]);
            scratch[r] = sum / static_cast<double>(smooth);
        }
        for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r)
            copy_bits(matrix + static_cast<std::size_t>(j) + width * r, scratch + r);
    }
    release(scratch);
}

} // namespace veltrum

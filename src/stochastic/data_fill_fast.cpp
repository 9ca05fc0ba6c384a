// Smoothed stochastic matrix, fast form.
//
// Usual shape (few hundred rows or more, modest periods): the matrix is made
// in tiles of rows.  For a tile, one scan per position runs to the longest
// stochastic period and hands every column its raw value as the scan passes
// that column's period; each column is then smoothed across rows in vector
// lanes (every lane adds in the fixed order), and the tile's rows are written
// whole.  The raw values the next tile's sums still need are carried over.
// Otherwise (long periods, or a tile buffer much larger than the reference's
// scratch) each column is made alone over the scratch series as in the
// reference, with the fast extremes.
#include "stochastic/stochastic.h"

#include <cstdint>
#include <cstring>

#include "common/bits.h"
#include "levels/level_kernels.h"
#include "stochastic/window_extremes.h"

namespace veltrum {
namespace {

constexpr std::size_t tile_rows = 256;
// A tile buffer may exceed the scratch series up to this many doubles.
constexpr std::uint64_t tile_allowance = std::uint64_t{1} << 20;

} // namespace

bool data_fill_plan(std::int32_t rows, std::int32_t columns, std::int32_t stoch_period,
                    std::int32_t stoch_step, std::int32_t smooth_period, std::int32_t smooth_step,
                    simd_level level, data_fill_layout *layout)
{
    std::size_t length = 0;
    if (!data_fill_scratch_length(rows, columns, smooth_period, smooth_step, &length))
        return false;
    const level_kernels &kernels = kernels_for(level);
    const std::int64_t last = columns - 1;
    const std::int64_t stoch_last = std::int64_t{stoch_period} + last * stoch_step;
    const std::int64_t stoch_max = stoch_last > stoch_period ? stoch_last : stoch_period;
    const std::int64_t smooth_last = std::int64_t{smooth_period} + last * smooth_step;
    const std::int64_t smooth_max = smooth_last > smooth_period ? smooth_last : smooth_period;

    // Cost per position: one scan to the longest period, against the
    // cheaper of scan and running extremes for every column.
    double by_column = 0.0;
    for (std::int64_t j = 0; j <= last; ++j) {
        double cost = 0.0;
        cheapest_way(kernels, std::int64_t{stoch_period} + j * stoch_step, &cost);
        by_column += cost;
    }
    const double nested = static_cast<double>(stoch_max > 0 ? stoch_max : 0) * kernels.costs.scan_ns_per_element;

    const std::uint64_t tile = static_cast<std::uint64_t>(rows) < tile_rows ? static_cast<std::uint64_t>(rows)
                                                                              : tile_rows;
    const std::uint64_t halo = smooth_max > 0 ? static_cast<std::uint64_t>(smooth_max - 1) : 0;
    const std::uint64_t stride = tile + halo;
    const std::uint64_t tile_doubles = stride * static_cast<std::uint64_t>(columns);
    const bool tiles_fit = stride <= SIZE_MAX / sizeof(double) &&
                           tile_doubles / static_cast<std::uint64_t>(columns) == stride &&
                           tile_doubles <= SIZE_MAX / sizeof(double) &&
                           tile_doubles <= (length > tile_allowance ? length : tile_allowance);
    if (tiles_fit && nested <= by_column) {
        layout->tiled = true;
        layout->tile = static_cast<std::size_t>(tile);
        layout->halo = static_cast<std::size_t>(halo);
        layout->doubles = static_cast<std::size_t>(tile_doubles);
    } else {
        layout->tiled = false;
        layout->tile = 0;
        layout->halo = 0;
        layout->doubles = length;
    }
    return true;
}

void data_fill_fast(double *matrix, std::int32_t rows, std::int32_t columns, const double *source,
                    std::int32_t stoch_period, std::int32_t stoch_step, std::int32_t smooth_period,
                    std::int32_t smooth_step, simd_level level, scratch_alloc_fn alloc,
                    scratch_free_fn release)
{
    data_fill_layout layout;
    if (!data_fill_plan(rows, columns, stoch_period, stoch_step, smooth_period, smooth_step, level, &layout))
        return;
    double *scratch = static_cast<double *>(alloc(layout.doubles * sizeof(double)));
    if (scratch == nullptr)
        return;

    const level_kernels &kernels = kernels_for(level);
    const std::size_t height = static_cast<std::size_t>(rows);
    const std::size_t width = static_cast<std::size_t>(columns);
    const auto smooth_of = [&](std::size_t j) {
        return std::int64_t{smooth_period} + static_cast<std::int64_t>(j) * smooth_step;
    };

    if (layout.tiled) {
        const std::size_t stride = layout.tile + layout.halo;
        std::size_t carried = 0;
        for (std::size_t top = 0; top < height; top += layout.tile) {
            const std::size_t here = height - top < layout.tile ? height - top : layout.tile;
            const std::size_t needed = here + layout.halo;
            kernels.nested_raw(source + top + carried, needed - carried, stoch_period, stoch_step, width,
                               scratch + carried, stride);
            for (std::size_t j = 0; j < width; ++j)
                kernels.smooth(scratch + j * stride, here, smooth_of(j));
            kernels.rows_from_columns(scratch, stride, here, width, matrix + top * width);
            // Raw values of positions top + here onwards, still unsmoothed,
            // open the next tile.
            for (std::size_t j = 0; j < width && layout.halo > 0; ++j)
                std::memmove(scratch + j * stride, scratch + j * stride + here, layout.halo * sizeof(double));
            carried = layout.halo;
        }
    } else {
        const std::size_t length = layout.doubles;
        for (std::size_t j = 0; j < width; ++j) {
            window_values(kernels, source, scratch, length,
                          std::int64_t{stoch_period} + static_cast<std::int64_t>(j) * stoch_step, false);
            kernels.smooth(scratch, height, smooth_of(j));
            for (std::size_t r = 0; r < height; ++r)
                copy_bits(matrix + j + width * r, scratch + r);
        }
    }
    release(scratch);
}

} // namespace veltrum

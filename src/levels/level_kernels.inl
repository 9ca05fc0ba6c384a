// Every routine's kernels and the level's table of entry points, written
// once: each level's file includes this inside its target region and its
// namespace, after its vocabulary (`vec_ops`, `scalar_ops`).  Internal to
// the level's file: only its table leaves it.

namespace {

#include "stochastic/stochastic_kernels.inl"
#include "search/window_prefilter.inl"
#include "filters/fatl_blocks.inl"

VELTRUM_LEVEL_ENTRY void scan_entry(const double *source, double *destination, std::size_t count,
                                    std::ptrdiff_t period, bool guarded)
{
    scan_kernel(source, destination, count, period, guarded);
}
VELTRUM_LEVEL_ENTRY void running_extremes_entry(const double *source, double *destination, std::size_t count,
                                                std::size_t period, bool guarded)
{
    running_extremes_kernel(source, destination, count, period, guarded);
}
template <class V>
VELTRUM_LEVEL_ENTRY void doubling_entry(const double *source, double *destination, std::size_t count,
                                        std::size_t period, bool guarded)
{
    doubling_kernel<V>(source, destination, count, period, guarded);
}
VELTRUM_LEVEL_ENTRY void nested_raw_entry(const double *source, std::size_t count, std::int64_t first,
                                          std::int64_t step, std::size_t columns, double *raw, std::size_t stride)
{
    nested_raw_kernel(source, count, first, step, columns, raw, stride);
}
VELTRUM_LEVEL_ENTRY void smooth_entry(double *values, std::size_t rows, std::int64_t smooth)
{
    smooth_kernel(values, rows, smooth);
}
VELTRUM_LEVEL_ENTRY void rows_from_columns_entry(const double *columns, std::size_t stride, std::size_t rows,
                                                 std::size_t width, double *matrix)
{
    rows_from_columns_kernel(columns, stride, rows, width, matrix);
}

// At one double per vector the pre-filter would cost what the x87 sum it
// spares costs, and the twelve-tap blocks would be the plain loop: the
// scalar level has neither.
template <class V>
constexpr prefilter_scan_fn prefilter_of()
{
    if constexpr (V::width > 1)
        return prefilter_entry<V>;
    else
        return nullptr;
}
template <class V>
constexpr auto doubling_of() -> void (*)(const double *, double *, std::size_t, std::size_t, bool)
{
    if constexpr (V::width > 1)
        return doubling_entry<V>;
    else
        return nullptr;
}
template <class V>
constexpr auto fatl_blocks_of() -> void (*)(const double *, double *, std::size_t)
{
    if constexpr (V::width > 1)
        return fatl_blocks_entry<V>;
    else
        return nullptr;
}

constexpr level_kernels level_table(level_costs costs)
{
    return {scan_entry,
            running_extremes_entry,
            doubling_of<vec_ops>(),
            nested_raw_entry,
            smooth_entry,
            rows_from_columns_entry,
            prefilter_of<vec_ops>(),
            fatl_blocks_of<vec_ops>(),
            fatl_ways * vec_ops::width,
            costs};
}

} // namespace

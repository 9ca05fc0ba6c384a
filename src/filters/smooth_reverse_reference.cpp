// One-pole smoothing pass, written plainly.  The two directions form the
// neighbour's share differently on purpose: the descending pass multiplies by
// k rounded once, the ascending pass by (period - 1) and then divides.  Sums,
// products and quotients keep their operands in the order written, so a NaN
// meeting a NaN always passes on the same one, on every processor.
#include "filters/filters.h"

#include <cstddef>

namespace veltrum {

void smooth_reverse_reference(double *series, std::int32_t count, double period,
                              std::int32_t ascending)
{
    if (count <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(count);
    if (ascending == 0) {
        const double k = (period - 1.0) / period;
        series[n - 1] = add_nan_first(div_nan_first(series[n - 1], period), mul_nan_first(series[n - 1], k));
        for (std::size_t i = n - 1; i-- > 0;)
            series[i] = add_nan_first(div_nan_first(series[i], period), mul_nan_first(series[i + 1], k));
    } else {
        series[0] = add_nan_first(mul_nan_first(period - 1.0, series[0]) / period, div_nan_first(series[0], period));
        for (std::size_t i = 1; i < n; ++i)
            series[i] = add_nan_first(mul_nan_first(period - 1.0, series[i - 1]) / period,
                                      div_nan_first(series[i], period));
    }
}

} // namespace veltrum

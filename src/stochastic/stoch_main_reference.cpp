// Stochastic oscillator of one series, written plainly.
#include "stochastic/stochastic.h"

#include "common/bits.h"
#include "common/ordered_arith.h"
#include "stochastic/window_extremes.h"

namespace veltrum {

void stoch_main_reference(const double *source, double *destination,
                          std::int32_t count, std::int32_t period)
{
    // Each window is source[i .. i + period - 1], newest first, so source must hold count + period
    // - 1 values.
    for (std::ptrdiff_t i = 0; i < count; ++i) {
        const extremes e = window_extremes(source + i, period);
        const double range = sub_nan_first(e.high, e.low);
        // A range that is zero, negative or NaN copies the value bit for bit. Empty windows keep
        // the seeds, with high -100000 below low +100000.
        if (range > 0.0)
            destination[i] = sub_nan_first(source[i], e.low) * 100.0 / range;
        else
            copy_bits(destination + i, source + i);
    }
}

} // namespace veltrum

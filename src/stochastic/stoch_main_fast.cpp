// Stochastic oscillator of one series, fast form: the scan vectorised across
// positions, doubling or running extremes, whichever the level's costs make
// cheapest for the period.
#include "stochastic/stochastic.h"

#include <cstdint>
#include <cstring>

#include "levels/level_kernels.h"

namespace veltrum {

void stoch_main_fast(const double *source, double *destination, std::int32_t count,
                     std::int32_t period, simd_level level)
{
    if (count <= 0)
        return;
    const std::size_t n = static_cast<std::size_t>(count);
    const std::uint64_t reach = period <= 0 ? n : std::uint64_t{n} + static_cast<std::uint64_t>(period) - 1;
    // A destination that starts inside the source, after it, would feed
    // written values to later windows: only the one-by-one order gives the
    // reference's results there.
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    const auto to = reinterpret_cast<std::uintptr_t>(destination);
    if (to > from && (to - from) / sizeof(double) < reach) {
        stoch_main_reference(source, destination, count, period);
        return;
    }
    if (period <= 0) {
        // Empty windows: the range is negative, every value is copied (a
        // destination before the source may overlap it).
        if (destination != source)
            std::memmove(destination, source, n * sizeof(double));
        return;
    }
    window_values(kernels_for(level), source, destination, n, period, true);
}

} // namespace veltrum

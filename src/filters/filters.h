// Internal entry points of the smoothing filters.
#ifndef VELTRUM_FILTERS_H
#define VELTRUM_FILTERS_H

#include <cstddef>
#include <cstdint>

#include "common/ordered_arith.h"
#include "common/simd_level.h"

namespace veltrum {

// Taps of the twelve-tap filter; tap j weighs the element j places older.
inline constexpr double fatl_coefficients[12] = {
    0.515629315549,    0.389050086093,    0.1989099650806,   0.03041262003463,
    -0.0598874405223,  -0.0690699104288,  -0.0344290402887,  0.001020616038798,
    0.01544583029571,  0.01171347384734,  0.00329661559559,  -0.002092131295259,
};
inline constexpr std::int32_t fatl_lookback = 12;

// count - 12 in 32-bit two's complement, wrapping like the host's integers.
inline std::int32_t fatl_result(std::int32_t count)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(count) - 12u);
}

// Above 100 becomes 100, then anything not >= 0 (NaN too) becomes +0.0.
inline double fatl_clamp(double sum)
{
    if (sum > 100.0)
        sum = 100.0;
    if (!(sum >= 0.0))
        sum = 0.0;
    return sum;
}

// One position of the filter, exactly as the plain loop forms it.
inline double fatl_position(const double *source, std::size_t i)
{
    double sum = 0.0;
    for (std::size_t j = 0; j < 12; ++j)
        sum = sum + fatl_coefficients[j] * source[i + j];
    return fatl_clamp(sum);
}

// Straightforward forms: the oracle for every faster path.
std::int32_t fatl_reference(const double *source, double *destination, std::int32_t count,
                            std::int32_t query);
void smooth_reverse_reference(double *series, std::int32_t count, double period,
                              std::int32_t ascending);

// Fast forms, bit-identical to the references at every level up to the one
// given (the exported routines pass detected_simd_level()).
std::int32_t fatl_fast(const double *source, double *destination, std::int32_t count,
                       std::int32_t query, simd_level level);

} // namespace veltrum

#endif

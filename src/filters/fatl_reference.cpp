// Twelve-tap clamped filter, written plainly.  Positions run from the oldest
// written one to the newest and each is stored before the next is formed, so
// an in-place call reads the values it has already written.
#include "filters/filters.h"


namespace veltrum {

std::int32_t fatl_reference(const double *source, double *destination, std::int32_t count,
                            std::int32_t query)
{
    if (query != 0)
        return fatl_lookback;
    for (std::int64_t i = std::int64_t{count} - 13; i >= 0; --i) {
        double sum = 0.0;
        for (std::int32_t j = 0; j < fatl_lookback; ++j)
            sum = sum + fatl_coefficients[j] * source[i + j];
        destination[i] = fatl_clamp(sum);
    }
    return fatl_result(count);
}

} // namespace veltrum

// Exported one-pole smoothing pass.
#include "veltrum.h"

#include "filters/filters.h"

extern "C" VELTRUM_EXPORT void VELTRUM_CALL SmoothReverseOnArray(double *series, int32_t count,
                                                                 double period, int32_t ascending)
{
    veltrum::smooth_reverse_fast(series, count, period, ascending, veltrum::detected_simd_level());
}

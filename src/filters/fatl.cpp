// Exported twelve-tap clamped filter.
#include "veltrum.h"

#include "filters/filters.h"

extern "C" VELTRUM_EXPORT int32_t VELTRUM_CALL Fatl(const double *source, double *destination,
                                                     int32_t count, int32_t query)
{
    // A nonzero query returns 12 and writes nothing; otherwise it returns count - 12, so count 5
    // gives -7 with nothing written.
    return veltrum::fatl_fast(source, destination, count, query, veltrum::detected_simd_level());
}

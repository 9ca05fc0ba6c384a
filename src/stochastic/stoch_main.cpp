// Exported stochastic oscillator.
#include "veltrum.h"

#include "stochastic/stochastic.h"

// Hands the whole call to the fast path at the CPU's detected level; the last argument is ignored.
extern "C" VELTRUM_EXPORT void VELTRUM_CALL StochMainOnArrray(
    const double *source, double *destination, int32_t count, int32_t period,
    int32_t /*reserved*/)
{
    veltrum::stoch_main_fast(source, destination, count, period, veltrum::detected_simd_level());
}

// Exported smoothed stochastic matrix.
#include "veltrum.h"

#include <cstdlib>

#include "stochastic/stochastic.h"

namespace {
// Plain heap scratch, handed to the fill as function pointers.
void *scratch_alloc(std::size_t bytes) { return std::malloc(bytes); }
void scratch_free(void *block) { std::free(block); }
} // namespace

// Exported C entry that ignores the reserved argument and forwards the work with the detected SIMD
// level; rejected sizes or a failed allocation leave the matrix unwritten.
extern "C" VELTRUM_EXPORT void VELTRUM_CALL DATA_fill(
    double *matrix, int32_t rows, int32_t columns, const double *source,
    int32_t /*reserved*/, int32_t stochPeriod, int32_t stochStep,
    int32_t smoothPeriod, int32_t smoothStep)
{
    veltrum::data_fill_fast(matrix, rows, columns, source, stochPeriod, stochStep, smoothPeriod,
                            smoothStep, veltrum::detected_simd_level(), scratch_alloc, scratch_free);
}

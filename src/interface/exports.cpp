// The five exported routines: with include/veltrum.h and the .def files
// beside this one, the whole interface of the library.  Each hands its call
// to the fast form at the level this processor runs.
#include "veltrum.h"

#include <cstdlib>

#include "filters/filters.h"
#include "search/search.h"
#include "stochastic/stochastic.h"

namespace {
void *scratch_alloc(std::size_t bytes) { return std::malloc(bytes); }
void scratch_free(void *block) { std::free(block); }
} // namespace

extern "C" VELTRUM_EXPORT void VELTRUM_CALL SeekTemplate(
    const double *matrix, int32_t matrixRows, int32_t rowStride,
    const double *templateData, int32_t templateRows, int32_t templateCols,
    int32_t *matchCodes, double *matchScores, int32_t matchCount,
    int32_t columnOffset, int32_t firstRow, int32_t weightingMode)
{
    veltrum::seek_template_fast(matrix, matrixRows, rowStride, templateData, templateRows,
                                templateCols, {matchCodes, matchScores, matchCount}, columnOffset,
                                firstRow, weightingMode, veltrum::detected_simd_level());
}

extern "C" VELTRUM_EXPORT void VELTRUM_CALL StochMainOnArrray(
    const double *source, double *destination, int32_t count, int32_t period,
    int32_t /*reserved*/)
{
    veltrum::stoch_main_fast(source, destination, count, period, veltrum::detected_simd_level());
}

extern "C" VELTRUM_EXPORT int32_t VELTRUM_CALL Fatl(const double *source, double *destination,
                                                     int32_t count, int32_t query)
{
    return veltrum::fatl_fast(source, destination, count, query, veltrum::detected_simd_level());
}

// The plain loop is also the fast form of the one-pole pass: each step
// depends on the one before through a multiply and an add (descending) or a
// multiply, a division and an add (ascending), and that chain is the whole
// cost.  The step's own division is already off the chain (the processor
// runs it ahead); forming the quotients in vectors ahead of the chain
// measured 0.96x to 1.03x of this loop.
extern "C" VELTRUM_EXPORT void VELTRUM_CALL SmoothReverseOnArray(double *series, int32_t count,
                                                                 double period, int32_t ascending)
{
    veltrum::smooth_reverse_reference(series, count, period, ascending);
}

extern "C" VELTRUM_EXPORT void VELTRUM_CALL DATA_fill(
    double *matrix, int32_t rows, int32_t columns, const double *source,
    int32_t /*reserved*/, int32_t stochPeriod, int32_t stochStep,
    int32_t smoothPeriod, int32_t smoothStep)
{
    veltrum::data_fill_fast(matrix, rows, columns, source, stochPeriod, stochStep, smoothPeriod,
                            smoothStep, veltrum::detected_simd_level(), scratch_alloc, scratch_free);
}

// Exported template search.
#include "veltrum.h"

#include "search/search.h"

// C entry point: the two caller arrays and matchCount form the match list, which each accepted
// window shifts down by one slot, writing itself into slot 0.
extern "C" VELTRUM_EXPORT void VELTRUM_CALL SeekTemplate(
    const double *matrix, int32_t matrixRows, int32_t rowStride,
    const double *templateData, int32_t templateRows, int32_t templateCols,
    int32_t *matchCodes, double *matchScores, int32_t matchCount,
    int32_t columnOffset, int32_t firstRow, int32_t weightingMode)
{
    // The instruction-set level is tested on every call. The extended form is left at its default,
    // so the x87 unit is used wherever the build has it.
    veltrum::seek_template_fast(matrix, matrixRows, rowStride, templateData, templateRows,
                                templateCols, {matchCodes, matchScores, matchCount}, columnOffset,
                                firstRow, weightingMode, veltrum::detected_simd_level());
}

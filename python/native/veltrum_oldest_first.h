/* veltrum_oldest_first.h -- the oscillator, the filters and the matrix of a
 * series given oldest value first (Python's order), read where it lies.
 *
 * The library's routines take series newest first; these entries give
 * their bits without a reversed copy of the whole series: the filters and
 * most of the oscillator's blocks are formed from the caller's array by the
 * package's own kernels, the rest fed to the library through small reversed
 * blocks.  Results are written newest first, as
 * the library writes them: out[i] (row i of a matrix) belongs to position
 * length-1-i of x, so the caller reads them in its order as a reversed view.
 * Values are the `veltrum` program's at any price scale: the library's
 * window extremes are seeded at +/-100000, so the series is scaled by an
 * exact power of two where the program scales it (see
 * engine/matrix/matrix.cpp).  Each entry returns 1, or 0 without writing
 * anything when its sizes are out of range.
 */
#ifndef VELTRUM_OLDEST_FIRST_H
#define VELTRUM_OLDEST_FIRST_H

#include <stdint.h>

#include "veltrum_analogs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Position p (out[length-1-p]): NaN for p < period - 1, else the oscillator
 * of x[p-period+1 .. p] as `veltrum stoch` gives it: a window without a
 * positive range gives x[p] itself.  2 <= period <= length, and
 * length - period + 1 within 32 bits. */
VELTRUM_ANALOGS_EXPORT int32_t veltrum_oldest_first_stoch(const double *x, int64_t length,
                                                          int32_t period, double *out);

/* Position p: NaN for p < 12, else the twelve-tap filter of x[p-11 .. p].
 * 13 <= length within 32 bits. */
VELTRUM_ANALOGS_EXPORT int32_t veltrum_oldest_first_fatl(const double *x, int64_t length,
                                                         double *out);

/* SmoothReverseOnArray on the reversed series, from_newest as its
 * `ascending`: out[length-1-p] is position p smoothed.  1 <= length within
 * 32 bits. */
VELTRUM_ANALOGS_EXPORT int32_t veltrum_oldest_first_smooth(const double *x, int64_t length,
                                                           double period, int32_t from_newest,
                                                           double *out);

/* The smoothed stochastic matrix as `veltrum matrix` gives it: `length`
 * rows of `columns` values, the rows of the oldest positions NaN until every
 * column has a value.  The periods as DATA_fill takes them;
 * they must fill at least one row, and rows * columns stay within 32 bits. */
VELTRUM_ANALOGS_EXPORT int32_t veltrum_oldest_first_matrix(
    const double *x, int64_t length, int32_t columns, int32_t stoch_period, int32_t stoch_step,
    int32_t smooth_period, int32_t smooth_step, double *out);

#ifdef __cplusplus
}
#endif

#endif

/* veltrum.h -- interface of the Veltrum library of numeric routines for the
 * technical analysis of price series.
 *
 * Conventions shared by every routine:
 *   - A series is a contiguous array of IEEE 754 doubles owned by the caller;
 *     element 0 is the newest value, higher indices are older.  A window at
 *     element i of length n is elements i .. i + n - 1.
 *   - The caller sizes every array; each routine below says which elements it
 *     reads and writes.  No routine validates its arguments or reports an
 *     error.  Counts and periods of 0 or less are not errors: each routine
 *     says what they do.
 *   - The library keeps no state, takes no lock and never keeps an address
 *     beyond the call.  Calls from several threads at once are safe as long as
 *     no call writes an array that another call reads or writes.
 *   - Stack: every routine uses a few KiB of the caller's stack (less than
 *     8 KiB at every instruction-set level), so threads with small stacks
 *     (64 KiB, as the tests run them) may call any of them.
 *   - The library never sets, saves or restores the floating-point control
 *     settings and never tests or clears the exception flags.  Results are
 *     specified for round to nearest, every exception masked, and (for
 *     SeekTemplate) the x87 unit at its full 64-bit precision.  Windows
 *     starts every new thread with the x87 precision at 53 bits: a host
 *     that searches from such a thread sets 64-bit precision there first.
 *   - The same bits on x86 (32- and 64-bit) and 64-bit ARM.  SeekTemplate's
 *     extended precision is the x87 format: the x87 unit where there is
 *     one, elsewhere (and on x86 in a build with VELTRUM_SOFT_EXTENDED) the
 *     library's own implementation of the format, which always computes at
 *     the full 64-bit precision: an x87 precision control setting has no
 *     counterpart there.
 *   - NaN bits are part of the result on every platform: values the
 *     routines copy keep all their bits (match-list moves, values passed
 *     through); where two NaNs meet in arithmetic the one x86 passes on
 *     comes out everywhere (in SeekTemplate's extended sums the x87 rule: a
 *     signalling NaN made quiet, of two NaNs the larger payload; in double
 *     arithmetic the first operand's, running sums keeping the sum's).  The
 *     one difference allowed: the sign of a NaN that an invalid operation in
 *     double arithmetic creates (0/0, inf - inf: negative on x86, positive on
 *     ARM); SeekTemplate's is the x87 unit's negative one everywhere.
 *   - On 32-bit x86 Windows the module is Veltrum.dll and every routine is
 *     stdcall, exported undecorated with the ordinal shown; elsewhere the
 *     routines use the platform's standard C calling convention.
 */
#ifndef VELTRUM_H
#define VELTRUM_H

#include <stdint.h>

/* The library's version, kept equal to the build's project version: as text,
 * and as one number 0xMMmmpp (major, minor, patch) for comparisons. */
#define VELTRUM_VERSION "1.0.0"
#define VELTRUM_VERNUM 0x010000

#if defined(_WIN32)
#  if defined(VELTRUM_DLL_IMPORT)
#    define VELTRUM_EXPORT __declspec(dllimport)
#  else
#    define VELTRUM_EXPORT
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define VELTRUM_CALL __stdcall
#  else
#    define VELTRUM_CALL
#  endif
#elif defined(__GNUC__)
#  define VELTRUM_EXPORT __attribute__((visibility("default")))
#  define VELTRUM_CALL
#else
#  define VELTRUM_EXPORT
#  define VELTRUM_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1.  Template search over a row-major matrix.
 *
 * Lays the template (templateRows R x templateCols W doubles, row-major with
 * row length W) over `matrix` at every start row s from firstRow up to
 * matrixRows - R inclusive (an empty range does nothing).  Template cell
 * (j, k) meets matrix element (s + j) * rowStride + columnOffset + k.  The
 * score of a window is sqrt(sum of weighted squared differences / (R * W)),
 * summed column by column, row by row within a column, in x87 extended
 * precision (see the conventions above for platforms without the unit).
 * weightingMode, compared unsigned: 0 weight 1, 1 (R-j)^2, 2 R^2, 3 (W-k)^2,
 * 4 R*(W-k); any other value is mode 0.
 *
 * The first window of the call is always accepted, later ones only when their
 * score is strictly smaller than the best so far (a NaN best lets the next
 * one in).  Each accepted window shifts both match-list arrays one slot
 * towards their end (the last entry falls off) and writes slot 0: code
 * s * 65536 + columnOffset (32-bit, wrapping) and the score rounded to double.
 * The list is never cleared: fill it before the first call of a search.
 *
 * Reads the covered matrix cells and R * W template doubles; reads and writes
 * matchCodes[0 .. matchCount-1] and matchScores[0 .. matchCount-1].  With
 * matchCount below 1 nothing is written.  Stack bytes removed (x86): 48. */
VELTRUM_EXPORT void VELTRUM_CALL SeekTemplate(
    const double *matrix, int32_t matrixRows, int32_t rowStride,
    const double *templateData, int32_t templateRows, int32_t templateCols,
    int32_t *matchCodes, double *matchScores, int32_t matchCount,
    int32_t columnOffset, int32_t firstRow, int32_t weightingMode);

/* Ordinal 2.  Stochastic oscillator of one series.
 *
 * For i = 0 .. count-1: scans source[i .. i+period-1] for its low and high
 * (high seeded at -100000, low at +100000; v becomes the low unless
 * v >= low, the high if v > high); when high - low > 0 writes
 * destination[i] = (source[i] - low) * 100 / (high - low), otherwise copies
 * source[i] bit for bit.  Reads count + period - 1 source elements (count when
 * period <= 0); writes destination[0 .. count-1]; count <= 0 writes nothing.
 * source and destination may be the same array.  `reserved` is never read.
 * Stack bytes removed (x86): 20. */
VELTRUM_EXPORT void VELTRUM_CALL StochMainOnArrray(
    const double *source, double *destination, int32_t count, int32_t period,
    int32_t reserved);

/* Ordinal 3.  Twelve-tap low-pass filter clamped to 0 .. 100.
 *
 * query != 0: returns 12 (the lookback) and touches nothing.  Otherwise, for
 * i = count-13 down to 0, writes destination[i] = clamp(sum of coefficient[j] *
 * source[i+j], j = 0..11), the sum rounded to double after every tap; above
 * 100 becomes 100, then anything not >= 0 (NaN included) becomes +0.0.
 * Reads source[0 .. count-2]; writes destination[0 .. count-13]; the twelve
 * oldest destination elements are left alone.  Returns count - 12 (negative
 * below 12, nothing read or written).  destination may be source: position i
 * then reads the values already written at i+1 .. i+11.
 * Stack bytes removed (x86): 16. */
VELTRUM_EXPORT int32_t VELTRUM_CALL Fatl(
    const double *source, double *destination, int32_t count, int32_t query);

/* Ordinal 4.  One-pole smoothing pass, in place.
 *
 * ascending == 0: k = (period-1)/period rounded to double; element count-1
 * becomes e/period + e*k, then for i = count-2 down to 0
 * e[i] = e[i]/period + e[i+1]*k.  ascending != 0: e[0] becomes
 * ((period-1)*e[0])/period + e[0]/period, then for i = 1 .. count-1
 * e[i] = ((period-1)*e[i-1])/period + e[i]/period.  Reads and writes
 * series[0 .. count-1]; count <= 0 touches nothing; period 0 gives NaN.
 * Where two NaNs meet in a sum or product, the left operand's (as written
 * above) is kept, in every build.
 * Stack bytes removed (x86): 20. */
VELTRUM_EXPORT void VELTRUM_CALL SmoothReverseOnArray(
    double *series, int32_t count, double period, int32_t ascending);

/* Ordinal 5.  Smoothed stochastic matrix.
 *
 * Column j (0 .. columns-1) uses the stochastic period P = stochPeriod +
 * j * stochStep and the smoothing period S = smoothPeriod + j * smoothStep.
 * Its raw values are (source[p] - low) * 100 / (high - low) with the window
 * extremes of StochMainOnArrray but no range guard (a flat window gives NaN);
 * element j + columns * r of `matrix` receives the mean of the raw values at
 * positions r .. r+S-1, summed from r upward starting at +0.0 and divided by
 * S (S = 0 gives NaN, S < 0 gives -0.0).  Where two NaNs meet in a sum, the
 * running sum's is kept, in every build.
 *
 * Writes matrix[0 .. rows*columns - 1], row-major; rows or columns <= 0 touch
 * nothing.  With L = smoothPeriod + (columns-1) * smoothStep + rows, reads
 * source[0 .. L + Pmax - 2], Pmax the largest stochastic period (L elements
 * when every period is <= 0).  One scratch block is allocated per call,
 * before anything is written, and freed before return; it holds at most
 * max(L, 2^20) doubles.  The matrix is left untouched, and the call does
 * nothing, when:
 *   - the scratch cannot be allocated (or L doubles exceed the address space);
 *   - the periods break the scratch length: the last column's smoothing period
 *     is negative, or some column's smoothing period exceeds the last
 *     column's by more than 1 (possible only with a negative smoothPeriod or
 *     smoothStep).  Such calls would reach outside the scratch series.
 * Periods are computed without overflow.  `reserved` is never read.
 * Stack bytes removed (x86): 36. */
VELTRUM_EXPORT void VELTRUM_CALL DATA_fill(
    double *matrix, int32_t rows, int32_t columns, const double *source,
    int32_t reserved, int32_t stochPeriod, int32_t stochStep,
    int32_t smoothPeriod, int32_t smoothStep);

#ifdef __cplusplus
}
#endif

#endif /* VELTRUM_H */

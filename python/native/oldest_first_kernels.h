// Kernels that read a series oldest first where it lies and write their
// results newest first (out[m-1-j] for the j-th position of a block), so
// that no reversed copy of the input is made.  Each gives the library's
// bits for the same work on the reversed series.
#ifndef VELTRUM_OLDEST_FIRST_KERNELS_H
#define VELTRUM_OLDEST_FIRST_KERNELS_H

#include <cstddef>

// Code built for eight-double vectors, called only where
// eight_wide_vectors() says the processor has them: chosen when called (the
// project's dispatch policy: src/levels/level_table.cpp).  These loops keep
// the order of every rounded operation at any width (no contraction, no
// reassociation), and their copies and tests move bits only, so each width
// gives the same bits.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#  define VELTRUM_EIGHT_WIDE [[gnu::target("avx512f")]]
#else
#  define VELTRUM_EIGHT_WIDE
#endif

namespace veltrum_python {

// Whether the kernels of eight-double vectors below are the fast way here:
// built for AVX-512 (64-bit x86 Linux, GCC) and run on a processor that has
// it.  Elsewhere the compiler splits their vectors into narrower ones, which
// costs many times the library's own kernels on reversed blocks.
bool eight_wide_vectors();

// The longest window stoch_in_registers() takes.
inline constexpr std::size_t in_registers_max_period = 16;

// The oscillator of the windows x[j .. j+period-1], j < outputs (its newest
// value x[j+period-1]), written to out[outputs-1-j], as StochMainOnArrray
// forms it; period 2 .. in_registers_max_period.  Reads x[0 .. readable-1]
// (readable at least outputs + period - 1: a few values past the windows
// are read, never used).  The extremes are taken in whatever order suits
// the vectors, which gives the library's only where every value read is
// finite, non-zero and inside the seeds (+/-100000): two values that
// compare equal then have the same bits, and the seeds never win.  Returns
// false where a value is not, with `out` partly written.
bool stoch_in_registers(const double *x, std::size_t outputs, std::size_t readable, std::size_t period,
                        double *out);

// The twelve-tap filter of x[j .. j+11] (its newest value x[j+11]) written
// to out[outputs-1-j], j < outputs, as Fatl forms it.
void fatl_reversed(const double *x, std::size_t outputs, double *out);

// SmoothReverseOnArray on the reversed series, from_newest as its
// `ascending`: x[t] smoothed into out[n-1-t].
void smooth_reversed(const double *x, std::size_t n, double period, bool from_newest, double *out);

} // namespace veltrum_python

#endif

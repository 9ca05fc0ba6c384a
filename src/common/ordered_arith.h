// Additions and multiplications that keep their operands in the order
// written.  When both operands are NaN, x86 passes on the first one's payload
// and sign; with plain + and * (or the add and multiply intrinsics) the
// compiler may swap the operands, so which NaN comes out would depend on the
// build.  These pin it: a's NaN whenever both are NaN.
#ifndef VELTRUM_ORDERED_ARITH_H
#define VELTRUM_ORDERED_ARITH_H

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace veltrum {

[[gnu::always_inline]] inline double add_nan_first(double a, double b)
{
#if defined(__SSE2__)
    __asm__("addsd %1, %0" : "+x"(a) : "x"(b));
    return a;
#else
    return a + b;
#endif
}

[[gnu::always_inline]] inline double mul_nan_first(double a, double b)
{
#if defined(__SSE2__)
    __asm__("mulsd %1, %0" : "+x"(a) : "x"(b));
    return a;
#else
    return a * b;
#endif
}

#if defined(__SSE2__)
[[gnu::always_inline]] inline __m128d add_nan_first(__m128d a, __m128d b)
{
    __asm__("addpd %1, %0" : "+x"(a) : "x"(b));
    return a;
}
#endif

// The VEX forms, for code built for AVX and above, are defined where they
// are used, inside its target region (only there can the wider vectors be
// passed by value), ahead of any use: in an inner namespace they hide the
// legacy-encoded double form above, which would cost an SSE/AVX transition.
#define VELTRUM_ADD_NAN_FIRST_VEX(type, constraint)                                                \
    [[gnu::always_inline]] inline double add_nan_first(double a, double b)                         \
    {                                                                                              \
        double sum;                                                                                \
        __asm__("vaddsd %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));                                 \
        return sum;                                                                                \
    }                                                                                              \
    [[gnu::always_inline]] inline type add_nan_first(type a, type b)                               \
    {                                                                                              \
        type sum;                                                                                  \
        __asm__("vaddpd %2, %1, %0" : "=" constraint(sum) : constraint(a), constraint(b));         \
        return sum;                                                                                \
    }

} // namespace veltrum

#endif

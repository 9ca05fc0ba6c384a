// Additions and multiplications that keep their operands in the order
// written.  When both operands are NaN, x86 passes on the first one's payload
// and sign; with plain + and * (or the add and multiply intrinsics) the
// compiler may swap the operands, so which NaN comes out would depend on the
// compiler and its options.  These pin it: a's NaN whenever both are NaN.
#ifndef VELTRUM_ORDERED_ARITH_H
#define VELTRUM_ORDERED_ARITH_H

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace veltrum {

#if defined(__SSE2__)
// The SSE2 instructions, for code built for the baseline.
struct legacy_ordered {
    [[gnu::always_inline]] static double add(double a, double b)
    {
        __asm__("addsd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
    [[gnu::always_inline]] static double mul(double a, double b)
    {
        __asm__("mulsd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
    [[gnu::always_inline]] static __m128d add(__m128d a, __m128d b)
    {
        __asm__("addpd %1, %0" : "+x"(a) : "x"(b));
        return a;
    }
};

// The VEX forms, for code built for AVX and above: mixing in the legacy
// encoding there would cost a transition between the two register states.
struct vex_ordered {
    [[gnu::always_inline]] static double add(double a, double b)
    {
        double r;
        __asm__("vaddsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
    }
    [[gnu::always_inline]] static double mul(double a, double b)
    {
        double r;
        __asm__("vmulsd %2, %1, %0" : "=x"(r) : "x"(a), "x"(b));
        return r;
    }
};
#else
// Elsewhere x86's rule is written out.  64-bit ARM passes on a signalling
// NaN before a quiet one wherever it stands; given a's NaN as both operands
// when a is a NaN, it passes on a's (made quiet) as x86 does, and whichever
// order the compiler puts the operands in no longer matters.
struct legacy_ordered {
    static double add(double a, double b) { return a + (a != a ? a : b); }
    static double mul(double a, double b) { return a * (a != a ? a : b); }
};
#endif

[[gnu::always_inline]] inline double add_nan_first(double a, double b)
{
    return legacy_ordered::add(a, b);
}

[[gnu::always_inline]] inline double mul_nan_first(double a, double b)
{
    return legacy_ordered::mul(a, b);
}

// Subtraction and division: no compiler swaps their operands, and on x86 the
// first operand's NaN comes out when both are NaN.  Elsewhere that rule is
// written out as for the addition above (ARM would pass on a signalling NaN
// in b before a quiet one in a).
[[gnu::always_inline]] inline double sub_nan_first(double a, double b)
{
#if defined(__SSE2__)
    return a - b;
#else
    return a - (a != a ? a : b);
#endif
}

[[gnu::always_inline]] inline double div_nan_first(double a, double b)
{
#if defined(__SSE2__)
    return a / b;
#else
    return a / (a != a ? a : b);
#endif
}

} // namespace veltrum

#endif

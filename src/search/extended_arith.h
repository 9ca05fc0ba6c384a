// The two forms of the search's extended precision: the x87 unit through
// long double, where long double is that format, and the library's own
// software form (common/extended80.h) everywhere.  Both give the same bits;
// the search is written once over either.
#ifndef VELTRUM_EXTENDED_ARITH_H
#define VELTRUM_EXTENDED_ARITH_H

#include <cfloat>

#include "common/extended80.h"

#if (defined(__i386__) || defined(__x86_64__)) && LDBL_MANT_DIG == 64
#  define VELTRUM_HAS_X87 1
#else
#  define VELTRUM_HAS_X87 0
#endif

namespace veltrum {

enum class extended_form { x87, software };

// The form the exported search uses: the unit where there is one, unless the
// build asks for the software form (VELTRUM_SOFT_EXTENDED).
#if VELTRUM_HAS_X87 && !defined(VELTRUM_SOFT_EXTENDED)
constexpr extended_form default_extended_form = extended_form::x87;
#else
constexpr extended_form default_extended_form = extended_form::software;
#endif

// A double, exactly, in the extended form X; a signalling NaN comes out
// quiet.
template <class X>
X extend(double v)
{
    return X(v);
}

// The double at `at`, the same way.
template <class X>
X load_extended(const double *at)
{
    return X(*at);
}

#if VELTRUM_HAS_X87
// Loaded into the unit on its own (fld), which makes a signalling NaN quiet
// before any arithmetic.  Left to the compiler, the load may be folded into
// the arithmetic as a memory operand, and a signalling NaN there loses to the
// other operand's quiet NaN instead of competing by payload: which NaN came
// out would depend on the compiler's choice of instruction.
template <>
inline long double load_extended<long double>(const double *at)
{
    long double x;
    __asm__("fldl %1" : "=t"(x) : "m"(*at));
    return x;
}
#endif

inline long double extended_sqrt(long double x) { return __builtin_sqrtl(x); }
inline extended80 extended_sqrt(extended80 x) { return sqrt(x); }

// Rounded to nearest double once.
inline double round_to_double(long double x) { return static_cast<double>(x); }
inline double round_to_double(extended80 x) { return x.to_double(); }

} // namespace veltrum

#endif

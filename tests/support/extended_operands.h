// Operands for checking the software extended format against the x87 unit:
// a table of encodings that hit each rule, and seeded random ones aimed at
// the same corners (cancellation, carries, ties, the ends of the range).
#ifndef VELTRUM_TESTS_EXTENDED_OPERANDS_H
#define VELTRUM_TESTS_EXTENDED_OPERANDS_H

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/extended80.h"

#if (defined(__i386__) || defined(__x86_64__)) && LDBL_MANT_DIG == 64
#  define VELTRUM_TEST_X87 1
#else
#  define VELTRUM_TEST_X87 0
#endif

namespace veltrum_test {

using veltrum::extended80;

inline bool same_bits(extended80 a, extended80 b)
{
    return a.sign_exponent() == b.sign_exponent() && a.significand() == b.significand();
}

// Encodings that hit each rule: signed zeros, denormals at both ends and a
// pseudo-denormal, the ends of the normal range, neighbours of 1 and of
// ties, quiet and signalling NaNs of both signs with differing payloads,
// the default NaN, infinities, and encodings the unit refuses.
inline std::vector<extended80> special_extended_operands()
{
    const std::uint64_t one = 0x8000000000000000u;
    const std::uint64_t ones = 0xffffffffffffffffu;
    const std::uint16_t minus = 0x8000;
    const std::uint16_t bias = 16383;
    struct entry {
        std::uint16_t sign_exponent;
        std::uint64_t significand;
    };
    const entry table[] = {
        {0, 0},                                  // zero
        {0, 1},                                  // least denormal
        {0, 0x7fffffffffffffffu},                // greatest denormal
        {0, 0x0000000100000000u},                // a middle denormal
        {0, 0x8000000000000001u},                // pseudo-denormal
        {1, one},                                // least normal
        {1, ones},
        {0x7ffe, ones},                          // greatest finite
        {0x7ffe, one},
        {bias, one},                             // 1
        {bias, one | 1},                         // 1 + ulp
        {bias - 1, ones},                        // 1 - ulp/2
        {bias, 0xc000000000000000u},             // 1.5
        {bias + 1, one},                         // 2
        {bias + 63, one | 1},                    // 2^63 + 1: a half away from ties
        {bias - 1, one},                         // 0.5
        {bias + 63, ones},
        {bias - 64, one},                        // half an ulp of 1
        {bias - 65, 0xc000000000000000u},        // three quarters of half an ulp of 1
        {bias + 16, 0xaaaaaaaaaaaaaaaau},
        {bias + 960, one},                       // near the double overflow
        {bias + 1023, ones},
        {bias - 1022, one},                      // least normal double
        {bias - 1074, one},                      // least subnormal double
        {bias - 1075, one},                      // half of it: a tie to zero
        {bias - 1075, one | 1},
        {bias - 1023, 0xfffffffffffff800u},      // rounds up to the least normal double
        {0x7fff, one},                           // infinity
        {0x7fff, 0xc000000000000000u},           // quiet NaN, empty payload
        {0x7fff, 0xc000000000000001u},           // quiet NaNs with payloads
        {0x7fff, 0xc0000000deadbeefu},
        {0x7fff, 0x8000000000000001u},           // signalling NaNs with payloads
        {0x7fff, 0x80000000deadbeefu},
        {0x7fff, 0xffffffffffffffffu},
        {0x3fff, 0x4000000000000000u},           // unnormal
        {0x7fff, 0},                             // pseudo-infinity
        {0x7fff, 0x4000000000000001u},           // pseudo-NaN
    };
    std::vector<extended80> values;
    for (const entry &e : table) {
        values.push_back(extended80::from_bits(e.sign_exponent, e.significand));
        values.push_back(extended80::from_bits(static_cast<std::uint16_t>(e.sign_exponent | minus), e.significand));
    }
    return values;
}

// Doubles that hit each rule of the conversion: zeros, subnormals at both
// ends, the ends of the normal range, infinities, NaNs quiet and signalling.
inline std::vector<std::uint64_t> special_double_bits()
{
    const std::uint64_t table[] = {0, 1, 0x000fffffffffffffu, 0x0008000000000000u, 0x0010000000000000u,
                                   0x7fefffffffffffffu, 0x3ff0000000000000u, 0x3ff0000000000001u,
                                   0x7ff0000000000000u, 0x7ff8000000000000u, 0x7ff8000000000001u,
                                   0x7ff0000000000001u, 0x7ff4000000000000u, 0x7fffffffffffffffu};
    std::vector<std::uint64_t> values;
    for (std::uint64_t b : table) {
        values.push_back(b);
        values.push_back(b | 0x8000000000000000u);
    }
    return values;
}

// Seeded operands: each draw is a special encoding or a random one whose
// exponent is chosen near the other operand's (cancellation, alignment,
// carries), near the ends of the range (denormal and overflowing results) or
// anywhere, with a significand of random bits, of long runs of ones or
// zeros (carries, ties) or of few bits (exact results).
class extended_draws {
public:
    explicit extended_draws(std::uint64_t seed) : state_(seed), specials_(special_extended_operands()) {}

    std::uint64_t raw()
    {
        // splitmix64
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(raw() % n); }

    std::uint64_t significand()
    {
        switch (below(4)) {
        case 0: { // a run of ones from the top, then `low` zeros or random bits
            const unsigned low = below(64);
            const std::uint64_t head = ~std::uint64_t{0} << low;
            if (low == 0 || below(2) != 0)
                return head;
            return head | (raw() >> (64 - low));
        }
        case 1: // few bits set
            return (std::uint64_t{1} << 63) | (std::uint64_t{1} << below(63)) | (std::uint64_t{1} << below(63));
        case 2: // ones at the bottom
            return (std::uint64_t{1} << 63) | ((std::uint64_t{1} << below(64)) - 1);
        default:
            return raw() | (std::uint64_t{1} << 63);
        }
    }

    // An exponent relative to `around`, or near an end of the range.
    std::int32_t exponent(std::int32_t around)
    {
        switch (below(6)) {
        case 0:
        case 1:
            return around + static_cast<std::int32_t>(below(141)) - 70;
        case 2:
            return static_cast<std::int32_t>(below(80)) - 10; // the bottom, denormals below 1
        case 3:
            return 0x7fff - static_cast<std::int32_t>(below(80));
        case 4:
            return 16383 + static_cast<std::int32_t>(below(2200)) - 1100; // double's range and past it
        default:
            return static_cast<std::int32_t>(below(0x7fff));
        }
    }

    extended80 value(std::int32_t around)
    {
        if (below(8) == 0)
            return specials_[below(static_cast<std::uint32_t>(specials_.size()))];
        std::int32_t e = exponent(around);
        std::uint64_t m = significand();
        if (e < 1) { // a denormal of the same value, or with the integer bit gone
            m = e < -62 ? m >> 63 : m >> (1 - e);
            e = 0;
        } else if (e > 0x7ffe) {
            e = 0x7ffe;
        }
        const std::uint16_t sign = below(2) != 0 ? 0x8000 : 0;
        return extended80::from_bits(static_cast<std::uint16_t>(sign | e), m);
    }

    // A pair for a two-operand operation; for products and quotients the
    // second exponent often brings the result near the ends of the range.
    void pair(extended80 &a, extended80 &b, bool scaling)
    {
        a = value(16383);
        const std::int32_t ea = a.sign_exponent() & 0x7fff;
        std::int32_t around = ea;
        if (scaling && below(2) != 0) {
            const std::int32_t target = below(2) != 0 ? 0 : 0x7fff;
            around = below(2) != 0 ? target + 16383 - ea : ea - target + 16383; // product, quotient
        }
        b = value(around);
    }

    double double_value()
    {
        std::uint64_t bits = raw();
        switch (below(4)) {
        case 0:
            bits &= 0x800fffffffffffffu; // subnormal or zero
            break;
        case 1:
            bits |= 0x7ff0000000000000u; // infinity or NaN
            if (below(4) == 0)
                bits &= 0xfff0000000000000u;
            break;
        default:
            break;
        }
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    std::uint64_t state_;
    std::vector<extended80> specials_;
};

// The operations checked: the five arithmetic ones, the two conversions and
// the comparisons.  Each result is given as an extended80 to compare bits:
// a double's bits, or a comparison's answer, in the significand.
enum class extended_op { add, subtract, multiply, divide, sqrt, to_double, from_double, less, less_equal };
constexpr int extended_op_count = 9;

inline const char *op_name(extended_op op)
{
    static const char *const names[] = {"add", "subtract", "multiply", "divide", "sqrt",
                                        "to_double", "from_double", "less", "less_equal"};
    return names[static_cast<int>(op)];
}

inline extended80 double_result(double d)
{
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return extended80::from_bits(0, u);
}

// op on a and b (the double d for from_double), in software.
inline extended80 soft_result(extended_op op, extended80 a, extended80 b, double d)
{
    switch (op) {
    case extended_op::add:
        return a + b;
    case extended_op::subtract:
        return a - b;
    case extended_op::multiply:
        return a * b;
    case extended_op::divide:
        return a / b;
    case extended_op::sqrt:
        return sqrt(a);
    case extended_op::to_double:
        return double_result(a.to_double());
    case extended_op::from_double:
        return extended80(d);
    case extended_op::less:
        return extended80::from_bits(0, a < b);
    case extended_op::less_equal:
        return extended80::from_bits(0, a <= b);
    }
    return {};
}

// The operands of one check, and for a failure both results.
inline std::string describe(extended_op op, extended80 a, extended80 b, double d, extended80 soft, extended80 unit)
{
    std::uint64_t db;
    std::memcpy(&db, &d, sizeof db);
    char text[220];
    std::snprintf(text, sizeof text,
                  "%s a %04x:%016llx b %04x:%016llx d %016llx: software %04x:%016llx, x87 %04x:%016llx",
                  op_name(op), a.sign_exponent(), static_cast<unsigned long long>(a.significand()),
                  b.sign_exponent(), static_cast<unsigned long long>(b.significand()),
                  static_cast<unsigned long long>(db), soft.sign_exponent(),
                  static_cast<unsigned long long>(soft.significand()), unit.sign_exponent(),
                  static_cast<unsigned long long>(unit.significand()));
    return text;
}

// The operands of the n-th seeded check of op.
inline void draw_operands(extended_draws &draws, extended_op op, extended80 &a, extended80 &b, double &d)
{
    const bool scaling = op == extended_op::multiply || op == extended_op::divide;
    draws.pair(a, b, scaling);
    d = op == extended_op::from_double ? draws.double_value() : 0.0;
}

#if VELTRUM_TEST_X87

// The same value in the unit.
inline long double to_x87(extended80 x)
{
    unsigned char bytes[sizeof(long double)] = {};
    const std::uint64_t m = x.significand();
    const std::uint16_t se = x.sign_exponent();
    std::memcpy(bytes, &m, 8);
    std::memcpy(bytes + 8, &se, 2);
    long double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

inline extended80 from_x87(long double v)
{
    unsigned char bytes[sizeof(long double)];
    std::memcpy(bytes, &v, sizeof v);
    std::uint64_t m;
    std::uint16_t se;
    std::memcpy(&m, bytes, 8);
    std::memcpy(&se, bytes + 8, 2);
    return extended80::from_bits(se, m);
}

// For the life of the object the unit rounds to nearest at 64 bits (the
// software form's only setting), every exception masked; then the caller's
// control word comes back.  Only tests do this: the library never does.
class x87_full_precision {
public:
    x87_full_precision()
    {
        __asm__ volatile("fnstcw %0" : "=m"(saved_));
        const std::uint16_t full = static_cast<std::uint16_t>((saved_ & ~0x0f3fu) | 0x033fu);
        __asm__ volatile("fldcw %0" : : "m"(full));
    }
    ~x87_full_precision() { __asm__ volatile("fldcw %0" : : "m"(saved_)); }
    x87_full_precision(const x87_full_precision &) = delete;
    x87_full_precision &operator=(const x87_full_precision &) = delete;

private:
    std::uint16_t saved_ = 0;
};


// op in the unit: one x87 instruction on operands that reach it through
// volatile memory, so that nothing is folded.
inline extended80 unit_result(extended_op op, extended80 a, extended80 b, double d)
{
    const volatile long double xa = to_x87(a), xb = to_x87(b);
    switch (op) {
    case extended_op::add:
        return from_x87(xa + xb);
    case extended_op::subtract:
        return from_x87(xa - xb);
    case extended_op::multiply:
        return from_x87(xa * xb);
    case extended_op::divide:
        return from_x87(xa / xb);
    case extended_op::sqrt: {
        long double r = xa;
        __asm__("fsqrt" : "+t"(r));
        return from_x87(r);
    }
    case extended_op::to_double: {
        const volatile double r = static_cast<double>(xa);
        return double_result(r);
    }
    case extended_op::from_double: {
        const volatile double vd = d;
        return from_x87(static_cast<long double>(vd));
    }
    case extended_op::less:
        return extended80::from_bits(0, xa < xb);
    case extended_op::less_equal:
        return extended80::from_bits(0, xa <= xb);
    }
    return {};
}

#endif

} // namespace veltrum_test

#endif

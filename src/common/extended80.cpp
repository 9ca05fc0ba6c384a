// The x87 extended format in software.  Each operation unpacks its operands,
// settles the special cases the way the unit does, and otherwise forms the
// exact result (or a 128-bit one with a sticky bit for what lies below) that
// one routine rounds to 64 bits.
#include "common/extended80.h"

#include <bit>
#include <cstring>

namespace veltrum {

namespace {

constexpr std::int32_t bias = 16383;
constexpr std::int32_t top_exponent = 0x7fff; // infinities and NaNs
constexpr std::uint64_t integer_bit = 0x8000000000000000u;
constexpr std::uint64_t quiet_bit = 0x4000000000000000u;

// The unit's default NaN ("real indefinite"), the result of every invalid
// operation: negative, quiet, no other payload bit.
constexpr extended80 indefinite = extended80::from_bits(0xffff, 0xc000000000000000u);

// An unsigned 128-bit number in two halves (no 128-bit type on 32-bit targets).
struct u128 {
    std::uint64_t hi, lo;
};

[[gnu::always_inline]] inline bool is_zero(u128 v) { return (v.hi | v.lo) == 0; }

[[gnu::always_inline]] inline bool less(u128 a, u128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }

[[gnu::always_inline]] inline u128 add(u128 a, u128 b)
{
    const std::uint64_t lo = a.lo + b.lo;
    return {a.hi + b.hi + (lo < a.lo), lo};
}

[[gnu::always_inline]] inline u128 subtract(u128 a, u128 b)
{
    return {a.hi - b.hi - (a.lo < b.lo), a.lo - b.lo};
}

// 0 <= n < 128.
[[gnu::always_inline]] inline u128 shift_left(u128 v, int n)
{
    if (n == 0)
        return v;
    if (n >= 64)
        return {v.lo << (n - 64), 0};
    return {(v.hi << n) | (v.lo >> (64 - n)), v.lo << n};
}

// n >= 0, any size.  Bits shifted out leave a 1 in the lowest bit (sticky),
// so rounding still knows the value lies above the kept bits.
[[gnu::always_inline]] inline u128 shift_right_sticky(u128 v, std::int32_t n)
{
    if (n == 0)
        return v;
    if (n >= 128)
        return {0, static_cast<std::uint64_t>(!is_zero(v))};
    u128 r;
    bool lost;
    if (n >= 64) {
        r = {0, v.hi >> (n - 64)};
        lost = v.lo != 0 || (n > 64 && (v.hi << (128 - n)) != 0);
    } else {
        r = {v.hi >> n, (v.hi << (64 - n)) | (v.lo >> n)};
        lost = (v.lo << (64 - n)) != 0;
    }
    r.lo |= static_cast<std::uint64_t>(lost);
    return r;
}

[[gnu::always_inline]] inline u128 multiply(std::uint64_t a, std::uint64_t b)
{
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
    const std::uint64_t a_lo = a & 0xffffffffu, a_hi = a >> 32;
    const std::uint64_t b_lo = b & 0xffffffffu, b_hi = b >> 32;
    const std::uint64_t p0 = a_lo * b_lo, p1 = a_lo * b_hi, p2 = a_hi * b_lo, p3 = a_hi * b_hi;
    const std::uint64_t middle = (p0 >> 32) + (p1 & 0xffffffffu) + (p2 & 0xffffffffu);
    return {p3 + (p1 >> 32) + (p2 >> 32) + (middle >> 32), (middle << 32) | (p0 & 0xffffffffu)};
#endif
}

enum class kind { zero, finite, infinity, nan, unsupported };

// A finite value is significand * 2^(exponent - bias - 63) with the
// significand's bit 63 set; the format's denormals get exponents below 1.
struct unpacked {
    kind k;
    bool sign;
    std::int32_t exponent;
    std::uint64_t significand;
};

[[gnu::always_inline]] inline unpacked unpack(extended80 x)
{
    const bool sign = (x.sign_exponent() >> 15) != 0;
    const std::int32_t exponent = x.sign_exponent() & top_exponent;
    const std::uint64_t m = x.significand();
    // The common case first: a normal number.
    if (static_cast<std::uint32_t>(exponent - 1) < top_exponent - 1 && (m & integer_bit) != 0)
        return {kind::finite, sign, exponent, m};
    if (exponent == top_exponent) {
        // Without the integer bit: pseudo-infinity or pseudo-NaN, which the
        // unit refuses as operands.
        if ((m & integer_bit) == 0)
            return {kind::unsupported, sign, 0, 0};
        return {(m << 1) == 0 ? kind::infinity : kind::nan, sign, exponent, m};
    }
    if (exponent == 0) {
        if (m == 0)
            return {kind::zero, sign, 0, 0};
        // Denormals, and pseudo-denormals (integer bit set), are both read
        // as at exponent 1, which is how the unit reads them.
        const int lead = std::countl_zero(m);
        return {kind::finite, sign, 1 - lead, m << lead};
    }
    // An unnormal (no integer bit above exponent 0) is refused too.
    return {kind::unsupported, sign, 0, 0};
}

[[gnu::always_inline]] inline extended80 pack(bool sign, std::int32_t exponent, std::uint64_t significand)
{
    return extended80::from_bits(
        static_cast<std::uint16_t>((sign ? 0x8000 : 0) | exponent), significand);
}

extended80 zero(bool sign) { return pack(sign, 0, 0); }

extended80 infinity(bool sign) { return pack(sign, top_exponent, integer_bit); }

// Rounds (v.hi + v.lo * 2^-64) * 2^(exponent - bias - 63) to 64 bits, nearest
// even, as the unit rounds every result.  v is not zero.
[[gnu::always_inline]] inline extended80 round_pack(bool sign, std::int32_t exponent, u128 v)
{
    const int lead = v.hi != 0 ? std::countl_zero(v.hi) : 64 + std::countl_zero(v.lo);
    v = shift_left(v, lead);
    exponent -= lead;
    // Below the normal range (underflow masked): the result is denormalised
    // to exponent 1 first and rounded once there.
    if (exponent < 1) {
        v = shift_right_sticky(v, 1 - exponent);
        exponent = 1;
    }
    if ((v.lo & integer_bit) != 0 && ((v.lo << 1) != 0 || (v.hi & 1) != 0)) {
        if (++v.hi == 0) { // a carry into the exponent
            v.hi = integer_bit;
            ++exponent;
        }
    }
    // Overflow (masked) under round to nearest: an infinity.
    if (exponent >= top_exponent)
        return infinity(sign);
    // A denormal keeps exponent field 0; one that rounded up to the smallest
    // normal has its integer bit and exponent 1.  A denormal that rounded to
    // nothing is a zero of the result's sign.
    return pack(sign, (v.hi & integer_bit) != 0 ? exponent : 0, v.hi);
}

extended80 quieted(extended80 x) { return extended80::from_bits(x.sign_exponent(), x.significand() | quiet_bit); }

// At least one operand is a NaN.  The unit passes on the NaN operand; of two,
// a quiet one before a signalling one, else the larger significand, and of
// equal significands the positive one.  What it passes on is always quiet.
extended80 pick_nan(extended80 a, const unpacked &ua, extended80 b, const unpacked &ub)
{
    if (ua.k != kind::nan)
        return quieted(b);
    if (ub.k != kind::nan)
        return quieted(a);
    const bool a_quiet = (a.significand() & quiet_bit) != 0;
    const bool b_quiet = (b.significand() & quiet_bit) != 0;
    if (a_quiet != b_quiet)
        return quieted(a_quiet ? a : b);
    if (a.significand() != b.significand())
        return quieted(a.significand() > b.significand() ? a : b);
    return quieted(ua.sign ? b : a);
}

// Operands that decide the result before any arithmetic: an unsupported
// encoding gives the default NaN, a NaN is passed on.
[[gnu::always_inline]] inline bool settled_by_operands(extended80 a, const unpacked &ua, extended80 b, const unpacked &ub,
                         extended80 &result)
{
    if (ua.k == kind::unsupported || ub.k == kind::unsupported) {
        result = indefinite;
        return true;
    }
    if (ua.k == kind::nan || ub.k == kind::nan) {
        result = pick_nan(a, ua, b, ub);
        return true;
    }
    return false;
}

// a + b of two operands that are not NaN.
[[gnu::always_inline]] inline extended80 add_numbers(unpacked a, unpacked b)
{
    if (a.k == kind::infinity || b.k == kind::infinity) {
        // Infinities of opposite signs: invalid.
        if (a.k == b.k && a.sign != b.sign)
            return indefinite;
        return infinity(a.k == kind::infinity ? a.sign : b.sign);
    }
    // Zeros: -0 only from -0 + -0 under round to nearest.
    if (a.k == kind::zero && b.k == kind::zero)
        return zero(a.sign && b.sign);
    if (b.k == kind::zero)
        return round_pack(a.sign, a.exponent, {a.significand, 0});
    if (a.k == kind::zero)
        return round_pack(b.sign, b.exponent, {b.significand, 0});
    // The larger magnitude first; the result takes its sign.
    if (a.exponent < b.exponent || (a.exponent == b.exponent && a.significand < b.significand)) {
        const unpacked t = a;
        a = b;
        b = t;
    }
    // One bit of headroom for a carry; the smaller operand aligned below,
    // what falls off kept as a sticky bit (64 bits of guard make that exact
    // for the rounding, also when a difference cancels its top bit).
    const u128 large = {a.significand >> 1, a.significand << 63};
    const u128 small = shift_right_sticky({b.significand >> 1, b.significand << 63}, a.exponent - b.exponent);
    if (a.sign == b.sign)
        return round_pack(a.sign, a.exponent + 1, add(large, small));
    const u128 difference = subtract(large, small);
    // An exact cancellation is +0 under round to nearest.
    if (is_zero(difference))
        return zero(false);
    return round_pack(a.sign, a.exponent + 1, difference);
}

} // namespace

extended80::extended80(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool sign = (bits >> 63) != 0;
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction = bits & 0xfffffffffffffu;
    if (exponent == 0x7ff) {
        // An infinity, or a NaN with its payload on top, made quiet.
        *this = pack(sign, top_exponent, integer_bit | (fraction << 11) | (fraction != 0 ? quiet_bit : 0));
    } else if (exponent == 0) {
        // Zero, or a double subnormal, which is normal here.
        if (fraction == 0) {
            *this = zero(sign);
        } else {
            const int lead = std::countl_zero(fraction << 11);
            *this = pack(sign, bias - 1022 - lead, fraction << 11 << lead);
        }
    } else {
        *this = pack(sign, exponent - 1023 + bias, integer_bit | (fraction << 11));
    }
}

double extended80::to_double() const
{
    const unpacked u = unpack(*this);
    std::uint64_t bits = std::uint64_t{u.sign} << 63;
    switch (u.k) {
    case kind::zero:
        break;
    case kind::infinity:
        bits |= 0x7ff0000000000000u;
        break;
    case kind::nan:
        // Sign and the top 51 payload bits, quiet.
        bits |= 0x7ff8000000000000u | ((significand_ << 1) >> 12);
        break;
    case kind::unsupported:
        // Invalid: the double default NaN.
        bits = 0xfff8000000000000u;
        break;
    case kind::finite: {
        // The double exponent of the integer bit; below 1 the double is
        // subnormal and keeps fewer bits, rounded once.
        const std::int32_t exponent = u.exponent - bias + 1023;
        if (exponent >= 0x7ff) {
            bits |= 0x7ff0000000000000u;
            break;
        }
        const std::int32_t shift = 11 + (exponent < 1 ? 1 - exponent : 0);
        std::uint64_t kept = 0; // beyond 64 places the value is below half the last place
        if (shift <= 64) {
            kept = shift == 64 ? 0 : u.significand >> shift;
            const std::uint64_t rest = shift == 64 ? u.significand : u.significand & ((std::uint64_t{1} << shift) - 1);
            const std::uint64_t half = std::uint64_t{1} << (shift - 1);
            kept += static_cast<std::uint64_t>(rest > half || (rest == half && (kept & 1) != 0));
        }
        // kept holds the integer bit of a normal double, so adding it to the
        // exponent one below is exact, and a carry of the rounding moves the
        // exponent up, to infinity's pattern past the largest double.
        const std::uint64_t base = exponent < 1 ? 0 : static_cast<std::uint64_t>(exponent - 1) << 52;
        bits |= base + kept;
        break;
    }
    }
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

extended80 operator+(extended80 a, extended80 b)
{
    const unpacked ua = unpack(a), ub = unpack(b);
    extended80 result;
    if (settled_by_operands(a, ua, b, ub, result))
        return result;
    return add_numbers(ua, ub);
}

extended80 operator-(extended80 a, extended80 b)
{
    const unpacked ua = unpack(a);
    unpacked ub = unpack(b);
    extended80 result;
    if (settled_by_operands(a, ua, b, ub, result))
        return result;
    ub.sign = !ub.sign;
    return add_numbers(ua, ub);
}

extended80 operator*(extended80 a, extended80 b)
{
    const unpacked ua = unpack(a), ub = unpack(b);
    extended80 result;
    if (settled_by_operands(a, ua, b, ub, result))
        return result;
    const bool sign = ua.sign != ub.sign;
    if (ua.k == kind::infinity || ub.k == kind::infinity) {
        // Infinity times zero: invalid.
        if (ua.k == kind::zero || ub.k == kind::zero)
            return indefinite;
        return infinity(sign);
    }
    if (ua.k == kind::zero || ub.k == kind::zero)
        return zero(sign);
    // The exact 128-bit product of the significands.
    return round_pack(sign, ua.exponent + ub.exponent - bias + 1, multiply(ua.significand, ub.significand));
}

extended80 operator/(extended80 a, extended80 b)
{
    const unpacked ua = unpack(a), ub = unpack(b);
    extended80 result;
    if (settled_by_operands(a, ua, b, ub, result))
        return result;
    const bool sign = ua.sign != ub.sign;
    if (ua.k == kind::infinity) // infinity / infinity: invalid
        return ub.k == kind::infinity ? indefinite : infinity(sign);
    if (ub.k == kind::infinity)
        return zero(sign);
    if (ub.k == kind::zero) // 0 / 0: invalid; else a division by zero (masked)
        return ua.k == kind::zero ? indefinite : infinity(sign);
    if (ua.k == kind::zero)
        return zero(sign);
    // Long division: q = floor(a * 2^65 / b), 65 or 66 bits, then a sticky
    // bit for a remainder.
    std::uint64_t remainder = ua.significand;
    u128 q = {0, 0};
    if (remainder >= ub.significand) {
        remainder -= ub.significand;
        q.lo = 1;
    }
    for (int i = 0; i < 65; ++i) {
        const bool carry = (remainder >> 63) != 0;
        remainder <<= 1;
        q = shift_left(q, 1);
        if (carry || remainder >= ub.significand) {
            remainder -= ub.significand;
            q.lo |= 1;
        }
    }
    q = shift_left(q, 62);
    q.lo |= static_cast<std::uint64_t>(remainder != 0);
    return round_pack(sign, ua.exponent - ub.exponent + bias, q);
}

extended80 sqrt(extended80 a)
{
    const unpacked ua = unpack(a);
    if (ua.k == kind::unsupported)
        return indefinite;
    if (ua.k == kind::nan)
        return quieted(a);
    // The root of a signed zero is that zero.
    if (ua.k == kind::zero)
        return zero(ua.sign);
    // Any other negative operand, -infinity too: invalid.
    if (ua.sign)
        return indefinite;
    if (ua.k == kind::infinity)
        return infinity(false);
    // a = radicand * 2^(2h): the significand moved up by 62 or 63 bits so
    // that the power is even.  Digit by digit, two radicand bits per root
    // bit: 64 pairs and 2 more of zeros give floor(4 * sqrt(radicand)), 65
    // or 66 bits, then a sticky bit for a remainder.
    const std::int32_t power = ua.exponent - bias - 63;
    const int odd = power & 1;
    const std::int32_t h = (power - 62 - odd) / 2;
    u128 radicand = shift_left({0, ua.significand}, 62 + odd);
    u128 root = {0, 0}, remainder = {0, 0};
    for (int i = 0; i < 66; ++i) {
        remainder = shift_left(remainder, 2);
        remainder.lo |= radicand.hi >> 62;
        radicand = shift_left(radicand, 2);
        u128 trial = shift_left(root, 2);
        trial.lo |= 1;
        root = shift_left(root, 1);
        if (!less(remainder, trial)) {
            remainder = subtract(remainder, trial);
            root.lo |= 1;
        }
    }
    root = shift_left(root, 62);
    root.lo |= static_cast<std::uint64_t>(!is_zero(remainder));
    return round_pack(false, bias + 63 + h, root);
}

namespace {

// -1, 0, 1 for a below, equal to, above b; 2 when unordered.
int compare(extended80 a, extended80 b)
{
    const unpacked ua = unpack(a), ub = unpack(b);
    if (ua.k == kind::nan || ub.k == kind::nan || ua.k == kind::unsupported || ub.k == kind::unsupported)
        return 2;
    if (ua.k == kind::zero && ub.k == kind::zero)
        return 0;
    if (ua.sign != ub.sign)
        return ua.sign ? -1 : 1;
    // Magnitudes: zero, then finite by exponent and significand, then infinity.
    int order = 0;
    if (ua.k != ub.k)
        order = static_cast<int>(ua.k) < static_cast<int>(ub.k) ? -1 : 1;
    else if (ua.exponent != ub.exponent)
        order = ua.exponent < ub.exponent ? -1 : 1;
    else if (ua.significand != ub.significand)
        order = ua.significand < ub.significand ? -1 : 1;
    return ua.sign ? -order : order;
}

} // namespace

bool operator<(extended80 a, extended80 b) { return compare(a, b) == -1; }

bool operator<=(extended80 a, extended80 b)
{
    const int order = compare(a, b);
    return order == -1 || order == 0;
}

} // namespace veltrum

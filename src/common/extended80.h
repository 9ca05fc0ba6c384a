// The x87 80-bit extended format in software: a 64-bit significand with an
// explicit integer bit and a 15-bit exponent (bias 16383).  Every operation
// gives the bits that the x87 unit gives under round to nearest with every
// exception masked and the precision control at its full 64 bits, on every
// processor.  There is no precision control here (always the full 64-bit
// significand), no other rounding mode and no exception flags: an x87 caller's
// control settings have no counterpart in this type.
//
// NaN bits: a NaN that an operation here creates or passes on has the bits
// the x87 unit gives it (the default NaN is negative, significand
// 0xC000000000000000), and a double rounded from it keeps the top 51 bits of
// its payload and its sign.
#ifndef VELTRUM_EXTENDED80_H
#define VELTRUM_EXTENDED80_H

#include <cstdint>

namespace veltrum {

class extended80 {
public:
    // +0.
    constexpr extended80() = default;
    // Exact, as the unit loads a double; a signalling NaN comes out quiet.
    explicit extended80(double value);
    // Any encoding; those the unit does not support (an exponent above 0
    // without the integer bit) make every operation give the default NaN.
    static constexpr extended80 from_bits(std::uint16_t sign_exponent, std::uint64_t significand)
    {
        extended80 x;
        x.sign_exponent_ = sign_exponent;
        x.significand_ = significand;
        return x;
    }
    std::uint16_t sign_exponent() const { return sign_exponent_; }
    std::uint64_t significand() const { return significand_; }

    // Rounded to nearest even, with double's subnormals and overflow to
    // infinity; a NaN keeps its sign and top payload bits, made quiet.
    double to_double() const;

    friend extended80 operator+(extended80 a, extended80 b);
    friend extended80 operator-(extended80 a, extended80 b);
    friend extended80 operator*(extended80 a, extended80 b);
    friend extended80 operator/(extended80 a, extended80 b);
    friend extended80 sqrt(extended80 a);

    // The unit's comparisons: a NaN is unordered (every test false), -0 == +0.
    friend bool operator<(extended80 a, extended80 b);
    friend bool operator<=(extended80 a, extended80 b);
    friend bool operator>(extended80 a, extended80 b) { return b < a; }
    friend bool operator>=(extended80 a, extended80 b) { return b <= a; }

    extended80 &operator+=(extended80 b) { return *this = *this + b; }

private:
    std::uint64_t significand_ = 0;
    std::uint16_t sign_exponent_ = 0;
};

} // namespace veltrum

#endif

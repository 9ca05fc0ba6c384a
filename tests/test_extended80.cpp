// The software extended format against the x87 unit: every operation over
// every pair of the special operands, then a seeded run of random ones.  On
// x86 each result is compared with the unit's; everywhere, a digest of the
// seeded run's results is compared with the one recorded from the unit, so a
// platform without x87 proves the same bits.  (long_run/extended80_vs_x87.cpp
// repeats the comparison over many more operands.)
#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/extended80.h"
#include "support/extended_operands.h"

namespace {

using veltrum::extended80;
using veltrum_test::extended_draws;
using veltrum_test::extended_op;
using veltrum_test::extended_op_count;
using veltrum_test::soft_result;

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325u;

std::uint64_t fold(std::uint64_t digest, extended80 x)
{
    const std::uint64_t words[] = {x.sign_exponent(), x.significand()};
    for (std::uint64_t w : words)
        for (int i = 0; i < 8; ++i)
            digest = (digest ^ ((w >> (8 * i)) & 0xff)) * 0x100000001b3u;
    return digest;
}

extended_op op_at(int i) { return static_cast<extended_op>(i); }

#if VELTRUM_TEST_X87
// Compares one check with the unit; returns the software result.
extended80 checked(extended_op op, extended80 a, extended80 b, double d)
{
    const extended80 soft = soft_result(op, a, b, d);
    const extended80 unit = veltrum_test::unit_result(op, a, b, d);
    EXPECT_TRUE(veltrum_test::same_bits(soft, unit)) << veltrum_test::describe(op, a, b, d, soft, unit);
    return soft;
}
#else
extended80 checked(extended_op op, extended80 a, extended80 b, double d) { return soft_result(op, a, b, d); }
#endif

TEST(SoftwareExtended, SpecialOperandsGiveTheUnitsBits)
{
#if !VELTRUM_TEST_X87
    GTEST_SKIP() << "no x87 unit to compare with";
#else
    const veltrum_test::x87_full_precision full;
    const auto specials = veltrum_test::special_extended_operands();
    for (int i = 0; i < extended_op_count; ++i) {
        if (op_at(i) == extended_op::from_double)
            continue;
        for (extended80 a : specials)
            for (extended80 b : specials)
                checked(op_at(i), a, b, 0.0);
        if (HasFailure())
            return;
    }
    for (std::uint64_t u : veltrum_test::special_double_bits()) {
        double d;
        std::memcpy(&d, &u, sizeof d);
        checked(extended_op::from_double, {}, {}, d);
    }
#endif
}

// The digests of 20,000 seeded checks per operation, recorded on x86 where
// every result was compared with the unit's.
TEST(SoftwareExtended, SeededOperandsGiveTheUnitsBits)
{
#if VELTRUM_TEST_X87
    const veltrum_test::x87_full_precision full;
#endif
    static const std::uint64_t recorded[extended_op_count] = {
        0x6eb34f968c932585u, 0x8b6dbd9f3c398c3bu, 0xe1f49c027b93667du, // add, subtract, multiply
        0x627fd70d6f678446u, 0x721303809db6a99bu, 0x51e8db93f1183cbeu, // divide, sqrt, to_double
        0xb25cd96e91f65002u, 0x5b63e7a63a5613c4u, 0xe5aef0f88c13c484u, // from_double, less, less_equal
    };
    for (int i = 0; i < extended_op_count; ++i) {
        extended_draws draws(1000 + static_cast<std::uint64_t>(i));
        std::uint64_t digest = fnv_offset;
        for (int n = 0; n < 20000; ++n) {
            extended80 a, b;
            double d;
            veltrum_test::draw_operands(draws, op_at(i), a, b, d);
            digest = fold(digest, checked(op_at(i), a, b, d));
            if (HasNonfatalFailure() && digest == fnv_offset)
                return;
        }
        EXPECT_EQ(digest, recorded[i]) << veltrum_test::op_name(op_at(i)) << " digest 0x" << std::hex << digest;
    }
}

// A few results known by hand, on every platform.
TEST(SoftwareExtended, KnownResults)
{
    const extended80 one(1.0), two(2.0), three(3.0);
    struct known {
        extended80 value;
        std::uint16_t sign_exponent;
        std::uint64_t significand;
    };
    const known table[] = {
        {one / three, 0x3ffd, 0xaaaaaaaaaaaaaaabu},          // rounded up
        {two / three, 0x3ffe, 0xaaaaaaaaaaaaaaabu},
        {sqrt(two), 0x3fff, 0xb504f333f9de6484u},            // rounded down
        {extended80(0.0) / extended80(0.0), 0xffff, 0xc000000000000000u}, // the default NaN
        {one - one, 0, 0},                                     // +0
        {extended80(-0.0) - extended80(0.0), 0x8000, 0},       // -0
        {sqrt(extended80(-0.0)), 0x8000, 0},
        // 1 + 2^-64: a tie between 1 and 1 + ulp, to the even 1.
        {one + extended80::from_bits(0x3fff - 64, 0x8000000000000000u), 0x3fff, 0x8000000000000000u},
        // the least normal halved: a denormal, exactly.
        {extended80::from_bits(1, 0x8000000000000000u) / two, 0, 0x4000000000000000u},
    };
    for (const known &k : table) {
        EXPECT_EQ(k.value.sign_exponent(), k.sign_exponent);
        EXPECT_EQ(k.value.significand(), k.significand);
    }
    EXPECT_EQ(extended80(0.1).to_double(), 0.1);
    EXPECT_EQ((one / three).to_double(), 1.0 / 3.0);
    EXPECT_TRUE(std::isnan((extended80(0.0) / extended80(0.0)).to_double()));
}

} // namespace

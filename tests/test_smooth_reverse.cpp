// One-pole smoothing pass, in place.
#include <limits>
#include <vector>

#include "support/guarded.h"
#include "veltrum.h"

namespace {

using veltrum_test::from_bits;
using veltrum_test::guarded;
using veltrum_test::inf_value;
using veltrum_test::nan_value;

std::vector<double> smooth(const std::vector<double> &values, int32_t count, double period,
                           int32_t ascending)
{
    guarded<double> series(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        series[i] = values[i];
    SmoothReverseOnArray(series.data(), count, period, ascending);
    EXPECT_TRUE(series.intact());
    return series.values();
}

struct smooth_case {
    const char *name;
    std::vector<double> series;
    int32_t count;
    double period;
    int32_t ascending;
    std::vector<double> expected;
};

class Smooth : public ::testing::TestWithParam<smooth_case> {};

TEST_P(Smooth, LeavesExactlyTheExpectedBits)
{
    const smooth_case &c = GetParam();
    const std::vector<double> out = smooth(c.series, c.count, c.period, c.ascending);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_SAME_BITS(out[i], c.expected[i]) << "at " << i;
}

const double guard = -123.5; // beyond count: must stay

// Ascending on a series and descending on it reversed: k rounded once against
// (period - 1) * e / period, which differ in the last place here.
const std::vector<double> uneven = {9.4, 2.8, 83.6};
const std::vector<double> uneven_reversed = {83.6, 2.8, 9.4};

// Two NaN payloads: where they meet in a sum, the left operand's is kept.
const double nan_b = from_bits(0x7ff80000000000b0ULL);
const double nan_c = from_bits(0x7ff80000000000c0ULL);

INSTANTIATE_TEST_SUITE_P(
    Cases, Smooth,
    ::testing::Values(
        // e[0] = B / 2 + C * k keeps B; e[1] = ((2 - 1) * C) / 2 + B / 2 keeps C.
        smooth_case{"nan_meets_nan_descending", {nan_b, nan_c}, 2, 2.0, 0, {nan_b, nan_c}},
        smooth_case{"nan_meets_nan_ascending", {nan_c, nan_b}, 2, 2.0, 1, {nan_c, nan_c}},
        smooth_case{"period2_descending", {4, 2, 0}, 3, 2.0, 0, {2.5, 1, 0}},
        smooth_case{"period2_ascending", {4, 2, 0}, 3, 2.0, 1, {4, 3, 1.5}},
        smooth_case{"period2_5_descending", {10, 0, 0}, 3, 2.5, 0, {4, 0, 0}},
        smooth_case{"period2_5_ascending", {10, 0, 0}, 3, 2.5, 1, {10, 6, 3.6}},
        // The start element is blended with itself by its own formula, not
        // skipped: each pass moves one of these by a unit in the last place.
        smooth_case{"count1_descending", {3.0, guard}, 1, 7.0, 0, {from_bits(0x4007ffffffffffffULL), guard}},
        smooth_case{"count1_ascending", {3.0, guard}, 1, 7.0, 1, {3.0, guard}},
        smooth_case{"count1_descending_other", {0.1, guard}, 1, 7.0, 0, {0.1, guard}},
        smooth_case{"count1_ascending_other", {0.1, guard}, 1, 7.0, 1, {from_bits(0x3fb999999999999bULL), guard}},
        smooth_case{"count_below_series", {4, 2, 0, guard}, 3, 2.0, 0, {2.5, 1, 0, guard}},
        smooth_case{"ascending_on_series", uneven, 3, 7.0, 1,
                    {from_bits(0x4022ccccccccccceULL), from_bits(0x4020ea0ea0ea0ea2ULL),
                     from_bits(0x4033311c3655ae80ULL)}},
        smooth_case{"descending_on_reversed", uneven_reversed, 3, 7.0, 0,
                    {from_bits(0x4033311c3655ae7fULL), from_bits(0x4020ea0ea0ea0ea1ULL),
                     from_bits(0x4022cccccccccccdULL)}},
        // Period 1: k is 0 and finite values keep their own value.
        smooth_case{"period1_descending", {1e300, -3.5, 4.9e-324, 7.0}, 4, 1.0, 0, {1e300, -3.5, 4.9e-324, 7.0}},
        smooth_case{"period1_ascending", {1e300, -3.5, 4.9e-324, 7.0}, 4, 1.0, 1, {1e300, -3.5, 4.9e-324, 7.0}},
        // ... but an infinite neighbour times 0 is NaN.
        smooth_case{"period1_infinity", {1.0, inf_value}, 2, 1.0, 0, {nan_value, nan_value}},
        // Period 0: every division by zero, NaN everywhere in both passes.
        smooth_case{"period0_descending", {1.0, 0.0, -2.0, 1e300}, 4, 0.0, 0, {nan_value, nan_value, nan_value, nan_value}},
        smooth_case{"period0_ascending", {1.0, 0.0, -2.0, 1e300}, 4, 0.0, 1, {nan_value, nan_value, nan_value, nan_value}},
        smooth_case{"count0", {4, 2, 0}, 0, 2.0, 0, {4, 2, 0}},
        smooth_case{"count_negative", {4, 2, 0}, -1, 2.0, 1, {4, 2, 0}},
        smooth_case{"count_min", {4, 2, 0}, std::numeric_limits<int32_t>::min(), 0.0, 0, {4, 2, 0}}),
    [](const ::testing::TestParamInfo<smooth_case> &info) { return info.param.name; });

// Any nonzero flag selects the ascending pass.
TEST(Smooth, AnyNonzeroFlagIsAscending)
{
    for (int32_t flag : {1, -1, 2, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
        const std::vector<double> out = smooth({4, 2, 0}, 3, 2.0, flag);
        EXPECT_SAME_BITS(out[0], 4.0) << "flag " << flag;
        EXPECT_SAME_BITS(out[1], 3.0) << "flag " << flag;
        EXPECT_SAME_BITS(out[2], 1.5) << "flag " << flag;
    }
}

} // namespace

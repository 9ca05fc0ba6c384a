// Stochastic oscillator of one series.
#include <vector>

#include "support/guarded.h"
#include "veltrum.h"

namespace {

using veltrum_test::from_bits;
using veltrum_test::guarded;
using veltrum_test::inf_value;
using veltrum_test::nan_value;

// Copies the source into a guarded buffer, runs StochMainOnArrray into a guarded output of `count`
// cells and returns what was written; `reserved` defaults to 0 so the cases need not pass it.
std::vector<double> oscillator(const std::vector<double> &source, int32_t count, int32_t period,
                               int32_t reserved = 0)
{
    guarded<double> in(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        in[i] = source[i];
    // A count of zero or below gives an empty output, so any write at all would land on the guard
    // and fail `intact()`.
    guarded<double> out(count > 0 ? static_cast<std::size_t>(count) : 0);
    StochMainOnArrray(in.data(), out.data(), count, period, reserved);
    EXPECT_TRUE(out.intact());
    // The source is checked too: the routine must not write around the input buffer.
    EXPECT_TRUE(in.intact());
    return out.values();
}

struct oscillator_case {
    const char *name;
    std::vector<double> source;
    int32_t count;
    int32_t period;
    std::vector<double> expected;
};

class Oscillator : public ::testing::TestWithParam<oscillator_case> {};

// Compares bit patterns, so NaN payloads, the NaN sign and the sign of zero must all match, not
// just the values.
TEST_P(Oscillator, WritesExactlyTheExpectedBits)
{
    const oscillator_case &c = GetParam();
    const std::vector<double> out = oscillator(c.source, c.count, c.period);
    ASSERT_EQ(out.size(), c.expected.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_SAME_BITS(out[i], c.expected[i]) << "at " << i;
}

// Copy cases pass these through unchanged, so their exact bits show whether a value was copied
// rather than recomputed.
const double snan = from_bits(0x7ff4000000000123ULL);
const double qnan_payload = from_bits(0xfff8000000004242ULL);
const double above = 100000.5; // beyond the low seed
const double below = -100000.5;

// The window at i runs over elements i to i + period - 1. In the worked example, i = 0 sees {3, 1,
// 4}: (3 - 1) * 100 / (4 - 1) = 200/3. i = 1 sees {1, 4, 1}, giving 0. i = 2 sees {4, 1, 5},
// giving (4 - 1) * 100 / (5 - 1) = 75.
INSTANTIATE_TEST_SUITE_P(
    Cases, Oscillator,
    ::testing::Values(
        oscillator_case{"worked_example", {3, 1, 4, 1, 5}, 3, 3, {200.0 / 3.0, 0.0, 75.0}},
        // Period 1: inside the seeds the range is 0 and the value is copied;
        // beyond them a seed stands in for the missing extreme.
        oscillator_case{"period_one_seeds",
                        {7.25, -0.0, 100000.0, -100000.0, above, below, 1e300},
                        7,
                        1,
                        {7.25, -0.0, 100000.0, -100000.0, (above - 100000.0) * 100.0 / (above - 100000.0),
                         0.0, (1e300 - 100000.0) * 100.0 / (1e300 - 100000.0)}},
        // Empty windows: the range is negative, every value copied bit for bit.
        oscillator_case{"period_zero_copies", {1.5, snan, -0.0, inf_value, qnan_payload}, 5, 0,
                        {1.5, snan, -0.0, inf_value, qnan_payload}},
        oscillator_case{"period_negative_copies", {2.0, -3.0}, 2, -7, {2.0, -3.0}},
        oscillator_case{"flat_window_copies", {42.0, 42.0, 42.0, 42.0}, 2, 3, {42.0, 42.0}},
        // A NaN oldest element makes the low NaN: the range is NaN, the value copied.
        oscillator_case{"nan_oldest_copies", {5.0, 9.0, qnan_payload}, 1, 3, {5.0}},
        // A NaN inside: only the elements after it compete for the low.
        oscillator_case{"nan_inside_resets_low",
                        {5.0, nan_value, above, 7.0},
                        1,
                        4,
                        {(5.0 - 7.0) * 100.0 / (above - 7.0)}},
        // NaN at i with a positive range gives NaN.
        oscillator_case{"nan_newest_with_range", {nan_value, 1.0, 2.0}, 1, 3, {nan_value}},
        // All values at or above +100000: the low stays at the seed.
        oscillator_case{"all_above_low_seed",
                        {100001.0, 100004.0, 100000.0},
                        1,
                        3,
                        {(100001.0 - 100000.0) * 100.0 / (100004.0 - 100000.0)}},
        oscillator_case{"infinities", {inf_value, 0.0, -inf_value}, 1, 3, {nan_value}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Oscillator, CountZeroOrNegativeWritesNothing)
{
    // INT32_MIN checks that a negative count is not turned into a huge unsigned length.
    for (int32_t count : {0, -1, INT32_MIN}) {
        guarded<double> in{1.0, 2.0, 3.0};
        // Prefilled with 7.0 so that any write, even of 7.0's neighbours, shows up as changed bits
        // or a broken guard.
        guarded<double> out(3, 7.0);
        StochMainOnArrray(in.data(), out.data(), count, 2, 0);
        EXPECT_TRUE(out.intact());
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_SAME_BITS(out[i], 7.0);
    }
}

TEST(Oscillator, InPlaceEqualsSeparateArrays)
{
    std::vector<double> series;
    // Values run from -5 to 5 with repeats, and every seventh element (0, 7, 14, ...) becomes NaN,
    // so in-place windows meet ties and NaN resets.
    for (int i = 0; i < 64; ++i)
        series.push_back(static_cast<double>((i * 37) % 11) - 5.0 + (i % 7 == 0 ? nan_value : 0.0));
    const std::vector<double> separate = oscillator(series, 50, 9);

    guarded<double> in_place(series.size());
    for (std::size_t i = 0; i < series.size(); ++i)
        in_place[i] = series[i];
    // Output i overwrites source i while later windows still read i + 1 onward, so in place must
    // equal separate arrays only if element i is never read again after it is written.
    StochMainOnArrray(in_place.data(), in_place.data(), 50, 9, 0);
    EXPECT_TRUE(in_place.intact());
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_SAME_BITS(in_place[i], separate[i]) << "at " << i;
    // Past count the source must be left as it was, though windows at i = 49 read up to index 57.
    for (std::size_t i = 50; i < series.size(); ++i)
        EXPECT_SAME_BITS(in_place[i], series[i]) << "source tail changed at " << i;
}

TEST(Oscillator, ReservedArgumentIsNeverRead)
{
    const std::vector<double> series{3, 1, 4, 1, 5, 9, 2, 6};
    const std::vector<double> plain = oscillator(series, 5, 4, 0);
    // Both extremes and both signs are tried; each must give the same bits as a reserved argument
    // of 0.
    for (int32_t reserved : {1, -1, INT32_MIN, 0x7fffffff}) {
        const std::vector<double> out = oscillator(series, 5, 4, reserved);
        for (std::size_t i = 0; i < out.size(); ++i)
            EXPECT_SAME_BITS(out[i], plain[i]);
    }
}

} // namespace

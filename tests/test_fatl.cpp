// Twelve-tap clamped filter.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "filters/filters.h"
#include "support/guarded.h"
#include "veltrum.h"

namespace {

using veltrum_test::bits;
using veltrum_test::guarded;
using veltrum_test::inf_value;
using veltrum_test::nan_value;

// The taps as decimals; the library's table must hold the nearest doubles.
const char *const tap_decimals[12] = {
    "0.515629315549",   "0.389050086093",   "0.1989099650806",   "0.03041262003463",
    "-0.0598874405223", "-0.0690699104288", "-0.0344290402887",  "0.001020616038798",
    "0.01544583029571", "0.01171347384734", "0.00329661559559",  "-0.002092131295259",
};

// Tests Fatl, which for a zero query writes destination positions count - 13 down to 0, each the
// sum over j = 0 .. 11 of tap j times source i + j, clamped to [0, 100] with NaN set to 0, and
// returns count - 12. A hand-written loop supplies the expected values. The run helper wraps each
// call in guarded arrays and prefills the destination with `untouched`, so unwritten positions
// stay visible. It also checks that the source comes back bit for bit.
double tap(int j) { return std::strtod(tap_decimals[j], nullptr); }

// Written apart from the library: one memory, the source at `from` and the
// destination at `to`, positions from the oldest written down to 0.
void hand_filter(std::vector<double> &memory, std::size_t from, std::size_t to, int count)
{
    // Descending i matters in place: with from equal to to, position i then reads i + 1 .. i + 11
    // already overwritten. Count 40 gives i = 27 .. 0, and a count below 13 writes nothing.
    for (int i = count - 13; i >= 0; --i) {
        double sum = 0.0;
        // Terms are added in tap order starting from 0.0; the tests compare bits, so Fatl must
        // round the same way.
        for (int j = 0; j < 12; ++j)
            sum = sum + tap(j) * memory[from + static_cast<std::size_t>(i + j)];
        if (sum > 100.0)
            sum = 100.0;
        // Negated so that a NaN sum, which fails every comparison, also becomes 0.
        if (!(sum >= 0.0))
            sum = 0.0;
        memory[to + static_cast<std::size_t>(i)] = sum;
    }
}

const double untouched = -7.25; // what the caller left in the destination

struct run_result {
    int32_t result;
    std::vector<double> destination;
};

// Separate guarded arrays; the source must come back unchanged.
run_result run(const std::vector<double> &source, int32_t count, int32_t query = 0)
{
    // After the call the copy is compared bit for bit with the original, so any write into the
    // source fails the test.
    guarded<double> in(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        in[i] = source[i];
    // Sized like the source whatever count is, so positions the call leaves alone still read
    // `untouched`.
    guarded<double> out(source.size(), untouched);
    run_result r{Fatl(in.data(), out.data(), count, query), {}};
    EXPECT_TRUE(in.intact());
    EXPECT_TRUE(out.intact());
    for (std::size_t i = 0; i < source.size(); ++i)
        EXPECT_EQ(bits(in[i]), bits(source[i])) << "source changed at " << i;
    r.destination = out.values();
    return r;
}

// Roughly 5 .. 95 plus a drift of 0.01 per index, so most sums stay inside the clamp and vary by
// position.
std::vector<double> wavy(std::size_t n)
{
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = 50.0 + 45.0 * std::sin(0.7 * static_cast<double>(i)) + 0.01 * static_cast<double>(i);
    return v;
}

TEST(Fatl, CoefficientsAreTheNearestDoublesToTheDecimals)
{
    // strtod gives the double nearest each decimal; comparing bits catches a difference in the
    // last digit.
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ(bits(veltrum::fatl_coefficients[j]), bits(tap(j))) << "tap " << j;
}

TEST(Fatl, ImpulseResponseClampsNegativeTapsAndLeavesTheOldestTwelve)
{
    // A lone 100 at index 20 reaches position i through tap j = 20 - i. For example, i = 20 gives
    // 100 * tap(0), about 51.56, while the negative taps clamp to 0.
    std::vector<double> source(40, 0.0);
    source[20] = 100.0;
    const run_result r = run(source, 40);
    EXPECT_EQ(r.result, 28);
    for (int i = 0; i < 40; ++i) {
        double expected = 0.0;
        const int j = 20 - i;
        if (i >= 28)
            expected = untouched;
        else if (j >= 0 && j <= 11 && tap(j) > 0.0)
            expected = 100.0 * tap(j);
        EXPECT_SAME_BITS(r.destination[static_cast<std::size_t>(i)], expected) << "at " << i;
    }
    // Positions 16, 15, 14 and 9 meet the negative taps 4, 5, 6 and 11.
    for (int i : {16, 15, 14, 9})
        EXPECT_SAME_BITS(r.destination[static_cast<std::size_t>(i)], 0.0) << "at " << i;
}

struct constant_case {
    double value;
    double low, high; // every written value lies in [low, high]
};

class FatlConstant : public ::testing::TestWithParam<constant_case> {};

// The taps sum to just under 1 and are not renormalised.
TEST_P(FatlConstant, ComesOutJustBelowOrClamped)
{
    const constant_case &c = GetParam();
    const run_result r = run(std::vector<double>(30, c.value), 30);
    EXPECT_EQ(r.result, 18);
    std::vector<double> expected(60, c.value);
    // Count 30 writes 18 positions, and the hand filter puts them at 30 .. 47 of the 60-element
    // copy.
    hand_filter(expected, 0, 30, 30);
    for (std::size_t i = 0; i < 30; ++i) {
        if (i < 18) {
            EXPECT_SAME_BITS(r.destination[i], expected[30 + i]) << "at " << i;
            EXPECT_GE(r.destination[i], c.low);
            EXPECT_LE(r.destination[i], c.high);
        } else {
            EXPECT_SAME_BITS(r.destination[i], untouched) << "at " << i;
        }
    }
}

// 50 and 100 come out just below themselves, 150 clamps to 100 and -1 to 0.
INSTANTIATE_TEST_SUITE_P(Cases, FatlConstant,
                         ::testing::Values(constant_case{50.0, 50.0 - 1e-10, std::nextafter(50.0, 0.0)},
                                           constant_case{100.0, 100.0 - 1e-10, std::nextafter(100.0, 0.0)},
                                           constant_case{150.0, 100.0, 100.0},
                                           constant_case{-1.0, 0.0, 0.0},
                                           // The running sum overflows to +inf / -inf.
                                           constant_case{1e308, 100.0, 100.0},
                                           constant_case{-1e308, 0.0, 0.0},
                                           // inf meets -inf at the first negative tap: NaN.
                                           constant_case{inf_value, 0.0, 0.0}));

class FatlNan : public ::testing::TestWithParam<int> {};

// A NaN at m zeroes the positions m - 11 .. m that are written, and only those.
TEST_P(FatlNan, ZeroesTheTwelvePositionsThatReadIt)
{
    // Position i reads m when i <= m <= i + 11, and the resulting NaN sum is clamped to 0.
    const int m = GetParam();
    const std::vector<double> clean = wavy(40);
    std::vector<double> poisoned = clean;
    poisoned[static_cast<std::size_t>(m)] = veltrum_test::from_bits(0x7ff800000000abcdULL);
    const run_result a = run(clean, 40), b = run(poisoned, 40);
    EXPECT_EQ(b.result, 28);
    for (int i = 0; i < 40; ++i) {
        const std::size_t u = static_cast<std::size_t>(i);
        if (i >= m - 11 && i <= m && i < 28)
            EXPECT_SAME_BITS(b.destination[u], 0.0) << "at " << i;
        else
            EXPECT_SAME_BITS(b.destination[u], a.destination[u]) << "at " << i;
    }
}

// 39 is the oldest element, never read; 38 reaches only position 27.
INSTANTIATE_TEST_SUITE_P(Positions, FatlNan, ::testing::Values(0, 5, 11, 20, 27, 38, 39));

struct count_case {
    int32_t count;
    int32_t result;
    std::size_t written; // leading destination elements written
};

class FatlCount : public ::testing::TestWithParam<count_case> {};

TEST_P(FatlCount, WritesOnlyCountMinusTwelvePositions)
{
    const count_case &c = GetParam();
    std::vector<double> source = wavy(16);
    source[12] = nan_value; // beyond what a count of 13 may read
    const run_result r = run(source, c.count);
    EXPECT_EQ(r.result, c.result);
    std::vector<double> expected(32, untouched);
    std::copy(source.begin(), source.end(), expected.begin());
    // Only count 13 writes, a single position, which hand_filter places at expected[16].
    if (c.written > 0)
        hand_filter(expected, 0, 16, 13);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_SAME_BITS(r.destination[i], i < c.written ? expected[16 + i] : untouched) << "at " << i;
}

// The result is count - 12 in every case: 1 gives -11 and -5 gives -17. Only a positive result
// writes anything.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatlCount,
    ::testing::Values(count_case{13, 1, 1}, count_case{12, 0, 0}, count_case{1, -11, 0},
                      count_case{0, -12, 0}, count_case{-5, -17, 0},
                      // count - 12 wraps like the host's 32-bit integers.
                      count_case{std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max() - 11, 0}));

TEST(Fatl, QueryReturnsTheLookbackAndTouchesNothing)
{
    // Every nonzero query, -1 and INT32_MIN included, returns 12 for every count, even counts that
    // would wrap or write nothing.
    for (int32_t query : {1, -1, 2, std::numeric_limits<int32_t>::min()})
        for (int32_t count : {40, 13, 0, -3, std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max()}) {
            const run_result r = run(wavy(40), count, query);
            EXPECT_EQ(r.result, 12) << "count " << count << " query " << query;
            for (std::size_t i = 0; i < 40; ++i)
                EXPECT_SAME_BITS(r.destination[i], untouched) << "at " << i;
        }
}

// In place, position i reads the values already written at i + 1 .. i + 11.
TEST(Fatl, InPlaceReadsTheValuesAlreadyWritten)
{
    std::vector<double> source = wavy(40);
    source[3] = 180.0; // reaches the upper clamp
    source[25] = -60.0;

    guarded<double> series(40);
    for (std::size_t i = 0; i < 40; ++i)
        series[i] = source[i];
    EXPECT_EQ(Fatl(series.data(), series.data(), 40, 0), 28);
    EXPECT_TRUE(series.intact());

    std::vector<double> expected = source;
    // hand_filter in place, with from = to = 0, gives the sequential in-place result.
    hand_filter(expected, 0, 0, 40);
    const run_result apart = run(source, 40);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_SAME_BITS(series[i], expected[i]) << "at " << i;
        differing += bits(series[i]) != bits(apart.destination[i]);
    }
    // More than 10 positions must differ from the separate-array run, so the in-place result
    // really rests on values already written.
    EXPECT_GT(differing, 10u);
}

} // namespace

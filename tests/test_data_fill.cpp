// Smoothed stochastic matrix: values written by the exported routine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/hostile.h"
#include "veltrum.h"

namespace {

using veltrum_test::from_bits;
using veltrum_test::guarded;
using veltrum_test::inf_value;
using veltrum_test::nan_value;

struct periods {
    int32_t stoch;
    int32_t stoch_step;
    int32_t smooth;
    int32_t smooth_step;
};

// A value DATA_fill never makes, so an element it skipped shows.
const double unwritten = from_bits(0x7ff8bad00000f00dULL);

// Calls DATA_fill on a guarded copy of `source` and a guarded matrix
// pre-filled with `unwritten`; checks that nothing outside the matrix was
// written and that the source was left alone.
std::vector<double> fill(const std::vector<double> &source, int32_t rows, int32_t columns,
                         periods p, int32_t reserved = 0)
{
    guarded<double> in(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        in[i] = source[i];
    const std::size_t cells =
        rows > 0 && columns > 0 ? static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns) : 0;
    guarded<double> matrix(cells, unwritten);
    DATA_fill(matrix.data(), rows, columns, in.data(), reserved, p.stoch, p.stoch_step, p.smooth,
              p.smooth_step);
    EXPECT_TRUE(matrix.intact());
    EXPECT_TRUE(in.intact());
    for (std::size_t i = 0; i < source.size(); ++i)
        EXPECT_TRUE(veltrum_test::same_bits(in[i], source[i])) << "source changed at " << i;
    return matrix.values();
}

struct fill_case {
    const char *name;
    std::vector<double> source;
    int32_t rows;
    int32_t columns;
    periods p;
    std::vector<double> expected; // row-major
};

class DataFill : public ::testing::TestWithParam<fill_case> {};

TEST_P(DataFill, WritesExactlyTheExpectedBits)
{
    const fill_case &c = GetParam();
    const std::vector<double> matrix = fill(c.source, c.rows, c.columns, c.p);
    ASSERT_EQ(matrix.size(), c.expected.size());
    for (std::size_t i = 0; i < matrix.size(); ++i)
        EXPECT_SAME_BITS(matrix[i], c.expected[i])
            << "row " << i / static_cast<std::size_t>(c.columns) << " column "
            << i % static_cast<std::size_t>(c.columns);
}

// Raw value of an empty window: low +100000, high -100000, no range guard.
constexpr double empty_window(double v) { return (v - 100000.0) * 100.0 / (-100000.0 - 100000.0); }

// Worked example.  Column 0 (P 2, S 2) has the raw values 0, 100, 0, 100,
// 100; column 1 (P 3, S 3) has 0, 100/3, 0, 100, 200/3.  Each sum starts at
// +0.0 and adds from the newest position.
constexpr double w1_raw1 = (12.0 - 11.0) * 100.0 / (14.0 - 11.0);
constexpr double w1_raw3 = (14.0 - 9.0) * 100.0 / (14.0 - 9.0);
constexpr double w1_raw4 = (13.0 - 9.0) * 100.0 / (15.0 - 9.0);
constexpr double worked_r0c0 = ((0.0 + 0.0) + 100.0) / 2.0;
constexpr double worked_r0c1 = (((0.0 + 0.0) + w1_raw1) + 0.0) / 3.0;
constexpr double worked_r1c0 = ((0.0 + 100.0) + 0.0) / 2.0;
constexpr double worked_r1c1 = (((0.0 + w1_raw1) + 0.0) + w1_raw3) / 3.0;
static_assert(w1_raw4 > 66.0 && w1_raw4 < 67.0);

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFill,
    ::testing::Values(
        fill_case{"worked_example",
                  {10, 12, 11, 14, 13, 9, 15, 16},
                  2,
                  2,
                  {2, 1, 2, 1},
                  {worked_r0c0, worked_r0c1, worked_r1c0, worked_r1c1}},
        // P 3, S 2: the windows at 2 and 3 lie wholly in the flat stretch
        // (raw 0 * 100 / 0); rows 1 to 3 sum one of them.
        fill_case{"flat_stretch_gives_nan",
                  {1, 2, 5, 5, 5, 5, 3, 4, 8},
                  5,
                  1,
                  {3, 0, 2, 0},
                  {0.0, nan_value, nan_value, nan_value, (100.0 + 100.0) / 2.0}},
        // One-value windows all have the range 0, seeds and -0.0 included.
        fill_case{"stoch_period_one_all_nan",
                  {-0.0, 100000.0, -100000.0, 7.5, -3.0, 0.0},
                  3,
                  3,
                  {1, 0, 1, 1},
                  std::vector<double>(9, nan_value)},
        // Empty windows (P 0 and -5): a source value 0 gives 50; +100000
        // gives a raw -0.0 that the sum turns into +0.0.
        fill_case{"stoch_period_not_positive",
                  {0.0, -0.0, 100000.0, 250.0, nan_value, inf_value, 1.0},
                  6,
                  2,
                  {0, -5, 1, 0},
                  {50.0, 50.0, 50.0, 50.0, 0.0, 0.0, empty_window(250.0), empty_window(250.0),
                   nan_value, nan_value, -inf_value, -inf_value}},
        // S 1: the raw values themselves.  Position 0 of column 1 has the
        // window -0.0, NaN, +0.0, 5: the NaN resets the low to +0.0, the raw
        // value is -0.0 * 100 / 5 = -0.0 and comes out as +0.0.
        fill_case{"smooth_period_one_raw_values",
                  {-0.0, nan_value, 0.0, 5.0, 7.0, 3.0, 9.0},
                  3,
                  2,
                  {2, 2, 1, 0},
                  {nan_value, 0.0, nan_value, nan_value, (0.0 - 0.0) * 100.0 / (5.0 - 0.0),
                   (0.0 - 0.0) * 100.0 / (7.0 - 0.0)}},
        // S 0 gives +0.0 / 0 (NaN) in every row, whatever the raw values.
        fill_case{"smooth_period_zero_nan",
                  {1, 2, 3, 4, 5},
                  3,
                  2,
                  {2, 1, 0, 0},
                  std::vector<double>(6, nan_value)},
        // S -1, 0, 1 (last column 1): -0.0, NaN, the raw values.
        fill_case{"smooth_period_negative_within_limit",
                  {4, 8, 6, 2, 9},
                  2,
                  3,
                  {3, 0, -1, 1},
                  {-0.0, nan_value, (4.0 - 4.0) * 100.0 / (8.0 - 4.0), -0.0, nan_value,
                   (8.0 - 2.0) * 100.0 / (8.0 - 2.0)}},
        // S 2 then 1: the first column exceeds the last by exactly 1, the
        // most the scratch length serves.  L = 2 - 1 + 2 = 3.
        fill_case{"smooth_step_negative_at_limit",
                  {4, 8, 6, 2},
                  2,
                  2,
                  {2, 0, 2, -1},
                  {((0.0 + (4.0 - 4.0) * 100.0 / (8.0 - 4.0)) + (8.0 - 6.0) * 100.0 / (8.0 - 6.0)) / 2.0,
                   (4.0 - 4.0) * 100.0 / (8.0 - 4.0),
                   ((0.0 + (8.0 - 6.0) * 100.0 / (8.0 - 6.0)) + (6.0 - 2.0) * 100.0 / (6.0 - 2.0)) / 2.0,
                   (8.0 - 6.0) * 100.0 / (8.0 - 6.0)}},
        // A NaN in the source makes the raw values at 1 and 2 NaN (the
        // range, then the numerator); S 2 spreads them over rows 0 to 2.
        fill_case{"nan_source_spreads_over_smoothing",
                  {1, 3, nan_value, 2, 6, 4, 5},
                  4,
                  1,
                  {2, 0, 2, 0},
                  {nan_value, nan_value, nan_value,
                   ((0.0 + (2.0 - 2.0) * 100.0 / (6.0 - 2.0)) + (6.0 - 4.0) * 100.0 / (6.0 - 4.0)) / 2.0}}),
    [](const auto &info) { return std::string(info.param.name); });

// The premise of smooth_period_one_raw_values: the oscillator with the range
// guard computes -0.0 for that window, the matrix holds +0.0.
TEST(DataFill, RawNegativeZeroComesOutPositive)
{
    guarded<double> window{-0.0, nan_value, 0.0, 5.0};
    double raw = 1.0;
    StochMainOnArrray(window.data(), &raw, 1, 4, 0);
    EXPECT_SAME_BITS(raw, -0.0);
    const std::vector<double> m = fill({-0.0, nan_value, 0.0, 5.0}, 1, 1, {4, 0, 1, 0});
    ASSERT_EQ(m.size(), 1u);
    EXPECT_SAME_BITS(m[0], 0.0);
}

TEST(DataFill, WorkedExampleIsNearTheExactQuotients)
{
    const std::vector<double> m = fill({10, 12, 11, 14, 13, 9, 15, 16}, 2, 2, {2, 1, 2, 1});
    ASSERT_EQ(m.size(), 4u);
    EXPECT_DOUBLE_EQ(m[0], 50.0);
    EXPECT_DOUBLE_EQ(m[1], 100.0 / 9.0);
    EXPECT_DOUBLE_EQ(m[2], 50.0);
    EXPECT_DOUBLE_EQ(m[3], 400.0 / 9.0);
}

TEST(DataFill, ColumnsAreIndependentOfOneAnother)
{
    const int32_t rows = 37;
    const periods table[] = {
        {5, 2, 1, 2},    // both periods growing
        {9, -2, 4, 0},   // stochastic periods falling through 0
        {-3, 3, 0, 1},   // empty windows first, S 0 first
        {1, 0, 3, 1},    // period 1 throughout
        {4, 1, -2, 2},   // S -2, 0, 2, ...: the negative ones within the limit
    };
    for (const periods &p : table) {
        const int32_t columns = 6;
        const std::vector<double> source = veltrum_test::hostile(12345).series(200);
        const std::vector<double> all = fill(source, rows, columns, p);
        for (int32_t j = 0; j < columns; ++j) {
            const periods own{p.stoch + j * p.stoch_step, 0, p.smooth + j * p.smooth_step, 0};
            // A one-column call cannot have a negative S (it breaks the
            // scratch length); such a column is all -0.0.
            const std::vector<double> one = own.smooth < 0
                                                ? std::vector<double>(static_cast<std::size_t>(rows), -0.0)
                                                : fill(source, rows, 1, own);
            for (int32_t r = 0; r < rows; ++r)
                EXPECT_TRUE(veltrum_test::same_bits(all[static_cast<std::size_t>(r * columns + j)],
                                                    one[static_cast<std::size_t>(r)]))
                    << "periods " << p.stoch << "/" << p.stoch_step << ", " << p.smooth << "/"
                    << p.smooth_step << ": row " << r << " column " << j;
        }
    }
}

TEST(DataFill, ReservedArgumentIsNeverRead)
{
    const std::vector<double> source = veltrum_test::hostile(12345).series(64);
    const std::vector<double> plain = fill(source, 20, 4, {3, 2, 2, 1}, 0);
    for (int32_t reserved : {-1, 1, INT32_MIN, INT32_MAX, 0x5eadbeef}) {
        const std::vector<double> other = fill(source, 20, 4, {3, 2, 2, 1}, reserved);
        ASSERT_EQ(other.size(), plain.size());
        for (std::size_t i = 0; i < plain.size(); ++i)
            EXPECT_TRUE(veltrum_test::same_bits(other[i], plain[i])) << "reserved " << reserved << " at " << i;
    }
}

// Periods far below 0 whose 32-bit sum would wrap to a huge positive period:
// computed without overflow they stay empty windows, and the source needs
// only L elements.
TEST(DataFill, PeriodsComputedWithoutOverflow)
{
    const std::vector<double> source{0.0, 250.0, 100000.0};
    const std::vector<double> m = fill(source, 2, 3, {INT32_MIN, -1, 1, 0});
    const std::vector<double> expected{50.0, 50.0, 50.0, empty_window(250.0), empty_window(250.0),
                                       empty_window(250.0)};
    ASSERT_EQ(m.size(), expected.size());
    for (std::size_t i = 0; i < m.size(); ++i)
        EXPECT_SAME_BITS(m[i], expected[i]) << "at " << i;
}

// Where two NaNs meet in a smoothing sum the running sum's is kept, in the
// plain and the fast forms alike.  Source NaN A at every third position:
// the windows [A, 5], [5, 5], [5, A] give the raw values A, the NaN that
// 0 * 100 / 0 makes (no payload; negative on x86, positive on ARM), A, ...;
// the sums of two neighbours then keep the first: A, NaN, A, A, NaN, ...
TEST(DataFill, WhereTwoNaNsMeetTheRunningSumsIsKept)
{
    const double payload = from_bits(0x7ff8000000000badULL);
    const double made = from_bits(veltrum_test::arith_nan_bits);
    for (int32_t columns : {1, 3}) {
        const int32_t rows = 600;
        std::vector<double> source(rows + 3);
        for (std::size_t p = 0; p < source.size(); ++p)
            source[p] = p % 3 == 0 ? payload : 5.0;
        const std::vector<double> matrix = fill(source, rows, columns, {2, 0, 2, 0});
        for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r)
            for (std::size_t j = 0; j < static_cast<std::size_t>(columns); ++j)
                ASSERT_TRUE(veltrum_test::same_bits(matrix[r * columns + j], r % 3 == 1 ? made : payload))
                    << "row " << r << " column " << j;
    }
}

} // namespace

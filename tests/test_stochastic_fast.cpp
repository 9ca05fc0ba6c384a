// Fast stochastic paths against the reference forms, at every instruction-set
// level this CPU runs, over seeded hostile series.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/ordered_arith.h"
#include "common/simd_level.h"
#include "stochastic/stochastic.h"
#include "levels/level_kernels.h"
#include "stochastic/window_extremes.h"
#include "support/guarded.h"
#include "support/hostile.h"
#include "support/scratch_log.h"
#include "support/levels.h"

namespace {

using veltrum::simd_level;
using veltrum_test::level_name;
using veltrum_test::testable_levels;
using veltrum_test::bits;
using veltrum_test::hostile;
using veltrum_test::same_array;
using veltrum_test::guarded;
using veltrum_test::hooks;
using veltrum_test::logging_alloc;
using veltrum_test::logging_free;
using veltrum_test::scratch_log;

std::vector<std::int32_t> test_periods()
{
    std::vector<std::int32_t> out{-7, -1, 0};
    for (std::int32_t p = 1; p <= 40; ++p)
        out.push_back(p);
    for (std::int32_t p : {47, 63, 64, 65, 100, 127, 128, 129, 200, 250, 299, 300})
        out.push_back(p);
    return out;
}

const std::size_t counts[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65, 100, 257, 1000};

// Separate arrays (source offset by one double, so neither is aligned) and in
// place, against the reference on the same data.
TEST(StochasticFast, OscillatorMatchesReferenceAtEveryLevel)
{
    hostile rng(20261214);
    for (std::int32_t period : test_periods()) {
        for (std::size_t count : counts) {
            const std::size_t extent = count + static_cast<std::size_t>(std::max(period, 1)) - 1;
            const std::vector<double> series = rng.series(extent);
            guarded<double> expected(count);
            veltrum::stoch_main_reference(series.data(), expected.data(), static_cast<std::int32_t>(count),
                                          period);
            for (simd_level level : testable_levels()) {
                guarded<double> in(extent + 1);
                std::copy(series.begin(), series.end(), in.data() + 1);
                guarded<double> out(count);
                veltrum::stoch_main_fast(in.data() + 1, out.data(), static_cast<std::int32_t>(count), period,
                                         level);
                ASSERT_TRUE(same_array(out.data(), expected.data(), count))
                    << level_name(level) << " period " << period << " count " << count;
                ASSERT_TRUE(out.intact());

                guarded<double> same(extent);
                std::copy(series.begin(), series.end(), same.data());
                veltrum::stoch_main_fast(same.data(), same.data(), static_cast<std::int32_t>(count), period,
                                         level);
                ASSERT_TRUE(same_array(same.data(), expected.data(), count))
                    << "in place, " << level_name(level) << " period " << period << " count " << count;
                ASSERT_TRUE(same_array(same.data() + count, series.data() + count, extent - count))
                    << "source beyond count changed ";
                ASSERT_TRUE(same.intact());
            }
        }
    }
}

// The kernels' oracle: each window by the element rule of the scan.
std::vector<double> scanned_values(const std::vector<double> &series, std::size_t count, std::size_t period,
                                   bool guarded_form)
{
    std::vector<double> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const veltrum::extremes e = veltrum::window_extremes(series.data() + i, static_cast<std::ptrdiff_t>(period));
        const double range = veltrum::sub_nan_first(e.high, e.low);
        const double value = veltrum::sub_nan_first(series[i], e.low) * 100.0 / range;
        out[i] = guarded_form && !(range > 0.0) ? series[i] : value;
    }
    return out;
}

// The kernels that give the scan's results another way, each over the
// periods it takes (a null entry: not at that level).
struct window_kernel {
    const char *name;
    void (*veltrum::level_kernels::*entry)(const double *, double *, std::size_t, std::size_t, bool);
    std::size_t longest;
};
const window_kernel window_kernels[] = {
    {"running extremes", &veltrum::level_kernels::running_extremes, veltrum::running_extremes_max_period},
    {"doubling", &veltrum::level_kernels::doubling, veltrum::doubling_max_period},
};

// Every window kernel at every level gives the scan's outputs on `series`,
// with and without the range guard, and writes nothing past them.
testing::AssertionResult every_kernel_scans(const std::vector<double> &series, std::size_t count, std::size_t period)
{
    for (bool guarded_form : {true, false}) {
        const std::vector<double> expected = scanned_values(series, count, period, guarded_form);
        for (simd_level level : testable_levels())
            for (const window_kernel &kernel : window_kernels) {
                const auto entry = veltrum::kernels_for(level).*kernel.entry;
                if (entry == nullptr || period > kernel.longest)
                    continue;
                guarded<double> out(count);
                entry(series.data(), out.data(), count, period, guarded_form);
                const testing::AssertionResult same = same_array(out.data(), expected.data(), count);
                if (!same || !out.intact())
                    return testing::AssertionFailure()
                           << kernel.name << " " << level_name(level) << " period " << period
                           << (guarded_form ? " guarded: " : " unguarded: ")
                           << (same ? "wrote past its outputs" : same.message());
            }
    }
    return testing::AssertionSuccess();
}

// The series with every NaN replaced by a value of the same hostile kind
// (infinities, zeros of both signs, the seeds and beyond, extremes of the
// range), so that the kernels' NaN-free forms meet them.
std::vector<double> without_nan(std::vector<double> series, hostile &rng)
{
    static const double stand_ins[] = {hostile::infinity, -hostile::infinity, 0.0, -0.0, 100000.0, -100000.0,
                                       100000.5, -150000.5, 1.7976931348623157e308, -1e300, 4.9e-324, 50.0};
    for (double &v : series)
        while (v != v)
            v = stand_ins[rng.below(static_cast<std::int32_t>(sizeof stand_ins / sizeof stand_ins[0]))];
    return series;
}

std::vector<std::size_t> kernel_test_periods()
{
    std::vector<std::size_t> out;
    for (std::size_t p = 2; p <= 33; ++p)
        out.push_back(p);
    for (std::size_t p : {64, 100, 301, 1024})
        out.push_back(p);
    return out;
}

// Each kernel directly, at every period it takes, with and without the range
// guard, so that none depends on which one the routine happens to choose on
// this machine: separate arrays, in place, and a destination one double
// before the source.
TEST(StochasticFast, WindowKernelsMatchTheScan)
{
    hostile rng(7);
    for (simd_level level : testable_levels()) {
        const veltrum::level_kernels &kernels = veltrum::kernels_for(level);
        for (std::size_t period : kernel_test_periods()) {
            // The last counts give every level's lanes two blocks or more
            // (eight lanes at most), doubling several chunks, and a tail.
            for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{9},
                                      std::size_t{100}, std::size_t{1000}, std::size_t{2049}, 17 * period + 13,
                                      40 * period + period / 2}) {
                const std::vector<double> raw = rng.series(count + period - 1);
                for (const std::vector<double> &series : {raw, without_nan(raw, rng)}) {
                    for (bool guarded_form : {true, false}) {
                        const std::string where = std::string(level_name(level)) + " period " +
                                                  std::to_string(period) + " count " + std::to_string(count) +
                                                  (guarded_form ? " guarded" : " unguarded");
                        const std::vector<double> expected = scanned_values(series, count, period, guarded_form);
                        guarded<double> scan(count);
                        kernels.scan(series.data(), scan.data(), count, static_cast<std::ptrdiff_t>(period),
                                     guarded_form);
                        ASSERT_TRUE(same_array(scan.data(), expected.data(), count)) << "scan " << where;
                        ASSERT_TRUE(scan.intact()) << "scan " << where;
                        for (const window_kernel &kernel : window_kernels) {
                            const auto entry = kernels.*kernel.entry;
                            if (entry == nullptr || period > kernel.longest)
                                continue;
                            guarded<double> out(count);
                            entry(series.data(), out.data(), count, period, guarded_form);
                            ASSERT_TRUE(same_array(out.data(), expected.data(), count)) << kernel.name << " " << where;
                            ASSERT_TRUE(out.intact()) << kernel.name << " " << where;

                            std::vector<double> same = series;
                            entry(same.data(), same.data(), count, period, guarded_form);
                            ASSERT_TRUE(same_array(same.data(), expected.data(), count))
                                << "in place, " << kernel.name << " " << where;

                            std::vector<double> before(series.size() + 1);
                            std::copy(series.begin(), series.end(), before.begin() + 1);
                            entry(before.data() + 1, before.data(), count, period, guarded_form);
                            ASSERT_TRUE(same_array(before.data(), expected.data(), count))
                                << "destination one before the source, " << kernel.name << " " << where;
                        }
                    }
                }
            }
        }
    }
}

// Doubling joins overlapping stretches: on few distinct values (ties, zeros
// of both signs, the seeds, values just beyond them, infinities) and no NaN,
// every period it takes, over several chunks, must keep the scan's choice
// among equal values.  The first six kinds stay within the seeds (doubling
// then leaves the seeds out); `mixed` changes the kinds every few hundred
// values, so that chunks within the seeds and chunks beyond them meet.
TEST(StochasticFast, WindowKernelsKeepTheScansChoiceAmongEqualValues)
{
    static const double few[] = {-0.0,      0.0,       1.0, -1.0, 100000.0, -100000.0,
                                 100000.5, -100000.5, hostile::infinity, 2.5};
    constexpr std::int32_t mixed = 0;
    hostile rng(2612);
    for (std::size_t period = 2; period <= veltrum::doubling_max_period; ++period) {
        const std::size_t count = 2500 + period;
        for (std::int32_t kinds : {2, 4, 6, 8, 10, mixed}) {
            std::vector<double> series(count + period - 1);
            std::int32_t now = kinds;
            for (std::size_t i = 0; i < series.size(); ++i) {
                if (kinds == mixed && i % 300 == 0)
                    now = 2 * (1 + rng.below(5));
                series[i] = few[rng.below(now)];
            }
            ASSERT_TRUE(every_kernel_scans(series, count, period))
                << "on " << (kinds == mixed ? std::string("mixed") : std::to_string(kinds)) << " values";
        }
    }
}

// A window whose low is a zero keeps the first zero it meets.  Only a newest
// value of -0.0 shows which (-0.0 - -0.0 is +0.0, -0.0 - +0.0 is -0.0), and
// then the first zero is that value itself: running extremes must give ties
// of min_first to the newer side, the suffix over the next block's prefix and,
// within a suffix, the newer element; doubling the earlier stretch over the
// later at every join.  Random series seldom hold such windows;
// these hold them at every lane and in the tails.
TEST(StochasticFast, WindowKernelsKeepTheFirstOfEqualZeros)
{
    struct tie_case {
        const char *what;
        std::size_t period;
        std::string blocks; // one period each, repeated: - -0.0, + +0.0, 1 1.0, n NaN
    };
    std::vector<tie_case> cases;
    for (std::size_t p : {3, 5, 12, 19, 40, 70}) {
        std::string blocks(p - 1, '-');
        blocks.append("1").append(p - 1, '+').append("1");
        cases.push_back({"-0.0 in the suffix, +0.0 in the prefix", p, blocks});
    }
    for (std::size_t p : {4, 12, 19}) {
        std::string blocks("n");
        blocks.append(p - 3, '-').append("+1").append(p, '1');
        cases.push_back({"-0.0 before +0.0 in a suffix behind a NaN", p, blocks});
    }
    for (const tie_case &c : cases) {
        const std::size_t count = 19 * c.period + 3; // lanes and a tail at every level
        std::vector<double> series(count + c.period - 1);
        for (std::size_t i = 0; i < series.size(); ++i) {
            const char code = c.blocks[i % c.blocks.size()];
            series[i] = code == '-'   ? -0.0
                        : code == '+' ? 0.0
                        : code == '1' ? 1.0
                                      : std::numeric_limits<double>::quiet_NaN();
        }
        EXPECT_TRUE(every_kernel_scans(series, count, c.period)) << c.what;
    }
}

// Running extremes in lanes and doubling meet one NaN at every place in
// turn: each block of each lane, the ends of the lanes, the tail after them,
// each chunk of doubling, the last element read.  The other values are few, with ties and zeros of both signs, so the
// joins between blocks and lanes are checked on equal values as well.
TEST(StochasticFast, WindowKernelsTakeANaNAnywhere)
{
    static const double few[] = {-0.0, 0.0, 1.0, -1.0, 2.5};
    const double nans[] = {veltrum_test::from_bits(0x7ff4000000000abcULL),
                           veltrum_test::from_bits(0xfff80000deadbeefULL)};
    hostile rng(31);
    for (std::size_t period : {2, 5, 8, 13, 20, 31}) {
        const std::size_t count = 3 * 8 * period + 11;
        std::vector<double> base(count + period - 1);
        for (double &v : base)
            v = few[rng.below(5)];
        for (std::size_t at = 0; at < base.size(); ++at) {
            std::vector<double> series = base;
            series[at] = nans[at % 2];
            ASSERT_TRUE(every_kernel_scans(series, count, period)) << "NaN at " << at;
        }
    }
}

TEST(StochasticFast, OscillatorCountZeroOrNegativeWritesNothing)
{
    const std::vector<double> series{1.0, 2.0, 3.0};
    for (simd_level level : testable_levels())
        for (std::int32_t count : {0, -1, INT32_MIN}) {
            guarded<double> out(3, 7.0);
            veltrum::stoch_main_fast(series.data(), out.data(), count, 2, level);
            EXPECT_TRUE(out.intact());
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_SAME_BITS(out[i], 7.0);
        }
}

// A destination that starts inside the source after it sees its own writes
// in the reference; the fast form must follow.  One that starts before it
// only overwrites values every window has read.
TEST(StochasticFast, OscillatorOverlapFollowsTheReference)
{
    hostile rng(99);
    for (std::int32_t period : {-1, 1, 5, 11, 20, 40}) {
        for (std::size_t shift : {1, 3, 20}) {
            for (bool after : {true, false}) {
                const std::size_t count = 2000;
                const std::vector<double> series = without_nan(rng.series(count + 60 + shift), rng);
                const std::size_t from = after ? 0 : shift, to = after ? shift : 0;
                std::vector<double> expected = series;
                veltrum::stoch_main_reference(expected.data() + from, expected.data() + to,
                                              static_cast<std::int32_t>(count), period);
                for (simd_level level : testable_levels()) {
                    std::vector<double> got = series;
                    veltrum::stoch_main_fast(got.data() + from, got.data() + to, static_cast<std::int32_t>(count),
                                             period, level);
                    EXPECT_TRUE(same_array(got.data(), expected.data(), got.size()))
                        << level_name(level) << " period " << period << " shift " << shift
                        << (after ? " after" : " before");
                }
            }
        }
    }
}

struct matrix_call {
    std::int32_t rows, columns, stoch, stoch_step, smooth, smooth_step;
};

std::string describe(const matrix_call &c)
{
    return "rows " + std::to_string(c.rows) + " columns " + std::to_string(c.columns) + " stoch " +
           std::to_string(c.stoch) + "+" + std::to_string(c.stoch_step) + " smooth " + std::to_string(c.smooth) +
           "+" + std::to_string(c.smooth_step);
}

// Elements of source a call reads (0 for a call that does nothing).
std::size_t source_extent(const matrix_call &c)
{
    std::size_t length = 0;
    if (!veltrum::data_fill_scratch_length(c.rows, c.columns, c.smooth, c.smooth_step, &length))
        return 0;
    const std::int64_t last = std::int64_t{c.stoch} + std::int64_t{c.columns - 1} * c.stoch_step;
    const std::int64_t longest = std::max<std::int64_t>({last, c.stoch, 1});
    return length + static_cast<std::size_t>(longest) - 1;
}

void check_matrix_call(const matrix_call &c, const std::vector<double> &series, bool *saw_tiled,
                       bool *saw_columns)
{
    const std::size_t cells =
        c.rows > 0 && c.columns > 0 ? static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.columns) : 4;
    guarded<double> expected(cells, 3.25);
    hooks = scratch_log{};
    veltrum::data_fill_reference(expected.data(), c.rows, c.columns, series.data(), c.stoch, c.stoch_step,
                                 c.smooth, c.smooth_step, logging_alloc, logging_free);
    for (simd_level level : testable_levels()) {
        veltrum::data_fill_layout layout{};
        const bool acts =
            veltrum::data_fill_plan(c.rows, c.columns, c.stoch, c.stoch_step, c.smooth, c.smooth_step, level, &layout);
        if (acts)
            (layout.tiled ? *saw_tiled : *saw_columns) = true;
        for (bool refuse : {false, true}) {
            guarded<double> got(cells, 3.25);
            hooks = scratch_log{};
            hooks.fail = refuse;
            veltrum::data_fill_fast(got.data(), c.rows, c.columns, series.data(), c.stoch, c.stoch_step, c.smooth,
                                    c.smooth_step, level, logging_alloc, logging_free);
            ASSERT_TRUE(got.intact()) << describe(c);
            if (refuse || !acts) {
                for (std::size_t i = 0; i < cells; ++i)
                    ASSERT_EQ(bits(got[i]), bits(3.25)) << "written without scratch, " << describe(c);
            } else {
                ASSERT_TRUE(same_array(got.data(), expected.data(), cells))
                    << level_name(level) << " " << describe(c);
            }
            ASSERT_EQ(hooks.allocations, acts ? 1 : 0) << describe(c);
            ASSERT_EQ(hooks.releases, acts && !refuse ? 1 : 0) << describe(c);
            if (acts) {
                ASSERT_EQ(hooks.bytes, layout.doubles * sizeof(double)) << describe(c);
            }
        }
    }
}

TEST(StochasticFast, MatrixMatchesReferenceAtEveryLevel)
{
    hostile rng(424242);
    std::vector<matrix_call> calls{
        {2, 2, 2, 1, 2, 1},       // the worked example's shape
        {600, 32, 5, 2, 3, 1},    // the usual shape, across tile boundaries
        {300, 3, 1, 0, 1, 0},     // one-value windows: flat, all NaN
        {40, 4, 0, -1, 2, 0},     // empty windows
        {300, 2, 150, 100, 3, 1}, // long periods: column by column
        {70, 1, 300, 0, 5, 0},
        {20, 5, 10, -2, 4, -1},   // falling periods, falling smoothing
        {30, 3, 4, 1, 0, 0},      // smoothing 0: NaN
        {30, 3, 4, 1, 2, -1},     // smoothing reaching 0
        {10, 3, 4, 1, -1, 1},     // refused: last smoothing period above the first by less
        {10, 3, 4, 1, 3, -2},     // refused: last smoothing period negative
        {0, 3, 4, 1, 3, 1},       // rows 0
        {5, 0, 4, 1, 3, 1},       // columns 0
        {-5, -3, 4, 1, 3, 1},
        {3, 3, 29, INT32_MIN, 1, 0}, // periods far below 0: empty, never wrapped
    };
    const auto any = [&] { return rng.below((1 << 20) + 1); };
    for (int n = 0; n < 60; ++n) {
        matrix_call c{};
        c.rows = 1 + any() % 600;
        c.columns = 1 + any() % 40;
        c.stoch = any() % 45 - 4;
        c.stoch_step = any() % 7 - 3;
        c.smooth = any() % 14;
        c.smooth_step = any() % 5 - 1;
        calls.push_back(c);
    }
    bool saw_tiled = false, saw_columns = false;
    for (const matrix_call &c : calls) {
        const std::vector<double> series = rng.series(std::max<std::size_t>(source_extent(c), 1));
        check_matrix_call(c, series, &saw_tiled, &saw_columns);
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(saw_tiled);
    EXPECT_TRUE(saw_columns);
}

} // namespace

// Fast stochastic paths against the reference forms, at every instruction-set
// level this CPU runs, over seeded hostile series.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/simd_level.h"
#include "stochastic/stochastic.h"
#include "levels/level_kernels.h"
#include "stochastic/window_extremes.h"
#include "support/guarded.h"
#include "support/scratch_log.h"
#include "support/levels.h"

namespace {

using veltrum::simd_level;
using veltrum_test::level_name;
using veltrum_test::testable_levels;
using veltrum_test::bits;
using veltrum_test::from_bits;
using veltrum_test::guarded;
using veltrum_test::hooks;
using veltrum_test::logging_alloc;
using veltrum_test::logging_free;
using veltrum_test::scratch_log;
using veltrum_test::inf_value;

// Series built to hit the scan's corners: ties and signed zeros, flat
// stretches, NaN with payloads (quiet and signalling), infinities, the seeds
// themselves and values beyond them, long monotone runs.
std::vector<double> hostile_series(std::mt19937_64 &rng, std::size_t size)
{
    std::vector<double> out(size);
    std::uniform_int_distribution<int> pick(0, 99);
    const int style = pick(rng) % 6;
    double level = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
        const int roll = pick(rng);
        double v;
        switch (style) {
        case 0: // random walk, rare specials
            level += static_cast<double>(pick(rng) - 50) * 0.25;
            v = level;
            break;
        case 1: // few distinct values: many ties, zeros of both signs
            v = std::vector<double>{-0.0, 0.0, 1.0, -1.0, 2.5}[static_cast<std::size_t>(roll % 5)];
            break;
        case 2: // flat stretches
            if (roll < 10)
                level = static_cast<double>(pick(rng) - 50);
            v = level;
            break;
        case 3: // at and beyond the seeds
            v = std::vector<double>{100000.0, -100000.0, 100000.5, -100000.5, 1e300,
                                    -1e300, 99999.75, 0.0}[static_cast<std::size_t>(roll % 8)];
            break;
        case 4: // falling over time (rising with the index)
            v = static_cast<double>(i) * 0.5 - 100.0;
            break;
        default: // uniform noise
            v = static_cast<double>(pick(rng)) - 50.0;
            break;
        }
        if (style != 4 || roll < 3) {
            if (roll == 0)
                v = from_bits(0x7ff8000000000000ULL | static_cast<std::uint64_t>(pick(rng) + 1));
            else if (roll == 1)
                v = from_bits(0x7ff4000000000000ULL | 0x77);
            else if (roll == 2)
                v = from_bits(0xfff8000000004242ULL);
            else if (roll == 3)
                v = inf_value;
            else if (roll == 4)
                v = -inf_value;
        }
        out[i] = v;
    }
    return out;
}

bool same_bits(const double *a, const double *b, std::size_t n, std::string *where)
{
    for (std::size_t i = 0; i < n; ++i)
        if (bits(a[i]) != bits(b[i])) {
            *where = "at " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
            return false;
        }
    return true;
}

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
    std::mt19937_64 rng(20261214);
    for (std::int32_t period : test_periods()) {
        for (std::size_t count : counts) {
            const std::size_t extent = count + static_cast<std::size_t>(std::max(period, 1)) - 1;
            const std::vector<double> series = hostile_series(rng, extent);
            guarded<double> expected(count);
            veltrum::stoch_main_reference(series.data(), expected.data(), static_cast<std::int32_t>(count),
                                          period);
            for (simd_level level : testable_levels()) {
                guarded<double> in(extent + 1);
                std::copy(series.begin(), series.end(), in.data() + 1);
                guarded<double> out(count);
                veltrum::stoch_main_fast(in.data() + 1, out.data(), static_cast<std::int32_t>(count), period,
                                         level);
                std::string where;
                ASSERT_TRUE(same_bits(out.data(), expected.data(), count, &where))
                    << level_name(level) << " period " << period << " count " << count << " " << where;
                ASSERT_TRUE(out.intact());

                guarded<double> same(extent);
                std::copy(series.begin(), series.end(), same.data());
                veltrum::stoch_main_fast(same.data(), same.data(), static_cast<std::int32_t>(count), period,
                                         level);
                ASSERT_TRUE(same_bits(same.data(), expected.data(), count, &where))
                    << "in place, " << level_name(level) << " period " << period << " count " << count << " "
                    << where;
                ASSERT_TRUE(same_bits(same.data() + count, series.data() + count, extent - count, &where))
                    << "source beyond count changed " << where;
                ASSERT_TRUE(same.intact());
            }
        }
    }
}

// Both extremes kernels directly, at every period the running extremes take,
// with and without the range guard, so neither depends on which one the
// routine happens to choose on this machine.
TEST(StochasticFast, ScanAndRunningExtremesKernelsMatchTheScan)
{
    std::mt19937_64 rng(7);
    for (simd_level level : testable_levels()) {
        const veltrum::level_kernels &kernels = veltrum::kernels_for(level);
        for (std::size_t period : {2, 3, 4, 5, 8, 13, 19, 33, 64, 100, 301, 1024}) {
            for (std::size_t count : {1, 2, 7, 9, 100, 1000, 2049}) {
                const std::vector<double> series = hostile_series(rng, count + period - 1);
                for (bool guarded_form : {true, false}) {
                    std::vector<double> expected(count);
                    for (std::size_t i = 0; i < count; ++i) {
                        const veltrum::extremes e =
                            veltrum::window_extremes(series.data() + i, static_cast<std::ptrdiff_t>(period));
                        const double range = e.high - e.low;
                        const double value = (series[i] - e.low) * 100.0 / range;
                        expected[i] = guarded_form && !(range > 0.0) ? series[i] : value;
                    }
                    guarded<double> herk(count), scan(count);
                    kernels.running_extremes(series.data(), herk.data(), count, period, guarded_form);
                    kernels.scan(series.data(), scan.data(), count, static_cast<std::ptrdiff_t>(period),
                                 guarded_form);
                    std::string where;
                    ASSERT_TRUE(same_bits(herk.data(), expected.data(), count, &where))
                        << "herk " << level_name(level) << " period " << period << " count " << count << " "
                        << where;
                    ASSERT_TRUE(same_bits(scan.data(), expected.data(), count, &where))
                        << "scan " << level_name(level) << " period " << period << " count " << count << " "
                        << where;
                    ASSERT_TRUE(herk.intact() && scan.intact());
                }
            }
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
// in the reference; the fast form must follow.
TEST(StochasticFast, OscillatorOverlapFollowsTheReference)
{
    std::mt19937_64 rng(99);
    for (std::int32_t period : {-1, 1, 5, 40}) {
        for (std::size_t shift : {1, 3, 20}) {
            const std::size_t count = 100;
            const std::vector<double> series = hostile_series(rng, count + 60 + shift);
            std::vector<double> expected = series;
            veltrum::stoch_main_reference(expected.data(), expected.data() + shift, static_cast<std::int32_t>(count),
                                          period);
            for (simd_level level : testable_levels()) {
                std::vector<double> got = series;
                veltrum::stoch_main_fast(got.data(), got.data() + shift, static_cast<std::int32_t>(count), period,
                                         level);
                std::string where;
                EXPECT_TRUE(same_bits(got.data(), expected.data(), got.size(), &where))
                    << level_name(level) << " period " << period << " shift " << shift << " " << where;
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
            std::string where;
            ASSERT_TRUE(got.intact()) << describe(c);
            if (refuse || !acts) {
                for (std::size_t i = 0; i < cells; ++i)
                    ASSERT_EQ(bits(got[i]), bits(3.25)) << "written without scratch, " << describe(c);
            } else {
                ASSERT_TRUE(same_bits(got.data(), expected.data(), cells, &where))
                    << level_name(level) << " " << describe(c) << " " << where;
            }
            ASSERT_EQ(hooks.allocations, acts ? 1 : 0) << describe(c);
            ASSERT_EQ(hooks.releases, acts && !refuse ? 1 : 0) << describe(c);
            if (acts)
                ASSERT_EQ(hooks.bytes, layout.doubles * sizeof(double)) << describe(c);
        }
    }
}

TEST(StochasticFast, MatrixMatchesReferenceAtEveryLevel)
{
    std::mt19937_64 rng(424242);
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
    std::uniform_int_distribution<int> any(0, 1 << 20);
    for (int n = 0; n < 60; ++n) {
        matrix_call c{};
        c.rows = 1 + any(rng) % 600;
        c.columns = 1 + any(rng) % 40;
        c.stoch = any(rng) % 45 - 4;
        c.stoch_step = any(rng) % 7 - 3;
        c.smooth = any(rng) % 14;
        c.smooth_step = any(rng) % 5 - 1;
        calls.push_back(c);
    }
    bool saw_tiled = false, saw_columns = false;
    for (const matrix_call &c : calls) {
        const std::vector<double> series = hostile_series(rng, std::max<std::size_t>(source_extent(c), 1));
        check_matrix_call(c, series, &saw_tiled, &saw_columns);
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(saw_tiled);
    EXPECT_TRUE(saw_columns);
}

} // namespace

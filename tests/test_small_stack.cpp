// Every routine on a thread with a small stack, at every level: hosts run
// the library on threads of their own choosing (musl starts threads with
// 128 KiB, Windows plug-in hosts pass their own stack size), so no call may
// need more than a few KiB.  The calls reach each kernel's longest windows,
// lanes and tails, in place and apart, on series with and without NaN, and
// must give the bits they give on the main thread.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "filters/filters.h"
#include "search/search.h"
#include "stochastic/stochastic.h"
#include "support/hostile.h"
#include "support/levels.h"
#include "support/random_walk.h"
#include "support/threads.h"
#include "veltrum.h"

namespace {

using veltrum::simd_level;
using veltrum_test::level_name;
using veltrum_test::testable_levels;

constexpr std::size_t small_stack = 64 * 1024;

struct inputs {
    // Long enough for the lanes at the longest running-extremes window.
    std::vector<double> walk = veltrum_test::random_walk_prices(40000, 17);
    std::vector<double> hostile = veltrum_test::hostile(5).series(6000);
    std::vector<double> matrix;
    std::vector<double> templ;
    static constexpr std::int32_t rows = 300, columns = 8, template_rows = 10, template_cols = 4, slots = 5;

    inputs()
    {
        matrix.resize(std::size_t{rows} * columns);
        DATA_fill(matrix.data(), rows, columns, walk.data(), 0, 5, 3, 3, 1);
        templ.assign(matrix.begin() + 40 * columns, matrix.begin() + (40 + template_rows) * columns);
        templ.resize(std::size_t{template_rows} * template_cols);
    }
};

// Everything one round of the five routines writes at `level`, as raw bits.
std::vector<std::uint64_t> one_round(const inputs &in, simd_level level)
{
    std::vector<double> out;
    const auto keep = [&out](const std::vector<double> &v) { out.insert(out.end(), v.begin(), v.end()); };

    struct oscillator_call {
        const std::vector<double> *series;
        std::int32_t count, period;
    };
    const oscillator_call oscillator_calls[] = {
        {&in.walk, 38000, 1024}, {&in.walk, 30000, 500}, {&in.walk, 20000, 100}, {&in.walk, 5000, 31},
        {&in.walk, 5000, 14},    {&in.hostile, 4000, 300}, {&in.hostile, 4000, 40}, {&in.hostile, 4000, 9},
    };
    for (const oscillator_call &c : oscillator_calls) {
        std::vector<double> apart(static_cast<std::size_t>(c.count));
        veltrum::stoch_main_fast(c.series->data(), apart.data(), c.count, c.period, level);
        keep(apart);
        std::vector<double> in_place = *c.series;
        veltrum::stoch_main_fast(in_place.data(), in_place.data(), c.count, c.period, level);
        keep(in_place);
    }

    struct matrix_call {
        const std::vector<double> *series;
        std::int32_t rows, columns, stoch, stoch_step, smooth, smooth_step;
    };
    const matrix_call matrix_calls[] = {
        {&in.walk, 20000, 3, 500, 262, 5, 1}, // long windows: one column at a time
        {&in.walk, 3000, 16, 5, 2, 3, 1},     // tiles
        {&in.hostile, 2000, 4, 30, 90, 4, 2},
    };
    for (const matrix_call &c : matrix_calls) {
        std::vector<double> filled(static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.columns));
        veltrum::data_fill_fast(filled.data(), c.rows, c.columns, c.series->data(), c.stoch, c.stoch_step, c.smooth,
                                c.smooth_step, level, std::malloc, std::free);
        keep(filled);
    }

    std::vector<double> filtered(in.hostile.size());
    out.push_back(veltrum::fatl_fast(in.hostile.data(), filtered.data(), static_cast<std::int32_t>(in.hostile.size()),
                                     0, level));
    keep(filtered);
    std::vector<double> smoothed = in.hostile;
    SmoothReverseOnArray(smoothed.data(), static_cast<std::int32_t>(smoothed.size()), 3.5, 1);
    keep(smoothed);

    for (std::int32_t mode = 0; mode <= 5; ++mode) {
        std::vector<std::int32_t> codes(inputs::slots, -1);
        std::vector<double> scores(inputs::slots, -1.0);
        for (std::int32_t offset = 0; offset + inputs::template_cols <= inputs::columns; ++offset)
            veltrum::seek_template_fast(in.matrix.data(), inputs::rows, inputs::columns, in.templ.data(),
                                        inputs::template_rows, inputs::template_cols,
                                        veltrum::match_list{codes.data(), scores.data(), inputs::slots}, offset, 0,
                                        mode, level);
        keep(scores);
        for (std::int32_t c : codes)
            out.push_back(c);
    }

    std::vector<std::uint64_t> bits(out.size());
    std::memcpy(bits.data(), out.data(), out.size() * sizeof(double));
    return bits;
}

TEST(SmallStack, EveryRoutineAtEveryLevelRunsOnA64KiBThread)
{
    const inputs in;
    for (simd_level level : testable_levels()) {
        const std::vector<std::uint64_t> expected = one_round(in, level);
        std::vector<std::uint64_t> got;
        std::vector<std::function<void()>> job{[&] { got = one_round(in, level); }};
        ASSERT_TRUE(veltrum_test::run_on_threads(job, small_stack)) << "no thread with a small stack";
        EXPECT_EQ(got, expected) << level_name(level);
    }
}

} // namespace

// Stochastic oscillator and smoothed stochastic matrix: fast paths at each
// instruction-set level against the reference forms, on fixed seeded data
// and on the sample WTI series.  Every benchmark first checks that its
// variant gives the reference's bits on its data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/simd_level.h"
#include "levels/level_kernels.h"
#include "support/sample_data.h"
#include "stochastic/stochastic.h"

namespace {

using veltrum::simd_level;

// Builds a Gaussian random walk from level 1000 with unit-variance steps. The seed is fixed, so
// each run and each variant sees the same series, and a bit-exact check against the reference
// repeats from run to run.
std::vector<double> random_walk(std::size_t size)
{
    std::mt19937_64 rng(12345);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<double> out(size);
    double level = 1000.0;
    for (double &v : out) {
        level += step(rng);
        v = level;
    }
    return out;
}

// A market that falls every day: newest first, so values rise with the index.
std::vector<double> falling(std::size_t size)
{
    std::vector<double> out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = 100.0 + 0.01 * static_cast<double>(i);
    return out;
}

// Compares raw bytes instead of using ==, so 0.0 and -0.0 count as different. A NaN matches only
// when its bits match, which makes this stricter than numeric equality.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// When reference is true, the reference routine runs and level is ignored; otherwise the fast
// routine runs at level.
struct variant {
    const char *name;
    bool reference;
    simd_level level;
    bool in_place = false; // the oscillator written over its source
};

// The memory floor of a workload: copying as many bytes as it writes, from
// an array as large as the one it reads.
void bench_copy_floor(benchmark::State &state, std::size_t doubles)
{
    // The source is filled with data so the copy reads initialised memory; DoNotOptimize and
    // ClobberMemory below keep the memcpy from being dropped.
    std::vector<double> from(doubles, 1.5), to(doubles);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), doubles * sizeof(double));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * doubles));
}

// Lists reference, then fast at the detected level, then avx2 only when the machine reaches it,
// then sse2. On an AVX2 machine, "fast" and "avx2" therefore run at the same level.
std::vector<variant> variants()
{
    std::vector<variant> out{{"reference", true, simd_level::scalar}};
    const simd_level detected = veltrum::detected_simd_level();
    out.push_back({"fast", false, detected});
    if (detected >= simd_level::avx2)
        out.push_back({"avx2", false, simd_level::avx2});
    out.push_back({"sse2", false, simd_level::sse2});
    return out;
}

// ---- oscillator

constexpr std::size_t oscillator_points = 1000000;

// Always produces oscillator_points outputs whatever the period, so the source must hold at least
// oscillator_points + period - 1 values. In place, out is both source and destination.
void oscillator(const variant &v, const std::vector<double> &series, std::int32_t period, double *out)
{
    const auto count = static_cast<std::int32_t>(oscillator_points);
    if (v.reference)
        veltrum::stoch_main_reference(series.data(), out, count, period);
    else if (v.in_place)
        veltrum::stoch_main_fast(out, out, count, period, v.level);
    else
        veltrum::stoch_main_fast(series.data(), out, count, period, v.level);
}

void bench_oscillator(benchmark::State &state, variant v, const std::vector<double> *series, std::int32_t period)
{
    // In place, the source is copied in before every call, outside the time.
    std::vector<double> got(v.in_place ? series->size() : oscillator_points), expected(oscillator_points);
    const auto refill = [&] {
        if (v.in_place)
            std::memcpy(got.data(), series->data(), got.size() * sizeof(double));
    };
    // The source is copied in before the check run too, so in place the first call reads the
    // series and not zeros.
    refill();
    oscillator(v, *series, period, got.data());
    veltrum::stoch_main_reference(series->data(), expected.data(), static_cast<std::int32_t>(oscillator_points),
                                  period);
    // Only the first oscillator_points values are compared, because in place got also holds the
    // source's trailing values.
    if (!same_bits(std::vector<double>(got.begin(), got.begin() + oscillator_points), expected)) {
        state.SkipWithError("fast path differs from the reference");
        return;
    }
    for (auto _ : state) {
        // Each in-place call overwrites its own source, so the source is copied in again before
        // the next call; pausing keeps that copy out of the timing.
        if (v.in_place) {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
        oscillator(v, *series, period, got.data());
        benchmark::DoNotOptimize(got.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * oscillator_points));
}

// One way to the window extremes forced at one level, where the exported
// routine takes the cheapest by the level's costs: the costs in
// src/levels/<level>.cpp come from these rows.
void bench_way(benchmark::State &state, simd_level level, veltrum::window_way way,
               const std::vector<double> *series, std::size_t period)
{
    const veltrum::level_kernels &kernels = veltrum::kernels_for(level);
    // Doubling is skipped when this level has no doubling kernel or when the period exceeds
    // doubling_max_period. Scan and running extremes are always run.
    if (way == veltrum::window_way::doubling &&
        (kernels.doubling == nullptr || period > veltrum::doubling_max_period)) {
        state.SkipWithError("no doubling at this level and period");
        return;
    }
    std::vector<double> got(oscillator_points), expected(oscillator_points);
    const auto run = [&] {
        switch (way) {
        case veltrum::window_way::scan:
            kernels.scan(series->data(), got.data(), oscillator_points, static_cast<std::ptrdiff_t>(period), true);
            break;
        case veltrum::window_way::doubling:
            kernels.doubling(series->data(), got.data(), oscillator_points, period, true);
            break;
        case veltrum::window_way::running_extremes:
            kernels.running_extremes(series->data(), got.data(), oscillator_points, period, true);
            break;
        }
    };
    run();
    // Each way is checked against the full reference oscillator, so any forced way must give
    // bit-identical results before it is timed.
    veltrum::stoch_main_reference(series->data(), expected.data(), static_cast<std::int32_t>(oscillator_points),
                                  static_cast<std::int32_t>(period));
    if (!same_bits(got, expected)) {
        state.SkipWithError("fast path differs from the reference");
        return;
    }
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(got.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * oscillator_points));
}

// ---- matrix

struct matrix_shape {
    // For column j, the stochastic period is stoch + j * stoch_step and the smoothing period is
    // smooth + j * smooth_step.
    std::int32_t rows, columns, stoch, stoch_step, smooth, smooth_step;
};

void matrix(const variant &v, const matrix_shape &m, const std::vector<double> &series, double *out)
{
    if (v.reference)
        veltrum::data_fill_reference(out, m.rows, m.columns, series.data(), m.stoch, m.stoch_step, m.smooth,
                                     m.smooth_step, std::malloc, std::free);
    else
        veltrum::data_fill_fast(out, m.rows, m.columns, series.data(), m.stoch, m.stoch_step, m.smooth,
                                m.smooth_step, v.level, std::malloc, std::free);
}

void bench_matrix(benchmark::State &state, variant v, matrix_shape m, const std::vector<double> *series)
{
    // Multiplying in size_t keeps rows * columns from overflowing int32 on large shapes.
    const std::size_t cells = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.columns);
    std::vector<double> got(cells), expected(cells);
    matrix(v, m, *series, got.data());
    // The reference matrix is always built with scalar settings, whatever v is.
    matrix({"reference", true, simd_level::scalar}, m, *series, expected.data());
    if (!same_bits(got, expected)) {
        state.SkipWithError("fast path differs from the reference");
        return;
    }
    for (auto _ : state) {
        matrix(v, m, *series, got.data());
        benchmark::DoNotOptimize(got.data());
        benchmark::ClobberMemory();
    }
    // Items are counted per row, not per cell, so items per second here means rows per second
    // across all columns.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * m.rows);
}

// The arithmetic floor of an exact matrix: per cell the raw value's division
// and the mean's, and the smoothing period's additions in their fixed order,
// eight rows per instruction (AVX-512) from a buffer in the first-level
// cache, eight independent sums at a time, nothing else.
#if defined(__x86_64__) || defined(__i386__)
// Over an array of doubles: aligned as a double, which is all its
// allocation promises.
typedef double eight_doubles __attribute__((vector_size(64), aligned(8), may_alias));

// The same tile of columns * 64 doubles is reused for every block of 64 rows, so it stays
// cache-resident. Each column holds eight vectors, one per independent sum.
[[gnu::target("avx512f"), gnu::noinline]] void matrix_arithmetic(const matrix_shape &m, eight_doubles *tile)
{
    constexpr int ways = 8;
    const eight_doubles hundred = {100, 100, 100, 100, 100, 100, 100, 100};
    // Steps 64 rows at a time (8 ways of 8 lanes); 100000 rows gives 1563 passes.
    for (std::int32_t top = 0; top < m.rows; top += 8 * ways)
        for (std::int32_t j = 0; j < m.columns; ++j) {
            eight_doubles *at = tile + static_cast<std::ptrdiff_t>(j) * ways;
            const std::int32_t smooth = m.smooth + j * m.smooth_step;
            const double divisor = smooth;
            eight_doubles sum[ways], raw[ways];
            for (int u = 0; u < ways; ++u) {
                raw[u] = at[u] / hundred;
                // Subtracting raw from itself gives a zero vector of the vector type, which starts
                // the sum.
                sum[u] = raw[u] - raw[u];
            }
            // The additions run in a fixed order and are repeated smooth times. For j = 31 at
            // smooth 3 with step 1, that is 34 additions per cell.
            for (std::int32_t l = 0; l < smooth; ++l)
                for (int u = 0; u < ways; ++u)
                    sum[u] += raw[u];
            for (int u = 0; u < ways; ++u)
                at[u] = sum[u] / divisor;
        }
}

void bench_matrix_arithmetic(benchmark::State &state, matrix_shape m)
{
    // The kernel is compiled for avx512f, so it is called only after a runtime check of the CPU.
    if (!__builtin_cpu_supports("avx512f")) {
        state.SkipWithError("needs AVX-512");
        return;
    }
    // Eight vectors of eight doubles per column: 32 columns give 2048 doubles (16 KiB). Filling
    // them with 37.5 to 44.5 by lane keeps the values non-zero.
    std::vector<double> tile(static_cast<std::size_t>(m.columns) * 8 * 8);
    for (std::size_t i = 0; i < tile.size(); ++i)
        tile[i] = 37.5 + static_cast<double>(i % 8);
    for (auto _ : state) {
        matrix_arithmetic(m, reinterpret_cast<eight_doubles *>(tile.data()));
        benchmark::DoNotOptimize(tile.data());
        benchmark::ClobberMemory();
    }
}
#endif

// Stochastic periods 5 + 2j, smoothing 3 + j over 32 columns: the source
// must hold rows + 34 + 66 elements.
constexpr std::int32_t shape_columns = 32;
// The sum is 3 + 31 + 5 + 62 - 1 = 100, that is, the longest smoothing (34) plus the longest
// stochastic period (67) minus one. Each matrix source therefore needs rows + 100 values.
constexpr std::int32_t shape_reach = 3 + (shape_columns - 1) + 5 + 2 * (shape_columns - 1) - 1;

int register_all()
{
    // Room for the longest window (period 1000) behind the last output.
    static const std::vector<double> walk = random_walk(oscillator_points + 1000);
    // The series are static because the registered benchmarks hold pointers to them until the
    // program ends.
    static const std::vector<double> fall = falling(oscillator_points + 1000);
    static const std::vector<double> matrix_walk = random_walk(100000 + shape_reach);
    static const std::vector<double> wti = veltrum_test::wti_series();

    // Each period and series gets its own workload name, for example "stoch_main/walk_p14/",
    // followed by the variant name.
    for (const auto &[name, series] : {std::pair{"walk", &walk}, std::pair{"falling", &fall}})
        for (std::int32_t period : {2, 5, 8, 11, 14, 20, 30, 50, 100, 250, 500, 1000}) {
            const std::string workload = std::string("stoch_main/") + name + "_p" + std::to_string(period) + "/";
            std::vector<variant> ways = variants();
            // Running extremes one block at a time: the scalar level, and
            // every call in place.
            if (period >= 100) {
                ways.push_back({"scalar", false, simd_level::scalar});
                ways.push_back({"in_place", false, veltrum::detected_simd_level(), true});
            }
            for (const variant &v : ways)
                benchmark::RegisterBenchmark((workload + v.name).c_str(), bench_oscillator, v, series, period)
                    ->Unit(benchmark::kMillisecond);
            // The copy floor moves oscillator_points doubles (8 MB), as many as one oscillator
            // call writes.
            benchmark::RegisterBenchmark((workload + "floor").c_str(), bench_copy_floor, oscillator_points)
                ->Unit(benchmark::kMillisecond);
        }

    const std::pair<const char *, veltrum::window_way> ways[] = {{"scan", veltrum::window_way::scan},
                                                                 {"doubling", veltrum::window_way::doubling},
                                                                 {"running", veltrum::window_way::running_extremes}};
    const simd_level detected = veltrum::detected_simd_level();
    for (std::size_t period : {2, 4, 5, 6, 7, 8, 9, 11, 12, 15, 16, 17, 20, 24, 31, 64})
        for (const auto &[level, name] : {std::pair{simd_level::avx512, "avx512"}, std::pair{simd_level::avx2, "avx2"},
                                          std::pair{simd_level::sse2, "sse2"}}) {
            // A level above what the CPU supports is skipped, which relies on simd_level being
            // ordered.
            if (level > detected)
                continue;
            // Gives names such as "stoch_way/walk_p16/avx2_doubling".
            const std::string workload = "stoch_way/walk_p" + std::to_string(period) + "/" + name + "_";
            for (const auto &[way, chosen] : ways)
                benchmark::RegisterBenchmark((workload + way).c_str(), bench_way, level, chosen, &walk, period)
                    ->Unit(benchmark::kMillisecond);
        }

    // The WTI shape uses every row its series allows after the 100-value reach. A series shorter
    // than that gives zero or negative rows, and the check below skips it.
    const matrix_shape wti_shape{static_cast<std::int32_t>(wti.size()) - shape_reach, shape_columns, 5, 2, 3, 1};
    const std::pair<std::string, matrix_shape> shapes[] = {
        {"walk_100000x16", {100000, 16, 5, 2, 3, 1}},
        {"walk_100000x32", {100000, shape_columns, 5, 2, 3, 1}},
        {"wti_" + std::to_string(wti_shape.rows) + "x32", wti_shape},
    };
    for (const auto &[name, shape] : shapes) {
        if (shape.rows <= 0)
            continue;
        // The WTI series is chosen by matching its row count; every other shape runs on the seeded
        // walk.
        const std::vector<double> *series = shape.rows == wti_shape.rows ? &wti : &matrix_walk;
        const std::string workload = "data_fill/" + name + "/";
        for (const variant &v : variants())
            benchmark::RegisterBenchmark((workload + v.name).c_str(), bench_matrix, v, shape, series)
                ->Unit(benchmark::kMillisecond);
        // This floor copies rows * columns doubles, as many as one matrix call writes.
        benchmark::RegisterBenchmark((workload + "floor").c_str(), bench_copy_floor,
                                     static_cast<std::size_t>(shape.rows) * static_cast<std::size_t>(shape.columns))
            ->Unit(benchmark::kMillisecond);
#if defined(__x86_64__) || defined(__i386__)
        // Registered on x86 only; on a CPU without AVX-512 it is skipped at run time.
        benchmark::RegisterBenchmark((workload + "arithmetic").c_str(), bench_matrix_arithmetic, shape)
            ->Unit(benchmark::kMillisecond);
#endif
    }
    return 0;
}

// Dynamic initialisation of this constant calls register_all before main, so every benchmark is
// registered before the benchmark runner starts.
const int registered = register_all();

} // namespace

// Twelve-tap filter: fast forms at each level against the reference; the
// one-pole pass, whose plain loop is its exported form, timed alone; on
// 1,000,000 seeded oscillator-like points.
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/simd_level.h"
#include "filters/filters.h"

namespace {

using veltrum::simd_level;

constexpr std::size_t points = 1000000;
constexpr double smoothing_period = 14.0;

// A random walk folded into 0 .. 100, with excursions past both clamps.
const std::vector<double> &oscillator()
{
    static const std::vector<double> series = [] {
        // A fixed seed gives the same million points on every run, so timings across runs and
        // variants measure identical input.
        std::mt19937_64 random(20261214);
        std::vector<double> v(points);
        double x = 50.0;
        for (double &e : v) {
            // The top 53 bits scaled by 2^-53 give a uniform value in [0, 1), so each step lies in
            // [-4, 4).
            x += (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) * 8.0;
            // A walk leaving -10 .. 110 restarts at 50, for example 108 + 3 = 111 becomes 50, so
            // stored points stay within -10 .. 110 while still dipping below 0 and above 100.
            if (x < -10.0 || x > 110.0)
                x = 50.0;
            e = x;
        }
        return v;
    }();
    return series;
}

// One workload: `run` works on `data`, which is restored before each run.
using kernel = std::function<void(std::vector<double> &data, std::vector<double> &out)>;

// Comparing bytes rather than values makes NaNs with equal bits match and tells +0 from -0; the
// size check comes first so memcmp never reads past the shorter vector.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Registers the reference and, when fast_at is given, the fast form at the detected level plus
// each lower level and scalar; restores tells each run to reload its input.
void register_workload(const std::string &workload, const kernel &reference,
                       const std::function<kernel(simd_level)> &fast_at, bool restores)
{
    struct variant {
        std::string name;
        kernel run;
    };
    std::vector<variant> variants = {{"reference", reference}};
    if (fast_at) {
        variants.push_back({"fast", fast_at(veltrum::detected_simd_level())});
        // Lower levels are added only below the detected one, since "fast" already runs at that
        // level.
        if (veltrum::detected_simd_level() > simd_level::avx2)
            variants.push_back({"avx2", fast_at(simd_level::avx2)});
        if (veltrum::detected_simd_level() > simd_level::sse2)
            variants.push_back({"sse2", fast_at(simd_level::sse2)});
        variants.push_back({"scalar", fast_at(simd_level::scalar)});
    }

    for (const variant &v : variants) {
        // Before timing, the reference and the variant run on separate copies, and both the data
        // and the output must match bit for bit.
        benchmark::RegisterBenchmark((workload + "/" + v.name).c_str(),
                                     [v, reference, restores](benchmark::State &state) {
                                         // Fast equals reference on this data first.
                                         std::vector<double> a = oscillator(), b = oscillator();
                                         // Outputs start at -1.0, so cells a kernel leaves
                                         // unwritten still compare equal only if both leave them
                                         // alone.
                                         std::vector<double> out_a(points, -1.0), out_b(points, -1.0);
                                         reference(a, out_a);
                                         v.run(b, out_b);
                                         if (!same_bits(a, b) || !same_bits(out_a, out_b)) {
                                             state.SkipWithError("fast differs from reference");
                                             return;
                                         }
                                         std::vector<double> data = oscillator(), out(points, -1.0);
                                         for (auto _ : state) {
                                             // Kernels that overwrite their input get a fresh copy
                                             // outside the timed part, so every iteration sees the
                                             // same data.
                                             if (restores) {
                                                 state.PauseTiming();
                                                 data = oscillator();
                                                 state.ResumeTiming();
                                             }
                                             v.run(data, out);
                                             // These keep the compiler from dropping the kernel's
                                             // stores as unused.
                                             benchmark::DoNotOptimize(data.data());
                                             benchmark::DoNotOptimize(out.data());
                                             benchmark::ClobberMemory();
                                         }
                                         state.SetItemsProcessed(state.iterations() *
                                                                 static_cast<std::int64_t>(points));
                                     })
            ->Unit(benchmark::kMicrosecond);
    }
}

const int registered = [] {
    __builtin_cpu_init(); // the level is asked for before main

    // The kernels take a 32-bit length; one million fits.
    const auto count = static_cast<std::int32_t>(points);

    register_workload(
        "fatl",
        [count](std::vector<double> &d, std::vector<double> &o) {
            veltrum::fatl_reference(d.data(), o.data(), count, 0);
        },
        [count](simd_level level) -> kernel {
            return [count, level](std::vector<double> &d, std::vector<double> &o) {
                veltrum::fatl_fast(d.data(), o.data(), count, 0, level);
            };
        },
        false);

    register_workload(
        "fatl_in_place",
        [count](std::vector<double> &d, std::vector<double> &) {
            // Passing one pointer as both input and output times the in-place form, which is why
            // it restores its input.
            veltrum::fatl_reference(d.data(), d.data(), count, 0);
        },
        [count](simd_level level) -> kernel {
            return [count, level](std::vector<double> &d, std::vector<double> &) {
                veltrum::fatl_fast(d.data(), d.data(), count, 0, level);
            };
        },
        true);

    // With no fast form, each smoothing workload registers only its reference, and its check
    // compares the reference with itself.
    for (int ascending : {0, 1}) {
        register_workload(
            ascending ? "smooth_ascending" : "smooth_descending",
            [count, ascending](std::vector<double> &d, std::vector<double> &) {
                veltrum::smooth_reverse_reference(d.data(), count, smoothing_period, ascending);
            },
            nullptr, true); // the plain loop is the exported form
    }
    return 0;
}();

} // namespace

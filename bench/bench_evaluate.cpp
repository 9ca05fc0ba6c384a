// The walk-forward on the sample WTI series: every bar from the first with
// room for five analogs, horizon 20, default settings, on one thread (the
// reference) and on every core.  Both runs first give the same bits (the
// engine's tests prove it; here the summaries are compared once more).
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "veltrum/engine.h"

namespace {

const veltrum::series &wti()
{
    static const veltrum::series s =
        veltrum::read_series(VELTRUM_DATA_DIR "/wti-daily.csv", {.need_dates = true});
    return s;
}

veltrum::evaluation_report run(int threads)
{
    veltrum::evaluation_settings e;
    e.analogs.horizons = {20};
    e.threads = threads;
    return veltrum::evaluate(wti().dates, wti().values, e);
}

void evaluate_wti(benchmark::State &state, int threads)
{
    static const veltrum::horizon_skill one = run(1).skill[0];
    for (auto _ : state) {
        const auto r = run(threads);
        const auto &f = r.skill[0].hit_rate;
        if (std::memcmp(&f.difference, &one.hit_rate.difference, sizeof f.difference) != 0 ||
            std::memcmp(&f.low, &one.hit_rate.low, sizeof f.low) != 0)
            state.SkipWithError("another answer than on one thread");
        state.counters["bars"] = static_cast<double>(r.bars.size());
        state.counters["threads"] = r.settings.threads;
    }
}

void register_all()
{
    benchmark::RegisterBenchmark("evaluate_wti_every_bar_h20/reference", evaluate_wti, 1)
        ->Unit(benchmark::kSecond); // one run each: it takes longer than the least time
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    benchmark::RegisterBenchmark(("evaluate_wti_every_bar_h20/" + std::to_string(cores) + "_threads").c_str(),
                                 evaluate_wti, cores)
        ->Unit(benchmark::kSecond); // one run each: it takes longer than the least time
}

const int registered = (register_all(), 0);

} // namespace

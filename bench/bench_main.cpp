// Benchmark driver: runs the registered benchmarks and then prints, for every
// workload, each variant's speed-up over the reference measured in this run
// and its time in multiples of the workload's memory floor (a copy of the
// same bytes); with repetitions, each variant's best.  Names follow
// "<workload>/reference", "<workload>/floor" and "<workload>/<variant>".
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            const std::size_t slash = name.rfind('/');
            if (slash == std::string::npos)
                continue;
            // With --benchmark_repetitions, the best repetition: on a shared
            // machine the others measure the neighbours as well.
            const timing now{run.GetAdjustedRealTime(), benchmark::GetTimeUnitString(run.time_unit)};
            auto &variants = times_[name.substr(0, slash)];
            const std::string variant = name.substr(slash + 1);
            const auto known = variants.find(variant);
            if (known == variants.end() || now.value < known->second.value)
                variants[variant] = now;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-48s %-18s %16s %10s %10s\n", "workload", "variant", "time", "speed-up", "floors");
        for (const auto &[workload, variants] : times_) {
            // One workload's variants share its time unit.
            const auto reference = variants.find("reference");
            const auto floor = variants.find("floor");
            for (const auto &[variant, time] : variants) {
                if (variant == "reference" || variant == "floor")
                    continue;
                char speed_up[16] = "-", floors[16] = "-";
                if (reference != variants.end())
                    std::snprintf(speed_up, sizeof speed_up, "%.2fx", reference->second.value / time.value);
                if (floor != variants.end())
                    std::snprintf(floors, sizeof floors, "%.2f", time.value / floor->second.value);
                std::printf("%-48s %-18s %13.3f %-2s %10s %10s\n", workload.c_str(), variant.c_str(), time.value,
                            time.unit, speed_up, floors);
            }
        }
    }

private:
    struct timing {
        double value;
        const char *unit;
    };
    std::map<std::string, std::map<std::string, timing>> times_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The analog job end to end, one measurement per process (fresh memory, as
// the program meets it):
//
//   veltrum_bench_analogs generate ROWS FILE   a seeded random walk as CSV
//   veltrum_bench_analogs stages FILE          one JSON line of figures
//
// `stages` reads the file, runs the engine and writes the JSON report (to
// memory), timing each stage (the search makes the matrix as it reads it)
// and the engine's processor time over all threads; it gives the page
// faults of the engine's call, the peak memory of the process and the
// engine's peak above its input.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "output.h"
#include "support/random_walk.h"
#include "veltrum/engine.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// Daily dates from 1000-01-01 while they stay within four-digit years,
// otherwise minutes from 2000-01-01 00:00 (intraday bars).
std::string stamp(std::size_t i, bool minutes)
{
    using namespace std::chrono;
    const auto day = sys_days{year{minutes ? 2000 : 1000} / January / 1} +
                     days{static_cast<int>(minutes ? i / 1440 : i)};
    const year_month_day d{day};
    std::string text = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                   static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    if (minutes) text += fmt::format(" {:02}:{:02}", i % 1440 / 60, i % 60);
    return text;
}

int generate(std::size_t rows, const char *path)
{
    const bool minutes = rows > 2900000;
    const auto prices = veltrum_test::random_walk_prices(rows, 21);
    std::string out = "Date,Price\n";
    for (std::size_t i = 0; i < rows; ++i)
        fmt::format_to(std::back_inserter(out), "{},{:.2f}\n", stamp(i, minutes), prices[i]);
    std::ofstream(path, std::ios::binary) << out;
    return 0;
}

long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

struct stage_clock : veltrum::progress_sink {
    clock_type::time_point started = clock_type::now();
    std::string current;
    std::map<std::string, double> ms;
    void begin(std::uint64_t) override {}
    void advance(std::uint64_t) override {}
    void stage(const char *name) override
    {
        finish();
        current = name;
    }
    void finish()
    {
        if (!current.empty()) ms[current] += ms_since(started);
        started = clock_type::now();
    }
};

long minor_faults()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// Processor time of all threads, user and system, in ms.
double cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec)) / 1000;
}

int stages(const char *path)
{
    auto t = clock_type::now();
    const auto prices = veltrum::read_series(path, {.need_dates = true});
    const double read_ms = ms_since(t);

    const long rss_before = status_kib("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5"; // the peak restarts from here
    const long faults_before = minor_faults();
    stage_clock clock;
    const double cpu_before = cpu_ms();
    t = clock_type::now();
    const auto report = veltrum::find_analogs(prices.dates, prices.values, {}, &clock);
    const double engine_ms = ms_since(t);
    const double engine_cpu_ms = cpu_ms() - cpu_before;
    clock.finish();
    const long engine_faults = minor_faults() - faults_before;
    const long engine_peak = status_kib("VmHWM:") - rss_before;

    t = clock_type::now();
    const std::string json = app::json({prices.file, prices.column}, report);
    const double output_ms = ms_since(t);

    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    fmt::print("{{\"rows\": {}, \"read\": {:.3f}, \"engine\": {:.3f}, \"engine_cpu\": {:.3f}, "
               "\"checks\": {:.3f}, \"search\": {:.3f}, \"statistics\": {:.3f}, \"output\": {:.3f}, "
               "\"engine_faults\": {}, \"faults\": {}, \"engine_peak_kib\": {}, "
               "\"peak_kib\": {}, \"report_bytes\": {}}}\n",
               prices.values.size(), read_ms, engine_ms, engine_cpu_ms, clock.ms["checks"], clock.ms["search"],
               clock.ms["statistics"], output_ms, engine_faults, u.ru_minflt + u.ru_majflt,
               engine_peak, u.ru_maxrss, json.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate" && argc == 4) return generate(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (command == "stages" && argc == 3) return stages(argv[2]);
    std::fprintf(stderr, "usage: %s generate ROWS FILE | stages FILE\n", argv[0]);
    return 2;
}

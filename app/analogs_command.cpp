// veltrum analogs: the report in the chosen format, and the chart.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "commands.h"
#include "console.h"
#include "output.h"
#include "progress.h"

namespace app {
namespace {

struct progress_bar : veltrum::progress_sink {
    progress bar{"searching", 0};
    void begin(std::uint64_t windows) override { bar.set_total(windows); }
    void advance(std::uint64_t windows) override { bar.advance(windows); }
};

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
    f.close();
    if (!f) throw veltrum::input_error(fmt::format("{}: cannot write the chart: {}", path, std::strerror(errno)));
}

// Whether `chart` names the file read: `input`, or what standard input is
// for "-".
bool is_input(const std::string &chart, const std::string &input)
{
    if (input != "-") {
        std::error_code ec;
        return std::filesystem::equivalent(chart, input, ec);
    }
    return is_standard_input(chart);
}

} // namespace

int run_analogs(const analogs_options &o)
{
    o.settings.check();
    if (!o.chart.empty() && is_input(o.chart, o.input.file))
        throw veltrum::input_error(fmt::format("--chart {}: that is the input file", o.chart));

    const veltrum::series prices = veltrum::read_series(o.input.file, {o.input.column, true, false});
    veltrum::analog_report r;
    try {
        progress_bar bar;
        r = veltrum::find_analogs(prices.dates, prices.values, o.settings, &bar);
    } catch (const veltrum::input_error &e) {
        throw veltrum::input_error(fmt::format("{}: {}", prices.file, e.what()));
    }

    const source from{prices.file, prices.column};
    // The chart first: a file that cannot be written leaves nothing printed.
    if (!o.chart.empty()) {
        const std::filesystem::path file(prices.file);
        write_file(o.chart, veltrum::render_chart(
                                r, o.input.file == "-" ? "standard input" : file.stem().string(),
                                fmt::format("{}, in the file's units (analogs rescaled)", prices.column),
                                fmt::format("{}, column {}", file.filename().string(), prices.column)));
    }
    const std::string text = o.format == "json" ? json(from, r) : o.format == "csv" ? csv(r) : table(from, r);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (static_cast<int>(r.analogs.size()) < o.settings.count)
        fmt::print(stderr, "note: only {} of the {} analogs asked for fit in this history\n",
                   r.analogs.size(), o.settings.count);
    if (!o.chart.empty() && o.format == "table") fmt::print("chart: {}\n", o.chart);
    return 0;
}

} // namespace app

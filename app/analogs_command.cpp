// veltrum analogs: the report in the chosen format, and the chart.
#include <cstdio>
#include <filesystem>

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

} // namespace

int run_analogs(const analogs_options &o)
{
    o.settings.check();
    for (const auto &[option, path] : {std::pair{"--chart", o.chart}, std::pair{"--profile", o.profile}})
        if (!path.empty() && is_input(path, o.input.file))
            throw veltrum::input_error(fmt::format("{} {}: that is the input file", option, path));

    const veltrum::series prices = veltrum::read_series(o.input.file, {o.input.column, true, false});
    veltrum::analog_report r;
    try {
        progress_bar bar;
        veltrum::analog_settings settings = o.settings;
        settings.keep_profile = !o.profile.empty();
        r = veltrum::find_analogs(prices.dates, prices.values, settings, &bar);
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
                                fmt::format("{}, column {}", file.filename().string(), prices.column)),
                   "chart");
    }
    if (!o.profile.empty()) write_file(o.profile, profile_csv(r), "profile");
    const std::string text = o.format == "json" ? json(from, r) : o.format == "csv" ? csv(r) : table(from, r);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (static_cast<int>(r.analogs.size()) < o.settings.count)
        fmt::print(stderr, "note: only {} of the {} analogs asked for fit in this history\n",
                   r.analogs.size(), o.settings.count);
    if (!o.chart.empty() && o.format == "table") fmt::print("chart: {}\n", o.chart);
    return 0;
}

} // namespace app

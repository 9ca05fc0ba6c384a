// veltrum analogs: the report in the chosen format, and the chart.
#include <cstdio>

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

// The settings as the search takes them: --as-of with a zone put on the
// clock of `zone` (UTC's, before the file is read).
veltrum::analog_settings search_settings(const analogs_options &o, std::string_view zone)
{
    veltrum::analog_settings settings = o.settings;
    if (!settings.as_of.empty()) settings.as_of = veltrum::on_series_clock(settings.as_of, zone);
    settings.keep_profile = !o.profile.empty();
    settings.check();
    return settings;
}

// An --as-of after the newest bar answers as of that bar: said on stderr.
void note_as_of_past_the_end(const veltrum::analog_settings &settings, const veltrum::series &prices)
{
    if (!settings.as_of.empty() && !prices.dates.empty() &&
        veltrum::timestamp_seconds(settings.as_of) > prices.dates.seconds.front())
        fmt::print(stderr, "note: as of {}, after the file's last bar: the report is as of {}\n",
                   settings.as_of, prices.dates.text(0));
}

} // namespace

int run_analogs(const analogs_options &o)
{
    search_settings(o, "+00:00"); // checked before the file is read: a bad option says so first
    for (const auto &[option, path] : {std::pair{"--chart", o.chart}, std::pair{"--profile", o.profile}})
        if (!path.empty() && is_input(path, o.input.file))
            throw veltrum::input_error(fmt::format("{} {}: that is the input file", option, path));

    const veltrum::series prices =
        veltrum::read_series(o.input.file, {.column = o.input.column, .need_dates = true});
    veltrum::analog_report r;
    veltrum::analog_settings settings;
    try {
        settings = search_settings(o, prices.zone);
        progress_bar bar;
        r = veltrum::find_analogs(prices.dates, prices.values, settings, &bar);
    } catch (const veltrum::input_error &e) {
        throw veltrum::input_error(fmt::format("{}: {}", prices.file, e.what()));
    }

    const source from = source_of(prices);
    // The chart first: a file that cannot be written leaves nothing printed.
    if (!o.chart.empty()) {
        write_file(o.chart, veltrum::render_chart(
                                r, o.input.file == "-" ? "standard input" : file_stem(prices.file),
                                prices.column,
                                fmt::format("{}, column {}", file_name(prices.file), prices.column)),
                   "chart");
    }
    if (!o.profile.empty()) write_file(o.profile, profile_csv(r), "profile");
    const std::string text = o.format == "json" ? json(from, r) : o.format == "csv" ? csv(r) : table(from, r);
    std::fwrite(text.data(), 1, text.size(), stdout);
    note_as_of_past_the_end(settings, prices);
    if (static_cast<int>(r.analogs.size()) < o.settings.count)
        fmt::print(stderr, "note: only {} of the {} analogs asked for fit in this history\n",
                   r.analogs.size(), o.settings.count);
    if (!o.chart.empty() && o.format == "table") fmt::print("chart: {}\n", o.chart);
    return 0;
}

} // namespace app

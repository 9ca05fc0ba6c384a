// veltrum evaluate: the walk-forward's skill per horizon beside the base
// rate (table, CSV or JSON with every bar), the per-bar records as CSV, and
// the chart.
#include <cmath>
#include <cstdio>
#include <iterator>

#include <fmt/format.h>

#include "commands.h"
#include "output.h"
#include "progress.h"

namespace app {
namespace {

using veltrum::evaluation_report;
using veltrum::horizon_skill;
using veltrum::skill_figure;

struct progress_bar : veltrum::evaluation_progress {
    progress bar{"evaluating", 0};
    void begin(std::size_t bars) override { bar.set_total(bars); }
    void bar_done() override { bar.advance(1); }
};

std::string number(double v) { return std::isnan(v) ? std::string() : fmt::format("{}", v); }

struct figure_row {
    const char *key;    // in CSV and JSON
    const char *label;  // in the table
    const skill_figure horizon_skill::*figure;
    double scale;       // x100 for shares shown in points
    const char *format; // of the table's cells
};

const figure_row figure_rows[] = {
    {"hit_rate", "direction hit rate (%)", &horizon_skill::hit_rate, 100, "{:.1f}"},
    {"brier", "Brier score of share rose", &horizon_skill::brier, 1, "{:.4f}"},
    {"mae", "mean abs. error (% move)", &horizon_skill::mae, 1, "{:.2f}"},
    {"rank_correlation", "rank correlation", &horizon_skill::rank_correlation, 1, "{:+.3f}"},
};

std::string cell(const figure_row &row, double v, bool sign = false)
{
    if (std::isnan(v)) return "-";
    const std::string text = fmt::format(fmt::runtime(row.format), v * row.scale);
    return sign && v * row.scale >= 0 && text[0] != '+' ? "+" + text : text;
}

// One figure's line of a skill table: the two sides, their difference, its
// interval and the verdict.
std::string figure_line(const figure_row &row, const skill_figure &f, std::string_view verdict)
{
    return fmt::format("  {:<27} {:>8} {:>8} {:>11}  {:<22}  {}\n", row.label, cell(row, f.analogs),
                       cell(row, f.base), cell(row, f.difference, true),
                       std::isnan(f.low) ? "-"
                                         : fmt::format("{} .. {}", cell(row, f.low, true), cell(row, f.high, true)),
                       verdict);
}

std::string similarity_text(const veltrum::analog_settings &s)
{
    return s.similarity == veltrum::similarity::stoch_vol
               ? fmt::format("stoch+vol, volatility weight {:g}", s.vol_weight)
               : std::string(veltrum::similarity_name(s.similarity));
}

std::string range_text(const evaluation_report &r)
{
    return fmt::format("{} .. {}", r.bars.front().as_of, r.bars.back().as_of);
}

std::string table(const source &from, const evaluation_report &r)
{
    const auto &s = r.settings.analogs;
    std::string text;
    auto out = std::back_inserter(text);
    fmt::format_to(out, "{}, {}: {} bars, {} .. {}\n", from.file, column_text(from), r.days,
                   r.first_date, r.last_date);
    fmt::format_to(out,
                   "walk-forward: as of {} bars {}{}, each answered as `veltrum analogs --as-of` "
                   "would (R {}, K {}, periods {}, weighting {}, similarity {})\n",
                   r.bars.size(), range_text(r),
                   r.settings.step > 1 ? fmt::format(", every {} bars", r.settings.step) : "",
                   s.window, s.count, veltrum::band_text(s.pairs, s.template_band, s.width), s.weighting,
                   similarity_text(s));
    fmt::format_to(out,
                   "forecast: the analogs' median move and share that rose; base rate: the same "
                   "over every earlier bar with a known outcome\n");
    for (const horizon_skill &k : r.skill) {
        fmt::format_to(out, "\nnext {} bars: {} bars scored, about {:.0f} independent outcomes "
                            "(they overlap: blocks of {} bars)\n",
                       k.horizon, k.bars, std::floor(k.effective), k.block);
        fmt::format_to(out, "  {:<27} {:>8} {:>8} {:>11}  {:<22}  {}\n", "", "analogs", "base",
                       "difference", "95% interval", "verdict");
        for (const figure_row &row : figure_rows) {
            const skill_figure &f = k.*row.figure;
            text += figure_line(row, f, f.verdict());
        }
    }
    fmt::format_to(out,
                   "\nIntervals: moving-block bootstrap, {} resamples, seed {}.  Lower is better for "
                   "the Brier score and the error;\nthe rank correlation stands against zero.  Each "
                   "interval alone: of twenty, about one excludes zero by chance.\nPast skill is not "
                   "future skill; settings chosen by this evaluation are fitted to it; figures are "
                   "before costs.\n",
                   r.settings.resamples, r.settings.seed);
    return text;
}

std::string summary_csv(const evaluation_report &r)
{
    std::string text = "horizon,figure,analogs,base,difference,low,high,better,verdict,bars,block,effective\n";
    auto out = std::back_inserter(text);
    for (const horizon_skill &k : r.skill)
        for (const figure_row &row : figure_rows) {
            const skill_figure &f = k.*row.figure;
            fmt::format_to(out, "{},{},{},{},{},{},{},{},{},{},{},{}\n", k.horizon, row.key,
                           number(f.analogs), number(f.base), number(f.difference), number(f.low),
                           number(f.high), f.higher_is_better ? "higher" : "lower", f.verdict(),
                           k.bars, k.block, k.effective);
        }
    return text;
}

std::string records_csv(const evaluation_report &r)
{
    std::string text = "as_of,entry,analogs,analog_ends,skipped";
    auto out = std::back_inserter(text);
    for (int h : r.settings.analogs.horizons)
        fmt::format_to(out,
                       ",analogs_median_{0},analogs_rose_{0},analogs_count_{0},base_median_{0},"
                       "base_rose_{0},base_count_{0},outcome_date_{0},outcome_change_{0},"
                       "outcome_percent_{0}",
                       h);
    text += '\n';
    for (const auto &bar : r.bars) {
        fmt::format_to(out, "{},{},{},{},{}", bar.as_of, bar.entry, bar.analog_ends.size(),
                       fmt::join(bar.analog_ends, ";"), bar.skipped.empty() ? "" : "flat template");
        for (const auto &h : bar.horizons) {
            const auto &a = h.forecast.analogs, &b = h.forecast.base;
            fmt::format_to(out, ",{},{},{},{},{},{},{},{},{}", number(a.percent_median), a.rose,
                           a.count, number(b.percent_median), b.rose, b.count, h.outcome_date,
                           number(h.change), number(h.percent));
        }
        text += '\n';
    }
    return text;
}

nlohmann::ordered_json figure_json(const skill_figure &f)
{
    return {{"analogs", f.analogs}, {"base", f.base},   {"difference", f.difference},
            {"low", f.low},         {"high", f.high},   {"better", f.higher_is_better ? "higher" : "lower"}, {"against", f.against_zero ? "zero" : "base"},
            {"verdict", f.verdict()}};
}

nlohmann::ordered_json bin_json(const veltrum::calibration_bin &c)
{
    return {{"from", c.from}, {"to", c.to}, {"count", c.count}, {"forecast", c.forecast},
            {"observed", c.observed}};
}

nlohmann::ordered_json json_doc(const source &from, const evaluation_report &r)
{
    const auto &s = r.settings.analogs;
    nlohmann::ordered_json summary = nlohmann::ordered_json::array();
    for (const horizon_skill &k : r.skill) {
        nlohmann::ordered_json figures, calibration = nlohmann::ordered_json::array();
        for (const figure_row &row : figure_rows) figures[row.key] = figure_json(k.*row.figure);
        for (const auto &c : k.calibration) calibration.push_back(bin_json(c));
        summary.push_back({{"horizon", k.horizon},
                           {"bars", k.bars},
                           {"block", k.block},
                           {"effective", k.effective},
                           {"figures", figures},
                           {"calibration", calibration},
                           {"base_calibration", bin_json(k.base_calibration)}});
    }
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto &bar : r.bars) {
        nlohmann::ordered_json horizons = nlohmann::ordered_json::array();
        for (const auto &h : bar.horizons)
            horizons.push_back(
                {{"horizon", h.forecast.horizon},
                 {"analogs", stats_json(h.forecast.analogs)},
                 {"base", stats_json(h.forecast.base)},
                 {"outcome", h.known ? nlohmann::ordered_json{{"date", h.outcome_date},
                                                              {"change", h.change},
                                                              {"percent", h.percent}}
                                     : nlohmann::ordered_json()}});
        records.push_back({{"as_of", bar.as_of},
                           {"entry", bar.entry},
                           {"analog_ends", bar.analog_ends},
                           {"skipped", bar.skipped.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(bar.skipped)},
                           {"horizons", horizons}});
    }
    nlohmann::ordered_json settings = settings_json(s, false);
    settings["from"] = r.settings.from;
    settings["to"] = r.settings.to;
    settings["step"] = r.settings.step;
    settings["resamples"] = r.settings.resamples;
    settings["seed"] = r.settings.seed;
    settings["confidence"] = 0.95;
    const nlohmann::ordered_json doc = {
        {"query",
         {{"file", from.file},
          {"column", from.column},
          {"bars", r.days},
          {"first_date", r.first_date},
          {"last_date", r.last_date},
          {"as_of", {{"first", r.bars.front().as_of}, {"last", r.bars.back().as_of}, {"count", r.bars.size()}}},
          {"settings", settings}}},
        {"summary", summary},
        {"records", records}};
    return doc;
}

// The comparisons' figures: hit rate and Brier score, first minus second.
const figure_row compared_rows[] = {figure_rows[0], figure_rows[1]};

const char *comparison_verdict(const skill_figure &f)
{
    if (std::isnan(f.low) || std::isnan(f.high) || (f.low <= 0 && f.high >= 0)) return "no difference shown";
    return (f.low > 0) == f.higher_is_better ? "first better" : "second better";
}

std::string comparisons_table(const std::vector<veltrum::similarity_comparison> &all)
{
    std::string text = "\nthe similarities against each other, over the as-of bars both scored "
                       "(difference: first minus second)\n";
    auto out = std::back_inserter(text);
    for (const auto &c : all)
        for (const horizon_skill &k : c.skill) {
            fmt::format_to(out, "\n{} against {}, next {} bars: {} bars, about {:.0f} independent outcomes\n",
                           veltrum::similarity_name(c.first), veltrum::similarity_name(c.second), k.horizon,
                           k.bars, std::floor(k.effective));
            fmt::format_to(out, "  {:<27} {:>8} {:>8} {:>11}  {:<22}  {}\n", "", "first", "second",
                           "difference", "95% interval", "verdict");
            for (const figure_row &row : compared_rows) {
                const skill_figure &f = k.*row.figure;
                text += figure_line(row, f, comparison_verdict(f));
            }
        }
    return text;
}

nlohmann::ordered_json comparisons_json(const std::vector<veltrum::similarity_comparison> &all)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto &c : all)
        for (const horizon_skill &k : c.skill) {
            nlohmann::ordered_json figures;
            for (const figure_row &row : compared_rows) {
                const skill_figure &f = k.*row.figure;
                figures[row.key] = {{"first", f.analogs}, {"second", f.base}, {"difference", f.difference},
                                    {"low", f.low}, {"high", f.high},
                                    {"better", f.higher_is_better ? "higher" : "lower"},
                                    {"verdict", comparison_verdict(f)}};
            }
            list.push_back({{"first", veltrum::similarity_name(c.first)},
                            {"second", veltrum::similarity_name(c.second)},
                            {"horizon", k.horizon},
                            {"bars", k.bars},
                            {"block", k.block},
                            {"effective", k.effective},
                            {"figures", figures}});
        }
    return list;
}

} // namespace

int run_evaluate(const evaluate_options &o)
{
    std::vector<veltrum::evaluation_settings> runs;
    for (const std::string &name : o.similarities) {
        runs.push_back(o.settings);
        runs.back().analogs.similarity = veltrum::parse_similarity(name);
        runs.back().check();
    }
    const bool several = runs.size() > 1;
    if (several && (!o.chart.empty() || !o.records.empty() || o.format == "csv"))
        throw veltrum::input_error("several similarities: table or json only, without --chart and --records");
    for (const auto &[option, path] : {std::pair{"--chart", o.chart}, std::pair{"--records", o.records}})
        if (!path.empty() && is_input(path, o.input.file))
            throw veltrum::input_error(fmt::format("{} {}: that is the input file", option, path));

    const veltrum::series prices =
        veltrum::read_series(o.input.file, {.column = o.input.column, .need_dates = true});
    std::vector<evaluation_report> reports;
    try {
        for (const auto &settings : runs) {
            progress_bar bar;
            reports.push_back(veltrum::evaluate(prices.dates, prices.values, settings, &bar));
        }
    } catch (const veltrum::input_error &e) {
        throw veltrum::input_error(fmt::format("{}: {}", prices.file, e.what()));
    }
    std::vector<veltrum::similarity_comparison> comparisons;
    for (std::size_t a = 0; a < reports.size(); ++a)
        for (std::size_t b = a + 1; b < reports.size(); ++b)
            comparisons.push_back(veltrum::compare_similarities(reports[a], reports[b]));

    const source from = source_of(prices);
    const evaluation_report &r = reports.front();
    if (!o.chart.empty()) {
        write_file(o.chart,
                   veltrum::render_evaluation_chart(
                       r, o.input.file == "-" ? "standard input" : file_stem(prices.file),
                       fmt::format("{}, column {}", file_name(prices.file), prices.column)),
                   "chart");
    }
    if (!o.records.empty()) write_file(o.records, records_csv(r), "records");
    std::string text;
    if (o.format == "json") {
        if (several) {
            nlohmann::ordered_json each = nlohmann::ordered_json::array();
            for (const auto &report : reports) each.push_back(json_doc(from, report));
            text = json_text(nlohmann::ordered_json{{"similarities", each},
                                                 {"comparisons", comparisons_json(comparisons)}});
        } else {
            text = json_text(json_doc(from, r));
        }
    } else if (o.format == "csv") {
        text = summary_csv(r);
    } else {
        for (const auto &report : reports) {
            if (!text.empty()) text += '\n';
            text += table(from, report);
        }
        if (several) text += comparisons_table(comparisons);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!o.chart.empty() && o.format == "table") fmt::print("chart: {}\n", o.chart);
    return 0;
}

} // namespace app

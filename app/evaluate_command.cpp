// veltrum evaluate: the walk-forward's skill per horizon beside the base
// rate (table, CSV or JSON with every bar), the per-bar records as CSV, and
// the chart.
#include <cmath>
#include <cstdio>
#include <iterator>
#include <span>

#include <fmt/format.h>

#include "commands.h"
#include "markets.h"
#include "output.h"
#include "progress.h"

namespace app {
namespace {

using veltrum::evaluation_report;
using veltrum::horizon_skill;
using veltrum::skill_figure;

// Adapts the engine's progress callbacks to a progress display: the total starts at 0 and is set
// only when begin reports how many bars the walk-forward will score, and each finished bar then
// advances the display by one.
struct progress_bar : veltrum::evaluation_progress {
    progress bar{"evaluating", 0};
    void begin(std::size_t bars) override { bar.set_total(bars); }
    void bar_done() override { bar.advance(1); }
};

// A CSV cell: NaN becomes an empty cell, and any other value is written by fmt's default "{}",
// which gives the shortest text that reads back to the same double.
std::string number(double v) { return std::isnan(v) ? std::string() : fmt::format("{}", v); }

// One figure of the skill report. The pointer to member lets the table, the CSV and the JSON loop
// over one list and read the same figure from each horizon_skill. `format` is never handed to fmt:
// cell() only looks in it for a '+' and for the digit after '.'.
struct figure_row {
    const char *key;    // in CSV and JSON
    const char *label;  // in the table
    const skill_figure horizon_skill::*figure;
    double scale;       // x100 for shares shown in points
    const char *format; // of the table's cells
};

// The order here sets the order of the table's lines, the CSV's rows and the JSON's keys.
// compared_rows copies entries 0 and 1, so hit_rate and brier must stay first.
const figure_row figure_rows[] = {
    {"hit_rate", "direction hit rate (%)", &horizon_skill::hit_rate, 100, "{:.1f}"},
    {"brier", "Brier score of share rose", &horizon_skill::brier, 1, "{:.4f}"},
    {"calibrated_brier", "Brier score, calibrated", &horizon_skill::calibrated_brier, 1, "{:.4f}"},
    {"mae", "mean abs. error (% move)", &horizon_skill::mae, 1, "{:.2f}"},
    {"rank_correlation", "rank correlation", &horizon_skill::rank_correlation, 1, "{:+.3f}"},
};

// A figure with `decimals` decimals, signed or not; one that rounds to zero
// shows no minus sign; NaN is "-".
std::string fixed(double v, int decimals, bool sign = false)
{
    // A NaN becomes "-" before signed_fixed sees it.
    if (std::isnan(v)) return "-";
    std::string text = veltrum::signed_fixed(v, decimals);
    // Without `sign`, a text that does not start with '-' loses its first character, the leading
    // sign. So 0.25 with 2 decimals prints as "0.25", and with sign as "+0.25".
    return sign || text.front() == '-' ? text : text.substr(1);
}

// Only `low` is tested for NaN; `high` is printed as it is. Both ends are scaled and always
// signed: shares 0.012 and 0.034 with scale 100 and 1 decimal give "+1.2 .. +3.4".
std::string interval_text(double low, double high, int decimals, double scale = 1)
{
    return std::isnan(low) ? "-" : fixed(low * scale, decimals, true) + " .. " + fixed(high * scale, decimals, true);
}

// A share as a percent with one decimal, e.g. 0.0534 gives "5.3%", or "+5.3%" with sign.
std::string percent_text(double share, bool sign = false)
{
    return std::isnan(share) ? "-" : fixed(share * 100, 1, sign) + "%";
}

std::string cell(const figure_row &row, double v, bool sign = false)
{
    // A '+' in the row's format forces a sign, as for the rank correlation's "{:+.3f}".
    const bool plus = std::string_view(row.format).find('+') != std::string_view::npos;
    // The decimals are the single digit after the first '.', e.g. '4' in "{:.4f}". A format with
    // two digits there, or with no '.', would not be read correctly.
    const int decimals = row.format[std::string_view(row.format).find('.') + 1] - '0';
    // The scale is applied before rounding: a hit rate of 0.537 with scale 100 and "{:.1f}" gives
    // "53.7".
    return fixed(v * row.scale, decimals, sign || plus);
}

// One figure's line of a skill table: the two sides, their difference, its
// interval and the verdict.
std::string figure_line(const figure_row &row, const skill_figure &f, std::string_view verdict)
{
    // These column widths must match the header lines printed in table() and comparisons_table().
    // The difference and both interval ends are always signed, and the whole interval is "-" when
    // its low end is NaN.
    return fmt::format("  {:<27} {:>8} {:>8} {:>11}  {:<22}  {}\n", row.label, cell(row, f.analogs),
                       cell(row, f.base), cell(row, f.difference, true),
                       std::isnan(f.low) ? "-"
                                         : fmt::format("{} .. {}", cell(row, f.low, true), cell(row, f.high, true)),
                       verdict);
}

std::string similarity_text(const veltrum::analog_settings &s)
{
    // Only stoch_vol names its volatility weight. {:g} drops trailing zeros, so a weight of 0.50
    // prints as "0.5".
    return s.similarity == veltrum::similarity::stoch_vol
               ? fmt::format("stoch+vol, volatility weight {:g}", s.vol_weight)
               : std::string(veltrum::similarity_name(s.similarity));
}

std::string range_text(const evaluation_report &r)
{
    // Reads the first and last scored bar, so the report must hold at least one bar.
    return fmt::format("{} .. {}", r.bars.front().as_of, r.bars.back().as_of);
}

// A count with its thousands grouped: "90,945".
std::string grouped(std::size_t n)
{
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before digit i when the digits left from i onward are a whole multiple of
        // three. For "90945" (5 digits), i = 2 leaves 3, giving "90,945".
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string outcomes_text(std::size_t bars, double effective)
{
    // Effective outcomes are rounded down but never below one while any bar was scored. With 500
    // bars and 0.4 effective the text is "about 1 independent outcome"; with 0 bars it counts 0.
    const auto n = static_cast<std::size_t>(std::floor(effective));
    return "about " + veltrum::count_text(bars > 0 ? std::max<std::size_t>(n, 1) : 0, "independent outcome",
                                          "independent outcomes");
}

std::string partition_text(const veltrum::brier_partition &p)
{
    // The within-bins term is left out when |within| < 5e-5, since at four decimals it would show
    // as 0.0000.
    return fmt::format("{} = reliability {} - resolution {} + uncertainty {}{}", fixed(p.brier, 4),
                       fixed(p.reliability, 4), fixed(p.resolution, 4), fixed(p.uncertainty, 4),
                       std::fabs(p.within) < 5e-5 ? "" : fmt::format(" + within bins {}", fixed(p.within, 4, true)));
}

std::string partition_lines(const horizon_skill &k)
{
    // The raw and calibrated partitions are printed on two aligned lines. table() asks for them
    // only when the horizon scored any bars.
    return fmt::format("  Brier partition (Murphy 1973), raw:        {}\n"
                       "                                calibrated: {}\n",
                       partition_text(k.raw_partition), partition_text(k.calibrated_partition));
}

// p-values below 0.001 print as "<0.001" rather than 0.000; NaN prints as "-".
std::string p_text(double p) { return std::isnan(p) ? "-" : p < 0.001 ? "<0.001" : fmt::format("{:.3f}", p); }

std::string yardstick_table(const veltrum::horizon_verdict &v, const veltrum::many_tests &family)
{
    std::string text;
    auto out = std::back_inserter(text);
    // The header and the rows below share one width pattern, so changing a width in one means
    // changing it in the other.
    fmt::format_to(out,
                   "\n  against yardsticks made from past prices alone, on the same bars and resamples\n"
                   "  {:<23} {:>15} {:>10} {:>11}  {:<17} {:>7} {:>7}  {}\n",
                   "rank correlation with", "analogs", "yardstick", "difference", "95% interval", "p", "Holm",
                   "verdict (unadjusted)");
    for (const veltrum::yardstick_skill &y : v.yardsticks) {
        const skill_figure &f = y.rank_correlation;
        fmt::format_to(out, "  {:<23} {:>15} {:>10} {:>11}  {:<17} {:>7} {:>7}  {}\n",
                       veltrum::yardstick_name(y.which), fixed(f.analogs, 3, true), fixed(f.base, 3, true),
                       fixed(f.difference, 3, true),
                       interval_text(f.low, f.high, 3),
                       p_text(y.p_value), p_text(y.adjusted_p), f.verdict_against(veltrum::yardstick_name(y.which)));
    }
    // The analogs' hit rate is printed once, taken from the first yardstick's figures, so the list
    // of yardsticks must not be empty. The lines below give each yardstick's own hit rate against
    // it.
    fmt::format_to(out, "  {:<23} {:>15}\n", "direction hit rate (%)", fixed(v.yardsticks.front().hit_rate.analogs * 100, 1));
    // The base rate gets no hit-rate line here.
    for (const veltrum::yardstick_skill &y : v.yardsticks)
        if (y.which != veltrum::yardstick::base_rate)
            fmt::format_to(out, "    {:<21} {:>15} {:>10} {:>11}  {}\n", veltrum::yardstick_name(y.which), "",
                           fixed(y.hit_rate.base * 100, 1), fixed(y.hit_rate.difference * 100, 1, true),
                           interval_text(y.hit_rate.low, y.hit_rate.high, 1, 100));
    // When sample_verdict has something to say (too few outcomes), the table stops after that
    // line: no adjusted verdict and no trading table are printed.
    if (const std::string sample = veltrum::sample_verdict(v.bars, v.effective); !sample.empty())
        return text + fmt::format("  verdict: {}\n", sample);
    fmt::format_to(out, "  verdict: {} (unadjusted); {} adjusted for {}\n", v.verdict, v.adjusted,
                   veltrum::count_text(family.tests, "test", "tests"));
    // Return, volatility and drawdown are shares printed as percents, and turnover has one
    // decimal. Only the return and the Sharpe ratio and its interval carry signs.
    fmt::format_to(out,
                   "\n  trading: the position taken at each as-of bar, held to the next ({:.1f} a year), "
                   "summed returns\n  {:<37} {:>8} {:>8} {:>7}  {:<15} {:>8} {:>9} {:>9}\n",
                   v.periods_per_year, "rule", "return", "vol.", "Sharpe", "95% interval", "max dd.",
                   "turnover", "deflated");
    for (const veltrum::trading_figures &t : v.trading)
        fmt::format_to(out, "  {:<37} {:>8} {:>8} {:>7}  {:<15} {:>8} {:>9} {:>9}\n", t.rule,
                       percent_text(t.annual_return, true), percent_text(t.volatility), fixed(t.sharpe, 2, true),
                       interval_text(t.sharpe_low, t.sharpe_high, 2), percent_text(t.max_drawdown),
                       fixed(t.turnover, 1), fixed(t.deflated_sharpe, 3));
    return text;
}

std::string family_text(const veltrum::many_tests &f)
{
    // When the Reality Check p-value is NaN, the text says "none" and still gives the count of
    // bars that every setting scored.
    return fmt::format(
        "Many tests: {} of the rank correlation against the yardsticks over {}, adjusted by Holm (1979);\n"
        "White's (2000) Reality Check that the best setting's rank correlation beats the base rate: {};\n"
        "deflated Sharpe ratio (Bailey and Lopez de Prado 2014): the probability that a rule's Sharpe ratio "
        "beats the best of {} unskilled.\n",
        veltrum::count_text(f.tests, "test", "tests"), veltrum::count_text(f.settings, "setting", "settings"),
        std::isnan(f.reality_check_p)
            ? fmt::format("none, from {} every setting scored", veltrum::count_text(f.common_bars, "bar", "bars"))
            : fmt::format("p {} over the {} every setting scored", p_text(f.reality_check_p),
                          veltrum::count_text(f.common_bars, "bar", "bars")),
        veltrum::count_text(f.trials, "rule", "rules"));
}

// One similarity's full report: the header lines about the data and settings, then each horizon's
// skill, partition and yardstick tables, then the notes on method.
std::string table(const source &from, const evaluation_report &r)
{
    const auto &s = r.settings.analogs;
    std::string text;
    auto out = std::back_inserter(text);
    fmt::format_to(out, "{}, {}: {} bars, {} .. {}\n", from.file, column_text(from), r.days,
                   r.first_date, r.last_date);
    fmt::format_to(out,
                   "walk-forward: as of {} {}{}, each answered as `veltrum analogs --as-of` "
                   "would (R {}, K {}, periods {}, weighting {}, similarity {})\n",
                   veltrum::count_text(r.bars.size(), "bar", "bars"), range_text(r),
                   r.settings.step > 1 ? fmt::format(", every {} bars", r.settings.step) : "",
                   s.window, s.count, veltrum::band_text(s.pairs, s.template_band, s.width), s.weighting,
                   similarity_text(s));
    fmt::format_to(out,
                   "forecast: the analogs' median move and share that rose; base rate: the same "
                   "over every earlier bar with a known outcome\n");
    fmt::format_to(out, "bars per year from the timestamps: {}; trading cost {} bps per side\n",
                   fixed(r.bars_per_year, 1), fmt::format("{:g}", r.settings.cost_bps));
    // The line about today's match is printed only when rank_newest_match found at least one as-of
    // bar to rank against.
    if (const veltrum::match_rank m = veltrum::rank_newest_match(r.bars); m.of > 0)
        fmt::format_to(out, "today's match (as of {}): best score {:.4g}, ranked {} of {} as-of bars' best "
                            "scores (1: the closest)\n",
                       r.bars.back().as_of, m.score, grouped(m.rank), grouped(m.of));
    for (const horizon_skill &k : r.skill) {
        fmt::format_to(out, "\nnext {}: {} scored, {} (they overlap: blocks of {})\n",
                       veltrum::count_text(static_cast<std::size_t>(k.horizon), "bar", "bars"),
                       veltrum::count_text(k.bars, "bar", "bars"), outcomes_text(k.bars, k.effective),
                       veltrum::count_text(k.block, "bar", "bars"));
        fmt::format_to(out, "  {:<27} {:>8} {:>8} {:>11}  {:<22}  {}\n", "", "analogs", "base",
                       "difference", "95% interval", "verdict (unadjusted)");
        for (const figure_row &row : figure_rows) {
            const skill_figure &f = k.*row.figure;
            text += figure_line(row, f, f.verdict());
        }
        if (k.bars > 0) text += partition_lines(k);
        // The verdicts are looked up by the horizon's position in r.skill, so r.verdicts must line
        // up with r.skill one to one.
        text += yardstick_table(r.verdicts[&k - r.skill.data()], r.family);
    }
    // The bootstrap settings and the engine's fixed thresholds and prior count are printed so the
    // reader can read the intervals and the calibrated Brier score.
    fmt::format_to(out,
                   "\nIntervals: moving-block bootstrap, {} resamples, seed {}, none from fewer than {} "
                   "blocks; no verdict from fewer than {:.0f} outcomes.\nLower is better for the Brier "
                   "score and the error; the rank correlation stands against zero.  Calibrated: (rose + "
                   "{:.0f} x base rate) / (K + {:.0f}).\n",
                   r.settings.resamples, r.settings.seed, veltrum::least_blocks, veltrum::least_outcomes,
                   veltrum::prior_outcomes, veltrum::prior_outcomes);
    text += family_text(r.family);
    text += "Past skill is not future skill; settings chosen by this evaluation are fitted to it.\n";
    return text;
}

// One CSV row per skill figure, then two per yardstick (rank correlation and hit rate). Rows with
// no p-value get NaN, which number() turns into empty cells.
std::string summary_csv(const evaluation_report &r)
{
    std::string text = "horizon,figure,against,analogs,base,difference,low,high,better,verdict,bars,block,"
                       "effective,p,adjusted_p\n";
    auto out = std::back_inserter(text);
    const auto line = [&](const horizon_skill &k, std::string_view key, std::string_view against,
                          const skill_figure &f, const std::string &verdict, double p, double adjusted) {
        fmt::format_to(out, "{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", k.horizon, key, against,
                       number(f.analogs), number(f.base), number(f.difference), number(f.low),
                       number(f.high), f.higher_is_better ? "higher" : "lower", verdict, k.bars, k.block,
                       k.effective, number(p), number(adjusted));
    };
    for (std::size_t h = 0; h < r.skill.size(); ++h) {
        const horizon_skill &k = r.skill[h];
        for (const figure_row &row : figure_rows) {
            const skill_figure &f = k.*row.figure;
            // Each figure is measured against zero or against the base rate, as its against_zero
            // flag says.
            line(k, row.key, f.against_zero ? "zero" : "the base rate", f, f.verdict(), NAN, NAN);
        }
        for (const veltrum::yardstick_skill &y : r.verdicts[h].yardsticks) {
            const char *name = veltrum::yardstick_name(y.which);
            line(k, "yardstick_rank_correlation", name, y.rank_correlation, y.rank_correlation.verdict_against(name),
                 y.p_value, y.adjusted_p);
            line(k, "yardstick_hit_rate", name, y.hit_rate, y.hit_rate.verdict_against(name), NAN, NAN);
        }
    }
    return text;
}

std::string records_csv(const evaluation_report &r)
{
    std::string text = "as_of,entry,analogs,analog_ends,skipped";
    auto out = std::back_inserter(text);
    // Nine columns per horizon, suffixed with the horizon. The loop over each bar's horizons below
    // must write the same nine values in the same order.
    for (int h : r.settings.analogs.horizons)
        fmt::format_to(out,
                       ",analogs_median_{0},analogs_rose_{0},analogs_count_{0},base_median_{0},"
                       "base_rose_{0},base_count_{0},outcome_date_{0},outcome_change_{0},"
                       "outcome_percent_{0}",
                       h);
    text += '\n';
    for (const auto &bar : r.bars) {
        // The analogs' end dates are joined with ';' so that they fill one cell. The skipped
        // column holds "flat template" whenever the bar was skipped for any reason.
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
    // "against" is "base" here; yardsticks_json overwrites it, together with the verdict, for the
    // figures it compares with a yardstick.
    return {{"analogs", f.analogs}, {"base", f.base},   {"difference", f.difference},
            {"low", f.low},         {"high", f.high},   {"better", f.higher_is_better ? "higher" : "lower"}, {"against", f.against_zero ? "zero" : "base"},
            {"verdict", f.verdict()}};
}

nlohmann::ordered_json bin_json(const veltrum::calibration_bin &c)
{
    return {{"from", c.from}, {"to", c.to}, {"count", c.count}, {"forecast", c.forecast},
            {"observed", c.observed}};
}

nlohmann::ordered_json partition_json(const veltrum::brier_partition &p)
{
    return {{"brier", p.brier}, {"reliability", p.reliability}, {"resolution", p.resolution},
            {"uncertainty", p.uncertainty}, {"within", p.within}};
}

nlohmann::ordered_json yardsticks_json(const veltrum::horizon_verdict &v)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const veltrum::yardstick_skill &y : v.yardsticks) {
        const char *name = veltrum::yardstick_name(y.which);
        nlohmann::ordered_json e = {{"yardstick", name},
                                    {"rank_correlation", figure_json(y.rank_correlation)},
                                    {"hit_rate", figure_json(y.hit_rate)},
                                    {"brier", figure_json(y.brier)},
                                    {"p", y.p_value},
                                    {"adjusted_p", y.adjusted_p}};
        // The three keys differ in their first letter, so key[0] picks the matching figure. Each
        // then names the yardstick in place of "base" and takes that yardstick's verdict.
        for (const char *key : {"rank_correlation", "hit_rate", "brier"}) {
            e[key]["against"] = name;
            e[key]["verdict"] = (key[0] == 'r' ? y.rank_correlation : key[0] == 'h' ? y.hit_rate : y.brier).verdict_against(name);
        }
        list.push_back(e);
    }
    return list;
}

nlohmann::ordered_json trading_json(const veltrum::horizon_verdict &v)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const veltrum::trading_figures &t : v.trading)
        list.push_back({{"rule", t.rule},
                        {"annual_return", t.annual_return},
                        {"volatility", t.volatility},
                        {"sharpe", t.sharpe},
                        {"sharpe_low", t.sharpe_low},
                        {"sharpe_high", t.sharpe_high},
                        {"max_drawdown", t.max_drawdown},
                        {"turnover", t.turnover},
                        {"deflated_sharpe", t.deflated_sharpe}});
    return list;
}

nlohmann::ordered_json family_json(const veltrum::many_tests &f)
{
    return {{"tests", f.tests},
            {"settings", f.settings},
            {"adjustment", "Holm (1979)"},
            {"reality_check_p", f.reality_check_p},
            {"reality_check_bars", f.common_bars},
            {"trading_rules_tried", f.trials}};
}

nlohmann::ordered_json newest_match_json(const evaluation_report &r)
{
    // Unlike the table, the JSON always carries this object, even when no as-of bar was ranked (of
    // is 0).
    const veltrum::match_rank m = veltrum::rank_newest_match(r.bars);
    return {{"as_of", r.bars.back().as_of}, {"score", m.score}, {"rank", m.rank}, {"of", m.of}};
}

nlohmann::ordered_json json_doc(const source &from, const evaluation_report &r)
{
    const auto &s = r.settings.analogs;
    nlohmann::ordered_json summary = nlohmann::ordered_json::array();
    for (const horizon_skill &k : r.skill) {
        nlohmann::ordered_json figures, calibration = nlohmann::ordered_json::array();
        for (const figure_row &row : figure_rows) figures[row.key] = figure_json(k.*row.figure);
        for (const auto &c : k.calibration) calibration.push_back(bin_json(c));
        // The verdict is indexed by the horizon's position in r.skill, as in table().
        const veltrum::horizon_verdict &v = r.verdicts[&k - r.skill.data()];
        summary.push_back({{"horizon", k.horizon},
                           {"bars", k.bars},
                           {"block", k.block},
                           {"effective", k.effective},
                           {"figures", figures},
                           {"brier_partition", {{"raw", partition_json(k.raw_partition)},
                                                {"calibrated", partition_json(k.calibrated_partition)}}},
                           {"calibration", calibration},
                           {"base_calibration", bin_json(k.base_calibration)},
                           {"yardsticks", yardsticks_json(v)},
                           {"strongest_yardstick", veltrum::yardstick_name(v.strongest)},
                           {"verdict", v.verdict},
                           {"adjusted_verdict", v.adjusted},
                           {"periods_per_year", v.periods_per_year},
                           {"trading", trading_json(v)}});
    }
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const auto &bar : r.bars) {
        nlohmann::ordered_json horizons = nlohmann::ordered_json::array();
        // An outcome not yet known is written as null rather than left out, so every horizon has
        // the same keys.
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
                           {"best_score", bar.best_score},
                           {"skipped", bar.skipped.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(bar.skipped)},
                           {"horizons", horizons}});
    }
    nlohmann::ordered_json settings = settings_json(s, false);
    settings["from"] = r.settings.from;
    settings["to"] = r.settings.to;
    settings["step"] = r.settings.step;
    settings["resamples"] = r.settings.resamples;
    settings["seed"] = r.settings.seed;
    // Fixed at 0.95, matching the "95% interval" columns of the table.
    settings["confidence"] = 0.95;
    settings["cost_bps"] = r.settings.cost_bps;
    settings["prior_outcomes"] = veltrum::prior_outcomes;
    const nlohmann::ordered_json doc = {
        {"query",
         {{"file", from.file},
          {"column", from.column},
          {"bars", r.days},
          {"first_date", r.first_date},
          {"last_date", r.last_date},
          {"as_of", {{"first", r.bars.front().as_of}, {"last", r.bars.back().as_of}, {"count", r.bars.size()}}},
          {"bars_per_year", r.bars_per_year},
          {"newest_match", newest_match_json(r)},
          {"settings", settings}}},
        {"summary", summary},
        {"many_tests", family_json(r.family)},
        {"records", records}};
    return doc;
}

// The comparisons' figures: hit rate and Brier score, first minus second.
const figure_row compared_rows[] = {figure_rows[0], figure_rows[1]};

std::string comparison_verdict(const skill_figure &f)
{
    // Too few outcomes give the sample verdict before any interval is looked at.
    if (std::string sample = veltrum::sample_verdict(f.scored, f.effective); !sample.empty()) return sample;
    // An interval that is NaN at either end, or that holds zero, shows no difference.
    if (std::isnan(f.low) || std::isnan(f.high) || (f.low <= 0 && f.high >= 0)) return "no difference shown";
    // Which side is better follows the sign of the interval and the figure's direction. For a
    // Brier score (lower is better) with an interval of +0.002 .. +0.010, the first is higher and
    // so "second better".
    return (f.low > 0) == f.higher_is_better ? "first better" : "second better";
}

// Each pair is printed once per horizon, with the same columns as a skill table but the two
// similarities in place of analogs and base.
std::string comparisons_table(const std::vector<veltrum::similarity_comparison> &all)
{
    std::string text = "\nthe similarities against each other, over the as-of bars both scored "
                       "(difference: first minus second)\n";
    auto out = std::back_inserter(text);
    for (const auto &c : all)
        for (const horizon_skill &k : c.skill) {
            fmt::format_to(out, "\n{} against {}, next {}: {}, {}\n", veltrum::similarity_name(c.first),
                           veltrum::similarity_name(c.second),
                           veltrum::count_text(static_cast<std::size_t>(k.horizon), "bar", "bars"),
                           veltrum::count_text(k.bars, "bar", "bars"), outcomes_text(k.bars, k.effective));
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
                // For a comparison the figure's analogs and base fields hold the first and the
                // second similarity's values.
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

// Every unordered pair once, first before second in the order given: 3 reports give 3 comparisons,
// and n give n(n-1)/2.
std::vector<veltrum::similarity_comparison> comparisons_of(std::span<const evaluation_report> reports)
{
    std::vector<veltrum::similarity_comparison> all;
    for (std::size_t a = 0; a < reports.size(); ++a)
        for (std::size_t b = a + 1; b < reports.size(); ++b)
            all.push_back(veltrum::compare_similarities(reports[a], reports[b]));
    return all;
}

// A file's source together with its reports, one for each run in order.
struct market {
    source from;
    std::vector<evaluation_report> reports; // one per similarity
};

// One file's walk-forwards, one per similarity; throws input_error naming
// the file.
market evaluate_market(const std::string &file, const std::string &column,
                       const std::vector<veltrum::evaluation_settings> &runs)
{
    // --threads bounds the read as well (checked with the settings: 0 to 1024).
    const veltrum::series prices = veltrum::read_series(
        file, {.column = column, .need_dates = true, .threads = static_cast<unsigned>(runs.front().threads)});
    market m{source_of(prices), {}};
    try {
        for (const auto &settings : runs) {
            // Each similarity gets a fresh progress display, so its count starts from zero.
            progress_bar bar;
            m.reports.push_back(veltrum::evaluate(prices.dates, prices.values, settings, &bar));
        }
    } catch (const veltrum::input_error &e) {
        // An evaluation error is rethrown with the file name in front, so run_markets can print
        // one line per file.
        throw veltrum::input_error(fmt::format("{}: {}", prices.file, e.what()));
    }
    return m;
}

// A market's tables, one per similarity, and the similarities against each
// other.
std::string market_table(const source &from, std::span<const evaluation_report> reports)
{
    // A blank line separates the similarities' tables. The comparisons follow only when there are
    // at least two reports.
    std::string text;
    for (const auto &report : reports) {
        if (!text.empty()) text += '\n';
        text += table(from, report);
    }
    if (reports.size() > 1) text += comparisons_table(comparisons_of(reports));
    return text;
}

nlohmann::ordered_json market_json(const source &from, std::span<const evaluation_report> reports)
{
    // With one similarity the document is that report's own, with no "similarities" wrapper.
    if (reports.size() == 1) return json_doc(from, reports.front());
    nlohmann::ordered_json each = nlohmann::ordered_json::array();
    for (const auto &report : reports) each.push_back(json_doc(from, report));
    return {{"similarities", each}, {"comparisons", comparisons_json(comparisons_of(reports))}};
}

// Each file's result or its one line on stderr, then the verdict pooled
// over the markets; status 2 when any file failed.
int run_markets(const evaluate_options &o, const std::vector<veltrum::evaluation_settings> &runs)
{
    std::vector<source> sources;
    // evaluate_market either returns one report per run or throws before anything is added. So
    // market i's reports always sit at i * runs.size() .. + runs.size() - 1 for the subspans
    // below.
    std::vector<evaluation_report> all; // every market's reports, adjusted together
    nlohmann::ordered_json each = nlohmann::ordered_json::array();
    std::size_t failed = 0;
    for (const market_file &file : market_files(o.files)) {
        try {
            if (!file.error.empty()) throw veltrum::input_error(file.error);
            market m = evaluate_market(file.path, o.column, runs);
            sources.push_back(std::move(m.from));
            for (auto &r : m.reports) all.push_back(std::move(r));
            // A null holds this file's place in the JSON list, so successes and failures keep the
            // order of the files.
            each.push_back(nullptr); // filled once adjusted
        } catch (const veltrum::input_error &e) {
            fmt::print(stderr, "veltrum: {}\n", e.what());
            each.push_back({{"file", file.path}, {"error", e.what()}});
            ++failed;
        }
    }
    // With no file evaluated nothing is printed to stdout, only each file's error line.
    if (sources.empty()) return 2; // every file said why, and nothing is pooled
    // The many-test adjustment covers every report of every market together, and it is done before
    // the per-market spans and the pooled rows are formed.
    const veltrum::many_tests family = veltrum::account_for_many_tests(all);
    std::vector<std::span<const evaluation_report>> markets;
    for (std::size_t i = 0; i < sources.size(); ++i)
        markets.push_back(std::span<const evaluation_report>(all).subspan(i * runs.size(), runs.size()));
    const std::vector<pooled_row> rows = pool(markets);
    std::string text;
    if (o.format == "json") {
        std::size_t next = 0;
        for (auto &entry : each)
            if (entry.is_null()) entry = market_json(sources[next], markets[next]), ++next;
        text = json_text(nlohmann::ordered_json{{"markets", each}, {"pooled", pooled_json(rows, family, failed)}});
    } else {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (!text.empty()) text += '\n';
            text += market_table(sources[i], markets[i]);
        }
        text += pooled_table(rows, family, failed);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Status 2 when any file failed, even though the others' results were printed.
    return failed > 0 ? 2 : 0;
}

} // namespace

int run_evaluate(const evaluate_options &o)
{
    std::vector<veltrum::evaluation_settings> runs;
    // One settings copy per similarity name, differing only in the similarity. Each copy is
    // checked before any file is read.
    for (const std::string &name : o.similarities) {
        runs.push_back(o.settings);
        runs.back().analogs.similarity = veltrum::parse_similarity(name);
        runs.back().check();
    }
    const bool several = runs.size() > 1;
    // Charts, per-bar records and the summary CSV each describe a single report.
    const bool outputs = !o.chart.empty() || !o.equity_chart.empty() || !o.records.empty() || o.format == "csv";
    // That is why they are refused whenever there is more than one similarity.
    if (several && outputs)
        throw veltrum::input_error("several similarities: table or json only, without --chart, --equity-chart and --records");
    // Several files, or a folder, go through run_markets, which writes only tables or JSON.
    if (o.files.size() > 1 || names_a_folder(o.files)) {
        if (outputs)
            throw veltrum::input_error("several files: table or json only, without --chart, --equity-chart and --records");
        return run_markets(o, runs);
    }
    const std::string &input = o.files.front();
    // An output path that names the input file is refused before anything is evaluated or written.
    for (const auto &[option, path] : {std::pair{"--chart", o.chart}, std::pair{"--equity-chart", o.equity_chart},
                                       std::pair{"--records", o.records}})
        if (!path.empty() && is_input(path, input))
            throw veltrum::input_error(fmt::format("{} {}: that is the input file", option, path));

    market m = evaluate_market(input, o.column, runs);
    // The many-test accounting is applied over this one file's reports before any of them is
    // rendered, as run_markets does over all files.
    veltrum::account_for_many_tests(m.reports);
    const source &from = m.from;
    // Only the first report feeds the charts, the records and the CSV; when any of those is asked
    // for, there is just one similarity.
    const evaluation_report &r = m.reports.front();
    // Input read from "-" is titled "standard input"; otherwise the title is the file's stem.
    const std::string title = input == "-" ? "standard input" : file_stem(from.file);
    const std::string subtitle = fmt::format("{}, column {}", file_name(from.file), from.column);
    if (!o.chart.empty()) write_file(o.chart, veltrum::render_evaluation_chart(r, title, subtitle), "chart");
    if (!o.equity_chart.empty())
        write_file(o.equity_chart, veltrum::render_equity_chart(r, 0, title, subtitle), "chart");
    if (!o.records.empty()) write_file(o.records, records_csv(r), "records");
    std::string text;
    if (o.format == "json") text = json_text(market_json(from, m.reports));
    else if (o.format == "csv") text = summary_csv(r);
    else text = market_table(from, m.reports);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // The paths of the written charts are reported only in table format, so JSON and CSV output on
    // stdout holds nothing but the data.
    if (!o.chart.empty() && o.format == "table") fmt::print("chart: {}\n", o.chart);
    if (!o.equity_chart.empty() && o.format == "table") fmt::print("equity chart: {}\n", o.equity_chart);
    return 0;
}

} // namespace app

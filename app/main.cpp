// veltrum: historical analogs of a price series, and the Veltrum routines
// over CSV columns.
//
//   veltrum analogs [FILE|-]  the K historical windows most like the newest
//                             one, what followed them, and the base rate
//   veltrum evaluate [FILE|-] the analogs as of every bar against what
//                             followed, beside the base rate
//   veltrum stoch|matrix|fatl|smooth [FILE|-]
//                             one routine over a CSV column, CSV out
//
// Every command reads standard input without FILE.  Bad input ends the
// program with a one-line message and status 2.
#include <algorithm>
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "commands.h"
#include "console.h"

namespace {

constexpr int bad_input = 2;

void add_input(CLI::App &cmd, app::column_input &in, const char *what)
{
    cmd.add_option("file", in.file, fmt::format("CSV {} file, '-' or none for standard input", what))
        ->capture_default_str();
    cmd.add_option("-c,--column", in.column, "value column (default: Price, Close or the only one)");
}

void add_pairs_options(CLI::App &cmd, veltrum::period_pairs &p)
{
    cmd.add_option("--columns", p.columns, "period pairs (matrix columns)")->capture_default_str();
    cmd.add_option("--stoch-period", p.stoch_period, "stochastic period of the first pair (2 or more)")
        ->capture_default_str();
    cmd.add_option("--stoch-step", p.stoch_step, "added to the stochastic period per pair")
        ->capture_default_str();
    cmd.add_option("--smooth-period", p.smooth_period, "smoothing period of the first pair")
        ->capture_default_str();
    cmd.add_option("--smooth-step", p.smooth_step, "added to the smoothing period per pair")
        ->capture_default_str();
}

std::string weighting_help()
{
    std::string text = "how the cells of a window count in its score:";
    for (int mode = 0; mode <= 4; ++mode)
        text += fmt::format("\n  {} {}", mode, veltrum::weighting_description(mode));
    return text;
}

// What looks alike; the name checked by CLI11 before the callback turns it
// into the setting.
void add_similarity_options(CLI::App &cmd, veltrum::analog_settings &s)
{
    cmd.add_option_function<std::string>(
           "--similarity", [&s](const std::string &name) { s.similarity = veltrum::parse_similarity(name); },
           "what looks alike:\n"
           "  stoch      the smoothed stochastic matrix\n"
           "  stoch+vol  the same with each period's realised volatility rank beside it\n"
           "  shape      z-normalised Euclidean distance of the R prices")
        ->default_str("stoch")->check(CLI::IsMember({"stoch", "stoch+vol", "shape"}));
    cmd.add_option("--vol-weight", s.vol_weight,
                   "stoch+vol: the volatility's share of the squared score, 0 to 1 (not tuned)")
        ->capture_default_str();
}

// The search's settings, shared by analogs and evaluate.
void add_search_options(CLI::App &cmd, veltrum::analog_settings &s)
{
    cmd.add_option("-R,--window", s.window, "bars (days) in the template and in each analog")
        ->capture_default_str();
    cmd.add_option("-K,--count", s.count, "analogs to report")->capture_default_str();
    cmd.add_option("-H,--horizon", s.horizons, "bars followed after each analog, e.g. 5,20,60")
        ->delimiter(',')->capture_default_str();
    cmd.add_option("-W,--width", s.width, "period pairs in a band")->capture_default_str();
    cmd.add_option("--template-band", s.template_band, "first period pair of the template's band")
        ->capture_default_str();
    cmd.add_option("--weighting", s.weighting, weighting_help())->capture_default_str();
    cmd.add_option("--exclude", s.exclude,
                   "least distance in bars between two analogs' last bars, 1 to 100000 "
                   "(default R: no shared bar; 1: any two distinct windows)")
        ->check(CLI::Range(1, 100000));
    add_pairs_options(cmd, s.pairs);
}

} // namespace

int main(int argc, char **argv)
{
    app::prepare_streams();
    CLI::App cli{"veltrum: historical analogs of a price series, and the Veltrum routines "
                 "over CSV columns"};
    cli.require_subcommand(1);
    // "/path" is a file on every system, never an option (CLI11's default on Windows).
    cli.allow_windows_style_options(false);
    cli.set_version_flag("--version", "veltrum " VELTRUM_VERSION);
    cli.footer("Exit status: 0 done; 2 bad file, option or parameter (one line on stderr, "
               "nothing on stdout); 1 out of memory.");

    app::analogs_options ao;
    auto &s = ao.settings;
    auto *analogs = cli.add_subcommand(
        "analogs", "the historical windows most like the newest days, what followed them, and "
                   "the same over the whole history");
    add_input(*analogs, ao.input, "price");
    add_search_options(*analogs, s);
    add_similarity_options(*analogs, s);
    analogs->add_option("--as-of", s.as_of,
                        "YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS]: answer as if the file ended then "
                        "(a date: after its last bar), with no look-ahead");
    analogs->add_option("--chart", ao.chart, "write an SVG chart of the analogs");
    analogs->add_option("--profile", ao.profile, "write every window's score, per band, as CSV");
    analogs->add_option("--format", ao.format, "table, csv or json")
        ->capture_default_str()->check(CLI::IsMember({"table", "csv", "json"}));

    app::evaluate_options eo;
    auto *evaluate = cli.add_subcommand(
        "evaluate", "walk forward: the analogs' forecasts as of every bar, scored against what "
                    "followed, beside the base rate's");
    add_input(*evaluate, eo.input, "price");
    add_search_options(*evaluate, eo.settings.analogs);
    evaluate->add_option("--from", eo.settings.from, "first as-of bar (default: the first with room for K analogs)");
    evaluate->add_option("--to", eo.settings.to, "last as-of bar (default: the last)");
    evaluate->add_option("--step", eo.settings.step, "every STEP-th bar")->capture_default_str();
    evaluate->add_option("--threads", eo.settings.threads, "threads (0: every core)")->capture_default_str();
    evaluate->add_option("--seed", eo.settings.seed, "of the bootstrap")->capture_default_str();
    evaluate->add_option("--resamples", eo.settings.resamples, "bootstrap resamples")->capture_default_str();
    evaluate->add_option("--similarity", eo.similarities,
                         "stoch, stoch+vol or shape (see analogs); several, e.g. stoch,stoch+vol,shape: "
                         "each walk-forward and each against the others")
        ->delimiter(',')->capture_default_str()->check(CLI::IsMember({"stoch", "stoch+vol", "shape"}));
    evaluate->add_option("--vol-weight", eo.settings.analogs.vol_weight,
                         "stoch+vol: the volatility's share of the squared score, 0 to 1 (not tuned)")
        ->capture_default_str();
    evaluate->add_option("--cost-bps", eo.settings.cost_bps,
                         "trading cost per side, in basis points of the position")
        ->capture_default_str();
    evaluate->add_option("--records", eo.records, "write the per-bar records as CSV");
    evaluate->add_option("--chart", eo.chart, "write an SVG chart: calibration and hit rate over time");
    evaluate->add_option("--equity-chart", eo.equity_chart,
                         "write an SVG chart of the trading rules' returns (the first horizon)");
    evaluate->add_option("--format", eo.format, "table, csv or json (json: with the per-bar records)")
        ->capture_default_str()->check(CLI::IsMember({"table", "csv", "json"}));

    app::column_input stoch_in, matrix_in, fatl_in, smooth_in;
    int stoch_period = 14;
    auto *stoch = cli.add_subcommand("stoch", "stochastic oscillator of a column");
    add_input(*stoch, stoch_in, "value");
    stoch->add_option("-p,--period", stoch_period, "window length (2 or more)")->capture_default_str();

    veltrum::period_pairs matrix_pairs;
    auto *matrix = cli.add_subcommand("matrix", "smoothed stochastic matrix of a column (scale-free)");
    add_input(*matrix, matrix_in, "value");
    add_pairs_options(*matrix, matrix_pairs);

    auto *fatl = cli.add_subcommand("fatl", "twelve-tap low-pass filter, clamped to 0..100");
    add_input(*fatl, fatl_in, "value");

    double smooth_period = 3;
    bool ascending = false;
    auto *smooth = cli.add_subcommand("smooth", "one-pole smoothing, from the oldest value on");
    add_input(*smooth, smooth_in, "value");
    smooth->add_option("-p,--period", smooth_period, "smoothing period, 1 or more (weight 1/period)")
        ->capture_default_str();
    smooth->add_flag("--newest-first", ascending, "run from the newest value to the oldest");

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return cli.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return cli.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return cli.exit(e);
    } catch (const CLI::ParseError &e) {
        fmt::print(stderr, "veltrum: {}\n", e.what());
        return bad_input;
    }

    try {
        if (*analogs && analogs->count("--vol-weight") && s.similarity != veltrum::similarity::stoch_vol)
            throw veltrum::input_error("--vol-weight: only with --similarity stoch+vol");
        if (*analogs) return app::run_analogs(ao);
        if (*evaluate && evaluate->count("--vol-weight") &&
            std::find(eo.similarities.begin(), eo.similarities.end(), "stoch+vol") == eo.similarities.end())
            throw veltrum::input_error("--vol-weight: only with --similarity stoch+vol");
        if (*evaluate) return app::run_evaluate(eo);
        if (*stoch) return app::run_stoch(stoch_in, stoch_period);
        if (*matrix) return app::run_matrix(matrix_in, matrix_pairs);
        if (*fatl) return app::run_fatl(fatl_in);
        if (*smooth) return app::run_smooth(smooth_in, smooth_period, ascending);
    } catch (const veltrum::input_error &e) {
        fmt::print(stderr, "veltrum: {}\n", e.what());
        return bad_input;
    } catch (const std::bad_alloc &) {
        fmt::print(stderr, "veltrum: out of memory\n");
        return 1;
    }
    return 0;
}

// veltrum: historical analogs of a price series, and the Veltrum routines
// over CSV columns.
//
//   veltrum analogs [FILE|-]  the K historical windows most like the newest
//                             one, what followed them, and the base rate
//   veltrum evaluate [FILE...|FOLDER|-]
//                             the analogs as of every bar against what
//                             followed, beside the base rate, per market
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

// Binds the positional file and the -c column option of one subcommand directly into the given
// column_input. The file's default is printed in help. The column has no shown default, so the
// help text alone tells the user what is picked without -c.
void add_input(CLI::App &cmd, app::column_input &in, const char *what)
{
    cmd.add_option("file", in.file, fmt::format("CSV {} file, '-' or none for standard input", what))
        ->capture_default_str();
    cmd.add_option("-c,--column", in.column, "value column (default: Price, Close or the only one)");
}

// Each of the five period-pair options writes straight into a field of p. Whatever p held before
// the parse is therefore both the default and the value printed in help.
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

// Builds the --weighting help from weighting_description for modes 0 to 4, one indented line each.
// A mode beyond 4 would not be listed unless the loop bound changes.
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
    // The IsMember check runs before the callback, so parse_similarity only ever sees one of the
    // four listed names. default_str only sets the help text: without --similarity the callback
    // never runs and s.similarity keeps its initial value. s is captured by reference, which holds
    // because it lives in the command_line that main keeps alive through the parse.
    cmd.add_option_function<std::string>(
           "--similarity", [&s](const std::string &name) { s.similarity = veltrum::parse_similarity(name); },
           "what looks alike:\n"
           "  stoch      the smoothed stochastic matrix\n"
           "  stoch+vol  the same with each period's realised volatility rank beside it\n"
           "  shape      z-normalised Euclidean distance of the R prices\n"
           "  returns    distance of the R prices' log paths, each relative to its last\n"
           "             price, not normalised: the size of the move counts (prices\n"
           "             above zero)")
        ->default_str("stoch")->check(CLI::IsMember({"stoch", "stoch+vol", "shape", "returns"}));
    // Accepted with any similarity at parse time; check_vol_weight rejects it afterwards unless
    // stoch+vol is the chosen similarity.
    cmd.add_option("--vol-weight", s.vol_weight,
                   "stoch+vol: the volatility's share of the squared score, 0 to 1 (not tuned)")
        ->capture_default_str();
}

// The search's settings, shared by analogs and evaluate.
void add_search_options(CLI::App &cmd, veltrum::analog_settings &s)
{
    // Every option here writes into s. analogs passes its own settings and evaluate passes its
    // nested analogs settings, so both commands get the same names, defaults and help.
    cmd.add_option("-R,--window", s.window, "bars (days) in the template and in each analog")
        ->capture_default_str();
    cmd.add_option("-K,--count", s.count, "analogs to report")->capture_default_str();
    // With the comma delimiter, "-H 5,20,60" yields the three horizons 5, 20 and 60.
    cmd.add_option("-H,--horizon", s.horizons, "bars followed after each analog, e.g. 5,20,60")
        ->delimiter(',')->capture_default_str();
    cmd.add_option("-W,--width", s.width, "period pairs in a band")->capture_default_str();
    cmd.add_option("--template-band", s.template_band, "first period pair of the template's band")
        ->capture_default_str();
    cmd.add_option("--weighting", s.weighting, weighting_help())->capture_default_str();
    // There is no capture_default_str, so the help shows the default only in words. CLI::Range
    // rejects 0 or anything above 100000 as a parse error, which main turns into status 2.
    cmd.add_option("--exclude", s.exclude,
                   "least distance in bars between two analogs' last bars, 1 to 100000 "
                   "(default R: no shared bar; 1: any two distinct windows)")
        ->check(CLI::Range(1, 100000));
    add_pairs_options(cmd, s.pairs);
}

// The commands and the options each was given: filled by the parse.
struct command_line {
    app::analogs_options analogs;
    app::evaluate_options evaluate;
    app::column_input stoch, matrix, fatl, smooth;
    // Used when stoch is run without -p; the same value is shown as the default in help.
    int stoch_period = 14;
    veltrum::period_pairs matrix_pairs;
    double smooth_period = 3;
    bool smooth_newest_first = false;
    // The one chosen is the one whose command is set after the parse.
    CLI::App *analogs_command = nullptr, *evaluate_command = nullptr, *stoch_command = nullptr,
             *matrix_command = nullptr, *fatl_command = nullptr, *smooth_command = nullptr;
};

void add_analogs(CLI::App &cli, command_line &line)
{
    app::analogs_options &o = line.analogs;
    // add_subcommand returns a pointer owned by cli. Keeping it in line lets run and
    // check_vol_weight test afterwards whether this subcommand was the one given.
    auto *analogs = line.analogs_command = cli.add_subcommand(
        "analogs", "the historical windows most like the newest days, what followed them, and "
                   "the same over the whole history");
    add_input(*analogs, o.input, "price");
    add_search_options(*analogs, o.settings);
    add_similarity_options(*analogs, o.settings);
    // No check is attached, so the as-of text passes the parse unvalidated.
    analogs->add_option("--as-of", o.settings.as_of,
                        "YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS], with a zone (Z, +HH:MM) or none: answer "
                        "as if the file ended then (a date: after its last bar), with no look-ahead");
    analogs->add_option("--chart", o.chart, "write an SVG chart of the analogs");
    analogs->add_option("--profile", o.profile, "write every window's score, per band, as CSV");
    analogs->add_option("--format", o.format, "table, csv or json")
        ->capture_default_str()->check(CLI::IsMember({"table", "csv", "json"}));
}

void add_evaluate(CLI::App &cli, command_line &line)
{
    app::evaluate_options &o = line.evaluate;
    auto *evaluate = line.evaluate_command = cli.add_subcommand(
        "evaluate", "walk forward: the analogs' forecasts as of every bar, scored against what "
                    "followed, beside the base rate's");
    // The option is a list of files, which is what allows several markets or a folder. The help
    // says that no file or '-' means standard input.
    evaluate->add_option("files", o.files,
                         "CSV price files, '-' or none for standard input; several, or a folder (its *.csv files "
                         "in name order): each market's result, then the verdict pooled over them")
        ->capture_default_str();
    evaluate->add_option("-c,--column", o.column, "value column (default: Price, Close or the only one)");
    add_search_options(*evaluate, o.settings.analogs);
    evaluate->add_option("--from", o.settings.from, "first as-of bar (default: the first with room for K analogs)");
    evaluate->add_option("--to", o.settings.to, "last as-of bar (default: the last)");
    // Following the help text, with step 5 and newest bar n the as-of bars are n, n-5, n-10 and so
    // on.
    evaluate->add_option("--step", o.settings.step, "every STEP-th bar, counted back from the newest")->capture_default_str();
    evaluate->add_option("--threads", o.settings.threads, "threads (0: every core)")->capture_default_str();
    evaluate->add_option("--seed", o.settings.seed, "of the bootstrap")->capture_default_str();
    evaluate->add_option("--resamples", o.settings.resamples, "bootstrap resamples")->capture_default_str();
    // Unlike analogs, the similarity is kept here as a list of names, since several can be walked
    // forward and compared. IsMember checks each comma-separated element. check_vol_weight
    // searches this list for the literal "stoch+vol", so the two spellings must stay equal.
    evaluate->add_option("--similarity", o.similarities,
                         "stoch, stoch+vol, shape or returns (see analogs); several, e.g. stoch,stoch+vol,shape: "
                         "each walk-forward and each against the others")
        ->delimiter(',')->capture_default_str()->check(CLI::IsMember({"stoch", "stoch+vol", "shape", "returns"}));
    // evaluate does not call add_similarity_options, so --vol-weight is declared again here. It
    // writes into the nested analogs settings that add_search_options also fills.
    evaluate->add_option("--vol-weight", o.settings.analogs.vol_weight,
                         "stoch+vol: the volatility's share of the squared score, 0 to 1 (not tuned)")
        ->capture_default_str();
    evaluate->add_option("--cost-bps", o.settings.cost_bps,
                         "trading cost per side, in basis points of the position")
        ->capture_default_str();
    evaluate->add_option("--records", o.records, "write the per-bar records as CSV");
    evaluate->add_option("--chart", o.chart, "write an SVG chart: calibration and hit rate over time");
    evaluate->add_option("--equity-chart", o.equity_chart,
                         "write an SVG chart of the trading rules' returns (the first horizon)");
    evaluate->add_option("--format", o.format, "table, csv or json (json: with the per-bar records)")
        ->capture_default_str()->check(CLI::IsMember({"table", "csv", "json"}));
}

// One routine over a CSV column each.
void add_pipeline(CLI::App &cli, command_line &line)
{
    // Each pipeline command stores its pointer the same way as analogs and evaluate, so run can
    // find which one was chosen.
    auto *stoch = line.stoch_command = cli.add_subcommand("stoch", "stochastic oscillator of a column");
    add_input(*stoch, line.stoch, "value");
    stoch->add_option("-p,--period", line.stoch_period, "window length (2 or more)")->capture_default_str();

    auto *matrix = line.matrix_command =
        cli.add_subcommand("matrix", "smoothed stochastic matrix of a column (scale-free)");
    add_input(*matrix, line.matrix, "value");
    add_pairs_options(*matrix, line.matrix_pairs);

    auto *fatl = line.fatl_command = cli.add_subcommand("fatl", "twelve-tap low-pass filter, clamped to 0..100");
    add_input(*fatl, line.fatl, "value");

    auto *smooth = line.smooth_command = cli.add_subcommand("smooth", "one-pole smoothing, from the oldest value on");
    add_input(*smooth, line.smooth, "value");
    smooth->add_option("-p,--period", line.smooth_period, "smoothing period, 1 or more (weight 1/period)")
        ->capture_default_str();
    // add_flag sets the bool to true only when the flag is present. The default false runs from
    // the oldest value on.
    smooth->add_flag("--newest-first", line.smooth_newest_first, "run from the newest value to the oldest");
}

// --vol-weight only where the volatility is compared.
void check_vol_weight(const command_line &line)
{
    const auto &similarities = line.evaluate.similarities;
    // A CLI::App converts to true only if that subcommand was given, and count is nonzero only if
    // --vol-weight was typed, so the default value never triggers the error. For example, "analogs
    // --vol-weight 0.3" with the default stoch similarity throws. "evaluate --similarity
    // stoch,stoch+vol --vol-weight 0.3" passes because stoch+vol is in the list.
    const bool analogs_without = *line.analogs_command && line.analogs_command->count("--vol-weight") &&
                                 line.analogs.settings.similarity != veltrum::similarity::stoch_vol;
    const bool evaluate_without =
        *line.evaluate_command && line.evaluate_command->count("--vol-weight") &&
        std::find(similarities.begin(), similarities.end(), "stoch+vol") == similarities.end();
    // Thrown as input_error so that main reports it like any other bad input, with one line and
    // status 2.
    if (analogs_without || evaluate_without)
        throw veltrum::input_error("--vol-weight: only with --similarity stoch+vol");
}

// The chosen command's status; throws as it does.
int run(const command_line &line)
{
    // Runs before any command, so a misplaced --vol-weight stops the program before any file is
    // read.
    check_vol_weight(line);
    // require_subcommand(1) makes exactly one of these tests true. The closing return 0 is reached
    // only if none is set.
    if (*line.analogs_command) return app::run_analogs(line.analogs);
    if (*line.evaluate_command) return app::run_evaluate(line.evaluate);
    if (*line.stoch_command) return app::run_stoch(line.stoch, line.stoch_period);
    if (*line.matrix_command) return app::run_matrix(line.matrix, line.matrix_pairs);
    if (*line.fatl_command) return app::run_fatl(line.fatl);
    if (*line.smooth_command) return app::run_smooth(line.smooth, line.smooth_period, line.smooth_newest_first);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Called before anything is printed, including help and version text.
    app::prepare_streams();
    CLI::App cli{"veltrum: historical analogs of a price series, and the Veltrum routines "
                 "over CSV columns"};
    // Giving no subcommand or more than one makes the parse throw a ParseError, which leads to
    // status 2.
    cli.require_subcommand(1);
    // "/path" is a file on every system, never an option (CLI11's default on Windows).
    cli.allow_windows_style_options(false);
    // VELTRUM_VERSION must be defined at build time as a string literal, since it is joined to
    // "veltrum " by literal concatenation.
    cli.set_version_flag("--version", "veltrum " VELTRUM_VERSION);
    cli.footer("Exit status: 0 done; 2 bad file, option or parameter (one line on stderr, "
               "nothing on stdout; evaluate over several files: a line per file that failed, "
               "after the others' results); 1 out of memory.");
    // Must outlive both the parse and run, because the registered options write into its fields
    // and the stored subcommand pointers point into cli.
    command_line line;
    add_analogs(cli, line);
    add_evaluate(cli, line);
    add_pipeline(cli, line);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return cli.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return cli.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return cli.exit(e);
    } catch (const CLI::ParseError &e) {
        // Any other parse error, such as an unknown option, a failed check or a missing
        // subcommand, gets the same one-line form as bad input.
        fmt::print(stderr, "veltrum: {}\n", e.what());
        return bad_input;
    }
    try {
        return run(line);
    } catch (const veltrum::input_error &e) {
        fmt::print(stderr, "veltrum: {}\n", e.what());
        return bad_input;
    } catch (const std::bad_alloc &) {
        fmt::print(stderr, "veltrum: out of memory\n");
        return 1;
    }
}

// veltrum: command-line host of the Veltrum library.
//
//   veltrum analogs [FILE]   the K historical windows most like the newest
//                            one, and what the price did after each
//   veltrum stoch|matrix|fatl|smooth [FILE]
//                            one routine over a CSV column, CSV out
//
// Bad input ends the program with a one-line message and status 2.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "analogs.h"
#include "csv.h"
#include "progress.h"
#include "report.h"
#include "veltrum.h"

#ifndef VELTRUM_DEFAULT_DATA
// The analogs command's default price file; a definition given at build time takes precedence
// because of the surrounding #ifndef.
#define VELTRUM_DEFAULT_DATA "data/wti-daily.csv"
#endif

namespace {

using tool::input_error;

// Exit status for every parse, validation and input error; running out of memory returns 1
// instead, so scripts can tell bad input from other failures.
constexpr int bad_input = 2;

// Collapses a range to one number when both ends agree: (5, 5) gives "5" and (5, 40) gives "5-40".
std::string period_text(int first, int last)
{
    return first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
}

// Spans `width` consecutive pairs from `offset`, ending at column offset + width - 1; with the
// defaults (stochastic 5 step 5, smoothing 3 step 0), offset 0 and width 8, stoch(0) is 5 and
// stoch(7) is 40, so the text is "5-40/3".
std::string band_text(const tool::period_pairs &pairs, int offset, int width)
{
    return fmt::format("{}/{}", period_text(pairs.stoch(offset), pairs.stoch(offset + width - 1)),
                       period_text(pairs.smooth(offset), pairs.smooth(offset + width - 1)));
}

// Adapts the search's progress_sink interface to a tool::progress bar, forwarding each batch of
// searched windows unchanged.
struct progress_bar : tool::progress_sink {
    tool::progress bar;
    explicit progress_bar(std::uint64_t total) : bar("searching", total) {}
    void advance(std::uint64_t windows) override { bar.advance(windows); }
};

// Steps may be 0 but periods start at 1, so no column's period falls below the first; these ranges
// alone still allow a last period of about 409 million, which is why check_pairs runs afterwards.
void add_pairs_options(CLI::App &cmd, tool::period_pairs &p)
{
    cmd.add_option("--columns", p.columns, "period pairs (matrix columns)")
        ->capture_default_str()->check(CLI::Range(1, 4096));
    cmd.add_option("--stoch-period", p.stoch_period, "stochastic period of the first pair")
        ->capture_default_str()->check(CLI::Range(1, 100000));
    cmd.add_option("--stoch-step", p.stoch_step, "added to the stochastic period per pair")
        ->capture_default_str()->check(CLI::Range(0, 100000));
    cmd.add_option("--smooth-period", p.smooth_period, "smoothing period of the first pair")
        ->capture_default_str()->check(CLI::Range(1, 100000));
    cmd.add_option("--smooth-step", p.smooth_step, "added to the smoothing period per pair")
        ->capture_default_str()->check(CLI::Range(0, 100000));
}

// The sums are formed in long long so that (columns - 1) * step cannot overflow int; for example
// 4096 columns with step 100000 gives 409,500,000 plus the first period. The ValidationError
// thrown here reaches main's CLI::Error handler and exits with status 2.
void check_pairs(const tool::period_pairs &p)
{
    // Keeps every period and the scratch length of the matrix within 32 bits.
    if (static_cast<long long>(p.columns - 1) * p.stoch_step + p.stoch_period > 1000000 ||
        static_cast<long long>(p.columns - 1) * p.smooth_step + p.smooth_period > 1000000)
        throw CLI::ValidationError("periods", "the last pair's periods exceed 1000000");
}

// Too few values for what the command needs: named with the last data line.
[[noreturn]] void too_few(const tool::series &s, long needed, const std::string &why)
{
    // `needed` is the number of values the command would have required; the line number is that of
    // the last data row, since the shortage concerns the file as a whole.
    throw input_error(fmt::format("{}:{}: {} rows are too few for the chosen periods ({}: at least {})",
                                  s.file, s.last_line, s.values.size(), why, needed));
}

// --- analogs -------------------------------------------------------------

struct analogs_options {
    std::string file = VELTRUM_DEFAULT_DATA;
    std::string column;
    // Empty means no chart is written.
    std::string chart;
    tool::period_pairs pairs;
    tool::search_settings search;
};

// Validates the band settings, reads a dated series, checks that the history holds the template
// plus one window past the horizon, builds the matrix, rejects a template band containing NaN,
// then searches and prints. Every failure is thrown, so the function only ever returns 0.
int run_analogs(const analogs_options &o)
{
    const tool::period_pairs &pairs = o.pairs;
    const tool::search_settings &s = o.search;
    check_pairs(pairs);
    // Checked before the band position so that an over-wide band gets its own message;
    // template_band is at least 0, so the next check would also catch it.
    if (s.width > pairs.columns)
        throw CLI::ValidationError("--width", fmt::format("{} is more than the {} period pairs",
                                                          s.width, pairs.columns));
    if (s.template_band + s.width > pairs.columns)
        throw CLI::ValidationError("--template-band",
                                   fmt::format("band {} with width {} passes the last of {} pairs",
                                               s.template_band, s.width, pairs.columns));

    // Dates are required because the report prints them, and non-finite prices are refused, unlike
    // the pipeline commands.
    const tool::series prices = tool::read_series(o.file, {o.column, true, false});
    // One historical window past the template and the horizon, at least.
    const long rows_needed = static_cast<long>(tool::first_candidate_row(s)) + s.window;
    const long rows = pairs.rows_for(static_cast<long>(prices.values.size()));
    // The shortfall in rows is added to the present length: with window 20 and horizon 20,
    // rows_needed is 40, so 100 values yielding 25 rows report 115 needed.
    if (rows < rows_needed)
        too_few(prices, static_cast<long>(prices.values.size()) + rows_needed - rows,
                fmt::format("stochastic periods up to {}, smoothing up to {}, a {}-day window "
                            "and {} days ahead", pairs.stoch(pairs.columns - 1),
                            pairs.smooth(pairs.columns - 1), s.window, s.horizon));
    // The library takes int32 dimensions, so rows * columns must fit; dividing instead of
    // multiplying avoids overflow, and columns is at least 1 by its option range.
    if (rows > std::numeric_limits<std::int32_t>::max() / pairs.columns)
        throw input_error(fmt::format("{}:{}: too many rows for one matrix", prices.file,
                                      prices.last_line));

    const tool::stochastic_matrix matrix = tool::build_matrix(prices.values, pairs);
    // Scans the template, rows 0 .. window - 1 (the newest days) across the band's columns, in the
    // row-major layout; a NaN cell is reported as a flat stretch before any search time is spent.
    for (int j = 0; j < s.window; ++j)
        for (int k = 0; k < s.width; ++k)
            if (std::isnan(matrix.cells[static_cast<std::size_t>(j) * pairs.columns +
                                        s.template_band + k]))
                throw input_error(fmt::format(
                    "{}: the newest {} days have a flat stretch (no price range) in the template "
                    "band; choose longer periods", prices.file, s.window));

    std::vector<tool::analog> found;
    {
        // The bar's total comes from the same count that is printed below, and the bar is
        // destroyed when this block ends, before any report output.
        progress_bar bar(tool::windows_per_sweep(matrix, s));
        found = tool::find_analogs(matrix, s, &bar);
    }
    const auto views = tool::describe(prices, found, s);
    // Number of band positions searched: 16 columns with width 8 give 9 offsets, 0 through 8.
    const int offsets = pairs.columns - s.width + 1;
    // The chart first: a file that cannot be written leaves nothing printed.
    if (!o.chart.empty()) tool::write_chart(o.chart, prices, s, pairs, views);

    // Dates run newest first, so back() is the oldest date and front() the newest; both exist
    // because the row check above passed.
    fmt::print("{}, column {}: {} days, {} .. {}\n", prices.file, prices.column,
               prices.values.size(), prices.dates.back(), prices.dates.front());
    // dates[window - 1] .. dates[0] are the template's days, with row 0 the newest.
    fmt::print("now: the {} days {} .. {}, periods {} (stochastic/smoothing)\n", s.window,
               prices.dates[s.window - 1], prices.dates[0],
               band_text(pairs, s.template_band, s.width));
    fmt::print("searched {} windows in {} period bands; the {} best that overlap neither now nor "
               "each other:\n\n",
               tool::windows_per_sweep(matrix, s), offsets, s.count);
    fmt::print("rank  from        to          periods      score  next {} days\n", s.horizon);
    for (std::size_t i = 0; i < views.size(); ++i) {
        const auto &v = views[i];
        fmt::print("{:>4}  {}  {}  {:<11} {:6.2f}  {:+7.1f}%  ({:.2f} -> {:.2f})\n", i + 1,
                   v.start_date, v.end_date, band_text(pairs, v.match.band, s.width), v.match.score,
                   v.change_percent, v.entry, v.exit);
    }
    if (views.empty()) {
        fmt::print("no analog found\n");
    } else {
        const auto sum = tool::summarize(views);
        fmt::print("\nafter these {} analogs the price moved {:+.1f}% (median) over {} days, "
                   "from {:+.1f}% to {:+.1f}%; {} of {} rose\n",
                   views.size(), sum.median, s.horizon, sum.low, sum.high, sum.rising, views.size());
    }
    // Sent to stderr so that stdout holds only the report.
    if (static_cast<int>(views.size()) < s.count)
        fmt::print(stderr, "note: only {} of the {} analogs asked for fit in this history\n",
                   views.size(), s.count);
    if (!o.chart.empty()) fmt::print("chart: {}\n", o.chart);
    return 0;
}

// --- pipeline commands ---------------------------------------------------

// Writes `values` (newest first, the first `count` positions) as CSV in the
// input file's order, with its dates when it had them.
void write_csv(const tool::series &in, const std::vector<std::string> &names,
               const std::vector<double> &cells, std::size_t count)
{
    // Cells are row-major with one column per name, row 0 the newest; r maps output line n back to
    // a newest-first index, so for an oldest-first file with count 3 the rows are written in the
    // order 2, 1, 0. dates[r] labels output r with the date of input value r, the newest value
    // that output uses.
    const std::size_t width = names.size();
    std::string out;
    if (in.has_dates) out += "Date,";
    for (std::size_t k = 0; k < width; ++k) out += (k ? "," : "") + names[k];
    out += '\n';
    for (std::size_t n = 0; n < count; ++n) {
        const std::size_t r = in.file_newest_first ? n : count - 1 - n;
        if (in.has_dates) out += in.dates[r] + ",";
        for (std::size_t k = 0; k < width; ++k)
            out += fmt::format("{}{}", k ? "," : "", cells[r * width + k]);
        out += '\n';
    }
    // The whole table is built first and then written with a single call.
    std::fwrite(out.data(), 1, out.size(), stdout);
}

struct column_input {
    std::string file = "-";
    std::string column;
    // Pipeline input: dates are optional and nan / inf are accepted, so one command's output can
    // feed another.
    tool::series read() const { return tool::read_series(file, {column, false, true}); }
};

void add_input(CLI::App &cmd, column_input &in)
{
    cmd.add_option("file", in.file, "CSV file, '-' for standard input")->capture_default_str();
    cmd.add_option("-c,--column", in.column, "value column (default: Price, Close or the only one)");
}

// Each output needs `period` values, giving n - period + 1 of them: 100 values with period 14
// yield 87, with output r covering values r .. r + 13.
int run_stoch(const column_input &in, int period)
{
    const auto s = in.read();
    const long n = static_cast<long>(s.values.size());
    if (n < period) too_few(s, period, fmt::format("stochastic period {}", period));
    const auto count = static_cast<std::int32_t>(n - period + 1);
    std::vector<double> out(static_cast<std::size_t>(count));
    StochMainOnArrray(s.values.data(), out.data(), count, period, 0);
    write_csv(s, {fmt::format("stoch{}", period)}, out, out.size());
    return 0;
}

int run_matrix(const column_input &in, const tool::period_pairs &pairs)
{
    check_pairs(pairs);
    const auto s = in.read();
    const long rows = pairs.rows_for(static_cast<long>(s.values.size()));
    // rows_for may be zero or negative; the reported need adds the missing rows plus one, so with
    // 30 values and rows -5 the message asks for 36.
    if (rows < 1)
        too_few(s, static_cast<long>(s.values.size()) - rows + 1,
                fmt::format("stochastic periods up to {}, smoothing up to {}",
                            pairs.stoch(pairs.columns - 1), pairs.smooth(pairs.columns - 1)));
    const auto m = tool::build_matrix(s.values, pairs);
    std::vector<std::string> names;
    for (int j = 0; j < pairs.columns; ++j)
        names.push_back(fmt::format("p{}s{}", pairs.stoch(j), pairs.smooth(j)));
    write_csv(s, names, m.cells, static_cast<std::size_t>(m.rows));
    return 0;
}

int run_fatl(const column_input &in)
{
    const auto s = in.read();
    const long n = static_cast<long>(s.values.size());
    // Called with no arrays and a final argument of 1 to obtain the filter's lookback; the call
    // with 0 below returns how many outputs it wrote, and only those are printed.
    const int lookback = Fatl(nullptr, nullptr, 0, 1);
    if (n <= lookback) too_few(s, lookback + 1, "the twelve-tap filter");
    std::vector<double> out(s.values.size());
    const auto count = static_cast<std::size_t>(Fatl(s.values.data(), out.data(), static_cast<std::int32_t>(n), 0));
    write_csv(s, {"fatl"}, out, count);
    return 0;
}

// Smooths a copy of the values in place over the whole length; --newest-first passes 1 as the
// library's last argument.
int run_smooth(const column_input &in, double period, bool ascending)
{
    auto s = in.read();
    std::vector<double> out = s.values;
    SmoothReverseOnArray(out.data(), static_cast<std::int32_t>(out.size()), period, ascending ? 1 : 0);
    write_csv(s, {fmt::format("smooth{}", period)}, out, out.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"veltrum: historical analogs of a price series, and the Veltrum routines "
                 "over CSV columns"};
    // Exactly one subcommand must be given, so exactly one of the dispatch branches below runs.
    app.require_subcommand(1);

    analogs_options ao;
    auto *analogs = app.add_subcommand(
        "analogs", "the historical windows most like the newest days, and what followed them");
    analogs->add_option("file", ao.file, "CSV price file, oldest or newest first")->capture_default_str();
    analogs->add_option("-c,--column", ao.column, "price column (default: Price, Close or the only one)");
    analogs->add_option("-R,--window", ao.search.window, "days in the template and in each analog")
        ->capture_default_str()->check(CLI::Range(1, 10000));
    analogs->add_option("-W,--width", ao.search.width, "period pairs in a band")
        ->capture_default_str()->check(CLI::Range(1, 4096));
    analogs->add_option("-K,--count", ao.search.count, "analogs to report")
        ->capture_default_str()->check(CLI::Range(1, 1000));
    analogs->add_option("-H,--horizon", ao.search.horizon, "days followed after each analog")
        ->capture_default_str()->check(CLI::Range(1, 10000));
    analogs->add_option("--template-band", ao.search.template_band,
                        "first period pair of the template's band")
        ->capture_default_str()->check(CLI::Range(0, 4095));
    analogs->add_option("--weighting", ao.search.weighting,
                        "0 plain, 1 newest days count most, 2 rows squared, 3 shortest periods "
                        "count most, 4 rows times period factor")
        ->capture_default_str()->check(CLI::Range(0, 4));
    add_pairs_options(*analogs, ao.pairs);
    analogs->add_option("--chart", ao.chart, "write an SVG chart of the analogs");

    column_input stoch_in, matrix_in, fatl_in, smooth_in;
    int stoch_period = 14;
    auto *stoch = app.add_subcommand("stoch", "stochastic oscillator of a column");
    add_input(*stoch, stoch_in);
    stoch->add_option("-p,--period", stoch_period, "window length")
        ->capture_default_str()->check(CLI::Range(1, 1000000));

    tool::period_pairs matrix_pairs;
    auto *matrix = app.add_subcommand("matrix", "smoothed stochastic matrix of a column");
    add_input(*matrix, matrix_in);
    add_pairs_options(*matrix, matrix_pairs);

    auto *fatl = app.add_subcommand("fatl", "twelve-tap low-pass filter, clamped to 0..100");
    add_input(*fatl, fatl_in);

    double smooth_period = 3;
    bool ascending = false;
    auto *smooth = app.add_subcommand("smooth", "one-pole smoothing, from the oldest value on");
    add_input(*smooth, smooth_in);
    smooth->add_option("-p,--period", smooth_period, "smoothing period (weight 1/period)")
        ->capture_default_str();
    smooth->add_flag("--newest-first", ascending, "run from the newest value to the oldest");

    // Help requests exit through CLI11's own exit, which prints the help text; any other parse
    // error is printed on one line and exits with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        fmt::print(stderr, "veltrum: {}\n", e.what());
        return bad_input;
    }

    // Errors thrown during a command are mapped to exit statuses here, after parsing, including
    // validation errors raised inside the run functions.
    try {
        if (*analogs) return run_analogs(ao);
        if (*stoch) return run_stoch(stoch_in, stoch_period);
        if (*matrix) return run_matrix(matrix_in, matrix_pairs);
        if (*fatl) return run_fatl(fatl_in);
        if (*smooth) return run_smooth(smooth_in, smooth_period, ascending);
    } catch (const input_error &e) {
        // Flushing first keeps anything already on stdout ahead of the error message when both
        // streams share a terminal.
        std::fflush(stdout);
        fmt::print(stderr, "veltrum: {}\n", e.what());
        return bad_input;
    } catch (const CLI::Error &e) {
        fmt::print(stderr, "veltrum: {}\n", e.what());
        return bad_input;
    } catch (const std::bad_alloc &) {
        fmt::print(stderr, "veltrum: out of memory\n");
        return 1;
    }
    return 0;
}

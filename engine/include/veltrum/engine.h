// The analog engine: reads price series, finds the historical windows whose
// smoothed stochastic matrix looks most like the newest one, measures what
// followed them beside the base rate of the whole history, and draws them.
//
// A series is newest first, as the library takes it: element 0 is the newest
// bar (a day, or a shorter bar for intraday data).  Prices are reported in
// the series' own units; the matrix is computed on the series scaled by an
// exact power of two, so the answer does not depend on the scale (the library's window extremes are seeded at +/-100000).
// Every function throws veltrum::input_error for bad input or settings; the
// message is one line naming the problem.
#ifndef VELTRUM_ENGINE_H
#define VELTRUM_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <limits>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veltrum/thread_pool.h"

namespace veltrum {

struct input_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- reading a CSV column --------------------------------------------------

// The timestamps of a series as the moments they name, newest first, and
// the one form they are written in: a row's text is made only when asked.
struct timeline {
    // Seconds since 1970-01-01 00:00:00 in the series' own zone (no zone
    // applied), from 0000-01-01 to 9999-12-31 23:59:59.
    std::vector<std::int64_t> seconds;
    // 0 YYYY-MM-DD, 1 YYYY-MM-DD HH:MM, 2 YYYY-MM-DD HH:MM:SS: enough for
    // every moment (a time at midnight, to the minute, to the second).
    int form = 0;

    std::size_t size() const { return seconds.size(); }
    bool empty() const { return seconds.empty(); }
    std::string text(std::size_t row) const;
    bool operator==(const timeline &) const = default;
};

// Timestamps come from the one column named Date, Time, Timestamp or
// Datetime (any case), or from a Date column and a Time column joined: a
// date, or a date and a time to the minute or the second, space- or
// T-separated, with a zone suffix on every row or on none.  Forms may mix;
// rows are ordered by the moment they name, across zones (a change of
// daylight saving).  They are kept in one form: YYYY-MM-DD when every time is
// midnight (daily data), else YYYY-MM-DD HH:MM, or YYYY-MM-DD HH:MM:SS when a
// time has seconds; the zone suffix is dropped, every time put on the clock
// of the newest row's zone.
struct series {
    std::string file;                // name for messages, as given ("<stdin>" for "-")
    std::string column;              // the value column read
    // Other columns named as a price is (Adj Close beside Close), where the
    // column was taken by default rather than chosen.
    std::vector<std::string> other_prices;
    bool has_dates = false;
    std::string time_column;         // its name in the file (when has_dates; joined: Datetime)
    std::string zone;                // "+HH:MM", the clock of the timestamps; "" without zones
    veltrum::timeline dates;         // timestamps, newest first (when has_dates)
    std::vector<double> values;      // newest first
    long last_line = 0;              // line number of the last data row
    bool file_newest_first = false;  // the file's own order, kept on output
};

// Named where it is made: read_series(path, {.column = "Close", .need_dates = true}).
struct read_options {
    std::string column{};            // empty: Price, Close, or the only value column
    bool need_dates = false;         // a timestamp column is required
    bool allow_nonfinite = false;    // nan / inf accepted (output of another command)
    unsigned threads = 0;            // the read's threads, the caller's among them (0: every processor)
};

// Reads `path` ("-" for standard input).
series read_series(const std::string &path, const read_options &options);
// Reads `in`, naming it `name` in messages.
series read_series(std::istream &in, const std::string &name, const read_options &options);
// A file name in UTF-8, as the program takes every name on every system, as
// a path (on Windows converted from UTF-8, not through the code page).
std::filesystem::path utf8_path(const std::string &name);

// YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS (or T for the space),
// a real day and time.
bool valid_timestamp(std::string_view text);
// `when`, a timestamp valid_timestamp takes or one with a zone suffix after
// its time ("Z", "+01:00", "-0500"), on the clock of a series' `zone`
// (series::zone): with a suffix, the same moment as YYYY-MM-DD HH:MM:SS;
// without, as it is.  Throws input_error for a suffix where `zone` is ""
// (the file's clock is not known), or a malformed timestamp.
std::string on_series_clock(const std::string &when, std::string_view zone);
// The moment a timestamp valid_timestamp takes names, in timeline's seconds
// (a date alone: its midnight); throws input_error for any other text.
std::int64_t timestamp_seconds(std::string_view text);

// A row count as the library's 32-bit length, or input_error when it is
// longer than one call takes.
std::int32_t library_length(std::size_t rows);

// "1 day", "20 days": a count and its noun, singular or plural.
std::string count_text(std::size_t n, std::string_view one, std::string_view many);
// Steps of a series: days, or bars where the data is intraday.
inline std::string steps_text(std::size_t n, bool intraday)
{
    return intraday ? count_text(n, "bar", "bars") : count_text(n, "day", "days");
}
// Whether a column is named as a price is (Close, Adj Close, Last, ...):
// its figures are then "prices", else "values" (an index, a rate).
bool named_as_price(std::string_view column);
// A signed figure with `decimals` decimals ("+1.50"); one that rounds to
// zero is "+0.00", never "-0.00".
std::string signed_fixed(double value, int decimals);

// --- the stochastic matrix ---------------------------------------------------

// Column j uses the stochastic period stoch_period + j * stoch_step and the
// smoothing period smooth_period + j * smooth_step.
struct period_pairs {
    int columns = 16;
    int stoch_period = 5;
    int stoch_step = 5;
    int smooth_period = 3;
    int smooth_step = 0;

    int stoch(int column) const { return stoch_period + column * stoch_step; }
    int smooth(int column) const { return smooth_period + column * smooth_step; }
    // Matrix rows that a series of `length` values fills completely (may be <= 0).
    long rows_for(long length) const;
    // Throws when a period would give only NaN or a size past 32 bits.
    void check() const;
};

// "10-45/3": stochastic and smoothing periods of `width` pairs from `first`.
std::string band_text(const period_pairs &pairs, int first, int width);

// The matrix of a series (newest first), row-major, row 0 newest, scaled
// into the library's range first.  Rows: pairs.rows_for(size), at least 0.
std::vector<double> stochastic_matrix(std::span<const double> newest_first,
                                      const period_pairs &pairs);

// The greatest magnitude of the finite values (0 when there is none).
double greatest_magnitude(std::span<const double> values);
// The power of two that brings a greatest magnitude into [2^15, 2^16),
// inside the window extremes' seeds (0 for 0).
int scale_exponent(double greatest);
inline int scale_exponent(std::span<const double> values)
{
    return scale_exponent(greatest_magnitude(values));
}

// The matrix rows of a stretch of a series into `cells` (rows x
// pairs.columns, rows = pairs.rows_for(size) >= 1), the stretch scaled by
// 2^scale: with the whole series' scale_exponent, a stretch gives exactly
// those rows of the whole matrix, so a long one can be made a block at a time;
// its runs of rows shared out over `pool`.
void stochastic_matrix_rows(double *cells, std::span<const double> newest_first,
                            const period_pairs &pairs, int scale, thread_pool &pool);

// --- the analog search -------------------------------------------------------

// What "looks like" means:
//   stoch      the smoothed stochastic matrix (where each price stood in its
//              recent ranges);
//   stoch_vol  the same matrix with, beside each period pair, the percentile
//              rank of that period's realised volatility (volatility.cpp);
//   shape      the z-normalised Euclidean distance between the newest R
//              prices and each past R-day window (shape_distance.cpp);
//   returns    the Euclidean distance between their log price paths, each
//              relative to its last price, not normalised: the size of the
//              move counts (returns_distance.cpp).  Every price of the
//              history searched must be above zero.
enum class similarity { stoch, stoch_vol, shape, returns };

// "stoch", "stoch+vol", "shape", "returns"
const char *similarity_name(similarity measure);
// Whether it searches the matrix's period bands; shape and returns score the
// prices themselves (no matrix, one band, `band` 0).
inline bool has_period_bands(similarity measure)
{
    return measure == similarity::stoch || measure == similarity::stoch_vol;
}
similarity parse_similarity(std::string_view name);      // throws input_error
// What a score means under a similarity and weighting (charts, JSON).
std::string score_description(similarity measure, int weighting);

struct analog_settings {
    int window = 20;                 // R: bars in the template and in each analog
    int count = 5;                   // K: analogs wanted
    std::vector<int> horizons{20};   // bars followed after each analog, each once
    int width = 8;                   // W: period pairs in a band
    int template_band = 0;           // first pair of the template's band
    int weighting = 0;               // the search's weighting mode, 0..4
    period_pairs pairs;
    int exclude = 0;                 // least distance in bars between analogs; 0: R
    // Answer as if the data ended then: a timestamp, or a date alone for
    // the end of that day (every bar of the day included).
    std::string as_of;
    veltrum::similarity similarity = veltrum::similarity::stoch;
    double vol_weight = 0.5;         // stoch_vol: the volatility's share of the squared score
    // Keep every window's score in the report (profile, profile_ends); the
    // figures over them (windows_scored, median_score, percentiles) come
    // either way.
    bool keep_profile = false;

    // Throws when a setting is out of range or would give only NaN.
    void check() const;
};

// Plain-words meaning of a weighting mode (for help texts and charts).
const char *weighting_description(int mode);

struct forward_move {
    int horizon;
    std::string date;  // the bar `horizon` bars after the entry
    double exit;       // its price
    double change;     // exit - entry, in the series' units
    double percent;    // change / entry * 100; NaN unless entry > 0
};

struct analog {
    int rank;                        // 1 is the closest
    std::size_t row;                 // its newest day, as a row of the series used
    std::string start_date, end_date;
    int band;                        // first period pair where it matched; 0 for shape, returns
    double score;                    // lower is closer
    // Percent of the profile's scored windows at or below this score.
    double percentile = std::numeric_limits<double>::quiet_NaN();
    double entry;                    // price on end_date
    std::vector<forward_move> moves; // one per horizon, in the settings' order
    std::vector<double> path;        // prices from start_date on, R + longest horizon
};

// Figures over a set of forward moves.  Quartiles interpolate linearly
// between order statistics; NaN when there is nothing to describe.
struct move_stats {
    static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    std::size_t count = 0;           // moves described
    std::size_t rose = 0;            // of them, those whose exit > entry
    double median = nan, q1 = nan, q3 = nan; // of the change, in the series' units
    std::size_t percent_count = 0;   // moves with an entry above zero
    double percent_median = nan, percent_q1 = nan, percent_q3 = nan;
};
move_stats describe_moves(std::span<const double> entries, std::span<const double> exits);

struct horizon_summary {
    int horizon;
    move_stats analogs;              // the analogs found
    move_stats base;                 // every day of the history with a known outcome
};

struct analog_report {
    analog_settings settings;        // as used (exclude resolved)
    std::size_t days;                // rows of the series used (after as_of)
    bool intraday = false;           // a timestamp is not at midnight: steps are bars
    std::string first_date, last_date;
    std::string template_start;      // first day of the template (last_date its last)
    std::vector<double> template_path; // the newest R prices, oldest first
    std::uint64_t windows;           // windows searched in one sweep
    int bands;                       // period bands searched (1 for shape, returns)
    int scale_exponent;              // the series was scaled by 2^this for the matrix
    std::vector<analog> analogs;     // best first
    std::vector<horizon_summary> summary;
    // The score's baseline: every eligible window of every band scored alone
    // (the distance profile), band by band, each band's windows newest first
    // (ending on profile_ends); NaN where a window has no score (flat).
    // Empty unless settings.keep_profile.
    std::vector<double> profile;
    std::vector<std::string> profile_ends;
    std::size_t windows_scored = 0;  // windows of the profile with a score
    double median_score = std::numeric_limits<double>::quiet_NaN();
};

// Told the windows of one sweep, then of every window searched (a little
// more than one sweep in all), and the name of each stage as it begins
// ("checks" of the rows, "search", which makes the matrix where it reads
// it, then "statistics", the score's baseline among them).
// Called on the caller's thread only.
struct progress_sink {
    virtual void begin(std::uint64_t windows_per_sweep) = 0;
    virtual void advance(std::uint64_t windows) = 0;
    virtual void stage(const char * /*name*/) {}
    virtual ~progress_sink() = default;
};

// `dates` (YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS, each
// strictly later than the next, compared as moments) and finite `values`,
// newest first, of equal length.  Data errors (too few rows, a flat
// template) say nothing of a file: the caller names it.
analog_report find_analogs(std::span<const std::string> dates, std::span<const double> values,
                           const analog_settings &settings, progress_sink *progress = nullptr);
// The same on moments (each strictly earlier than the one before, the form
// enough for every one), the report's timestamps written in `dates.form`.
analog_report find_analogs(const timeline &dates, std::span<const double> values,
                           const analog_settings &settings, progress_sink *progress = nullptr);

// --- the walk-forward evaluation --------------------------------------------

// What find_analogs would answer as of each bar of a range, beside the base
// rate known then and what followed.  `analogs.as_of` must be empty: the
// range's bars are the as-of bars.
struct evaluation_settings {
    analog_settings analogs;
    std::string from, to;            // as-of bars from..to (timestamps); empty: all usable
    int step = 1;                    // every step-th bar from the first
    int resamples = 1000;            // bootstrap resamples per horizon
    std::uint64_t seed = 1;          // of the bootstrap: one seed, one answer
    int threads = 0;                 // 0: every core
    double cost_bps = 2;             // trading cost per side, basis points of the position

    void check() const;
};

// One horizon as of one bar.  The forecast and the base rate are the
// report's summary (find_analogs as of the bar, bit for bit); the outcome is
// the move from the bar's price `horizon` bars later, when the file has it.
struct bar_horizon {
    horizon_summary forecast;        // analogs and base rate, as of the bar
    bool known = false;              // the outcome lies in the file
    std::string outcome_date;
    double change = move_stats::nan; // exit - entry, in the series' units
    double percent = move_stats::nan; // change / entry * 100 (entry > 0)
};

struct evaluated_bar {
    std::size_t row;                 // the as-of bar, a row of the whole series
    std::string as_of;
    double entry;                    // its price
    std::vector<std::string> analog_ends; // each analog's last bar, best first
    std::vector<std::size_t> analog_rows; // the same as rows of the whole series
    std::vector<bar_horizon> horizons;    // in the settings' order
    std::string skipped;             // why no analog was sought (a flat template), else empty
    double best_score = move_stats::nan; // the closest analog's score
};

// --- the verdict: small samples, yardsticks, calibration, many tests, trading

// Fewer effective outcomes than this give no verdict; fewer bootstrap
// blocks than least_blocks give no interval (a resample of one or two
// blocks is the sample itself, give or take its ends).
constexpr double least_outcomes = 30;
constexpr std::size_t least_blocks = 5;
// The calibrated probability: the share of the K analogs that rose, shrunk
// toward the base rate by a Beta prior centred on it worth this many
// outcomes, (rose + 20 * base) / (K + 20).  Fixed in advance, never fitted.
constexpr double prior_outcomes = 20;

// A difference from the base rate (or a yardstick) with its bootstrap
// interval (95%) and the sample it stands on.
struct skill_figure {
    double analogs = move_stats::nan, base = move_stats::nan;
    double difference = move_stats::nan;   // analogs - base (the rank correlation: - 0)
    double low = move_stats::nan, high = move_stats::nan;
    bool higher_is_better = true;
    bool against_zero = false;       // no base rate: the figure itself against zero
    std::size_t scored = 0;          // bars the figure was computed on
    double effective = 0;            // about that many independent outcomes
    // "nothing scored", "too few outcomes to judge (N)", else "better than
    // the base rate", "worse than the base rate" (against zero: "skill
    // shown", "below zero") or "no skill shown".
    std::string verdict() const;
    // The same words for another yardstick than the base rate.
    std::string verdict_against(std::string_view yardstick) const;
};

// Outcomes too few to judge, or none: the verdict that says so, else empty.
std::string sample_verdict(std::size_t scored, double effective);

struct calibration_bin {
    double from, to;                 // forecasts in [from, to)
    std::size_t count = 0;
    double forecast = move_stats::nan; // their mean
    double observed = move_stats::nan; // share of their outcomes that rose
};

// Murphy's (1973) partition of the Brier score over bins of the forecast:
// brier = reliability - resolution + uncertainty + within, where `within`
// is what the forecasts' spread inside a bin adds (0 when every forecast in
// a bin is the same, as the raw share of K <= 10 analogs is).
struct brier_partition {
    double brier = move_stats::nan, reliability = move_stats::nan;
    double resolution = move_stats::nan, uncertainty = move_stats::nan, within = move_stats::nan;
};

struct horizon_skill {
    int horizon;
    std::size_t bars = 0;            // as-of bars scored (outcome known, forecasts defined)
    std::size_t block = 1;           // bootstrap block, in scored bars: the horizon / step
    double effective = 0;            // bars / block: about that many independent outcomes
    skill_figure hit_rate;           // direction of the median move, share of bars right
    skill_figure brier;              // of the raw share-rose forecast (lower is better)
    skill_figure calibrated_brier;   // of the calibrated forecast, against the base rate's
    skill_figure mae;                // of the median move in percent (lower is better)
    skill_figure rank_correlation;   // Spearman, median move against the outcome; its
                                     // difference is from zero (no base rate beside it)
    brier_partition raw_partition, calibrated_partition; // the analogs' forecasts
    std::vector<calibration_bin> calibration; // ten bins of the calibrated forecast
    calibration_bin base_calibration;         // the base rate's share, all bars
    std::vector<std::string> dates;           // scored bars, oldest first
    // The hit rate of analogs minus base over the last `rolling_bars` scored
    // bars (250, or 30 effective outcomes where more) up to each scored bar,
    // NaN until there are that many, and the half-width of its 95% band
    // (normal, with the overlap counted).
    std::size_t rolling_bars = 0;
    std::vector<double> rolling_hit_difference, rolling_band;
};

// Forecasts made as of a bar from past prices alone, scored on the
// analogs' bars (yardsticks.cpp says how each is made).
enum class yardstick { base_rate, momentum, stochastic, mean_distance, random_analogs };
inline constexpr yardstick every_yardstick[] = {yardstick::base_rate, yardstick::momentum,
                                                yardstick::stochastic, yardstick::mean_distance,
                                                yardstick::random_analogs};
const char *yardstick_name(yardstick which);

// The analogs against one yardstick, on the same bars and the same
// bootstrap resamples.  The rank correlation decides (the base rate ranks
// nothing: its correlation is 0).
struct yardstick_skill {
    yardstick which = yardstick::base_rate;
    skill_figure hit_rate, rank_correlation;
    skill_figure brier;              // calibrated; the base rate and random analogs only
    double p_value = move_stats::nan;  // two-sided, of the rank correlation's difference
    double adjusted_p = move_stats::nan; // Holm (1979) over every test of the run
};

// A trading rule's per-period returns from one as-of bar to the next, net
// of costs, and what they come to.
struct trading_figures {
    std::string rule;
    double annual_return = move_stats::nan, volatility = move_stats::nan;
    double sharpe = move_stats::nan, sharpe_low = move_stats::nan, sharpe_high = move_stats::nan;
    double max_drawdown = move_stats::nan; // of the summed returns, as a positive share
    double turnover = move_stats::nan;     // position changes per year (1 flat to long)
    double deflated_sharpe = move_stats::nan; // Bailey and Lopez de Prado (2014), the analogs' rules
    std::vector<double> equity;      // summed returns after each period, oldest first
    std::vector<double> returns;     // per period, net
};

struct horizon_verdict {
    int horizon = 0;
    std::size_t bars = 0;            // scored, as the horizon's skill
    double effective = 0;
    std::vector<yardstick_skill> yardsticks; // in every_yardstick's order
    yardstick strongest = yardstick::base_rate; // the highest rank correlation
    // "skill shown against every yardstick", "no better than <strongest>",
    // "worse than <strongest>", or the sample's words; `adjusted` the same
    // after the family-wise adjustment.
    std::string verdict, adjusted;
    std::vector<trading_figures> trading; // analogs long/flat, long/short, buy and hold, yardsticks
    double periods_per_year = move_stats::nan;
    // Per scored bar, oldest first: the analogs' median move and the outcome
    // (percent), for the tests over settings.
    std::vector<std::string> dates;
    std::vector<double> forecast, outcome;
};

// The newest as-of bar's best score ranked among every earlier as-of bar's
// (1: none was closer); `of` counts the bars ranked, the newest among them.
struct match_rank {
    std::size_t rank = 0, of = 0;
    double score = move_stats::nan;
};
match_rank rank_newest_match(std::span<const evaluated_bar> bars);

// Over every setting a run judged (similarities x horizons).
struct many_tests {
    std::size_t tests = 0;           // p-values adjusted together (Holm)
    std::size_t settings = 0;        // similarity and horizon pairs
    std::size_t trials = 0;          // trading rules tried (for the deflated Sharpe ratio)
    std::size_t common_bars = 0;     // bars every setting scored (the Reality Check's)
    double reality_check_p = move_stats::nan; // White (2000): the best rank correlation > 0
};

struct evaluation_report {
    evaluation_settings settings;    // as used (exclude resolved, threads counted)
    std::size_t days;                // rows of the series
    std::string first_date, last_date;
    std::size_t first_usable;        // the oldest bar with room for K analogs, as a row
    std::vector<evaluated_bar> bars; // oldest first
    std::vector<horizon_skill> skill; // in the settings' order
    std::vector<horizon_verdict> verdicts; // in the settings' order
    double bars_per_year = move_stats::nan; // from the timestamps
    veltrum::many_tests family;      // over this report alone (see account_for_many_tests)
};

// Adjusts every report's yardstick p-values together (Holm), gives the
// verdicts' adjusted counterparts, White's Reality Check over every setting
// and the deflated Sharpe ratios over every rule tried; sets each report's
// `family` to the result.
many_tests account_for_many_tests(std::span<evaluation_report> reports);

// Told the as-of bars, then each bar done (from any thread; the engine
// calls one sink at a time).
struct evaluation_progress {
    virtual void begin(std::size_t bars) = 0;
    virtual void bar_done() = 0;
    virtual ~evaluation_progress() = default;
};

// The walk-forward: the stochastic matrix once (a row depends only on older
// values, so the rows of the cut series are the whole series' rows), then
// find_analogs as of each bar on its rows, on `threads` threads; the same
// bits for any number of threads.
evaluation_report evaluate(std::span<const std::string> dates, std::span<const double> values,
                           const evaluation_settings &settings,
                           evaluation_progress *progress = nullptr);
// The same on moments, as find_analogs takes them.
evaluation_report evaluate(const timeline &dates, std::span<const double> values,
                           const evaluation_settings &settings,
                           evaluation_progress *progress = nullptr);

// The skill of one horizon over evaluated bars (oldest first); a seeded
// moving-block bootstrap, `resamples` times, blocks of `block` bars.
horizon_skill measure_skill(std::span<const evaluated_bar> bars, std::size_t horizon_index,
                            int horizon, std::size_t block, int resamples, std::uint64_t seed);

// The analogs of one horizon against every yardstick and in trading terms,
// over the bars measure_skill scores; `values` the whole series, newest
// first, as evaluate took it.
horizon_verdict judge_horizon(std::span<const evaluated_bar> bars, std::span<const double> values,
                              std::size_t horizon_index, int horizon,
                              const evaluation_settings &settings, double bars_per_year);
// An SVG picture of the trading rules of one horizon (its index in the
// settings): each rule's summed net returns over the as-of bars.
std::string render_equity_chart(const evaluation_report &report, std::size_t horizon_index,
                                const std::string &title, const std::string &footer);
// Bars per year from timestamps (seconds, newest first): the bars between
// the first and the last over the years between them.
double bars_per_year(std::span<const std::int64_t> seconds);
// The deflated Sharpe ratio of Bailey and Lopez de Prado (2014): the
// probability that a Sharpe ratio (per period) estimated from `observations`
// returns with that skewness and (non-excess) kurtosis exceeds the best of
// `trials` unskilled ones, whose Sharpe ratios vary by `trials_variance`.
double deflated_sharpe(double sharpe, double observations, double skewness, double kurtosis,
                       double trials, double trials_variance);

// Two similarities' walk-forwards side by side, per horizon over the as-of
// bars both scored: in each skill figure `analogs` is the first's, `base`
// the second's, `difference` first minus second, with the same moving-block
// bootstrap interval as against the base rate.
struct similarity_comparison {
    similarity first, second;
    std::vector<horizon_skill> skill; // in the settings' order
};
similarity_comparison compare_similarities(const evaluation_report &first,
                                           const evaluation_report &second);

// --- the chart ---------------------------------------------------------------

// An SVG picture of the report: the template, each analog and what followed
// it, the analogs' median and interquartile band of continuations.
// `title` names the series; `column` its value column, which labels the
// axis where it shows the series' own units and says whether they are prices.
std::string render_chart(const analog_report &report, const std::string &title,
                         const std::string &column, const std::string &footer);

// An SVG picture of a walk-forward: calibration of the share-rose forecast
// beside the base rate's, and the hit-rate difference from the base rate
// over the as-of bars with its 95% interval.
std::string render_evaluation_chart(const evaluation_report &report, const std::string &title,
                                    const std::string &footer);

} // namespace veltrum

#endif

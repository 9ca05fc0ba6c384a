// The analog report: settings checked, the series cut at the as-of day, the
// matrix built and searched, and every analog measured beside the history's
// base rate.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "report/analogs.h"
#include "matrix/matrix.h"
#include "run/pages.h"
#include "veltrum/thread_pool.h"
#include "profile/profile.h"
#include "search/search.h"
#include "report/stats.h"
#include "similarity/returns_distance.h"
#include "similarity/shape_distance.h"
#include "input/timestamp.h"
#include "similarity/volatility.h"
#include "veltrum/engine.h"
#include "veltrum/weighting.h"

namespace veltrum {

// Looks the mode up in the weighting_modes table. Any mode outside 0 to weighting_mode_count - 1,
// negative ones included, gives "unknown weighting"; the cast to unsigned comes only after the
// sign test.
const char *weighting_description(int mode)
{
    return mode >= 0 && static_cast<std::uint32_t>(mode) < weighting_mode_count ? weighting_modes[mode].words
                                                                                : "unknown weighting";
}

// Any value not named in the switch gets "stoch", the same name as similarity::stoch.
// parse_similarity needs these four names to differ.
const char *similarity_name(similarity measure)
{
    switch (measure) {
    case similarity::stoch_vol: return "stoch+vol";
    case similarity::shape: return "shape";
    case similarity::returns: return "returns";
    default: return "stoch";
    }
}

// The match is exact and case-sensitive: "stoch+vol" gives stoch_vol, but "Stoch" or " stoch"
// throws.
similarity parse_similarity(std::string_view name)
{
    for (similarity m : {similarity::stoch, similarity::stoch_vol, similarity::shape, similarity::returns})
        if (name == similarity_name(m)) return m;
    throw input_error(fmt::format("similarity '{}': must be stoch, stoch+vol, shape or returns", name));
}

// Says what a score means and which way is better. Only the two matrix measures name their
// weighting mode, since only they use one.
std::string score_description(similarity measure, int weighting)
{
    switch (measure) {
    case similarity::shape:
        return "z-normalised Euclidean distance of the prices (0 the same shape, 2 sqrt(R) its "
               "mirror image), lower is closer";
    case similarity::returns:
        return "Euclidean distance of the log price paths, each relative to its last price (natural "
               "log, not normalised; 0 the same moves), lower is closer";
    case similarity::stoch_vol:
        return fmt::format("{}, on stochastic and volatility ranks (0..100 scale), lower is closer",
                           weighting_description(weighting));
    default:
        return fmt::format("{}, on the stochastic matrix (0..100 scale), lower is closer",
                           weighting_description(weighting));
    }
}

// Each condition throws input_error with its own message, so the first failure in this order is
// the one reported. pairs.check() runs first because the width and band tests below read
// pairs.columns.
void analog_settings::check() const
{
    const auto need = [](bool ok, const std::string &what) {
        if (!ok) throw input_error(what);
    };
    pairs.check();
    need(window >= 1 && window <= 10000, fmt::format("window (R) {}: must be 1 to 10000", window));
    need(count >= 1 && count <= 100000, fmt::format("count (K) {}: must be 1 to 100000", count));
    need(!horizons.empty(), "no horizon given");
    // A horizon is compared only with those before it, so the later copy is the one named. For
    // example, {5, 10, 5} fails at i = 2 with "horizon (H) 5 given twice".
    for (std::size_t i = 0; i < horizons.size(); ++i) {
        const int h = horizons[i];
        need(h >= 1 && h <= 10000, fmt::format("horizon (H) {}: must be 1 to 10000", h));
        need(std::find(horizons.begin(), horizons.begin() + static_cast<std::ptrdiff_t>(i), h) ==
                 horizons.begin() + static_cast<std::ptrdiff_t>(i),
             fmt::format("horizon (H) {} given twice", h));
    }
    // Because width must be at least 1 and at most pairs.columns, pairs.columns is at least 1 once
    // this passes. matrix_rows depends on that when it divides by it.
    need(width >= 1 && width <= pairs.columns,
         fmt::format("width (W) {}: must be 1 to the {} period pairs", width, pairs.columns));
    // Compared as pairs left after the band: a sum could pass the int range.
    need(template_band >= 0 && template_band <= pairs.columns - width,
         fmt::format("template band {} with width {} passes the last of {} pairs", template_band,
                     width, pairs.columns));
    need(weighting >= 0 && static_cast<std::uint32_t>(weighting) < weighting_mode_count,
         fmt::format("weighting {}: must be 0 to {}", weighting, weighting_mode_count - 1));
    // Zero is allowed and stands for the window R; report_on and plan_of put R in its place.
    need(exclude >= 0 && exclude <= 100000, fmt::format("exclusion {}: must be 0 (R) to 100000", exclude));
    need(vol_weight >= 0 && vol_weight <= 1,
         fmt::format("volatility weight {}: must be 0 to 1", vol_weight));
    // An empty as-of means the whole series is used.
    need(as_of.empty() || valid_timestamp(as_of),
         fmt::format("as-of '{}': expected YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS",
                     as_of));
}

namespace {

// Rows run newest first, so the price `horizon` steps after `row` is at the smaller index row -
// horizon. The percent is NaN when the entry is zero or below. For example, entry 100 and exit 105
// give a change of 5 and a percent of 5.
forward_move move_after(const detail::stamps &dates, std::span<const double> values,
                        std::size_t row, int horizon)
{
    const std::size_t later = row - static_cast<std::size_t>(horizon);
    const double entry = values[row], exit = values[later];
    return {horizon, dates.text(later), exit, exit - entry,
            entry > 0 ? (exit - entry) / entry * 100 : std::numeric_limits<double>::quiet_NaN()};
}

// What is wrong with row i, found wanting: its timestamp, its value, or its
// place after the row before.
[[noreturn]] void bad_row(std::span<const std::string> dates, std::span<const double> values,
                          std::size_t i)
{
    // The checks run in the same order as check_rows' test: form, then value, then order. Row 0
    // can only fail the first two, so dates[i - 1] is read only when i > 0.
    detail::moment m;
    if (!detail::parse_moment(dates[i], m, false))
        throw input_error(fmt::format("timestamp '{}': expected YYYY-MM-DD, YYYY-MM-DD HH:MM or "
                                      "YYYY-MM-DD HH:MM:SS", dates[i]));
    if (!std::isfinite(values[i]))
        throw input_error(fmt::format("value {} on {} is not a finite number", values[i], dates[i]));
    throw input_error(fmt::format("dates must be distinct and newest first: {} follows {}", dates[i],
                                  dates[i - 1]));
}

// Throws for the first row, in order, that is not as find_analogs takes it
// (bad_row); the moment of each in `times`, and whether any is not at
// midnight.  Compared as the moments they name, whatever their form: parsed
// in blocks on the pool's workers; the first bad row, where blocks meet too,
// then checked again alone to say what is wrong with it.
bool check_rows(std::span<const std::string> dates, std::span<const double> values, std::int64_t *times,
                thread_pool &pool)
{
    const std::size_t rows = values.size();
    // Writes times[i] even when the parse fails. A block's first row skips the order test, because
    // the row before it belongs to another worker and may not be parsed yet. The strict < also
    // rejects two equal moments.
    const auto good = [&](std::size_t i, bool after_previous) {
        detail::moment m;
        const bool parsed = detail::parse_moment(dates[i], m, false);
        times[i] = m.seconds;
        return parsed && std::isfinite(values[i]) && (!after_previous || times[i] < times[i - 1]);
    };
    // The rows are split into blocks of 16384. For example, 40000 rows make 3 blocks, the last one
    // holding 7232 rows.
    constexpr std::size_t block = 16384;
    const std::size_t blocks = (rows + block - 1) / block;
    // A value of `rows` means the block had no bad row. A worker stops at its first bad row, so
    // times after that row are left unwritten; they are never read, because the check below throws
    // first.
    std::vector<std::size_t> first_bad(blocks, rows);
    std::vector<unsigned char> intraday_in(blocks, 0);
    pool.run(0, blocks, [&](std::size_t b) {
        for (std::size_t i = b * block; i < std::min(rows, (b + 1) * block); ++i) {
            if (!good(i, i > b * block)) { // a block's first row meets the one before below
                first_bad[b] = i;
                return;
            }
            intraday_in[b] |= detail::detail_needed(times[i]) > 0;
        }
    });
    bool intraday = false;
    // The blocks are walked in order. Once block b is reached, every row of block b-1 has parsed
    // and its times are written, so the seam test on block b's first row compares two real
    // moments. If that first row is already the bad one (bad == start), the seam test is skipped.
    for (std::size_t b = 0; b < blocks; ++b) { // every block before b is clean
        const std::size_t start = b * block;
        std::size_t bad = first_bad[b];
        if (b > 0 && bad > start && !(times[start] < times[start - 1])) bad = start;
        // bad_row always throws, so the loop ends at the first bad row in series order, whichever
        // block it fell in.
        if (bad < rows) bad_row(dates, values, bad);
        intraday = intraday || intraday_in[b];
    }
    return intraday;
}

// The earliest and the latest moment a timestamp names: 0000-01-01 and
// 9999-12-31 23:59:59.
constexpr std::int64_t earliest_moment = -62167219200, latest_moment = 253402300799;

// What is wrong with moment i, found wanting: its range, its form, its
// value, or its place after the one before.
[[noreturn]] void bad_moment(const timeline &dates, std::span<const double> values, std::size_t i)
{
    // The checks follow the same order as good() in check_moments: range, then whether the form
    // can hold the time, then value, then order.
    const std::int64_t t = dates.seconds[i];
    if (t < earliest_moment || t > latest_moment)
        throw input_error(fmt::format("timestamp of {} seconds: outside the years 0000 to 9999", t));
    if (const int needed = detail::detail_needed(t); needed > dates.form)
        throw input_error(fmt::format("timestamp {} written in form {}: its time is lost (form {} needed)",
                                      detail::moment_text(t, needed), dates.form, needed));
    if (!std::isfinite(values[i]))
        throw input_error(fmt::format("value {} on {} is not a finite number", values[i], dates.text(i)));
    throw input_error(fmt::format("dates must be distinct and newest first: {} follows {}", dates.text(i),
                                  dates.text(i - 1)));
}

// Throws for the first row, in order, that is not as find_analogs takes it
// (bad_moment); whether any is not at midnight.  Blocks of rows on the
// pool's workers (a short series' on the calling thread), each without a
// branch; the first bad block then searched for its first bad row.
bool check_moments(const timeline &dates, std::span<const double> values, thread_pool &pool)
{
    // The form is checked before the unit is chosen, so the unit is always one of the three.
    if (dates.form < 0 || dates.form > 2)
        throw input_error(fmt::format("timestamp form {}: must be 0 (dates), 1 (to the minute) or 2 "
                                      "(to the second)", dates.form));
    const std::int64_t *t = dates.seconds.data();
    const double *v = values.data();
    // The form's unit: every moment a whole number of them.
    const std::int64_t unit = dates.form == 0 ? 86400 : dates.form == 1 ? 60 : 1;
    // Unlike check_rows, every moment is already given, so each row, a block's first row included,
    // is compared with the one before it. For example, with form 1 a moment of 90 seconds fails
    // because 90 % 60 != 0.
    const auto good = [&](std::size_t i) {
        return t[i] >= earliest_moment && t[i] <= latest_moment && t[i] % unit == 0 && std::isfinite(v[i]) &&
               (i == 0 || t[i] < t[i - 1]);
    };
    const std::size_t rows = values.size();
    constexpr std::size_t block = 4096;
    const std::size_t blocks = (rows + block - 1) / block;
    // One byte per block, so each worker writes only its own elements.
    std::vector<unsigned char> bad(blocks), timed(blocks);
    // Below 65536 rows, the blocks run on the calling thread.
    thread_pool &team = rows < (std::size_t{1} << 16) ? thread_pool::calling_thread() : pool;
    team.run(0, blocks, [&](std::size_t b) {
        // Every row of a block is tested and the results are ORed together, with no early exit.
        // The exact row is found later, and only for blocks marked bad.
        bool wrong = false, intraday = false;
        for (std::size_t i = b * block; i < std::min(rows, (b + 1) * block); ++i) {
            wrong |= !good(i);
            intraday |= t[i] % 86400 != 0;
        }
        bad[b] = wrong;
        timed[b] = intraday;
    });
    // Only bad blocks are scanned again, in series order. bad_moment throws at the first failing
    // row, so the first bad row overall is the one reported.
    for (std::size_t b = 0; b < blocks; ++b)
        for (std::size_t i = b * block; bad[b] && i < std::min(rows, (b + 1) * block); ++i)
            if (!good(i)) bad_moment(dates, values, i);
    return std::find(timed.begin(), timed.end(), 1) != timed.end();
}

// The query's own figures: its span, the template's prices, the bands, the scale.
void describe_query(analog_report &r, const detail::stamps &dates, std::span<const double> values)
{
    // Rows run newest first. The template is rows 0 to R-1, so it starts at row R-1. The path is
    // pushed oldest first: with R = 3, it gets values[2], values[1], values[0]. Each start of a
    // band of W pairs is one band; for example, 10 pairs with width 3 give 8 bands.
    const analog_settings &s = r.settings;
    r.days = values.size();
    r.first_date = dates.text(dates.size() - 1);
    r.last_date = dates.text(0);
    r.template_start = dates.text(static_cast<std::size_t>(s.window) - 1);
    for (int d = s.window - 1; d >= 0; --d) r.template_path.push_back(values[static_cast<std::size_t>(d)]);
    r.bands = has_period_bands(s.similarity) ? s.pairs.columns - s.width + 1 : 1;
    r.scale_exponent = scale_exponent(values);
}

// Refuses a template whose band holds a NaN: a flat stretch.  `newest` is
// the matrix's newest R rows of `columns` cells.
void check_template(const double *newest, std::size_t columns, int columns_per_pair,
                    const analog_settings &s, bool intraday)
{
    // Only the first cell of each pair's group is tested in each template row. For example, with
    // band 2, width 3 and 2 columns per pair, the tested offsets in each row are 4, 6 and 8.
    for (std::size_t j = 0; j < static_cast<std::size_t>(s.window); ++j)
        for (int k = 0; k < s.width; ++k)
            if (std::isnan(newest[j * columns + static_cast<std::size_t>((s.template_band + k) * columns_per_pair)]))
                throw input_error(fmt::format(
                    "the newest {} have a flat stretch (no price range) in the template "
                    "band; choose longer periods", steps_text(static_cast<std::size_t>(s.window), intraday)));
}

// The analogs' scores, best first.
std::vector<double> scores_of(const std::vector<detail::match> &matches)
{
    // Keeps the order of matches, so scores[i] belongs to analog i.
    std::vector<double> scores;
    for (const detail::match &m : matches) scores.push_back(m.score);
    return scores;
}

// The score's baseline beside the analogs': its figures, and every
// eligible window's score when asked.
void add_profile(analog_report &r, const detail::stamps &dates, const detail::profile_figures &f,
                 std::vector<double> profile, int rows, const detail::search_plan &plan)
{
    // The percentiles are read by analog position, so this must run after measure has filled
    // r.analogs.
    r.windows_scored = f.scored;
    r.median_score = f.median;
    for (std::size_t i = 0; i < r.analogs.size(); ++i) r.analogs[i].percentile = f.percentiles[i];
    if (!r.settings.keep_profile) return;
    r.profile = std::move(profile);
    // One end date per window, from plan.first_row up to rows - window. For example, first_row 20,
    // 100 rows and window 10 give 71 dates, the same count as r.windows on the no-matrix path.
    for (int row = plan.first_row; row <= rows - plan.window; ++row)
        r.profile_ends.push_back(dates.text(static_cast<std::size_t>(row)));
}

// The distances of the similarities scored on the prices themselves.
std::vector<double> distances_on_prices(const detail::stamps &dates, std::span<const double> values,
                                        const analog_settings &s, int first_row)
{
    // Shape distances take any price. Returns distances take logs, so every price is checked to be
    // above zero first.
    if (s.similarity == similarity::shape) return detail::shape_distances(values, s.window, first_row);
    detail::check_prices_above_zero(dates, values);
    return detail::returns_distances(values, s.window, first_row);
}

// The base rate at each horizon h: every day with a price h days later.
std::vector<move_stats> base_rates(std::span<const double> values, const std::vector<int> &horizons,
                                   thread_pool &pool)
{
    // For horizon h, the entries are values[h..n) and the exits are values[0..n-h), each entry
    // paired with the price h rows newer. For example, with n = 5 and h = 2, the entries
    // values[2], values[3], values[4] meet the exits values[0], values[1], values[2].
    std::vector<move_stats> rates;
    for (const int horizon : horizons) {
        const auto h = static_cast<std::size_t>(horizon);
        rates.push_back(detail::describe_moves(values.subspan(h), values.first(values.size() - h), pool));
    }
    return rates;
}

// base_rates of a bar of a walk-forward: from the moves sorted once where
// they answer.
std::vector<move_stats> base_rates_as_of(std::span<const double> values, const std::vector<int> &horizons,
                                         const detail::walk_aids &aids, thread_pool &pool)
{
    // The sorted moves are used only when all of them are present and usable. Otherwise every rate
    // is computed again from the bar's values.
    if (!aids.moves || !std::all_of(aids.moves->begin(), aids.moves->end(),
                                    [](const detail::sorted_moves &m) { return m.usable(); }))
        return base_rates(values, horizons, pool);
    std::vector<move_stats> rates;
    for (const detail::sorted_moves &m : *aids.moves) rates.push_back(m.as_of(aids.row));
    return rates;
}

// The analogs found, measured, and the summary beside the base rate (as
// base_rates gives it): what the report and each bar of a walk-forward give
// alike.
void measure(analog_report &r, const detail::stamps &dates, std::span<const double> values,
             const std::vector<detail::match> &matches, std::vector<move_stats> base_rate)
{
    // Analogs are ranked from 1 in the order of matches, best first. The window covers rows
    // row+R-1 (its start) down to row (its end).
    const analog_settings &s = r.settings;
    const int R = s.window;
    const int longest = *std::max_element(s.horizons.begin(), s.horizons.end());
    for (const detail::match &found : matches) {
        analog a;
        a.rank = static_cast<int>(r.analogs.size()) + 1;
        a.row = static_cast<std::size_t>(found.start_row);
        a.start_date = dates.text(a.row + static_cast<std::size_t>(R) - 1);
        a.end_date = dates.text(a.row);
        a.band = found.band;
        a.score = found.score;
        a.entry = values[a.row];
        for (int h : s.horizons) a.moves.push_back(move_after(dates, values, a.row, h));
        const std::size_t oldest = a.row + static_cast<std::size_t>(R) - 1;
        // The path runs from the window's oldest row to the longest horizon's exit, R + longest
        // values in all. For example, row 50, R 10 and longest 5 give indices 59 down to 45, 15
        // values. Counting d down from oldest + 1 with d-- keeps the unsigned index from wrapping
        // when newest is 0.
        const std::size_t newest = a.row - static_cast<std::size_t>(longest);
        for (std::size_t d = oldest + 1; d-- > newest;) a.path.push_back(values[d]);
        r.analogs.push_back(std::move(a));
    }

    // Each horizon's summary pairs all analogs' entries with their exits at that horizon.
    // base_rate[i] must match horizons[i], and it is moved into the summary.
    for (std::size_t i = 0; i < s.horizons.size(); ++i) {
        std::vector<double> entries, exits;
        for (const analog &a : r.analogs) {
            entries.push_back(a.entry);
            exits.push_back(a.moves[i].exit);
        }
        r.summary.push_back({s.horizons[i], describe_moves(entries, exits), std::move(base_rate[i])});
    }
}

// The report on rows whose timestamps and values are checked.
analog_report report_on(const detail::stamps &all_dates, std::span<const double> all_values,
                        const analog_settings &settings, bool intraday, thread_pool &pool,
                        progress_sink *progress)
{
    const std::size_t rows_in = all_values.size();
    const std::span<const std::int64_t> times = all_dates.seconds;
    analog_report r;
    r.settings = settings;
    r.intraday = intraday;
    analog_settings &s = r.settings;
    // Zero exclusion is replaced by the window here, so the plan below sees a real value.
    if (s.exclude == 0) s.exclude = s.window;

    // As of a moment: the rows after it are dropped, as if the file ended
    // then; a date alone keeps every bar of that day.
    std::size_t skip = 0;
    // Times run newest first, so the rows after the as-of moment are a run at the front.
    // last_moment moves a date alone to its last second, 86399 seconds past midnight.
    if (!s.as_of.empty()) {
        const std::int64_t last = detail::last_moment(s.as_of);
        while (skip < rows_in && times[skip] > last) ++skip;
        if (skip == rows_in)
            throw input_error(fmt::format("no data on or before {} (the series starts {})", s.as_of,
                                          rows_in == 0 ? "nowhere" : all_dates.text(rows_in - 1)));
    }
    // After the cut, row 0 is the newest kept row, so the template, the matrix and every index
    // below work on the cut series.
    const detail::stamps dates = all_dates.from(skip);
    const auto values = all_values.subspan(skip);
    const int R = s.window;
    const int longest = *std::max_element(s.horizons.begin(), s.horizons.end());
    const period_pairs &pairs = s.pairs;

    // One historical window past the template and the longest horizon, at least.
    const int first_row = std::max(R, longest);
    // Throws if the cut series is too short for the window, the horizons and the periods, or too
    // long for one matrix.
    const long rows = detail::matrix_rows(s, static_cast<long>(values.size()), intraday);
    // stoch_vol stores two cells per period pair; stoch stores one.
    const int columns_per_pair = s.similarity == similarity::stoch_vol ? 2 : 1;
    describe_query(r, dates, values);

    if (progress) progress->stage("search");
    const detail::search_plan plan{R, s.width, s.count, s.template_band, s.weighting, first_row,
                                   s.exclude, columns_per_pair, &pool};
    const auto flat_template = [&](const double *cells) {
        check_template(cells, static_cast<std::size_t>(pairs.columns * columns_per_pair), columns_per_pair,
                       s, intraday);
    };
    std::vector<detail::match> matches;
    std::vector<double> profile; // kept whole only when asked
    detail::profile_figures figures;
    // With no bands, the distances are the profile itself: one per window, rows - first_row - R +
    // 1 of them. They are all computed in one call, so progress moves in a single step.
    if (!has_period_bands(s.similarity)) {
        r.windows = static_cast<std::uint64_t>(rows - first_row - R + 1);
        if (progress) progress->begin(r.windows);
        profile = distances_on_prices(dates, values, s, first_row);
        matches = detail::choose_shape_matches(profile, plan);
        if (progress) progress->advance(r.windows);
        if (progress) progress->stage("statistics");
        figures = detail::figures_of(profile, detail::numbers_in(profile), 0,
                                     [&](std::size_t i) { return profile[i]; }, scores_of(matches), pool);
    } else if (columns_per_pair == 2) {
        // The volatility ranks need every older day: the wide matrix is held whole.
        const int columns = 2 * pairs.columns;
        // Rows times columns cells, row 0 (the newest) first. The unique_ptr frees them if
        // flat_template or the search throws.
        const std::unique_ptr<double[]> cells(new double[static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)]);
        detail::fill_stoch_vol_matrix(cells.get(), values, pairs, s.vol_weight, pool);
        flat_template(cells.get());
        const detail::matrix_view m{cells.get(), static_cast<int>(rows), columns};
        r.windows = detail::windows_per_sweep(m, plan);
        if (progress) progress->begin(r.windows);
        matches = detail::find_matches(m, plan, progress);
        if (progress) progress->stage("statistics");
        figures = detail::profile_over(detail::held_rows(m), plan, scores_of(matches), s.keep_profile, profile);
    } else {
        // The matrix is made where the search reads it, a stretch of rows at a
        // time on each processor, and never held whole.
        const detail::series_rows matrix(values, pairs);
        {
            std::vector<double> newest;
            flat_template(matrix.get(0, R, newest));
        }
        r.windows = detail::windows_per_sweep({nullptr, matrix.rows, matrix.columns}, plan);
        if (progress) progress->begin(r.windows);
        // The baseline's sample taken from the rows the search makes.
        detail::window_sample sample(matrix, plan);
        matches = detail::find_matches(matrix, plan, progress,
                                       [&](const double *cells, int lo, int hi, std::size_t worker) {
                                           sample.take(cells, lo, hi, worker);
                                       });
        if (progress) progress->stage("statistics");
        figures = detail::profile_over(matrix, plan, scores_of(matches), s.keep_profile, profile, &sample);
    }

    // The base rates come from the cut series, so nothing after the as-of moment counts.
    measure(r, dates, values, matches, base_rates(values, s.horizons, pool));
    add_profile(r, dates, figures, std::move(profile), static_cast<int>(rows), plan);
    return r;
}

// The settings and the lengths checked before any work.
void check_call(const analog_settings &settings, std::size_t dates, std::size_t values, progress_sink *progress)
{
    // The settings and lengths are checked before any pool is started or any memory is taken.
    settings.check();
    if (dates != values) throw input_error(fmt::format("{} dates for {} values", dates, values));
    if (progress) progress->stage("checks");
}

} // namespace

// The times array outlives report_on, because the stamps passed to it point into the array and
// into the given texts.
analog_report find_analogs(std::span<const std::string> dates, std::span<const double> values,
                           const analog_settings &settings, progress_sink *progress)
{
    check_call(settings, dates.size(), values.size(), progress);
    thread_pool pool;
    const std::size_t rows = values.size();
    // Written first by the threads that parse them, on huge pages.
    const std::unique_ptr<std::int64_t[]> times(new std::int64_t[rows]);
    detail::advise_huge_pages(times.get(), rows * sizeof(std::int64_t));
    const bool intraday = check_rows(dates, values, times.get(), pool);
    // The stamps pair the parsed times with the original texts.
    return report_on({{times.get(), rows}, dates}, values, settings, intraday, pool, progress);
}

// The moments come already given, so nothing is parsed. The stamps carry the seconds and the form,
// with no texts.
analog_report find_analogs(const timeline &dates, std::span<const double> values,
                           const analog_settings &settings, progress_sink *progress)
{
    check_call(settings, dates.size(), values.size(), progress);
    thread_pool pool;
    const bool intraday = check_moments(dates, values, pool);
    return report_on({dates.seconds, {}, dates.form}, values, settings, intraday, pool, progress);
}

// Checks lengths and rows but not settings. The moments are returned, and whether any falls off
// midnight is written to `intraday`.
std::vector<std::int64_t> detail::check_series(std::span<const std::string> dates,
                                               std::span<const double> values, bool &intraday,
                                               thread_pool &pool)
{
    if (dates.size() != values.size())
        throw input_error(fmt::format("{} dates for {} values", dates.size(), values.size()));
    std::vector<std::int64_t> times(dates.size());
    intraday = check_rows(dates, values, times.data(), pool);
    return times;
}

bool detail::check_series(const timeline &dates, std::span<const double> values, thread_pool &pool)
{
    if (dates.size() != values.size())
        throw input_error(fmt::format("{} dates for {} values", dates.size(), values.size()));
    return check_moments(dates, values, pool);
}

// A date alone names its last second: midnight plus 86399 is 23:59:59. A moment given with a time
// stands as it is.
std::int64_t detail::last_moment(const std::string &when)
{
    moment m;
    parse_moment(when, m, false);
    return m.seconds + (m.has_time ? 0 : 86399);
}

void detail::check_prices_above_zero(const stamps &dates, std::span<const double> values)
{
    // !(x > 0) catches zero, negative prices and NaN alike. The first such value is reported with
    // its date, since values and dates share one row order.
    const auto found = std::find_if(values.begin(), values.end(), [](double x) { return !(x > 0); });
    if (found != values.end())
        throw input_error(fmt::format("value {} on {}: the returns similarity takes log returns, which need "
                                      "prices above zero; answer as of an earlier day or choose another "
                                      "similarity", *found, dates.text(static_cast<std::size_t>(found - values.begin()))));
}

// Shape and returns read the prices themselves, so they have no matrix columns.
int detail::matrix_columns(const analog_settings &s)
{
    switch (s.similarity) {
    case similarity::shape:
    case similarity::returns: return 0;
    case similarity::stoch_vol: return 2 * s.pairs.columns;
    default: return s.pairs.columns;
    }
}

// Does nothing for shape or returns, which have no matrix.
void detail::fill_matrix(double *cells, std::span<const double> values, const analog_settings &s,
                         thread_pool &pool)
{
    if (s.similarity == similarity::stoch_vol)
        fill_stoch_vol_matrix(cells, values, s.pairs, s.vol_weight, pool);
    else if (s.similarity == similarity::stoch)
        fill_stochastic_matrix(cells, values, s.pairs, pool);
}

// At least max(R, longest) + R rows are needed. For example, R 20 and horizons up to 60 need 80.
// The matrix measures lose rows to their periods (rows_for). The second message reports how many
// input rows would be needed, n + needed - rows: for example, 100 rows giving 70 matrix rows, with
// 80 needed, call for 110.
long detail::matrix_rows(const analog_settings &s, long n, bool intraday)
{
    const int R = s.window;
    const int longest = *std::max_element(s.horizons.begin(), s.horizons.end());
    const period_pairs &pairs = s.pairs;
    const long rows_needed = static_cast<long>(std::max(R, longest)) + R;
    const bool no_matrix = !has_period_bands(s.similarity);
    const long rows = no_matrix ? n : pairs.rows_for(n);
    if (rows < rows_needed && no_matrix)
        throw input_error(fmt::format(
            "{} too few for a window of {} and {} ahead: at least {}",
            count_text(static_cast<std::size_t>(n), "row is", "rows are"),
            steps_text(static_cast<std::size_t>(R), intraday),
            steps_text(static_cast<std::size_t>(longest), intraday), rows_needed));
    if (rows < rows_needed)
        throw input_error(fmt::format(
            "{} too few for the chosen periods (stochastic periods up to {}, smoothing up "
            "to {}, a window of {} and {} ahead: at least {})",
            count_text(static_cast<std::size_t>(n), "row is", "rows are"),
            pairs.stoch(pairs.columns - 1), pairs.smooth(pairs.columns - 1),
            steps_text(static_cast<std::size_t>(R), intraday),
            steps_text(static_cast<std::size_t>(longest), intraday), n + rows_needed - rows));
    // Caps rows times columns at the int32 range. The divisor takes pairs.columns as well, so
    // shape and returns, which have 0 matrix columns, never divide by zero.
    if (rows > std::numeric_limits<std::int32_t>::max() / std::max(pairs.columns, matrix_columns(s)))
        throw input_error(fmt::format("{} rows are too many for one matrix", n));
    return rows;
}

// Reports on one bar using cells built by the caller, on a pool of `threads` workers. Shape and
// returns ignore the cells and score the prices.
analog_report detail::report_over_matrix(const stamps &dates,
                                         std::span<const double> values,
                                         const analog_settings &settings, bool intraday,
                                         const double *cells, int threads, const walk_aids &aids)
{
    analog_report r;
    r.settings = settings;
    r.intraday = intraday;
    analog_settings &s = r.settings;
    if (s.exclude == 0) s.exclude = s.window;
    const long rows = matrix_rows(s, static_cast<long>(values.size()), intraday);
    const int R = s.window;
    const period_pairs &pairs = s.pairs;
    describe_query(r, dates, values);
    const int columns = matrix_columns(s);
    // Gives 1 for shape and returns (0 columns), 1 for stoch and 2 for stoch_vol.
    const int columns_per_pair = std::max(1, columns / pairs.columns);
    thread_pool own(static_cast<unsigned>(threads));
    const search_plan plan = plan_of(s, &own);
    if (!has_period_bands(s.similarity)) {
        r.windows = static_cast<std::uint64_t>(rows - plan.first_row - R + 1);
        measure(r, dates, values, choose_shape_matches(distances_on_prices(dates, values, s, plan.first_row), plan),
                base_rates_as_of(values, s.horizons, aids, own));
        return r;
    }
    check_template(cells, static_cast<std::size_t>(columns), columns_per_pair, s, intraday);
    const matrix_view m{cells, static_cast<int>(rows), columns};
    r.windows = windows_per_sweep(m, plan);
    std::optional<std::vector<match>> matches;
    // The bounded search may give no answer. In that case the full search runs instead.
    if (aids.sums) matches = find_matches_bounded(m, plan, *aids.sums, aids.row);
    if (!matches) matches = find_matches(m, plan, nullptr);
    measure(r, dates, values, *matches, base_rates_as_of(values, s.horizons, aids, own));
    return r;
}

// Builds the same plan report_on builds, with zero exclusion also read as the window here, so
// settings with no exclusion filled in still give the right plan.
detail::search_plan detail::plan_of(const analog_settings &s, thread_pool *pool)
{
    const int longest = *std::max_element(s.horizons.begin(), s.horizons.end());
    const int columns_per_pair = std::max(1, matrix_columns(s) / s.pairs.columns);
    return {s.window, s.width, s.count, s.template_band, s.weighting, std::max(s.window, longest),
            s.exclude == 0 ? s.window : s.exclude, columns_per_pair, pool};
}

} // namespace veltrum

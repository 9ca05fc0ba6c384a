// The walk-forward: find_analogs as of every bar of a range, on one matrix.
//
// A matrix row depends only on its own bar and older ones (the oscillator's
// windows and the smoothing look back, and the power-of-two scale changes no
// bit), so the matrix of the series cut at bar t is the whole series' matrix
// from row t on.  It is built once; each as-of bar searches its part of it,
// bounded by the bands' row sums made once too (walk_search.h), and takes
// its base rate from the series' moves sorted once (walk_moves.h).
// Bars are handed to the threads one at a time and each answer lands in its
// own slot, so the result does not depend on the number of threads.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "report/analogs.h"
#include "matrix/matrix.h"
#include "veltrum/thread_pool.h"
#include "input/timestamp.h"
#include "veltrum/engine.h"

namespace veltrum {

namespace {

// The first moment a timestamp covers (a date alone: its midnight).
std::int64_t first_moment(const std::string &when)
{
    detail::moment m;
    detail::parse_moment(when, m, false);
    return m.seconds;
}

} // namespace

void evaluation_settings::check() const
{
    const auto need = [](bool ok, const std::string &what) {
        if (!ok) throw input_error(what);
    };
    analogs.check();
    need(analogs.as_of.empty(), "an as-of date: the evaluation takes every bar in turn as of "
                                "which to answer (--from and --to choose them)");
    for (const auto &[name, when] : {std::pair{"from", &from}, std::pair{"to", &to}})
        need(when->empty() || valid_timestamp(*when),
             fmt::format("{} '{}': expected YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS", name,
                         *when));
    need(from.empty() || to.empty() || first_moment(from) <= detail::last_moment(to),
         fmt::format("from {} is after to {}", from, to));
    need(step >= 1 && step <= 1000000, fmt::format("step {}: must be 1 to 1000000", step));
    need(resamples >= 100 && resamples <= 1000000,
         fmt::format("resamples {}: must be 100 to 1000000", resamples));
    need(cost_bps >= 0 && cost_bps <= 10000, fmt::format("cost {} bps: must be 0 to 10000", cost_bps));
    need(threads >= 0 && threads <= 1024, fmt::format("threads {}: must be 0 (every core) to 1024", threads));
}

namespace {

evaluated_bar evaluate_bar(const detail::stamps &dates, std::span<const double> values,
                           const analog_settings &settings, bool intraday, const double *cells,
                           detail::walk_aids aids, std::size_t t)
{
    evaluated_bar bar;
    bar.row = t;
    bar.as_of = dates.text(t);
    bar.entry = values[t];
    analog_settings as_of = settings;
    as_of.as_of = bar.as_of;
    analog_report r;
    aids.row = t;
    try {
        // The bars are spread over the threads; each bar's search stays on its own.
        r = detail::report_over_matrix(dates.from(t), values.subspan(t), as_of, intraday,
                                       cells + t * static_cast<std::size_t>(detail::matrix_columns(settings)), 1,
                                       aids);
    } catch (const input_error &e) { // a flat template: nothing to look for as of this bar
        bar.skipped = e.what();
    }
    if (!r.analogs.empty()) bar.best_score = r.analogs.front().score;
    for (const analog &a : r.analogs) {
        bar.analog_ends.push_back(a.end_date);
        bar.analog_rows.push_back(t + a.row);
    }
    for (std::size_t i = 0; i < settings.horizons.size(); ++i) {
        const int h = settings.horizons[i];
        bar_horizon b;
        b.forecast = r.summary.empty() ? horizon_summary{h, {}, {}} : r.summary[i];
        const auto hs = static_cast<std::size_t>(h);
        if (t >= hs) {
            b.known = true;
            b.outcome_date = dates.text(t - hs);
            b.change = values[t - hs] - values[t];
            if (values[t] > 0) b.percent = b.change / values[t] * 100;
        }
        bar.horizons.push_back(std::move(b));
    }
    return bar;
}

// The matrix is made once on the whole series' power-of-two scale, which
// changes no bit of a bar's own matrix while its values, their differences
// and their squares stay normal doubles (matrix.cpp).  A series whose least
// and greatest magnitudes lie too far apart for that would answer as of an
// old bar otherwise than find_analogs on its own scale: refused, naming the
// newest such bar.  Shape scales each bar's prices on its own.
void check_one_scale(std::span<const double> values, std::span<const std::size_t> as_of_rows,
                     const analog_settings &s, const detail::stamps &dates)
{
    if (s.similarity == similarity::shape) return;
    const double whole_greatest = greatest_magnitude(values);
    const int whole = scale_exponent(whole_greatest);
    double greatest = 0, least = std::numeric_limits<double>::infinity();
    std::size_t t = values.size();
    struct {
        std::optional<std::size_t> row;
        double least;
    } lost{};
    for (const std::size_t row : as_of_rows) { // oldest first
        for (; t > row; --t) {
            const double m = std::fabs(values[t - 1]);
            greatest = std::max(greatest, m);
            if (m > 0) least = std::min(least, m);
        }
        int least_exponent = 0;
        std::frexp(least, &least_exponent);
        // A difference of two values is at least 2^(least_exponent - 54).
        if (std::isfinite(least) && scale_exponent(greatest) != whole && whole + least_exponent < -400)
            lost = {row, least};
    }
    if (lost.row)
        throw input_error(fmt::format("magnitudes from {:g} to {:g} are too far apart for one scale: as of {} the "
                                      "walk-forward would lose precision that analogs --as-of keeps (choose "
                                      "--from after it)", lost.least, whole_greatest, dates.text(*lost.row)));
}

// The analogs against the yardsticks and in trading terms, per horizon,
// from the bars walked and the series; the tests over this report alone.
void judge(evaluation_report &r, std::span<const double> values, std::span<const std::int64_t> times)
{
    r.bars_per_year = bars_per_year(times);
    const auto &horizons = r.settings.analogs.horizons;
    for (std::size_t i = 0; i < horizons.size(); ++i)
        r.verdicts.push_back(judge_horizon(r.bars, values, i, horizons[i], r.settings, r.bars_per_year));
    account_for_many_tests(std::span(&r, 1));
}

// The as-of bars, oldest first (r.first_usable set): every step-th bar of
// the range asked for, from the oldest whose history surely holds K
// analogs; refused where no bar is, or where the series cannot be walked.
std::vector<std::size_t> as_of_rows_of(const detail::stamps &dates, std::span<const double> values, long rows,
                                       evaluation_report &r)
{
    // The oldest as-of bar whose history surely holds K analogs: each
    // analog chosen rules out at most 2E-1 start rows of the others.
    const analog_settings &s = r.settings.analogs;
    const evaluation_settings &settings = r.settings;
    const std::span<const std::int64_t> times = dates.seconds;
    const long long longest = *std::max_element(s.horizons.begin(), s.horizons.end());
    const long long room = static_cast<long long>(rows) - s.window - std::max<long long>(s.window, longest) -
                           static_cast<long long>(s.count - 1) * (2LL * s.exclude - 1);
    if (room < 0)
        throw input_error(fmt::format("{} rows leave no bar with room for {} analogs before it",
                                      values.size(), s.count));
    r.first_usable = static_cast<std::size_t>(room);
    const std::int64_t from = settings.from.empty() ? std::numeric_limits<std::int64_t>::min()
                                                    : first_moment(settings.from);
    const std::int64_t to = settings.to.empty() ? std::numeric_limits<std::int64_t>::max()
                                                : detail::last_moment(settings.to);
    // Every step-th bar counted back from the newest bar of the range, so
    // that walks whose first usable bars differ (other similarities) share
    // their as-of bars.
    const auto in_range = [&](std::size_t t) { return times[t] >= from && times[t] <= to; };
    std::size_t newest = 0;
    while (newest < times.size() && !in_range(newest)) ++newest;
    const auto step = static_cast<std::size_t>(settings.step);
    std::vector<std::size_t> as_of_rows; // oldest first
    for (std::size_t t = r.first_usable + 1; t-- > newest;)
        if (in_range(t) && (t - newest) % step == 0) as_of_rows.push_back(t);
    if (as_of_rows.empty())
        throw input_error(fmt::format("no as-of bar in the range asked for (the first with room for "
                                      "{} analogs is {})", s.count, dates.text(r.first_usable)));
    check_one_scale(values, as_of_rows, s, dates);
    // Refused here, not skipped bar by bar: the newest as-of bar's history holds every other's.
    if (s.similarity == similarity::returns)
        detail::check_prices_above_zero(dates.from(as_of_rows.back()), values.subspan(as_of_rows.back()));
    return as_of_rows;
}

// The walk-forward over rows whose timestamps and values are checked.
evaluation_report walk_forward(const detail::stamps &dates, std::span<const double> values,
                               const evaluation_settings &settings, bool intraday, thread_pool &pool,
                               evaluation_progress *progress)
{
    const std::span<const std::int64_t> times = dates.seconds;
    evaluation_report r;
    r.settings = settings;
    analog_settings &s = r.settings.analogs;
    if (s.exclude == 0) s.exclude = s.window;
    const long rows = detail::matrix_rows(s, static_cast<long>(values.size()), intraday);
    r.days = values.size();
    r.first_date = dates.text(dates.size() - 1);
    r.last_date = dates.text(0);

    const std::vector<std::size_t> as_of_rows = as_of_rows_of(dates, values, rows, r);

    // The similarity's matrix (none for shape, whose distances each bar
    // computes on its own prices): every column looks back only.
    const auto columns = static_cast<std::size_t>(detail::matrix_columns(s));
    const std::unique_ptr<double[]> cells(new double[static_cast<std::size_t>(rows) * columns]);
    detail::fill_matrix(cells.get(), values, s, pool);
    // Each bar's search bounded by the bands' row sums, and its base rate
    // from the moves sorted, both made once here.
    std::optional<detail::band_sums> sums;
    if (columns > 0)
        sums = detail::sum_bands({cells.get(), static_cast<int>(rows), static_cast<int>(columns)},
                                 detail::plan_of(s, nullptr));
    std::vector<detail::sorted_moves> moves;
    for (const int h : s.horizons) moves.emplace_back(values, h);
    const detail::walk_aids aids{sums ? &*sums : nullptr, &moves};

    // The bars on the pool's workers, one at a time to whichever is free;
    // each bar's own search on its worker alone.
    r.settings.threads = static_cast<int>(std::min<std::size_t>(pool.size(), as_of_rows.size()));
    r.bars.resize(as_of_rows.size());
    if (progress) progress->begin(as_of_rows.size());
    std::mutex progress_lock;
    pool.run(0, as_of_rows.size(), [&](std::size_t i) {
        r.bars[i] = evaluate_bar(dates, values, s, intraday, cells.get(), aids, as_of_rows[i]);
        if (progress) {
            const std::lock_guard<std::mutex> hold(progress_lock);
            progress->bar_done();
        }
    });

    for (std::size_t i = 0; i < s.horizons.size(); ++i) {
        const auto h = static_cast<std::size_t>(s.horizons[i]);
        const std::size_t block = (h + static_cast<std::size_t>(settings.step) - 1) /
                                  static_cast<std::size_t>(settings.step);
        r.skill.push_back(measure_skill(r.bars, i, s.horizons[i], block, settings.resamples, settings.seed));
    }
    judge(r, values, times);
    return r;
}

} // namespace

evaluation_report evaluate(std::span<const std::string> dates, std::span<const double> values,
                           const evaluation_settings &settings, evaluation_progress *progress)
{
    settings.check();
    thread_pool pool(static_cast<unsigned>(settings.threads));
    bool intraday = false;
    const std::vector<std::int64_t> times = detail::check_series(dates, values, intraday, pool);
    return walk_forward({times, dates}, values, settings, intraday, pool, progress);
}

evaluation_report evaluate(const timeline &dates, std::span<const double> values,
                           const evaluation_settings &settings, evaluation_progress *progress)
{
    settings.check();
    thread_pool pool(static_cast<unsigned>(settings.threads));
    const bool intraday = detail::check_series(dates, values, pool);
    return walk_forward({dates.seconds, {}, dates.form}, values, settings, intraday, pool, progress);
}

} // namespace veltrum

// The walk-forward: find_analogs as of every bar of a range, on one matrix.
//
// A matrix row depends only on its own bar and older ones (the oscillator's
// windows and the smoothing look back, and the power-of-two scale changes no
// bit), so the matrix of the series cut at bar t is the whole series' matrix
// from row t on.  It is built once; each as-of bar searches its part of it.
// Bars are handed to the threads one at a time and each answer lands in its
// own slot, so the result does not depend on the number of threads.
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "analogs.h"
#include "matrix.h"
#include "timestamp.h"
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
                           std::size_t t)
{
    evaluated_bar bar;
    bar.row = t;
    bar.as_of = dates.text(t);
    bar.entry = values[t];
    analog_settings as_of = settings;
    as_of.as_of = bar.as_of;
    analog_report r;
    try {
        // The bars are spread over the threads; each bar's search stays on its own.
        r = detail::report_over_matrix(dates.from(t), values.subspan(t), as_of, intraday,
                                       cells + t * static_cast<std::size_t>(detail::matrix_columns(settings)), 1);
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

// The walk-forward over rows whose timestamps and values are checked.
evaluation_report walk_forward(const detail::stamps &dates, std::span<const double> values,
                               const evaluation_settings &settings, bool intraday,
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

    // The oldest as-of bar whose history surely holds K analogs: each
    // analog chosen rules out at most 2E-1 start rows of the others.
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
    std::vector<std::size_t> as_of_rows; // oldest first
    for (std::size_t t = r.first_usable + 1; t-- > 0;)
        if (times[t] >= from && times[t] <= to) as_of_rows.push_back(t);
    if (as_of_rows.empty())
        throw input_error(fmt::format("no as-of bar in the range asked for (the first with room for "
                                      "{} analogs is {})", s.count, dates.text(r.first_usable)));
    if (settings.step > 1) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < as_of_rows.size(); i += static_cast<std::size_t>(settings.step))
            as_of_rows[kept++] = as_of_rows[i];
        as_of_rows.resize(kept);
    }

    // The similarity's matrix (none for shape, whose distances each bar
    // computes on its own prices): every column looks back only.
    const auto columns = static_cast<std::size_t>(detail::matrix_columns(s));
    const std::unique_ptr<double[]> cells(new double[static_cast<std::size_t>(rows) * columns]);
    detail::fill_matrix(cells.get(), values, s);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min<unsigned>(settings.threads > 0 ? static_cast<unsigned>(settings.threads) : cores,
                                                static_cast<unsigned>(as_of_rows.size()));
    r.bars.resize(as_of_rows.size());
    if (progress) progress->begin(as_of_rows.size());
    std::atomic<std::size_t> next{0};
    std::mutex progress_lock;
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto work = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < as_of_rows.size();) {
                r.bars[i] = evaluate_bar(dates, values, s, intraday, cells.get(), as_of_rows[i]);
                if (progress) {
                    const std::lock_guard<std::mutex> hold(progress_lock);
                    progress->bar_done();
                }
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
            next = as_of_rows.size();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    try {
        for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
    } catch (const std::system_error &) { // no more threads to be had: fewer do the work
    }
    r.settings.threads = static_cast<int>(pool.size()) + 1;
    work();
    for (std::thread &t : pool) t.join();
    if (failure) std::rethrow_exception(failure);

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
    bool intraday = false;
    const std::vector<std::int64_t> times = detail::check_series(dates, values, intraday, settings.threads);
    return walk_forward({times, dates}, values, settings, intraday, progress);
}

evaluation_report evaluate(const timeline &dates, std::span<const double> values,
                           const evaluation_settings &settings, evaluation_progress *progress)
{
    settings.check();
    const bool intraday = detail::check_series(dates, values, settings.threads);
    return walk_forward({dates.seconds, {}, dates.form}, values, settings, intraday, progress);
}

} // namespace veltrum

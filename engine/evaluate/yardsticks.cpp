// The analogs against forecasts anyone could make from past prices alone,
// each as of the same bars, scored on the same outcomes, with intervals from
// the same moving-block bootstrap resamples as the skill's:
//
//   base rate       the median move and share that rose over every earlier
//                   bar with a known outcome (the walk-forward's own);
//   momentum        the last H-bar move in percent of the older price: the
//                   trend goes on;
//   stochastic      50 minus the 14-bar stochastic %K (Lane): a price at
//                   the top of its recent range falls back;
//   mean distance   minus the log distance of the price from the mean of the
//                   last 250 bars (or of all when fewer): prices return to
//                   their mean;
//   random analogs  the placebo: K past windows drawn at random (seeded by
//                   the seed and the bar; ends at least the exclusion apart,
//                   each outcome known as of the bar), put through the
//                   analogs' own forecast.  Only the gap to it says whether
//                   similarity matters at all.
//
// A yardstick that has no view on a bar (a price at or below zero where a
// logarithm is due, a flat range) forecasts 0 there.  The figure that
// decides is the rank correlation of the forecast with the outcome: it uses
// the size of a forecast as well as its sign, and every yardstick has one
// (the base rate ranks nothing: its correlation is 0).
#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "evaluate/resample.h"
#include "evaluate/verdict.h"

namespace veltrum {

const char *yardstick_name(yardstick which)
{
    switch (which) {
    case yardstick::base_rate: return "the base rate";
    case yardstick::momentum: return "momentum";
    case yardstick::stochastic: return "the 14-bar stochastic";
    case yardstick::mean_distance: return "the 250-bar mean";
    case yardstick::random_analogs: return "random analogs";
    }
    return "?";
}

namespace {

constexpr double nan = move_stats::nan;
constexpr std::size_t yardsticks = std::size(every_yardstick);

double momentum(std::span<const double> v, std::size_t t, int horizon)
{
    const std::size_t older = t + static_cast<std::size_t>(horizon);
    if (older >= v.size() || v[older] == 0) return 0;
    return (v[t] - v[older]) / std::fabs(v[older]) * 100;
}

double stochastic(std::span<const double> v, std::size_t t)
{
    const std::size_t end = std::min(v.size(), t + 14);
    const auto [lo, hi] = std::minmax_element(v.begin() + static_cast<std::ptrdiff_t>(t),
                                              v.begin() + static_cast<std::ptrdiff_t>(end));
    return *hi > *lo ? 50 - 100 * (v[t] - *lo) / (*hi - *lo) : 0;
}

double mean_distance(std::span<const double> v, std::size_t t)
{
    const std::size_t end = std::min(v.size(), t + 250);
    double sum = 0;
    for (std::size_t i = t; i < end; ++i) sum += v[i];
    const double mean = sum / static_cast<double>(end - t);
    return mean > 0 && v[t] > 0 ? -std::log(v[t] / mean) : 0;
}

// K window ends drawn at random among those whose outcome is known as of t
// and whose window lies in the series, each at least `exclude` from the
// others and from the template; the analogs' forecast over them.
move_stats random_analogs(std::span<const double> v, std::size_t t, const analog_settings &s,
                          int horizon, std::uint64_t seed)
{
    const std::size_t first = t + static_cast<std::size_t>(std::max(horizon, s.exclude));
    const std::size_t window = static_cast<std::size_t>(s.window);
    if (first + window > v.size()) return {};
    const std::size_t choices = v.size() - window - first + 1;
    detail::splitmix64 g{seed ^ (0x9E3779B97F4A7C15ull * (t + 1)) ^ 0x5851F42D4C957F2Dull};
    std::vector<std::size_t> ends;
    for (int tries = 0; tries < 64 * s.count && ends.size() < static_cast<std::size_t>(s.count); ++tries) {
        const std::size_t e = first + static_cast<std::size_t>(g.next() % choices);
        if (std::all_of(ends.begin(), ends.end(), [&](std::size_t o) {
                return (e > o ? e - o : o - e) >= static_cast<std::size_t>(s.exclude);
            }))
            ends.push_back(e);
    }
    std::vector<double> entries, exits;
    for (std::size_t e : ends) {
        entries.push_back(v[e]);
        exits.push_back(v[e - static_cast<std::size_t>(horizon)]);
    }
    return describe_moves(entries, exits);
}

// One scored bar: the outcome, and each forecast's signed view and
// probability that the price rises (NaN where a yardstick gives none).
struct bar_forecasts {
    std::size_t row;
    double outcome, up;
    double analogs, analogs_p, base_p;
    double view[yardsticks], p[yardsticks];
};

struct sums {
    double n = 0, hit_a = 0, brier_a = 0, f = 0, ff = 0, y = 0, yy = 0, fy = 0;
    double hit[yardsticks] = {}, brier[yardsticks] = {}, g[yardsticks] = {}, gg[yardsticks] = {},
           gy[yardsticks] = {};
};

struct ranked {
    double hit_a, brier_a, rank_a, rank_y;
    double hit[yardsticks], brier[yardsticks], rank[yardsticks];
};

void add(sums &s, const ranked &b)
{
    s.n += 1, s.hit_a += b.hit_a, s.brier_a += b.brier_a;
    s.f += b.rank_a, s.ff += b.rank_a * b.rank_a, s.y += b.rank_y, s.yy += b.rank_y * b.rank_y;
    s.fy += b.rank_a * b.rank_y;
    for (std::size_t j = 0; j < yardsticks; ++j) {
        s.hit[j] += b.hit[j], s.brier[j] += b.brier[j];
        s.g[j] += b.rank[j], s.gg[j] += b.rank[j] * b.rank[j], s.gy[j] += b.rank[j] * b.rank_y;
    }
}

// The rank correlation of yardstick j (the base rate's is 0: it ranks nothing).
double rank_of(const sums &s, std::size_t j)
{
    return every_yardstick[j] == yardstick::base_rate ? 0 : detail::correlation(s.n, s.g[j], s.gg[j], s.gy[j], s.y, s.yy);
}

bool has_probability(yardstick which) { return which == yardstick::base_rate || which == yardstick::random_analogs; }

} // namespace

std::string detail::judged(const horizon_verdict &v, bool adjusted)
{
    if (std::string sample = sample_verdict(v.bars, v.effective); !sample.empty()) return sample;
    const yardstick_skill *unbeaten = nullptr, *worse = nullptr;
    for (const yardstick_skill &y : v.yardsticks) {
        const skill_figure &f = y.rank_correlation;
        const bool shown = adjusted ? y.adjusted_p < 0.05 : !(std::isnan(f.low) || (f.low <= 0 && f.high >= 0));
        if (shown && f.difference < 0 && (!worse || f.difference < worse->rank_correlation.difference)) worse = &y;
        if (!(shown && f.difference > 0) &&
            (!unbeaten || f.difference < unbeaten->rank_correlation.difference))
            unbeaten = &y;
    }
    if (worse) return fmt::format("worse than {}", yardstick_name(worse->which));
    if (unbeaten) return fmt::format("no better than {}", yardstick_name(unbeaten->which));
    return fmt::format("skill shown against every yardstick (strongest: {})", yardstick_name(v.strongest));
}


horizon_verdict judge_horizon(std::span<const evaluated_bar> bars, std::span<const double> values,
                              std::size_t index, int horizon, const evaluation_settings &settings,
                              double bars_per_year)
{
    horizon_verdict v;
    v.horizon = horizon;
    const analog_settings &s = settings.analogs;
    std::vector<bar_forecasts> scored;
    for (const evaluated_bar &bar : bars) {
        if (!detail::scorable(bar, index)) continue;
        const bar_horizon &h = bar.horizons[index];
        const move_stats &a = h.forecast.analogs, &b = h.forecast.base;
        bar_forecasts f{};
        f.row = bar.row;
        f.outcome = h.percent;
        f.up = h.change > 0 ? 1 : 0;
        f.analogs = a.percent_median;
        f.base_p = static_cast<double>(b.rose) / static_cast<double>(b.count);
        f.analogs_p = detail::calibrated(static_cast<double>(a.rose), static_cast<double>(a.count), f.base_p);
        const move_stats placebo = random_analogs(values, bar.row, s, horizon, settings.seed);
        for (std::size_t j = 0; j < yardsticks; ++j) {
            f.p[j] = nan;
            switch (every_yardstick[j]) {
            case yardstick::base_rate: f.view[j] = b.percent_median, f.p[j] = f.base_p; break;
            case yardstick::momentum: f.view[j] = momentum(values, bar.row, horizon); break;
            case yardstick::stochastic: f.view[j] = stochastic(values, bar.row); break;
            case yardstick::mean_distance: f.view[j] = mean_distance(values, bar.row); break;
            case yardstick::random_analogs:
                f.view[j] = std::isnan(placebo.percent_median) ? 0 : placebo.percent_median;
                f.p[j] = placebo.count == 0 ? f.base_p
                                            : detail::calibrated(static_cast<double>(placebo.rose),
                                                                 static_cast<double>(placebo.count), f.base_p);
                break;
            }
        }
        scored.push_back(f);
        v.dates.push_back(bar.as_of);
        v.forecast.push_back(f.analogs);
        v.outcome.push_back(f.outcome);
    }
    const std::size_t n = scored.size();
    const std::size_t block = detail::horizon_block(horizon, settings.step);
    v.bars = n;
    v.effective = static_cast<double>(n) / static_cast<double>(block);
    v.periods_per_year = bars_per_year / settings.step;

    // Ranks over the scored bars, then each bar's contributions.
    std::vector<double> column(n);
    const auto ranks_of = [&](auto get) {
        for (std::size_t i = 0; i < n; ++i) column[i] = get(scored[i]);
        return detail::ranks(column);
    };
    const std::vector<double> rank_a = ranks_of([](const bar_forecasts &f) { return f.analogs; });
    const std::vector<double> rank_y = ranks_of([](const bar_forecasts &f) { return f.outcome; });
    std::vector<ranked> rows(n);
    for (std::size_t j = 0; j < yardsticks; ++j) {
        const std::vector<double> r = ranks_of([&](const bar_forecasts &f) { return f.view[j]; });
        for (std::size_t i = 0; i < n; ++i) {
            const bar_forecasts &f = scored[i];
            const double p = std::isnan(f.p[j]) ? 0 : f.p[j];
            rows[i].hit[j] = (f.view[j] > 0) == (f.up > 0) ? 1 : 0;
            rows[i].brier[j] = (p - f.up) * (p - f.up);
            rows[i].rank[j] = r[i];
        }
    }
    sums all;
    for (std::size_t i = 0; i < n; ++i) {
        const bar_forecasts &f = scored[i];
        rows[i].hit_a = (f.analogs > 0) == (f.up > 0) ? 1 : 0;
        rows[i].brier_a = (f.analogs_p - f.up) * (f.analogs_p - f.up);
        rows[i].rank_a = rank_a[i], rows[i].rank_y = rank_y[i];
        add(all, rows[i]);
    }
    const double analogs_rank = detail::correlation(all.n, all.f, all.ff, all.fy, all.y, all.yy);

    for (std::size_t j = 0; j < yardsticks; ++j) {
        yardstick_skill y;
        y.which = every_yardstick[j];
        const auto set = [&](skill_figure &f, double a, double b, bool higher) {
            f.analogs = a, f.base = b, f.difference = a - b, f.higher_is_better = higher;
            f.scored = n, f.effective = v.effective;
        };
        if (n > 0) {
            set(y.hit_rate, all.hit_a / all.n, all.hit[j] / all.n, true);
            set(y.rank_correlation, analogs_rank, rank_of(all, j), true);
            if (has_probability(y.which)) set(y.brier, all.brier_a / all.n, all.brier[j] / all.n, false);
        }
        v.yardsticks.push_back(y);
    }
    double strongest = -2;
    for (const yardstick_skill &y : v.yardsticks)
        if (!std::isnan(y.rank_correlation.base) && y.rank_correlation.base > strongest)
            strongest = y.rank_correlation.base, v.strongest = y.which;

    if (detail::enough_blocks(n, block)) {
        const auto count = static_cast<std::size_t>(settings.resamples);
        std::vector<std::vector<double>> hit(yardsticks, std::vector<double>(count)), rank = hit, brier = hit;
        for (std::size_t r = 0; r < count; ++r) {
            sums s;
            detail::block_resample(n, block, settings.seed, r, [&](std::size_t i) { add(s, rows[i]); });
            const double a = detail::correlation(s.n, s.f, s.ff, s.fy, s.y, s.yy);
            for (std::size_t j = 0; j < yardsticks; ++j) {
                hit[j][r] = (s.hit_a - s.hit[j]) / s.n;
                rank[j][r] = a - rank_of(s, j);
                brier[j][r] = (s.brier_a - s.brier[j]) / s.n;
            }
        }
        for (std::size_t j = 0; j < yardsticks; ++j) {
            yardstick_skill &y = v.yardsticks[j];
            double below = 0, above = 0, defined = 0;
            for (double d : rank[j])
                if (!std::isnan(d)) defined += 1, below += d <= 0, above += d >= 0;
            // Counted as (1 + k) / (1 + B) (Davison and Hinkley 1997): B
            // resamples cannot show a p-value below 1 / (1 + B), and a p of 0
            // would pass any adjustment for many tests.
            if (defined > 0) y.p_value = std::min(1.0, 2 * (std::min(below, above) + 1) / (defined + 1));
            detail::percentile_interval(hit[j], y.hit_rate.low, y.hit_rate.high);
            detail::percentile_interval(rank[j], y.rank_correlation.low, y.rank_correlation.high);
            if (has_probability(y.which)) detail::percentile_interval(brier[j], y.brier.low, y.brier.high);
        }
    }
    v.verdict = detail::judged(v, false);
    v.adjusted = v.verdict;

    // Trading: each rule's position held from one as-of bar to the next.
    std::vector<double> market(n), pos(n);
    const auto step = static_cast<std::size_t>(settings.step);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t t = scored[i].row;
        market[i] = t >= step && values[t] != 0 ? (values[t - step] - values[t]) / std::fabs(values[t]) : 0;
    }
    const auto rule = [&](std::string name, auto position) {
        for (std::size_t i = 0; i < n; ++i) pos[i] = position(scored[i]);
        v.trading.push_back(detail::trade(std::move(name), pos, market, settings.cost_bps, v.periods_per_year,
                                          block, settings.resamples, settings.seed));
    };
    rule("analogs, long or flat", [](const bar_forecasts &f) { return f.analogs_p > f.base_p ? 1.0 : 0.0; });
    rule("analogs, long or short", [](const bar_forecasts &f) {
        return f.analogs_p > f.base_p ? 1.0 : f.analogs_p < f.base_p ? -1.0 : 0.0;
    });
    rule("buy and hold", [](const bar_forecasts &) { return 1.0; });
    for (std::size_t j = 1; j < yardsticks; ++j)
        rule(fmt::format("{}, long or flat", yardstick_name(every_yardstick[j])), [&](const bar_forecasts &f) {
            return has_probability(every_yardstick[j]) ? (f.p[j] > f.base_p ? 1.0 : 0.0) : (f.view[j] > 0 ? 1.0 : 0.0);
        });
    return v;
}

} // namespace veltrum

// One run judges many settings (similarities x horizons x yardsticks); some
// verdicts come out by chance alone.  Three accounts of that:
//
//   Holm (1979): the yardsticks' bootstrap p-values of every setting, sorted,
//   the i-th of m multiplied by m - i + 1 (kept increasing): the family-wise
//   error stays at 5% under any dependence between the tests.
//
//   White (2000), the Reality Check: is the best setting's rank correlation
//   above zero (the base rate's) more than the best of that many unskilled
//   ones would be?  On the bars every setting scored, each resample
//   (the same moving blocks for every setting, blocks of the longest
//   horizon) gives max over settings of (resampled - observed); the p-value
//   is the share of resamples where that reaches the observed best.
//
//   Bailey and Lopez de Prado (2014): each analogs' trading rule's Sharpe
//   ratio deflated by the number of rules tried and the spread of their
//   Sharpe ratios.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "evaluate/resample.h"
#include "evaluate/verdict.h"

namespace veltrum {
namespace {

void holm(std::vector<double *> &p, std::vector<double *> &adjusted)
{
    std::vector<std::size_t> order(p.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return *p[a] < *p[b]; });
    double running = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        running = std::max(running, std::min(1.0, static_cast<double>(order.size() - i) * *p[order[i]]));
        *adjusted[order[i]] = running;
    }
}

// Pearson's correlation of paired values over the bars take() visits.
template <class Visit>
double correlation_over(const std::vector<double> &x, const std::vector<double> &y, Visit visit)
{
    double n = 0, f = 0, ff = 0, fy = 0, s = 0, ss = 0;
    visit([&](std::size_t i) {
        n += 1, f += x[i], ff += x[i] * x[i], fy += x[i] * y[i], s += y[i], ss += y[i] * y[i];
    });
    return detail::correlation(n, f, ff, fy, s, ss);
}

struct setting {
    std::vector<double> forecast, outcome; // on the common bars, then their ranks there
    double observed = 0;
};

void reality_check(std::span<evaluation_report> reports, many_tests &family)
{
    std::map<std::string, std::size_t> seen; // as-of bar: settings that scored it
    std::size_t settings = 0, block = 1;
    for (const evaluation_report &r : reports)
        for (std::size_t h = 0; h < r.verdicts.size(); ++h, ++settings) {
            for (const std::string &d : r.verdicts[h].dates) ++seen[d];
            block = std::max(block, detail::horizon_block(r.verdicts[h].horizon, r.settings.step));
        }
    std::vector<setting> all;
    for (const evaluation_report &r : reports)
        for (const horizon_verdict &v : r.verdicts) {
            setting s;
            for (std::size_t i = 0; i < v.dates.size(); ++i)
                if (seen[v.dates[i]] == settings) s.forecast.push_back(v.forecast[i]), s.outcome.push_back(v.outcome[i]);
            all.push_back(std::move(s));
        }
    const std::size_t n = all.empty() ? 0 : all.front().forecast.size();
    family.common_bars = n;
    if (!detail::enough_blocks(n, block) || static_cast<double>(n) / static_cast<double>(block) < least_outcomes)
        return;
    // Spearman's correlation: ranks taken once over the common bars, as the
    // skill's own intervals take them.
    double best = -INFINITY;
    for (setting &s : all) {
        s.forecast = detail::ranks(s.forecast), s.outcome = detail::ranks(s.outcome);
        s.observed = correlation_over(s.forecast, s.outcome, [&](auto take) {
            for (std::size_t i = 0; i < n; ++i) take(i);
        });
        best = std::max(best, s.observed);
    }
    const evaluation_settings &e = reports.front().settings;
    std::size_t reached = 0, counted = 0;
    for (std::size_t r = 0; r < static_cast<std::size_t>(e.resamples); ++r) {
        double most = -INFINITY;
        for (const setting &s : all) {
            const double c = correlation_over(s.forecast, s.outcome, [&](auto take) {
                detail::block_resample(n, block, e.seed, r, take);
            });
            if (!std::isnan(c)) most = std::max(most, c - s.observed);
        }
        if (most == -INFINITY) continue;
        ++counted;
        reached += most >= best;
    }
    if (counted > 0) family.reality_check_p = static_cast<double>(reached) / static_cast<double>(counted);
}

void deflate(std::span<evaluation_report> reports, many_tests &family)
{
    std::vector<trading_figures *> rules; // the analogs' rules: the first two of each horizon
    for (evaluation_report &r : reports)
        for (horizon_verdict &v : r.verdicts)
            for (std::size_t i = 0; i < std::min<std::size_t>(2, v.trading.size()); ++i) rules.push_back(&v.trading[i]);
    family.trials = rules.size();
    std::vector<double> per_period;
    const auto moments = [](const std::vector<double> &x, double &sharpe, double &skew, double &kurt) {
        const double n = static_cast<double>(x.size());
        double mean = 0, m2 = 0, m3 = 0, m4 = 0;
        for (double v : x) mean += v / n;
        for (double v : x) {
            const double d = v - mean;
            m2 += d * d / n, m3 += d * d * d / n, m4 += d * d * d * d / n;
        }
        sharpe = m2 > 0 ? mean / std::sqrt(m2) : NAN;
        skew = m2 > 0 ? m3 / std::pow(m2, 1.5) : NAN;
        kurt = m2 > 0 ? m4 / (m2 * m2) : NAN;
    };
    for (trading_figures *t : rules) {
        double s, g3, g4;
        moments(t->returns, s, g3, g4);
        if (!std::isnan(s)) per_period.push_back(s);
    }
    double mean = 0, variance = 0;
    for (double s : per_period) mean += s / static_cast<double>(per_period.size());
    for (double s : per_period) variance += (s - mean) * (s - mean);
    if (per_period.size() > 1) variance /= static_cast<double>(per_period.size() - 1);
    for (trading_figures *t : rules) {
        double s, g3, g4;
        moments(t->returns, s, g3, g4);
        t->deflated_sharpe = std::isnan(s) ? NAN
                                           : deflated_sharpe(s, static_cast<double>(t->returns.size()), g3, g4,
                                                             static_cast<double>(rules.size()), variance);
    }
}

} // namespace

many_tests account_for_many_tests(std::span<evaluation_report> reports)
{
    many_tests family;
    std::vector<double *> p, adjusted;
    for (evaluation_report &r : reports)
        for (horizon_verdict &v : r.verdicts) {
            ++family.settings;
            for (yardstick_skill &y : v.yardsticks) {
                y.adjusted_p = NAN;
                if (!std::isnan(y.p_value)) p.push_back(&y.p_value), adjusted.push_back(&y.adjusted_p);
            }
        }
    family.tests = p.size();
    holm(p, adjusted);
    for (evaluation_report &r : reports)
        for (horizon_verdict &v : r.verdicts) v.adjusted = detail::judged(v, true);
    reality_check(reports, family);
    deflate(reports, family);
    for (evaluation_report &r : reports) r.family = family;
    return family;
}

match_rank rank_newest_match(std::span<const evaluated_bar> bars)
{
    match_rank m;
    if (bars.empty() || std::isnan(bars.back().best_score)) return m;
    m.score = bars.back().best_score;
    m.rank = 1;
    for (const evaluated_bar &bar : bars)
        if (!std::isnan(bar.best_score)) m.of += 1, m.rank += bar.best_score < m.score;
    return m;
}

} // namespace veltrum

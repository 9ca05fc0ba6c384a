// The verdict: no interval from a few blocks and no verdict from a few
// outcomes; the calibrated forecast's Brier score from the records; Holm's
// adjustment and the deflated Sharpe ratio against worked examples; the
// yardsticks on a random walk, a planted cycle and a mean-reverting series.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "veltrum/engine.h"
#include "walk_series.h"

namespace {

const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {"", true, false});
    return s;
}

veltrum::evaluation_report wti_walk(const char *from, const char *to, int step)
{
    veltrum::evaluation_settings e;
    e.from = from, e.to = to, e.step = step, e.resamples = 200;
    return veltrum::evaluate(wti().dates, wti().values, e);
}

// One bar, thirty bars in blocks of 20, and bars whose outcomes lie past the
// file's end: no interval where a resample would be the sample itself, and
// the sample's words instead of a verdict.
TEST(Verdict, NoIntervalFromAFewBlocksNoVerdictFromAFewOutcomes)
{
    struct walk {
        const char *from, *to;
        std::size_t scored;
        const char *verdict;
    };
    const std::string last = wti().dates.text(10);
    const walk walks[] = {
        {"2000-01-03", "2000-01-04", 1, "too few outcomes to judge (1)"},
        {"2000-01-03", "2000-02-14", 29, "too few outcomes to judge (1)"},
        {"2000-01-03", "2000-05-01", 82, "too few outcomes to judge (4)"},
        {last.c_str(), "", 0, "nothing scored"},
    };
    for (const walk &w : walks) {
        SCOPED_TRACE(w.from);
        const auto r = wti_walk(w.from, w.to, 1);
        const veltrum::horizon_skill &k = r.skill[0];
        ASSERT_EQ(k.bars, w.scored);
        for (const veltrum::skill_figure *f : {&k.hit_rate, &k.brier, &k.calibrated_brier, &k.mae, &k.rank_correlation}) {
            EXPECT_TRUE(std::isnan(f->low) && std::isnan(f->high)) << f->low << " .. " << f->high;
            EXPECT_EQ(f->verdict(), w.verdict);
        }
        EXPECT_EQ(r.verdicts[0].verdict, w.verdict);
        EXPECT_EQ(r.verdicts[0].adjusted, w.verdict);
        for (const auto &y : r.verdicts[0].yardsticks) EXPECT_TRUE(std::isnan(y.p_value));
    }
    // Five blocks: an interval, and it holds its own estimate.
    const auto r = wti_walk("2000-01-03", "2000-05-26", 1);
    const veltrum::horizon_skill &k = r.skill[0];
    ASSERT_GE(k.bars, 100u);
    EXPECT_LE(k.brier.low, k.brier.difference);
    EXPECT_GE(k.brier.high, k.brier.difference);
}

// The calibrated forecast's Brier score, computed here from each record's
// counts; Murphy's three terms and the within-bin rest add up to it, and
// the raw share of five analogs (one value per bin) leaves no rest.
TEST(Verdict, CalibratedBrierIsTheRecordsShrunkTowardTheBaseRate)
{
    const auto r = wti_walk("2012-01-01", "", 5);
    const veltrum::horizon_skill &k = r.skill[0];
    double sum = 0, raw = 0, n = 0;
    for (const auto &bar : r.bars) {
        const auto &h = bar.horizons[0];
        const auto &a = h.forecast.analogs, &b = h.forecast.base;
        if (!bar.skipped.empty() || !h.known || std::isnan(h.percent) || std::isnan(a.percent_median)) continue;
        const double base = static_cast<double>(b.rose) / static_cast<double>(b.count);
        const double p = (static_cast<double>(a.rose) + 20 * base) / (static_cast<double>(a.count) + 20);
        const double share = static_cast<double>(a.rose) / static_cast<double>(a.count);
        const double up = h.change > 0 ? 1 : 0;
        sum += (p - up) * (p - up), raw += (share - up) * (share - up), n += 1;
    }
    ASSERT_EQ(n, static_cast<double>(k.bars));
    EXPECT_NEAR(k.calibrated_brier.analogs, sum / n, 1e-14);
    EXPECT_NEAR(k.calibrated_partition.brier, sum / n, 1e-14);
    EXPECT_NEAR(k.brier.analogs, raw / n, 1e-14);
    for (const veltrum::brier_partition *p : {&k.raw_partition, &k.calibrated_partition})
        EXPECT_NEAR(p->reliability - p->resolution + p->uncertainty + p->within, p->brier, 1e-14);
    EXPECT_NEAR(k.raw_partition.within, 0, 1e-14);
    EXPECT_LT(k.calibrated_partition.reliability, k.raw_partition.reliability); // shrinking calibrates
}

// Holm (1979) by hand: sorted 0.005 0.01 0.03 0.04 of four tests become
// 4 x 0.005, 3 x 0.01, 2 x 0.03 and max(0.06, 1 x 0.04), across reports.
TEST(Verdict, HolmAdjustsEveryTestOfTheRun)
{
    std::vector<veltrum::evaluation_report> reports(2);
    const double p[2][2] = {{0.03, 0.005}, {0.04, 0.01}};
    for (std::size_t r = 0; r < 2; ++r) {
        reports[r].verdicts.resize(1);
        for (double value : p[r]) {
            veltrum::yardstick_skill y;
            y.p_value = value;
            reports[r].verdicts[0].yardsticks.push_back(y);
        }
    }
    const veltrum::many_tests family = veltrum::account_for_many_tests(reports);
    EXPECT_EQ(family.tests, 4u);
    EXPECT_EQ(family.settings, 2u);
    const double adjusted[2][2] = {{0.06, 0.02}, {0.06, 0.03}};
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(reports[r].verdicts[0].yardsticks[i].adjusted_p, adjusted[r][i], 1e-15);
}

// Bailey and Lopez de Prado (2014), section 5's example: an annualised
// Sharpe ratio of 2.5 over five years of daily returns (T 1250), skewness
// -3, kurtosis 10, the best of N 100 trials whose annualised Sharpe ratios
// vary by 1/2: deflated, 0.9004.  One trial: the probabilistic Sharpe ratio.
TEST(Verdict, DeflatedSharpeRatioOfThePapersExample)
{
    const double daily = 2.5 / std::sqrt(250.0);
    EXPECT_NEAR(veltrum::deflated_sharpe(daily, 1250, -3, 10, 100, 0.5 / 250), 0.9004, 5e-5);
    EXPECT_DOUBLE_EQ(veltrum::deflated_sharpe(0, 1250, -3, 10, 1, 0), 0.5);
    EXPECT_TRUE(std::isnan(veltrum::deflated_sharpe(daily, 1, 0, 3, 1, 0)));
}

// Today's best score among the as-of bars' (bars without a score left out),
// and the bars a year from the timestamps.
TEST(Verdict, NewestMatchRankedAndBarsPerYear)
{
    std::vector<veltrum::evaluated_bar> bars(5);
    const double best[] = {3, 1, 2, NAN, 2.5};
    for (std::size_t i = 0; i < 5; ++i) bars[i].best_score = best[i];
    const veltrum::match_rank m = veltrum::rank_newest_match(bars);
    EXPECT_EQ(m.rank, 3u);
    EXPECT_EQ(m.of, 4u);
    bars.back().best_score = NAN;
    EXPECT_EQ(veltrum::rank_newest_match(bars).of, 0u);

    const std::int64_t day = 86400;
    const std::vector<std::int64_t> daily{3 * day, 2 * day, day, 0}; // newest first
    EXPECT_DOUBLE_EQ(veltrum::bars_per_year(daily), 365.2425);
    EXPECT_TRUE(std::isnan(veltrum::bars_per_year(std::vector<std::int64_t>{day})));
    const auto r = wti_walk("2019-01-01", "2019-12-31", 1);
    EXPECT_NEAR(r.bars_per_year, 251.7, 0.05);
    EXPECT_NEAR(r.verdicts[0].periods_per_year, r.bars_per_year, 1e-12);
}

veltrum::evaluation_report walk(const dated &d)
{
    veltrum::evaluation_settings e;
    e.analogs.horizons = {10};
    e.analogs.pairs.columns = 8;
    e.analogs.width = 4;
    e.step = 2;
    e.resamples = 400;
    return veltrum::evaluate(d.dates, d.values, e);
}

// A random walk: the analogs beat no yardstick, and trading on them earns
// nothing shown.  A planted cycle: they beat every one.
TEST(Verdict, NoSkillOnARandomWalkSkillAgainstEveryYardstickOnAPlantedCycle)
{
    for (unsigned seed : {21u, 22u}) {
        SCOPED_TRACE(seed);
        const auto r = walk(random_walk(2500, seed));
        const veltrum::horizon_verdict &v = r.verdicts[0];
        EXPECT_EQ(v.verdict.rfind("no better than ", 0), 0u) << v.verdict;
        for (const auto &y : v.yardsticks) {
            EXPECT_GE(y.adjusted_p, y.p_value);
            EXPECT_EQ(y.rank_correlation.verdict_against("it"), "no better than it");
        }
        const veltrum::trading_figures &t = v.trading[0];
        EXPECT_LE(t.sharpe_low, 0) << t.sharpe;
        EXPECT_GE(t.sharpe_high, 0) << t.sharpe;
    }
    const auto r = walk(planted_cycle(2500, 7));
    const veltrum::horizon_verdict &v = r.verdicts[0];
    EXPECT_EQ(v.verdict.rfind("skill shown against every yardstick", 0), 0u) << v.verdict;
    EXPECT_EQ(v.adjusted.rfind("skill shown against every yardstick", 0), 0u) << v.adjusted;
    EXPECT_GT(v.trading[0].sharpe_low, 0);
}

// Log prices that revert to their mean: what the analogs know, the
// distance from the mean knows as well.
TEST(Verdict, MeanRevertingSeriesAnalogsNoBetterThanMeanReversion)
{
    const auto r = walk(mean_reverting(2500, 0.95, 31));
    const veltrum::horizon_verdict &v = r.verdicts[0];
    const auto &mean = v.yardsticks[3];
    ASSERT_EQ(mean.which, veltrum::yardstick::mean_distance);
    EXPECT_GT(mean.rank_correlation.base, 0.2);
    EXPECT_NE(mean.rank_correlation.verdict_against("x"), "better than x");
    EXPECT_EQ(v.verdict.rfind("skill shown", 0), std::string::npos) << v.verdict;
}

} // namespace

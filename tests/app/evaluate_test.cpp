// The walk-forward: each bar's answer is find_analogs as of that bar, bit
// for bit, on a matrix built once; the same bits on any number of threads;
// a random walk shows no skill where a planted pattern does; the bootstrap
// repeats for its seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "veltrum/engine.h"
#include "walk_series.h"

namespace {

const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    return s;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_stats(const veltrum::move_stats &a, const veltrum::move_stats &b)
{
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.rose, b.rose);
    EXPECT_EQ(a.percent_count, b.percent_count);
    for (auto m : {&veltrum::move_stats::median, &veltrum::move_stats::q1, &veltrum::move_stats::q3,
                   &veltrum::move_stats::percent_median, &veltrum::move_stats::percent_q1,
                   &veltrum::move_stats::percent_q3})
        EXPECT_TRUE(same_bits(a.*m, b.*m)) << a.*m << " vs " << b.*m;
}

void expect_same_figure(const veltrum::skill_figure &a, const veltrum::skill_figure &b)
{
    for (auto m : {&veltrum::skill_figure::analogs, &veltrum::skill_figure::base,
                   &veltrum::skill_figure::difference, &veltrum::skill_figure::low,
                   &veltrum::skill_figure::high})
        EXPECT_TRUE(same_bits(a.*m, b.*m)) << a.*m << " vs " << b.*m;
}

void expect_same_skill(const veltrum::horizon_skill &a, const veltrum::horizon_skill &b)
{
    EXPECT_EQ(a.bars, b.bars);
    expect_same_figure(a.hit_rate, b.hit_rate);
    expect_same_figure(a.brier, b.brier);
    expect_same_figure(a.mae, b.mae);
    expect_same_figure(a.rank_correlation, b.rank_correlation);
}

// The matrix of the series cut at a bar is the whole series' matrix from
// that bar on, bit for bit: across a change of the power-of-two scale (WTI
// passes 2^7 = 128 only in 2008), a jump past the library's seeds, and flat
// stretches.
TEST(Walkforward, MatrixOfTheCutSeriesIsTheWholeMatrixFromThere)
{
    std::vector<double> hostile_values(wti().values.begin(), wti().values.begin() + 3000);
    for (std::size_t i = 0; i < 40; ++i) hostile_values[i] = 250000 + static_cast<double>(i % 7); // past the seeds
    for (std::size_t i = 600; i < 700; ++i) hostile_values[i] = 42;                               // flat
    const veltrum::period_pairs pairs;
    const std::vector<double> &hostile = hostile_values;
    for (const std::vector<double> *v : {&wti().values, &hostile}) {
        const std::span<const double> whole(*v);
        const std::vector<double> all = veltrum::stochastic_matrix(whole, pairs);
        for (std::size_t t : {1u, 30u, 39u, 41u, 650u, 700u, 1000u, 2000u, 2499u}) {
            SCOPED_TRACE(t);
            const std::vector<double> cut = veltrum::stochastic_matrix(whole.subspan(t), pairs);
            const std::size_t offset = t * static_cast<std::size_t>(pairs.columns);
            ASSERT_EQ(cut.size() + offset, all.size());
            EXPECT_EQ(std::memcmp(cut.data(), all.data() + offset, cut.size() * sizeof(double)), 0);
        }
    }
}

// Each bar of the walk-forward holds what find_analogs answers as of it,
// under each similarity, across WTI's change of scale exponent (2008) and
// its day below zero (2020).
TEST(Walkforward, EachBarIsTheAnalogsAsOfIt)
{
    using veltrum::similarity;
    struct walk {
        similarity measure;
        const char *from, *to;
        int step;
        std::vector<int> horizons;
        std::size_t bars;
    };
    const walk walks[] = {
        {similarity::stoch, "2008-06-20", "2008-08-01", 3, {5, 20, 60}, 10},
        {similarity::stoch_vol, "2008-06-20", "2008-08-01", 2, {5, 20}, 15},
        {similarity::stoch_vol, "2020-04-14", "2020-04-24", 2, {5, 20}, 5},
        {similarity::shape, "2008-06-20", "2008-08-01", 2, {5, 20}, 15},
        {similarity::shape, "2020-04-14", "2020-04-24", 2, {5, 20}, 5},
        {similarity::returns, "2008-06-20", "2008-08-01", 2, {5, 20}, 15},
    };
    const auto &s = wti();
    for (const walk &w : walks) {
        SCOPED_TRACE(testing::Message() << veltrum::similarity_name(w.measure) << " " << w.from);
        veltrum::evaluation_settings e;
        e.analogs.similarity = w.measure;
        e.analogs.horizons = w.horizons;
        e.from = w.from;
        e.to = w.to;
        e.step = w.step;
        e.resamples = 200;
        const auto r = veltrum::evaluate(s.dates, s.values, e);
        ASSERT_EQ(r.bars.size(), w.bars);
        EXPECT_GE(r.bars.front().as_of, w.from);
        EXPECT_GT(s.dates.text(r.bars.back().row - 1), w.to); // the grid ends on the range's newest bar
        for (const auto &bar : r.bars) {
            SCOPED_TRACE(bar.as_of);
            veltrum::analog_settings as_of = e.analogs;
            as_of.as_of = bar.as_of;
            const auto a = veltrum::find_analogs(s.dates, s.values, as_of);
            ASSERT_EQ(bar.analog_ends.size(), a.analogs.size());
            for (std::size_t i = 0; i < a.analogs.size(); ++i) EXPECT_EQ(bar.analog_ends[i], a.analogs[i].end_date);
            for (std::size_t h = 0; h < a.summary.size(); ++h) {
                expect_same_stats(bar.horizons[h].forecast.analogs, a.summary[h].analogs);
                expect_same_stats(bar.horizons[h].forecast.base, a.summary[h].base);
                const std::size_t later = bar.row - static_cast<std::size_t>(w.horizons[h]);
                EXPECT_EQ(bar.horizons[h].outcome_date, s.dates.text(later));
                EXPECT_TRUE(same_bits(bar.horizons[h].change, s.values[later] - s.values[bar.row]));
            }
        }
    }
}

// The first as-of bar is the oldest with room for K analogs; the newest
// bars have no outcome yet and are not scored.
TEST(Walkforward, RangeFromTheFirstUsableBarOutcomesOnlyWhereKnown)
{
    const dated d = random_walk(400, 3);
    veltrum::evaluation_settings e;
    e.analogs.horizons = {20};
    e.analogs.pairs.columns = 4;
    e.analogs.width = 2;
    const auto r = veltrum::evaluate(d.dates, d.values, e);
    // rows = 400 - 20 - 3 + 1; room = rows - R - max(R, H) - (K-1)(2R-1)
    EXPECT_EQ(r.first_usable, 378u - 20 - 20 - 4 * 39);
    EXPECT_EQ(r.bars.size(), r.first_usable + 1);
    EXPECT_EQ(r.bars.back().as_of, d.dates.front());
    EXPECT_EQ(r.skill[0].bars, r.bars.size() - 20);
    veltrum::analog_settings first = e.analogs;
    first.as_of = r.bars.front().as_of;
    EXPECT_EQ(veltrum::find_analogs(d.dates, d.values, first).analogs.size(), 5u);
}

TEST(Walkforward, SameBitsOnOneThreadAndEight)
{
    const dated d = random_walk(3000, 5);
    veltrum::evaluation_settings e;
    e.analogs.horizons = {5, 20};
    e.step = 4;
    e.threads = 1;
    const auto one = veltrum::evaluate(d.dates, d.values, e);
    e.threads = 8;
    const auto eight = veltrum::evaluate(d.dates, d.values, e);
    ASSERT_EQ(one.bars.size(), eight.bars.size());
    for (std::size_t i = 0; i < one.bars.size(); ++i) {
        EXPECT_EQ(one.bars[i].analog_ends, eight.bars[i].analog_ends);
        for (std::size_t h = 0; h < 2; ++h)
            expect_same_stats(one.bars[i].horizons[h].forecast.analogs, eight.bars[i].horizons[h].forecast.analogs);
    }
    for (std::size_t h = 0; h < 2; ++h) expect_same_skill(one.skill[h], eight.skill[h]);
}

// The bootstrap: the same seed, the same intervals; another seed, other ones.
TEST(Walkforward, BootstrapRepeatsForItsSeed)
{
    const auto &s = wti();
    veltrum::evaluation_settings e;
    e.from = "2015-01-01";
    e.step = 5;
    const auto r = veltrum::evaluate(s.dates, s.values, e);
    const auto again = veltrum::measure_skill(r.bars, 0, 20, 4, e.resamples, e.seed);
    expect_same_skill(r.skill[0], again);
    const auto other = veltrum::measure_skill(r.bars, 0, 20, 4, e.resamples, e.seed + 1);
    EXPECT_NE(r.skill[0].hit_rate.low, other.hit_rate.low);
    EXPECT_TRUE(same_bits(r.skill[0].hit_rate.difference, other.hit_rate.difference));
}

// Skill where there is some, none where there is none.  A random walk's
// future owes nothing to its past: every interval holds zero.  A cycle of 40
// bars with noise repeats its shape, so the analogs know the next move.
TEST(Walkforward, NoSkillOnARandomWalkSkillOnAPlantedCycle)
{
    veltrum::evaluation_settings e;
    e.analogs.horizons = {10};
    e.analogs.pairs.columns = 8;
    e.analogs.width = 4;
    e.step = 2;
    for (unsigned seed : {21u, 22u}) {
        SCOPED_TRACE(seed);
        const dated walk = random_walk(2500, seed);
        const auto r = veltrum::evaluate(walk.dates, walk.values, e);
        const auto &k = r.skill[0];
        for (const auto *f : {&k.hit_rate, &k.rank_correlation})
            EXPECT_EQ(f->verdict(), "no skill shown") << f->low << " .. " << f->high;
        EXPECT_NEAR(k.effective, static_cast<double>(k.bars) / 5, 1);
    }

    const dated planted = planted_cycle(2500, 7);
    const auto r = veltrum::evaluate(planted.dates, planted.values, e);
    const auto &k = r.skill[0];
    EXPECT_EQ(k.hit_rate.verdict(), "better than the base rate");
    EXPECT_GT(k.hit_rate.low, 0.2);
    EXPECT_EQ(k.brier.verdict(), "better than the base rate");
    EXPECT_EQ(k.mae.verdict(), "better than the base rate");
    EXPECT_EQ(k.rank_correlation.verdict(), "skill shown");
}

// Every step-th bar is counted back from the newest bar of the range, so
// walks of other similarities, whose first usable bars differ, share their
// as-of bars rather than missing each other's.
TEST(Walkforward, StepGridSharedByEverySimilarity)
{
    const dated d = random_walk(1200, 9);
    for (const char *to : {"", "1952-06-30"}) {
        SCOPED_TRACE(to);
        std::vector<std::vector<std::size_t>> rows;
        for (const auto measure : {veltrum::similarity::stoch, veltrum::similarity::shape}) {
            veltrum::evaluation_settings e;
            e.analogs.similarity = measure;
            e.step = 7;
            e.to = to;
            rows.emplace_back();
            for (const auto &bar : veltrum::evaluate(d.dates, d.values, e).bars) rows.back().push_back(bar.row);
        }
        ASSERT_LT(rows[0].size(), rows[1].size()); // shape needs no periods' lookback
        EXPECT_TRUE(std::equal(rows[0].rbegin(), rows[0].rend(), rows[1].rbegin())); // newest last
        EXPECT_EQ(rows[0].back(), rows[1].back());
    }
}

// One scale for the whole walk-forward would lose an old bar's precision
// when the series' magnitudes span most of the double range: refused in one
// line rather than answered as flat stretches.
TEST(Walkforward, MagnitudesTooFarApartForOneScaleRefused)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> jitter(1, 2);
    std::vector<double> oldest_first;
    for (int i = 0; i < 450; ++i) oldest_first.push_back(1e-300 * jitter(rng));
    for (int i = 0; i < 150; ++i) oldest_first.push_back(1e300 * jitter(rng));
    const dated d = with_dates(oldest_first);
    veltrum::evaluation_settings e;
    try {
        veltrum::evaluate(d.dates, d.values, e);
        ADD_FAILURE() << "accepted";
    } catch (const veltrum::input_error &err) {
        EXPECT_NE(std::string(err.what()).find("too far apart for one scale"), std::string::npos) << err.what();
    }
    e.from = d.dates[149]; // the huge values' own scale from there on
    EXPECT_NO_THROW(veltrum::evaluate(d.dates, d.values, e));
}

TEST(Walkforward, Verdicts)
{
    struct row { double low, high; bool higher; const char *verdict; bool against_zero = false;
                 std::size_t scored = 400; double effective = 100; };
    const row rows[] = {
        {-0.1, 0.2, true, "no skill shown"},    {0.0, 0.2, true, "no skill shown"},
        {0.01, 0.2, true, "better than the base rate"}, {-0.2, -0.01, true, "worse than the base rate"},
        {-0.2, -0.01, false, "better than the base rate"}, {0.01, 0.2, false, "worse than the base rate"},
        {NAN, NAN, true, "no skill shown"},
        {0.01, 0.2, true, "skill shown", true}, {-0.2, -0.01, true, "below zero", true},
        {-0.2, 0.01, true, "no skill shown", true},
        {0.01, 0.2, true, "too few outcomes to judge (29)", false, 116, 29.9},
        {0.01, 0.2, true, "too few outcomes to judge (1)", false, 1, 0.05},
        {0.01, 0.2, true, "better than the base rate", false, 120, 30},
        {NAN, NAN, true, "nothing scored", false, 0, 0},
    };
    for (const row &r : rows) {
        veltrum::skill_figure f;
        f.low = r.low, f.high = r.high, f.higher_is_better = r.higher, f.against_zero = r.against_zero;
        f.scored = r.scored, f.effective = r.effective;
        EXPECT_EQ(f.verdict(), r.verdict) << r.low << " .. " << r.high;
    }
}

TEST(Walkforward, SettingsRefusedWithOneLine)
{
    const auto &s = wti();
    const auto refused = [&](auto change, const char *message) {
        veltrum::evaluation_settings e;
        change(e);
        try {
            veltrum::evaluate(s.dates, s.values, e);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const veltrum::input_error &err) {
            EXPECT_STREQ(err.what(), message);
        }
    };
    refused([](auto &e) { e.step = 0; }, "step 0: must be 1 to 1000000");
    refused([](auto &e) { e.resamples = 10; }, "resamples 10: must be 100 to 1000000");
    refused([](auto &e) { e.threads = -1; }, "threads -1: must be 0 (every core) to 1024");
    refused([](auto &e) { e.from = "2020-02-30"; },
            "from '2020-02-30': expected YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS");
    refused([](auto &e) { e.from = "2021-01-01", e.to = "2020-01-01"; }, "from 2021-01-01 is after to 2020-01-01");
    refused([](auto &e) { e.to = "1980-01-01"; },
            "no as-of bar in the range asked for (the first with room for 5 analogs is 1987-02-09)");
    refused([](auto &e) { e.analogs.as_of = "2020-01-01"; },
            "an as-of date: the evaluation takes every bar in turn as of which to answer (--from and --to choose them)");
}

} // namespace

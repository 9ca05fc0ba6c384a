// The analog engine: the same answer at any scale, as-of without
// look-ahead, the base rate, and settings refused before any work.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <tuple>

#include "matrix/matrix.h"
#include "report/stats.h"
#include "support/hostile.h"
#include "veltrum.h"
#include "veltrum/engine.h"

namespace {

const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    return s;
}

std::vector<double> times(const std::vector<double> &v, double factor)
{
    std::vector<double> out(v);
    for (double &x : out) x *= factor;
    return out;
}

bool exact_power_of_two_scale(const std::vector<double> &v, int k)
{
    for (double x : v)
        if (std::ldexp(std::ldexp(x, k), -k) != x) return false;
    return true;
}

std::vector<double> library_matrix(const std::vector<double> &prices, const veltrum::period_pairs &p)
{
    const auto rows = p.rows_for(static_cast<long>(prices.size()));
    std::vector<double> cells(static_cast<std::size_t>(rows) * p.columns + 2, -7.0); // guards
    DATA_fill(cells.data() + 1, static_cast<std::int32_t>(rows), p.columns, prices.data(), 0,
              p.stoch_period, p.stoch_step, p.smooth_period, p.smooth_step);
    EXPECT_EQ(cells.front(), -7.0);
    EXPECT_EQ(cells.back(), -7.0);
    return cells;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The library itself: scaling a series by 2^k changes no bit of its matrix
// while the values stay within the seeds and normal, down to series whose
// prices lie a few binades above the subnormal range.
TEST(Scale, LibraryMatrixUnchangedByPowersOfTwoInRange)
{
    std::vector<double> prices(wti().values.begin(), wti().values.begin() + 3000); // 2014..2026, > 0
    for (double &p : prices) p = std::fabs(p) + 1; // no zero crossing: tiny differences stay normal
    const veltrum::period_pairs pairs;
    const auto reference = library_matrix(prices, pairs);
    for (int k : {-1010, -1000, -600, -30, -1, 1, 9}) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(exact_power_of_two_scale(prices, k));
        EXPECT_TRUE(same_bits(library_matrix(times(prices, std::ldexp(1.0, k)), pairs), reference));
    }
    // Past the seeds the library's answer changes: why the engine scales.
    EXPECT_FALSE(same_bits(library_matrix(times(prices, 1024.0), pairs), reference));
}

// The engine's matrix, filled in runs of rows, is the library's matrix of
// the scaled series in one call, across the runs' seams.
TEST(Scale, MatrixInRunsIsOneCallOnTheScaledSeries)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> step(0.0, 0.01);
    std::vector<double> prices(140000);
    double p = 3e6; // past the seeds: scaled down
    for (double &x : prices) x = p *= 1 + step(rng);
    const veltrum::period_pairs pairs{5, 7, 9, 2, 3};
    const int k = veltrum::scale_exponent(prices);
    EXPECT_LT(k, 0);
    auto whole = library_matrix(times(prices, std::ldexp(1.0, k)), pairs);
    whole = std::vector<double>(whole.begin() + 1, whole.end() - 1);
    EXPECT_TRUE(same_bits(veltrum::stochastic_matrix(prices, pairs), whole));
}

// The scaled copy the rows are made from is ldexp's bit for bit, hostile
// values included (NaN payloads, infinities, -0, subnormals, overflow), at
// scales whose factor 2^k is a double and beyond.
TEST(Scale, ScaledStretchIsLdexps)
{
    veltrum_test::hostile gen(5);
    std::vector<double> values(300);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 3 ? gen.special() : gen.unit() * 200 - 100;
    const veltrum::period_pairs pairs;
    const auto rows = static_cast<std::size_t>(pairs.rows_for(static_cast<long>(values.size())));
    for (int k : {-1100, -1075, -1023, -1022, -600, -1, 0, 1, 16, 1023, 1024, 1090}) {
        SCOPED_TRACE(k);
        std::vector<double> cells(rows * static_cast<std::size_t>(pairs.columns)), scaled(values.size() + 1, -7.0);
        veltrum::detail::fill_rows(cells.data(), values, pairs, k, scaled.data());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto got = std::bit_cast<std::uint64_t>(scaled[i]);
            const auto expected = std::bit_cast<std::uint64_t>(std::ldexp(values[i], k));
            // C libraries differ on a signalling NaN (glibc's ldexp quiets
            // it, MinGW-w64's keeps it): its payload is what must survive.
            constexpr std::uint64_t quiet = std::uint64_t{1} << 51;
            if (std::isnan(values[i]))
                ASSERT_EQ(got | quiet, expected | quiet) << i;
            else
                ASSERT_EQ(got, expected) << i;
        }
        EXPECT_EQ(scaled.back(), -7.0);
    }
}

// The engine: the same analogs, bands and scores bit for bit at every scale
// 2^k, moves scaled exactly; a tiny series whose differences would reach the
// subnormal range unscaled, and a huge one past the seeds, too.
TEST(Scale, SameAnalogsForEveryPowerOfTwo)
{
    const auto &s = wti();
    veltrum::analog_settings settings;
    settings.horizons = {5, 20};
    const auto base = veltrum::find_analogs(s.dates, s.values, settings);
    ASSERT_EQ(base.analogs.size(), 5u);
    std::vector<int> scales{-1020, -1000, 300, 1000};
    for (int k = -30; k <= 30; ++k) scales.push_back(k);
    for (int k : scales) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(exact_power_of_two_scale(s.values, k));
        const auto r = veltrum::find_analogs(s.dates, times(s.values, std::ldexp(1.0, k)), settings);
        ASSERT_EQ(r.analogs.size(), base.analogs.size());
        for (std::size_t i = 0; i < r.analogs.size(); ++i) {
            const auto &a = r.analogs[i], &b = base.analogs[i];
            EXPECT_EQ(a.end_date, b.end_date);
            EXPECT_EQ(a.band, b.band);
            EXPECT_EQ(std::memcmp(&a.score, &b.score, sizeof(double)), 0);
            EXPECT_EQ(a.entry, std::ldexp(b.entry, k));
            for (std::size_t h = 0; h < a.moves.size(); ++h) {
                EXPECT_EQ(a.moves[h].change, std::ldexp(b.moves[h].change, k));
                EXPECT_EQ(a.moves[h].percent, b.moves[h].percent);
            }
        }
        EXPECT_EQ(r.summary[1].base.percent_median, base.summary[1].base.percent_median);
        EXPECT_EQ(r.summary[1].base.rose, base.summary[1].base.rose);
    }
}

TEST(Scale, SameAnalogDatesTimesThousandAndTenThousand)
{
    const auto &s = wti();
    const auto base = veltrum::find_analogs(s.dates, s.values, {});
    for (double factor : {1000.0, 10000.0, 0.001}) {
        SCOPED_TRACE(factor);
        const auto r = veltrum::find_analogs(s.dates, times(s.values, factor), {});
        ASSERT_EQ(r.analogs.size(), base.analogs.size());
        for (std::size_t i = 0; i < r.analogs.size(); ++i) {
            EXPECT_EQ(r.analogs[i].end_date, base.analogs[i].end_date);
            EXPECT_NEAR(r.analogs[i].score, base.analogs[i].score, 1e-9);
        }
    }
}

// As of a day: the same report as for the file cut there, every analog's
// outcome known by then.
TEST(AsOf, SameAsTheCutFileAndNoLookAhead)
{
    const auto &s = wti();
    veltrum::analog_settings settings;
    settings.horizons = {10, 60};
    settings.as_of = "2008-07-05"; // a Saturday: the data ends on the Thursday before
    const auto r = veltrum::find_analogs(s.dates, s.values, settings);
    EXPECT_EQ(r.last_date, "2008-07-03");
    std::size_t cut = 0;
    while (s.dates.text(cut) > settings.as_of) ++cut;
    const veltrum::timeline dates{{s.dates.seconds.begin() + static_cast<std::ptrdiff_t>(cut), s.dates.seconds.end()},
                                  s.dates.form};
    const std::vector<double> values(s.values.begin() + static_cast<std::ptrdiff_t>(cut), s.values.end());
    settings.as_of.clear();
    const auto cut_report = veltrum::find_analogs(dates, values, settings);
    ASSERT_EQ(r.analogs.size(), cut_report.analogs.size());
    for (std::size_t i = 0; i < r.analogs.size(); ++i) {
        EXPECT_EQ(r.analogs[i].end_date, cut_report.analogs[i].end_date);
        EXPECT_EQ(r.analogs[i].score, cut_report.analogs[i].score);
        for (const auto &m : r.analogs[i].moves) EXPECT_LE(m.date, r.last_date);
    }
    EXPECT_EQ(r.summary[1].base.count, r.days - 60);
}

TEST(Statistics, QuartilesShareAndPercentOnlyAboveZero)
{
    const std::vector<double> entries{10, 10, 10, -5}, exits{11, 9, 12, -4};
    const auto s = veltrum::describe_moves(entries, exits);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.rose, 3u);
    EXPECT_EQ(s.q1, 0.5); // changes -1, 1, 1, 2
    EXPECT_EQ(s.median, 1.0);
    EXPECT_EQ(s.q3, 1.25);
    EXPECT_EQ(s.percent_count, 3u); // 10, -10, 20: the negative entry left out
    EXPECT_EQ(s.percent_q1, 0.0);
    EXPECT_EQ(s.percent_median, 10.0);
    EXPECT_EQ(s.percent_q3, 15.0);
    EXPECT_TRUE(std::isnan(veltrum::describe_moves({}, {}).median));
}

// The median of an even count is the mean of the middle two, rounded once
// (a + (b - a) / 2 rounds twice where they differ in sign), and finite where
// their sum or difference passes the largest double: in few moves, in
// quartiles selected together, and in the many counted in buckets.
TEST(Statistics, MedianOfAnEvenCountIsTheMeanOfTheMiddleTwo)
{
    const struct {
        double low, high, median;
    } cases[] = {
        {-0.1, 0.30000000000000004, 0.10000000000000002},
        {-1.7e308, 1.7e308, 0.0},
        {1.5e308, 1.7e308, 1.6e308},
        {-1.7e308, -1.5e308, -1.6e308},
        {-3.0, 5.0, 1.0},
    };
    for (const auto &c : cases)
        for (std::size_t n : {2, 8, 70000}) { // quantile(), quartiles selected together, counted
            SCOPED_TRACE(testing::Message() << c.low << " " << c.high << ", n " << n);
            std::vector<double> entries(n, 0.0), exits(n / 2, c.low);
            exits.resize(n, c.high);
            EXPECT_EQ(veltrum::describe_moves(entries, exits).median, c.median);
        }
}

// The three quartiles selected together are quantile()'s, bit for bit, on
// ties, signed zeros, infinities, huge and subnormal values, at every
// length around where the positions part, and past where they are found by
// counting in buckets on several threads.
TEST(Statistics, QuartilesTogetherSameBitsAsOneAtATime)
{
    veltrum_test::hostile gen(5);
    double none[] = {NAN, NAN, NAN};
    veltrum::thread_pool pool;
    veltrum::detail::quartiles({}, none[0], none[1], none[2], pool);
    EXPECT_TRUE(std::isnan(none[0]) && std::isnan(none[1]) && std::isnan(none[2]));
    for (std::size_t n : {1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 16, 17, 33, 100, 1001, 4097, 65536, 200001}) {
        for (int trial = 0; trial < (n > 10000 ? 8 : 40); ++trial) {
            std::vector<double> v(n);
            const int shape = trial % 4;
            for (double &x : v) {
                double y = shape == 0 ? gen.special() : shape == 1 ? static_cast<double>(gen.below(3)) - 1
                         : shape == 2 ? (gen.chance(50) ? 0.0 : -0.0) : gen.next(20);
                x = std::isnan(y) ? 0.0 : y;
            }
            std::vector<double> one = v;
            const double want[] = {veltrum::detail::quantile(one, 0.25), veltrum::detail::quantile(one, 0.5),
                                   veltrum::detail::quantile(one, 0.75)};
            double got[] = {NAN, NAN, NAN};
            veltrum::detail::quartiles(v, got[0], got[1], got[2], pool);
            for (int q = 0; q < 3; ++q)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(got[q]), std::bit_cast<std::uint64_t>(want[q]))
                    << "n " << n << " trial " << trial << " quartile " << q << ": " << got[q] << " vs " << want[q];
        }
    }
}

// The moves described in parts on several threads are the moves described
// in one pass, bit for bit: entries at or below zero (left out of the
// percents) anywhere, in runs across the parts' seams, and none.
TEST(Statistics, MovesInPartsSameBitsAsOnePass)
{
    veltrum_test::hostile gen(9);
    veltrum::thread_pool pool;
    for (std::size_t n : {65535u, 65536u, 200001u}) {
        for (int shape = 0; shape < 3; ++shape) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " shape " << shape);
            std::vector<double> entries(n), exits(n);
            for (std::size_t i = 0; i < n; ++i) {
                entries[i] = gen.next(20);
                exits[i] = gen.chance(10) ? entries[i] : gen.next(20);
                if (shape == 1 && gen.chance(30)) entries[i] = gen.chance(50) ? -entries[i] : 0.0;
                if (shape == 2 && i / 1000 % 3 == 1) entries[i] = -std::fabs(entries[i]);
                if (shape == 0) entries[i] = std::fabs(entries[i]) + 1;
            }
            std::vector<double> change, percent;
            std::size_t rose = 0;
            for (std::size_t i = 0; i < n; ++i) {
                change.push_back(exits[i] - entries[i]);
                rose += exits[i] > entries[i];
                if (entries[i] > 0) percent.push_back((exits[i] - entries[i]) / entries[i] * 100);
            }
            veltrum::move_stats want;
            veltrum::detail::quartiles(change, want.q1, want.median, want.q3, pool);
            veltrum::detail::quartiles(percent, want.percent_q1, want.percent_median, want.percent_q3, pool);
            const auto got = veltrum::describe_moves(entries, exits);
            EXPECT_EQ(got.count, n);
            EXPECT_EQ(got.rose, rose);
            EXPECT_EQ(got.percent_count, percent.size());
            const double pairs[][2] = {{got.q1, want.q1}, {got.median, want.median}, {got.q3, want.q3},
                                       {got.percent_q1, want.percent_q1}, {got.percent_median, want.percent_median},
                                       {got.percent_q3, want.percent_q3}};
            for (const auto &[a, b] : pairs) EXPECT_EQ(std::bit_cast<std::uint64_t>(a), std::bit_cast<std::uint64_t>(b));
        }
    }
}

// The base rate of a horizon is over every day with a price that many days
// later; the analogs' figures over their own moves.
TEST(Statistics, BaseRateOverEveryKnownOutcome)
{
    const auto &s = wti();
    veltrum::analog_settings settings;
    settings.horizons = {1, 20};
    const auto r = veltrum::find_analogs(s.dates, s.values, settings);
    for (std::size_t i = 0; i < settings.horizons.size(); ++i) {
        const auto h = static_cast<std::size_t>(settings.horizons[i]);
        std::vector<double> entries(s.values.begin() + static_cast<std::ptrdiff_t>(h), s.values.end());
        std::vector<double> exits(s.values.begin(), s.values.end() - static_cast<std::ptrdiff_t>(h));
        const auto want = veltrum::describe_moves(entries, exits);
        const auto &got = r.summary[i].base;
        EXPECT_EQ(got.count, s.values.size() - h);
        EXPECT_EQ(got.rose, want.rose);
        EXPECT_EQ(got.percent_median, want.percent_median);
        EXPECT_EQ(got.percent_count + 1, got.count); // 2020-04-20 closed below zero
        EXPECT_EQ(r.summary[i].analogs.count, r.analogs.size());
    }
}

TEST(Settings, RefusedWithOneLine)
{
    const std::vector<std::pair<const char *, std::function<void(veltrum::analog_settings &)>>> cases = {
        {"window (R) 0", [](auto &s) { s.window = 0; }},
        {"count (K) 0", [](auto &s) { s.count = 0; }},
        {"no horizon", [](auto &s) { s.horizons.clear(); }},
        {"horizon (H) -5", [](auto &s) { s.horizons = {5, -5}; }},
        {"width (W) 17", [](auto &s) { s.width = 17; }},
        {"template band 9", [](auto &s) { s.template_band = 9; }},
        {"weighting 5", [](auto &s) { s.weighting = 5; }},
        {"stochastic period 1", [](auto &s) { s.pairs.stoch_period = 1; }},
        {"smoothing period 0", [](auto &s) { s.pairs.smooth_period = 0; }},
        {"period steps -1", [](auto &s) { s.pairs.stoch_step = -1; }},
        {"exceed 1000000", [](auto &s) { s.pairs.stoch_step = 100000; }},
        {"as-of '2020-02-30': expected YYYY-MM-DD", [](auto &s) { s.as_of = "2020-02-30"; }},
        {"as-of '2020-02-03 9:30'", [](auto &s) { s.as_of = "2020-02-03 9:30"; }},
    };
    for (const auto &[what, change] : cases) {
        veltrum::analog_settings s;
        change(s);
        try {
            s.check();
            ADD_FAILURE() << what << ": accepted";
        } catch (const veltrum::input_error &e) {
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(Settings, DataRefusedWithOneLine)
{
    using dates = std::vector<std::string>;
    using values = std::vector<double>;
    const std::vector<std::tuple<const char *, dates, values>> cases = {
        {"2 dates for 1 values", {"2020-01-02", "2020-01-01"}, {1.0}},
        {"dates must be distinct and newest first: 2020-01-02 follows 2020-01-02",
         {"2020-01-02", "2020-01-02"}, {1.0, 2.0}},
        {"value nan on 2020-01-02 is not a finite number", {"2020-01-02"}, {NAN}},
    };
    for (const auto &[what, d, v] : cases) {
        try {
            veltrum::find_analogs(d, v, {});
            ADD_FAILURE() << what << ": accepted";
        } catch (const veltrum::input_error &e) {
            EXPECT_STREQ(e.what(), what);
        }
    }
    veltrum::analog_settings s;
    s.as_of = "1980-01-01";
    EXPECT_THROW(veltrum::find_analogs(wti().dates, wti().values, s), veltrum::input_error);
}

} // namespace

// The similarities of the analog search: `stoch` as it always was, bit for
// bit; `stoch+vol`, `shape` and `returns` exact at every power-of-two scale
// and without look-ahead; the volatility ranks, the shape and the returns
// distances against their definitions worked out plainly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <tuple>

#include "similarity/returns_distance.h"
#include "search/search.h"
#include "similarity/shape_distance.h"
#include "veltrum.h"
#include "veltrum/engine.h"
#include "similarity/volatility.h"

namespace {

using veltrum::similarity;

const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    return s;
}

veltrum::analog_settings with(similarity measure, std::vector<int> horizons = {20})
{
    veltrum::analog_settings s;
    s.similarity = measure;
    s.horizons = std::move(horizons);
    return s;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expect_same_analogs(const veltrum::analog_report &got, const veltrum::analog_report &want)
{
    ASSERT_EQ(got.analogs.size(), want.analogs.size());
    for (std::size_t i = 0; i < got.analogs.size(); ++i) {
        EXPECT_EQ(got.analogs[i].end_date, want.analogs[i].end_date) << "rank " << i + 1;
        EXPECT_EQ(got.analogs[i].band, want.analogs[i].band) << "rank " << i + 1;
        EXPECT_TRUE(same_bits(got.analogs[i].score, want.analogs[i].score)) << "rank " << i + 1;
    }
}

// The default similarity's analogs on the bundled series, as the program
// gave them before there was any other similarity.
TEST(Similarity, StochUnchangedBitForBit)
{
    struct golden {
        const char *end_date;
        int band;
        double score;
    };
    const auto cut_2020 = [] {
        auto s = with(similarity::stoch);
        s.as_of = "2020-04-20";
        s.count = 7;
        s.weighting = 3;
        return s;
    };
    const std::vector<std::pair<veltrum::analog_settings, std::vector<golden>>> cases = {
        {with(similarity::stoch, {5, 20, 60}),
         {{"1996-08-09", 1, 0x1.d8d0f3830e3c8p+3}, {"2026-04-30", 1, 0x1.f3b56ff93f594p+3},
          {"1998-06-02", 1, 0x1.f616ebccf21f3p+3}, {"1993-04-02", 1, 0x1.f617aa22cc6aep+3},
          {"2001-06-15", 0, 0x1.f94406064042cp+3}}},
        {cut_2020(),
         {{"1993-08-09", 0, 0x1.e42321c8bf7edp+5}, {"2016-01-12", 0, 0x1.ebc2f8247f6bcp+5},
          {"2001-07-20", 0, 0x1.1dc7a4d6bfcd8p+6}, {"2008-10-06", 0, 0x1.26471e49392e8p+6},
          {"1997-04-03", 2, 0x1.37b8d9866ee0dp+6}, {"1998-02-12", 1, 0x1.3e79067d2c4fcp+6},
          {"1990-04-10", 0, 0x1.42503d40880d9p+6}}},
    };
    for (const auto &[settings, want] : cases) {
        const auto r = veltrum::find_analogs(wti().dates, wti().values, settings);
        ASSERT_EQ(r.analogs.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(r.analogs[i].end_date, want[i].end_date);
            EXPECT_EQ(r.analogs[i].band, want[i].band);
            EXPECT_TRUE(same_bits(r.analogs[i].score, want[i].score)) << r.analogs[i].score;
        }
    }
}

// Period 2 over prices (oldest first) 1 2 4 4 8 8 -1 2 4 8: squared log
// changes L L 0 L 0 inf inf L L (L = ln(2)^2; a change from or to a price
// at or below zero is unbounded), window sums 2L L L L inf inf inf 2L.
TEST(Volatility, RanksWorkedExample)
{
    const std::vector<double> oldest_first{1, 2, 4, 4, 8, 8, -1, 2, 4, 8};
    const std::vector<double> newest_first(oldest_first.rbegin(), oldest_first.rend());
    const std::vector<double> want{
        100.0 * 7 / 14, // 2L: above three L, tied with one 2L, of 8
        100.0 * 10 / 12, 100.0 * 9 / 10, 100.0 * 8 / 8, // inf: above 4, ties
        100.0 * 2 / 6, 100.0 * 1 / 4, 100.0 * 0 / 2,    // L: below 2L, ties
        50.0};                                           // the first has nothing to compare
    const std::vector<double> got = veltrum::detail::volatility_ranks(newest_first, 2, want.size());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_bits(got[i], want[i])) << i;
    // Fewer rows asked: the newest only, the same values.
    const auto newest = veltrum::detail::volatility_ranks(newest_first, 2, 3);
    EXPECT_EQ(newest, std::vector<double>(want.begin(), want.begin() + 3));
}

// The value on a day is the same whatever follows it; the wide matrix holds
// the stochastic matrix in its even columns, the ranks in its odd ones.
TEST(Volatility, LooksBackOnlyAndSitsBesideTheStochasticColumns)
{
    const auto &v = wti().values;
    ASSERT_EQ(wti().dates.text(1582), "2020-04-20");
    const veltrum::period_pairs pairs;
    const auto rows = static_cast<std::size_t>(pairs.rows_for(static_cast<long>(v.size())));
    const auto columns = static_cast<std::size_t>(pairs.columns);
    std::vector<double> wide(rows * 2 * columns + 1, -7.0);
    veltrum::thread_pool pool;
    veltrum::detail::fill_stoch_vol_matrix(wide.data(), v, pairs, 0.5, pool);
    EXPECT_EQ(wide.back(), -7.0);
    const auto stoch = veltrum::stochastic_matrix(v, pairs);
    for (std::size_t j = 0; j < columns; ++j) {
        const int period = pairs.stoch(static_cast<int>(j));
        const auto ranks = veltrum::detail::volatility_ranks(v, period, rows);
        for (std::size_t r = 0; r < rows; ++r) {
            ASSERT_TRUE(same_bits(wide[r * 2 * columns + 2 * j], stoch[r * columns + j]));
            ASSERT_TRUE(same_bits(wide[r * 2 * columns + 2 * j + 1], ranks[r]));
        }
        for (std::size_t cut : {1u, 250u, 1582u}) { // 1582: 2020-04-20 is the newest day
            const std::span<const double> older(v.data() + cut, v.size() - cut);
            const auto cut_ranks = veltrum::detail::volatility_ranks(older, period, rows - cut);
            ASSERT_TRUE(std::equal(cut_ranks.begin(), cut_ranks.end(), ranks.begin() + static_cast<std::ptrdiff_t>(cut)))
                << "period " << period << " cut " << cut;
        }
    }
}

// The score's square is (1 - w) times the stochastic columns' weighted mean
// square difference plus w times the volatility columns', in the weighting
// modes whose weights do not depend on the column (0, 1, 2).
TEST(Volatility, WeightIsTheShareOfTheSquaredScore)
{
    const auto &v = wti().values;
    const veltrum::period_pairs pairs;
    const auto rows = static_cast<std::size_t>(pairs.rows_for(static_cast<long>(v.size())));
    const auto columns = static_cast<std::size_t>(pairs.columns);
    const auto stoch = veltrum::stochastic_matrix(v, pairs);
    std::vector<double> vol(rows * columns);
    for (std::size_t j = 0; j < columns; ++j) {
        const auto ranks = veltrum::detail::volatility_ranks(v, pairs.stoch(static_cast<int>(j)), rows);
        for (std::size_t r = 0; r < rows; ++r) vol[r * columns + j] = ranks[r];
    }
    // One window's score on one matrix, the template its newest rows.
    const auto score_on = [&](const std::vector<double> &m, const veltrum::analog_settings &s,
                              std::size_t row, int band) {
        std::vector<double> tmpl;
        for (std::size_t j = 0; j < static_cast<std::size_t>(s.window); ++j)
            for (int k = 0; k < s.width; ++k) tmpl.push_back(m[j * columns + static_cast<std::size_t>(k)]);
        std::int32_t code = 0;
        double score = 0;
        SeekTemplate(m.data(), static_cast<std::int32_t>(row) + s.window, pairs.columns, tmpl.data(),
                     s.window, s.width, &code, &score, 1, band, static_cast<std::int32_t>(row), s.weighting);
        return score;
    };
    for (int mode : {0, 1, 2})
        for (double w : {0.0, 0.25, 0.5, 0.8, 1.0}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " weight " << w);
            auto s = with(similarity::stoch_vol);
            s.weighting = mode;
            s.vol_weight = w;
            s.count = 8;
            const auto r = veltrum::find_analogs(wti().dates, v, s);
            ASSERT_EQ(r.analogs.size(), 8u);
            for (const auto &a : r.analogs) {
                const double S = score_on(stoch, s, a.row, a.band), V = score_on(vol, s, a.row, a.band);
                const double want = std::sqrt((1 - w) * S * S + w * V * V);
                EXPECT_NEAR(a.score, want, 1e-12 * want) << a.end_date;
            }
        }
}

// stoch+vol, shape and returns give the same analogs and scores bit for bit
// for the series times 2^k (2020-04-20 below zero included, but for returns,
// which refuses it), and as of a day the same as the file cut there.
TEST(Similarity, ExactAtPowersOfTwoAndAsOfIsTheCutFile)
{
    const auto &s = wti();
    const std::pair<similarity, const char *> queries[] = {
        {similarity::stoch_vol, ""},          {similarity::stoch_vol, "2020-04-20"},
        {similarity::stoch_vol, "2008-07-05"}, {similarity::shape, ""},
        {similarity::shape, "2020-04-20"},     {similarity::shape, "2008-07-05"},
        {similarity::returns, "2020-04-17"},   {similarity::returns, "2008-07-05"}};
    for (const auto &[measure, as_of] : queries) {
        SCOPED_TRACE(testing::Message() << veltrum::similarity_name(measure) << " as of '" << as_of << "'");
        auto settings = with(measure, {5, 60});
        settings.as_of = as_of;
        const auto base = veltrum::find_analogs(s.dates, s.values, settings);
        ASSERT_EQ(base.analogs.size(), 5u);
        for (int k : {-1000, -30, -1, 1, 17, 600}) {
            SCOPED_TRACE(k);
            std::vector<double> scaled(s.values);
            for (double &x : scaled) x = std::ldexp(x, k);
            expect_same_analogs(veltrum::find_analogs(s.dates, scaled, settings), base);
        }
        std::size_t cut = 0;
        while (*as_of && s.dates.text(cut) > settings.as_of) ++cut;
        const veltrum::timeline dates{{s.dates.seconds.begin() + static_cast<std::ptrdiff_t>(cut), s.dates.seconds.end()},
                                      s.dates.form};
        const std::vector<double> values(s.values.begin() + static_cast<std::ptrdiff_t>(cut), s.values.end());
        settings.as_of.clear();
        const auto cut_report = veltrum::find_analogs(dates, values, settings);
        expect_same_analogs(cut_report, base);
        for (const auto &a : base.analogs)
            for (const auto &m : a.moves) EXPECT_LE(m.date, base.last_date);
    }
}

// The z-normalised distance computed plainly from its definition, in long
// double: a constant window's z-normalised form is all zeros.
std::vector<long double> z_form(const std::vector<double> &x)
{
    const auto n = static_cast<long double>(x.size());
    long double mean = 0, squares = 0;
    for (double v : x) mean += v;
    mean /= n;
    for (double v : x) squares += (v - mean) * (v - mean);
    const bool constant = std::all_of(x.begin(), x.end(), [&](double v) { return v == x[0]; });
    std::vector<long double> z;
    for (double v : x) z.push_back(constant ? 0 : (v - mean) / std::sqrt(squares / n));
    return z;
}

double brute_distance(const std::vector<double> &prices, std::size_t a, std::size_t b, std::size_t R)
{
    const auto za = z_form({prices.begin() + static_cast<std::ptrdiff_t>(a), prices.begin() + static_cast<std::ptrdiff_t>(a + R)});
    const auto zb = z_form({prices.begin() + static_cast<std::ptrdiff_t>(b), prices.begin() + static_cast<std::ptrdiff_t>(b + R)});
    long double sum = 0;
    for (std::size_t j = 0; j < R; ++j) sum += (za[j] - zb[j]) * (za[j] - zb[j]);
    return static_cast<double>(std::sqrt(sum));
}

// A small series (newest first) with flat stretches, a mirror image, a
// level-and-scale copy, prices below zero; the template itself constant or not.
TEST(Shape, DistancesAgainstBruteForceConstantWindowsIncluded)
{
    const std::vector<double> rising{3, 5, 4, 2, 1.5};
    std::vector<double> prices = rising;                        // the template: rows 0..4
    for (double x : {7.0, 7.0, 7.0, 7.0, 7.0, 7.0}) prices.push_back(x);  // constant windows
    for (double x : rising) prices.push_back(-2 * x + 1);       // mirror image, below zero
    for (double x : rising) prices.push_back(x * 1000 + 55);    // same shape
    for (double x : {1.0, 9.0, -4.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.5, 1e-3}) prices.push_back(x);
    const std::size_t R = rising.size();
    for (bool constant_template : {false, true}) {
        SCOPED_TRACE(constant_template);
        if (constant_template) std::fill(prices.begin(), prices.begin() + static_cast<std::ptrdiff_t>(R), -3.0);
        const int first = static_cast<int>(R);
        const auto got = veltrum::detail::shape_distances(prices, static_cast<int>(R), first);
        ASSERT_EQ(got.size(), prices.size() - R - R + 1);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::size_t s = R + i;
            const double want = brute_distance(prices, 0, s, R);
            EXPECT_NEAR(got[i], want, 1e-13 * std::max(1.0, want)) << "row " << s;
        }
        // Landmarks of the convention, exactly.
        const auto at = [&](std::size_t row) { return got[row - R]; };
        if (constant_template) {
            EXPECT_EQ(at(5), 0.0);  // constant against constant
            EXPECT_EQ(at(6), 0.0);
            EXPECT_NEAR(at(11), std::sqrt(5.0), 1e-14); // constant against a shape
        } else {
            EXPECT_NEAR(at(5), std::sqrt(5.0), 1e-14);
            EXPECT_NEAR(at(16), 0.0, 1e-14);             // the same shape, scaled and lifted
            EXPECT_NEAR(at(11), 2 * std::sqrt(5.0), 1e-14); // the mirror image
        }
    }
}

// The greedy choice over shape distances: every window scored alone, best
// first (the newer among equals), none within `exclude` of an earlier one.
TEST(Shape, ChoiceIsThePlainGreedyChoice)
{
    std::vector<double> prices;
    for (int i = 0; i < 400; ++i) prices.push_back(std::round(10 * std::sin(i * 0.37) + 3 * std::cos(i * 1.3)));
    for (int exclude : {1, 7, 30}) {
        const veltrum::detail::search_plan plan{12, 1, 9, 0, 0, 12, exclude};
        const auto distance = veltrum::detail::shape_distances(prices, 12, 12);
        const auto got = veltrum::detail::choose_shape_matches(distance, plan);
        std::vector<std::pair<double, int>> all;
        for (std::size_t i = 0; i < distance.size(); ++i) all.push_back({distance[i], 12 + static_cast<int>(i)});
        std::sort(all.begin(), all.end());
        std::vector<int> want;
        for (const auto &[d, s] : all) {
            if (want.size() == 9) break;
            if (std::all_of(want.begin(), want.end(), [&, s = s](int c) { return std::abs(c - s) >= exclude; }))
                want.push_back(s);
        }
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].start_row, want[i]) << exclude;
    }
}

TEST(Similarity, SettingsRefusedWithOneLine)
{
    for (double w : {-0.1, 1.5, std::nan("")}) {
        auto s = with(similarity::stoch_vol);
        s.vol_weight = w;
        EXPECT_THROW(s.check(), veltrum::input_error) << w;
    }
    EXPECT_THROW(veltrum::parse_similarity("vol"), veltrum::input_error);
    EXPECT_EQ(veltrum::parse_similarity("stoch+vol"), similarity::stoch_vol);
    const std::vector<std::string> dates{"2020-01-03", "2020-01-02", "2020-01-01"};
    try {
        veltrum::find_analogs(dates, std::vector<double>{1, 2, 3}, with(similarity::shape));
        ADD_FAILURE() << "accepted";
    } catch (const veltrum::input_error &e) {
        EXPECT_STREQ(e.what(), "3 rows are too few for a window of 20 days and 20 days ahead: at least 40");
    }
}

} // namespace

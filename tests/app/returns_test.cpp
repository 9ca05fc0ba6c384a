// The `returns` similarity: its distance against the definition worked out
// plainly in long double, its log return exact at every power-of-two scale
// even where the quotient of two prices overflows, a planted fall found
// among calm stretches of the same shape, and prices at or below zero refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "error_text.h"
#include "similarity/returns_distance.h"
#include "veltrum/engine.h"

namespace {

using veltrum::similarity;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// d(a, b) from its definition: ln(p_a / p_{a+j}) against ln(p_b / p_{b+j}),
// the logarithms of the quotients taken directly, not summed day by day.
double brute_distance(const std::vector<double> &p, std::size_t a, std::size_t b, std::size_t R)
{
    long double sum = 0;
    for (std::size_t j = 1; j < R; ++j) {
        const long double x = std::log(static_cast<long double>(p[a]) / p[a + j]);
        const long double y = std::log(static_cast<long double>(p[b]) / p[b + j]);
        sum += (x - y) * (x - y);
    }
    return static_cast<double>(std::sqrt(sum));
}

// Newest first: a falling template, the same moves at another level, a
// flat stretch, quotients past the double range both ways, the least
// subnormal price, and a seeded walk.
std::vector<double> hostile_prices()
{
    const std::vector<double> falling{40, 52, 61, 66, 75, 100};
    std::vector<double> p = falling;
    for (double x : falling) p.push_back(x * 1e-200);
    for (int i = 0; i < 7; ++i) p.push_back(100000);
    for (double x : {1e300, 1e-300, 1e308, 4.9e-324, 1.0, 1e-310, 1e300, 2.0}) p.push_back(x);
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0.0, 0.3);
    double x = 3;
    for (int i = 0; i < 40; ++i) p.push_back(x *= std::exp(step(rng)));
    return p;
}

TEST(Returns, DistancesAgainstBruteForce)
{
    const std::vector<double> p = hostile_prices();
    for (std::size_t R : {1u, 2u, 6u, 9u}) {
        SCOPED_TRACE(R);
        const auto got = veltrum::detail::returns_distances(p, static_cast<int>(R), static_cast<int>(R));
        ASSERT_EQ(got.size(), p.size() - 2 * R + 1);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const double want = brute_distance(p, 0, R + i, R);
            EXPECT_NEAR(got[i], want, 1e-12 * std::max(1.0, want)) << "row " << R + i;
        }
        if (R == 6) {
            EXPECT_NEAR(got[0], 0.0, 1e-14); // the same moves 1e200 times lower
        }
    }
    EXPECT_TRUE(veltrum::detail::returns_distances(p, 9, static_cast<int>(p.size()) - 8).empty());
}

// The quotient's overflow and underflow taken through the binary exponents:
// finite, right, and the same bits for the prices times 2^k.
TEST(Returns, LogReturnExactAtPowersOfTwo)
{
    const std::pair<double, double> pairs[] = {{101.5, 99.25},  {1e300, 1e-300}, {1e-300, 1e300},
                                               {4.9e-324, 1.0}, {1e308, 4.9e-324}, {7.0, 7.0}};
    for (const auto &[newer, older] : pairs) {
        SCOPED_TRACE(testing::Message() << newer << " / " << older);
        const double r = veltrum::detail::log_return(newer, older);
        const long double want = std::log(static_cast<long double>(newer)) - std::log(static_cast<long double>(older));
        EXPECT_NEAR(r, static_cast<double>(want), 1e-15 * std::max(1.0, std::fabs(static_cast<double>(want))));
        for (int k : {-40, -1, 1, 3, 12}) {
            const double a = std::ldexp(newer, k), b = std::ldexp(older, k);
            if (std::ldexp(a, -k) != newer || std::ldexp(b, -k) != older || std::isinf(a) || std::isinf(b))
                continue; // not an exact scaling of both
            EXPECT_TRUE(same_bits(veltrum::detail::log_return(a, b), r)) << k;
        }
    }
}

// Steady legs of 20 days, up and down by 20% in turn, with three falls of
// 60% over a window's 19 returns planted and the newest 20 days a fourth:
// the three are its analogs, to the day.
TEST(Returns, FallOfSixtyPercentMatchesSuchFalls)
{
    std::mt19937_64 rng(11);
    std::normal_distribution<double> noise(0.0, 0.003);
    const std::size_t n = 3000, R = 20;
    const std::size_t falls_end[] = {2400, 1500, 700}; // oldest-first index of each fall's last day
    std::vector<std::int64_t> seconds;
    std::vector<double> oldest_first;
    double x = 100;
    for (std::size_t i = 0; i < n; ++i) {
        bool falling = i + R >= n;
        for (std::size_t end : falls_end) falling = falling || (i + R > end + 1 && i <= end);
        const double leg = (i / R) % 2 ? std::log(0.8) : -std::log(0.8);
        oldest_first.push_back(x *= std::exp((falling ? std::log(0.4) : leg) / R + noise(rng)));
    }
    std::vector<double> values(oldest_first.rbegin(), oldest_first.rend());
    for (std::size_t i = 0; i < n; ++i) seconds.push_back(static_cast<std::int64_t>(n - i) * 86400);
    const veltrum::timeline dates{seconds, 0};
    veltrum::analog_settings s;
    s.similarity = similarity::returns;
    s.count = 3;
    const auto r = veltrum::find_analogs(dates, values, s);
    ASSERT_EQ(r.analogs.size(), 3u);
    std::vector<std::size_t> ends;
    for (const auto &a : r.analogs) ends.push_back(n - 1 - a.row);
    std::sort(ends.begin(), ends.end());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(ends[i], falls_end[2 - i]);
}

// Log returns need prices above zero: WTI's -36.98 of 2020-04-20 is refused
// by the search and by the walk-forward whose as-of bars reach it, in one
// line naming it; before it both answer.
TEST(Returns, PricesAtOrBelowZeroRefused)
{
    const veltrum::series wti = veltrum::read_series(VELTRUM_DATA, {"", true, false});
    veltrum::analog_settings s;
    s.similarity = similarity::returns;
    const std::string refused = "value -36.98 on 2020-04-20: the returns similarity takes log returns, which need "
                                "prices above zero; answer as of an earlier day or choose another similarity";
    EXPECT_EQ(error_of([&] { veltrum::find_analogs(wti.dates, wti.values, s); }), refused);
    s.as_of = "2020-04-17";
    EXPECT_EQ(veltrum::find_analogs(wti.dates, wti.values, s).analogs.size(), 5u);
    veltrum::evaluation_settings e;
    e.analogs.similarity = similarity::returns;
    e.from = "2020-04-01";
    e.to = "2020-04-20";
    e.resamples = 100;
    EXPECT_EQ(error_of([&] { veltrum::evaluate(wti.dates, wti.values, e); }), refused);
    e.to = "2020-04-17";
    EXPECT_EQ(veltrum::evaluate(wti.dates, wti.values, e).bars.size(), 12u);
}

} // namespace

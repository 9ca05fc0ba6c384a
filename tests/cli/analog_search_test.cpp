// The block-wise analog search against the plain greedy choice: every
// window scored alone, best first, skipping windows that overlap the
// template or an earlier choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "analogs.h"
#include "csv.h"
#include "veltrum.h"

namespace {

using tool::analog;

// Passes row + window as the row count and row as the first row, with room for one result, so the
// call scores the window that begins at row at the given band offset; the returned code is not
// used.
double window_score(const tool::stochastic_matrix &m, const std::vector<double> &tmpl,
                    const tool::search_settings &s, int row, int offset)
{
    std::int32_t code = 0;
    double score = 0;
    SeekTemplate(m.cells.data(), row + s.window, m.pairs.columns, tmpl.data(), s.window, s.width,
                 &code, &score, 1, offset, row, s.weighting);
    return score;
}

// The reference answer: score every window alone, drop NaN scores, sort them, then pick greedily.
std::vector<analog> plain_greedy(const tool::stochastic_matrix &m, const tool::search_settings &s)
{
    std::vector<double> tmpl;
    // The template is the first window rows at columns template_band to template_band + width - 1;
    // with 6 columns, band 1 and width 3, row j gives cells j*6+1 to j*6+3.
    for (int j = 0; j < s.window; ++j)
        for (int k = 0; k < s.width; ++k)
            tmpl.push_back(m.cells[static_cast<std::size_t>(j) * m.pairs.columns + s.template_band + k]);
    std::vector<analog> all;
    for (int offset = 0; offset + s.width <= m.pairs.columns; ++offset)
        for (int row = tool::first_candidate_row(s); row + s.window <= m.rows; ++row) {
            const double score = window_score(m, tmpl, s, row, offset);
            if (!std::isnan(score)) all.push_back({row, offset, score});
        }
    // Lowest score first; equal scores go to the earlier start row, then the lower band, so
    // repeated stretches still give one order.
    std::stable_sort(all.begin(), all.end(), [](const analog &a, const analog &b) {
        return std::tie(a.score, a.start_row, a.band) < std::tie(b.score, b.start_row, b.band);
    });
    std::vector<analog> chosen;
    for (const analog &a : all) {
        // Stops at count, or earlier once every window is used.
        if (static_cast<int>(chosen.size()) == s.count) break;
        const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const analog &c) {
            // Windows whose starts are less than window rows apart overlap whatever their bands:
            // with window 12 and 30 chosen, 41 is skipped and 42 may be chosen.
            return std::abs(c.start_row - a.start_row) < s.window;
        });
        if (!overlaps) chosen.push_back(a);
    }
    return chosen;
}

void expect_same(const std::vector<analog> &got, const std::vector<analog> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start_row, want[i].start_row) << "rank " << i + 1;
        EXPECT_EQ(got[i].band, want[i].band) << "rank " << i + 1;
        // Exact equality, not a tolerance: any difference in rounding fails.
        EXPECT_EQ(got[i].score, want[i].score) << "rank " << i + 1;
    }
}

TEST(AnalogSearch, BundledSeriesMatchesPlainGreedy)
{
    const auto prices = tool::read_series(VELTRUM_DATA, {"", true, false});
    tool::period_pairs pairs;
    const auto m = tool::build_matrix(prices.values, pairs);
    for (const auto &[window, horizon, count, weighting] :
         {std::tuple{20, 20, 5, 0}, std::tuple{10, 30, 12, 1}, std::tuple{40, 5, 3, 3}}) {
        tool::search_settings s;
        s.window = window;
        s.horizon = horizon;
        s.count = count;
        s.weighting = weighting;
        s.width = 6;
        s.template_band = 2;
        SCOPED_TRACE(window);
        expect_same(tool::find_analogs(m, s, nullptr), plain_greedy(m, s));
    }
}

// A short random walk with flat stretches (NaN cells) and a repeated stretch
// (equal scores), more analogs asked for than fit.
TEST(AnalogSearch, FlatStretchesTiesAndTooFewWindows)
{
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<double> prices(1500);
    double p = 50;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        // Every fourth block of 100 bars is flat (300 to 399, 700 to 799, 1100 to 1199), which
        // gives NaN cells.
        p += (i / 100) % 4 == 3 ? 0.0 : step(rng);
        prices[i] = p;
    }
    // Bars 200 to 319 repeated at 900 give windows with equal scores.
    std::copy(prices.begin() + 200, prices.begin() + 320, prices.begin() + 900);
    tool::period_pairs pairs;
    pairs.columns = 6;
    pairs.stoch_period = 4;
    pairs.stoch_step = 3;
    pairs.smooth_period = 2;
    pairs.smooth_step = 1;
    const auto m = tool::build_matrix(prices, pairs);
    tool::search_settings s;
    s.window = 12;
    s.width = 3;
    s.horizon = 7;
    s.count = 200;
    s.template_band = 1;
    const auto got = tool::find_analogs(m, s, nullptr);
    // Starts at least 12 apart allow at most about 1500 / 12 = 125 analogs.
    EXPECT_LT(got.size(), 200u);
    expect_same(got, plain_greedy(m, s));
}

} // namespace

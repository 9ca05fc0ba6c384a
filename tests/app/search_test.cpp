// The block-wise analog search against the plain greedy choice: every
// window scored alone, best first, skipping windows that overlap the
// template or an earlier choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>

#include "matrix/matrix.h"
#include "profile/profile.h"
#include "search/search.h"
#include "veltrum.h"
#include "veltrum/engine.h"

namespace {

using veltrum::detail::match;
using veltrum::detail::matrix_view;
using veltrum::detail::search_plan;

struct matrix {
    std::vector<double> cells;
    matrix_view view;
};

matrix build(const std::vector<double> &prices, const veltrum::period_pairs &pairs)
{
    matrix m{veltrum::stochastic_matrix(prices, pairs), {}};
    m.view = {m.cells.data(), static_cast<int>(m.cells.size()) / pairs.columns, pairs.columns};
    return m;
}

double window_score(const matrix_view &m, const std::vector<double> &tmpl, const search_plan &s,
                    int row, int offset)
{
    std::int32_t code = 0;
    double score = 0;
    SeekTemplate(m.cells, row + s.window, m.columns, tmpl.data(), s.window, s.width, &code, &score,
                 1, offset, row, s.weighting);
    return score;
}

std::vector<match> plain_greedy(const matrix_view &m, const search_plan &s)
{
    std::vector<double> tmpl;
    for (int j = 0; j < s.window; ++j)
        for (int k = 0; k < s.width; ++k)
            tmpl.push_back(m.cells[static_cast<std::size_t>(j) * m.columns + s.template_band + k]);
    std::vector<match> all;
    for (int offset = 0; offset + s.width <= m.columns; ++offset)
        for (int row = s.first_row; row + s.window <= m.rows; ++row) {
            const double score = window_score(m, tmpl, s, row, offset);
            if (!std::isnan(score)) all.push_back({row, offset, score});
        }
    std::stable_sort(all.begin(), all.end(), [](const match &a, const match &b) {
        return std::tie(a.score, a.start_row, a.band) < std::tie(b.score, b.start_row, b.band);
    });
    std::vector<match> chosen;
    for (const match &a : all) {
        if (static_cast<int>(chosen.size()) == s.count) break;
        const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const match &c) {
            return std::abs(c.start_row - a.start_row) < s.exclude;
        });
        if (!overlaps) chosen.push_back(a);
    }
    return chosen;
}

void expect_same(const std::vector<match> &got, const std::vector<match> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start_row, want[i].start_row) << "rank " << i + 1;
        EXPECT_EQ(got[i].band, want[i].band) << "rank " << i + 1;
        EXPECT_EQ(got[i].score, want[i].score) << "rank " << i + 1;
    }
}

TEST(AnalogSearch, BundledSeriesMatchesPlainGreedy)
{
    const auto prices = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    const matrix m = build(prices.values, veltrum::period_pairs{});
    // window, horizon (first row), count, weighting, exclusion distance
    for (const auto &[window, first_row, count, weighting, exclude] :
         {std::tuple{20, 20, 5, 0, 20}, std::tuple{10, 30, 12, 1, 10}, std::tuple{40, 40, 3, 3, 40},
          std::tuple{20, 60, 8, 0, 5}, std::tuple{15, 15, 6, 4, 90}}) {
        // Every processor, the calling thread alone, and three threads: the
        // blocks and their sharing differ, the matches must not.
        for (unsigned threads : {0u, 1u, 3u}) {
            veltrum::thread_pool pool(threads);
            const search_plan s{window, 6, count, 2, weighting, first_row, exclude, 1, &pool};
            SCOPED_TRACE(::testing::Message() << "R " << window << " exclude " << exclude
                                              << " threads " << threads);
            expect_same(veltrum::detail::find_matches(m.view, s, nullptr), plain_greedy(m.view, s));
        }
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
        p += (i / 100) % 4 == 3 ? 0.0 : step(rng);
        prices[i] = p;
    }
    std::copy(prices.begin() + 200, prices.begin() + 320, prices.begin() + 900);
    const matrix m = build(prices, {6, 4, 3, 2, 1});
    const search_plan s{12, 3, 200, 1, 0, 12, 12};
    const auto got = veltrum::detail::find_matches(m.view, s, nullptr);
    EXPECT_LT(got.size(), 200u);
    expect_same(got, plain_greedy(m.view, s));
}

// Rows made on demand into each worker's own room, kept from call to call
// and renewed when too small, are the matrix's rows bit for bit, a worker's
// rows untouched by another's calls; the search over them is the search
// over the matrix held whole.
TEST(AnalogSearch, RowsMadeInWorkersRoomsAreTheMatrixRows)
{
    const auto prices = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    const veltrum::period_pairs pairs;
    const matrix m = build(prices.values, pairs);
    const veltrum::detail::series_rows made(prices.values, pairs);
    ASSERT_EQ(made.rows, m.view.rows);
    const auto same = [&](const double *got, int first, int count) {
        const auto cells = static_cast<std::size_t>(count) * static_cast<std::size_t>(pairs.columns);
        return std::memcmp(got, m.cells.data() + static_cast<std::size_t>(first) * static_cast<std::size_t>(pairs.columns),
                           cells * sizeof(double)) == 0;
    };
    // Short, long (the room renewed), short again (kept), the last rows.
    const int last = m.view.rows;
    const int runs[][2] = {{0, 20}, {100, 9000}, {7, 1}, {last - 5000, 5000}, {3, 40}};
    const double *first_worker = made.rows_for(0, 20, 0);
    for (const auto &[first, count] : runs) {
        SCOPED_TRACE(::testing::Message() << "rows " << first << " + " << count);
        EXPECT_TRUE(same(made.rows_for(first, count, 1), first, count));
        EXPECT_TRUE(same(first_worker, 0, 20));
    }
    for (unsigned threads : {0u, 1u, 3u}) {
        veltrum::thread_pool pool(threads);
        const search_plan s{20, 8, 5, 0, 1, 20, 20, 1, &pool};
        SCOPED_TRACE(::testing::Message() << "threads " << threads);
        expect_same(veltrum::detail::find_matches(made, s, nullptr), veltrum::detail::find_matches(m.view, s, nullptr));
    }
}

} // namespace

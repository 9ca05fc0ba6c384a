// The walk-forward's bounded search against the search of every window:
// the same matches bit for bit, or no answer (the caller then searches
// every window), over hostile matrices, every weighting and both widths of
// a pair; and each bar of the walk-forward as find_analogs answers as of it,
// for every similarity and weighting, on one thread and several.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <fmt/format.h>

#include "matrix/matrix.h"
#include "search/search.h"
#include "report/stats.h"
#include "similarity/volatility.h"
#include "report/walk_moves.h"
#include "search/walk_search.h"
#include "veltrum/engine.h"

namespace {

using veltrum::detail::match;
using veltrum::detail::matrix_view;
using veltrum::detail::search_plan;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A random walk with flat stretches (NaN cells), a repeated stretch (equal
// scores) and a jump past the library's seeds, oldest last.
std::vector<double> hostile_walk(std::size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<double> prices(n);
    double p = 500;
    for (std::size_t i = 0; i < n; ++i) {
        p += (i / 90) % 5 == 3 ? 0.0 : step(rng);
        prices[i] = i > n - 60 ? p * 1e3 : p;
    }
    std::copy(prices.begin() + 100, prices.begin() + 190, prices.begin() + n / 2);
    return prices;
}

struct matrix {
    std::vector<double> cells;
    int columns;
    matrix_view view() const { return {cells.data(), static_cast<int>(cells.size()) / columns, columns}; }
};

// Cells the oscillators never make: magnitudes past 100, -0.0, subnormal
// and tiny ones, NaN, among values drawn at random.
matrix hostile_cells(int rows, int columns, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> any(-3, 3);
    std::uniform_int_distribution<int> pick(0, 40);
    const double odd[] = {-0.0, 1e5, -1e5, 4e5, 1e-300, 5e-324, nan, 100, 0};
    matrix m{std::vector<double>(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)), columns};
    for (double &c : m.cells) {
        const int k = pick(rng);
        c = k < 9 ? odd[k] : any(rng) * std::pow(10.0, any(rng));
    }
    return m;
}

void expect_same(const std::vector<match> &got, const std::vector<match> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].start_row, want[i].start_row) << "rank " << i + 1;
        EXPECT_EQ(got[i].band, want[i].band) << "rank " << i + 1;
        EXPECT_EQ(std::memcmp(&got[i].score, &want[i].score, sizeof(double)), 0) << "rank " << i + 1;
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_stats(const veltrum::move_stats &a, const veltrum::move_stats &b)
{
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.rose, b.rose);
    for (auto m : {&veltrum::move_stats::median, &veltrum::move_stats::q1, &veltrum::move_stats::q3,
                   &veltrum::move_stats::percent_median, &veltrum::move_stats::percent_q1,
                   &veltrum::move_stats::percent_q3})
        EXPECT_TRUE(same_bits(a.*m, b.*m)) << a.*m << " vs " << b.*m;
}

// The base rate as of a bar from the moves sorted once: describe_moves over
// the moves with exits at the bar or older, bit for bit, on few moves and on
// more than the count past which describe_moves counts in buckets, with
// prices at and below zero, equal moves, and changes past the double range.
TEST(WalkMoves, BaseRateAsOfEveryBarIsDescribeMoves)
{
    std::mt19937_64 rng(8);
    std::normal_distribution<double> step(0.0, 1.0);
    std::vector<double> signs(400), huge(300), flat(30, 7.5), many(70000);
    double p = 3;
    for (double &v : signs) v = p += std::round(step(rng) * 4) / 4; // crosses zero, equal moves
    for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = (i % 3 == 0 ? -1 : 1) * 1.5e308 * (0.5 + 0.001 * static_cast<double>(i % 17));
    for (double &v : many) v = p += step(rng);
    struct series {
        const char *name;
        const std::vector<double> *values;
    };
    for (const series &s : {series{"signs", &signs}, series{"huge", &huge}, series{"flat", &flat}, series{"many", &many}})
        for (const int h : {1, 5, 20}) {
            const std::span<const double> v(*s.values);
            const veltrum::detail::sorted_moves moves(v, h);
            ASSERT_TRUE(moves.usable()) << s.name;
            for (const std::size_t t : {std::size_t{0}, std::size_t{1}, v.size() / 3, v.size() - 28, v.size() - 8,
                                        v.size() - static_cast<std::size_t>(h) - 1, v.size() - static_cast<std::size_t>(h)}) {
                SCOPED_TRACE(fmt::format("{} h {} as of {}", s.name, h, t));
                const auto cut = v.subspan(t);
                const auto hs = static_cast<std::size_t>(h);
                const veltrum::move_stats want =
                    cut.size() > hs ? veltrum::detail::describe_moves(cut.subspan(hs), cut.first(cut.size() - hs), veltrum::thread_pool::calling_thread())
                                    : veltrum::move_stats{};
                const veltrum::move_stats got = moves.as_of(t);
                EXPECT_EQ(got.percent_count, want.percent_count);
                expect_same_stats(got, want);
            }
        }
}

// A change of -0.0 beside +0.0: which one a selection gives is its own
// choice, so the sorted moves do not answer.
TEST(WalkMoves, NegativeZeroLeftToDescribeMoves)
{
    const std::vector<double> v{1, -0.0, 0.0, 2, 0.0, 3};
    EXPECT_FALSE(veltrum::detail::sorted_moves(v, 1).usable());
    EXPECT_TRUE(veltrum::detail::sorted_moves(std::vector<double>{1, 0.0, 0.0, 2, 0.0, 3}, 1).usable());
}

TEST(BoundedSearch, SameMatchesAsEveryWindowSearched)
{
    const std::vector<double> prices = hostile_walk(2400, 11);
    const veltrum::period_pairs pairs{6, 4, 3, 2, 1};
    matrix stoch{veltrum::stochastic_matrix(prices, pairs), pairs.columns};
    const long rows = pairs.rows_for(static_cast<long>(prices.size()));
    matrix wide{std::vector<double>(static_cast<std::size_t>(rows) * 2 * pairs.columns), 2 * pairs.columns};
    veltrum::detail::fill_stoch_vol_matrix(wide.cells.data(), prices, pairs, 0.5, veltrum::thread_pool::calling_thread());
    const matrix odd = hostile_cells(1500, 6, 4);
    struct source {
        const char *name;
        const matrix *m;
        int columns_per_pair, width, template_band;
    };
    const source sources[] = {{"stoch", &stoch, 1, 3, 1}, {"stoch+vol", &wide, 2, 3, 0}, {"odd cells", &odd, 1, 4, 2}};
    int answered = 0, cases = 0;
    for (const source &src : sources)
        for (int weighting = 0; weighting <= 4; ++weighting)
            // R, K, exclusion, first row: the as-of bars whose matrix is the rows from `first` on
            for (const auto &[R, K, exclude, first_row] :
                 {std::tuple{12, 5, 12, 12}, std::tuple{20, 9, 3, 25}, std::tuple{6, 40, 6, 6}}) {
                const matrix_view whole = src.m->view();
                const search_plan plan{R, src.width, K, src.template_band, weighting, first_row, exclude,
                                       src.columns_per_pair, nullptr};
                const auto sums = veltrum::detail::sum_bands(whole, plan);
                for (int t : {0, 1, 333, 900}) {
                    SCOPED_TRACE(fmt::format("{} weighting {} R {} K {} as of {}", src.name, weighting, R, K, t));
                    const matrix_view m{whole.cells + static_cast<std::size_t>(t) * static_cast<std::size_t>(whole.columns),
                                        whole.rows - t, whole.columns};
                    const auto want = veltrum::detail::find_matches(m, plan, nullptr);
                    const auto got = veltrum::detail::find_matches_bounded(m, plan, sums, static_cast<std::size_t>(t));
                    ++cases;
                    if (!got) continue;
                    ++answered;
                    expect_same(*got, want);
                }
            }
    // Equal scores among the odd cells leave some to the full search, not most.
    EXPECT_GT(answered, cases * 2 / 3) << answered << " of " << cases;
}

TEST(BoundedSearch, NoAnswerWithAnInfiniteCell)
{
    matrix m = hostile_cells(400, 4, 5);
    m.cells[333] = std::numeric_limits<double>::infinity();
    const search_plan plan{10, 2, 3, 0, 0, 10, 10, 1, nullptr};
    const auto sums = veltrum::detail::sum_bands(m.view(), plan);
    EXPECT_FALSE(veltrum::detail::find_matches_bounded(m.view(), plan, sums, 0));
}


// Each bar as find_analogs answers as of it (the search over every window),
// for every similarity and weighting; on four threads the same bits as on one.
TEST(BoundedSearch, EveryBarAsFindAnalogsForEverySimilarityAndWeighting)
{
    const std::vector<double> values = hostile_walk(700, 12);
    veltrum::timeline days;
    for (std::size_t i = 0; i < values.size(); ++i)
        days.seconds.push_back(86400 * static_cast<std::int64_t>(20000 - i));
    for (const auto measure : {veltrum::similarity::stoch, veltrum::similarity::stoch_vol, veltrum::similarity::shape})
        for (int weighting = 0; weighting <= 4; ++weighting) {
            SCOPED_TRACE(fmt::format("{} weighting {}", veltrum::similarity_name(measure), weighting));
            veltrum::evaluation_settings e;
            e.analogs.similarity = measure;
            e.analogs.weighting = weighting;
            e.analogs.horizons = {5, 10};
            e.analogs.pairs = {6, 4, 3, 2, 1};
            e.analogs.width = 3;
            e.analogs.count = 4;
            e.step = 9;
            e.resamples = 100;
            e.threads = 1;
            const auto one = veltrum::evaluate(days, values, e);
            e.threads = 4;
            const auto four = veltrum::evaluate(days, values, e);
            ASSERT_EQ(one.bars.size(), four.bars.size());
            ASSERT_GT(one.bars.size(), 30u);
            for (std::size_t b = 0; b < one.bars.size(); ++b) {
                const auto &bar = one.bars[b];
                SCOPED_TRACE(bar.as_of);
                veltrum::analog_settings as_of = e.analogs;
                as_of.as_of = bar.as_of;
                if (!bar.skipped.empty()) { // a flat template
                    EXPECT_THROW(veltrum::find_analogs(days, values, as_of), veltrum::input_error);
                    continue;
                }
                const auto a = veltrum::find_analogs(days, values, as_of);
                ASSERT_EQ(bar.analog_rows.size(), a.analogs.size());
                for (std::size_t i = 0; i < a.analogs.size(); ++i)
                    EXPECT_EQ(bar.analog_rows[i], bar.row + a.analogs[i].row);
                EXPECT_EQ(four.bars[b].analog_rows, bar.analog_rows);
                for (std::size_t h = 0; h < a.summary.size(); ++h) {
                    expect_same_stats(bar.horizons[h].forecast.analogs, a.summary[h].analogs);
                    expect_same_stats(bar.horizons[h].forecast.base, a.summary[h].base);
                    expect_same_stats(four.bars[b].horizons[h].forecast.analogs, a.summary[h].analogs);
                }
            }
        }
}

} // namespace

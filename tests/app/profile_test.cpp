// The score's baseline: its figures from every window estimated in double
// arithmetic and settled by the library where an estimate cannot tell,
// against every window scored by the library and the figures taken plainly
// (sorted), bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "profile/profile_tally.h"
#include "profile/profile.h"
#include "search/search.h"
#include "veltrum.h"
#include "support/hostile.h"

namespace {

using veltrum::detail::search_plan;

// A matrix that makes ties, near-ties and the cases an estimate gets wrong:
// values on a grid of quarters (exact differences: equal scores), others
// anywhere, stretches of NaN (flat), copies of the template's rows (a score
// of zero, and one whose squares fall below the least double), copies of
// other rows (equal windows), and, when `specials`, the hostile values
// (NaN payloads, infinities, magnitudes whose squares overflow a double).
std::vector<double> hostile_cells(int rows, int columns, bool specials, std::uint64_t seed)
{
    veltrum_test::hostile gen(seed);
    std::vector<double> cells(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = i / static_cast<std::size_t>(columns) % 400 < 200 ? gen.below(401) * 0.25 : gen.unit() * 100;
    const auto row = [&](int r) { return cells.begin() + static_cast<std::ptrdiff_t>(r) * columns; };
    std::fill(row(700), row(703), NAN);
    std::copy(row(0), row(40), row(900));                 // the template again
    std::copy(row(0), row(40), row(1300));
    for (auto c = row(1300); c != row(1340); ++c) *c += 1e-170; // its squares below the least double
    std::copy(row(1500), row(1600), row(1800));           // equal windows
    if (specials)
        for (int i = 0; i < 30; ++i)
            cells[static_cast<std::size_t>(gen.below(static_cast<std::int32_t>(cells.size())))] = gen.special();
    return cells;
}

// The figures as the report gave them first: sorted scores, the median
// between its order statistics, each mark's share at or below it.
veltrum::detail::profile_figures plain_figures(const std::vector<double> &profile, const std::vector<double> &marks)
{
    std::vector<double> sorted;
    for (double x : profile)
        if (!std::isnan(x)) sorted.push_back(x);
    std::sort(sorted.begin(), sorted.end());
    veltrum::detail::profile_figures f;
    f.scored = sorted.size();
    const double at = 0.5 * static_cast<double>(sorted.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    f.median = lo + 1 >= sorted.size() ? sorted[lo] : sorted[lo] + (sorted[lo + 1] - sorted[lo]) * (at - static_cast<double>(lo));
    for (double m : marks)
        f.percentiles.push_back(100.0 * static_cast<double>(std::upper_bound(sorted.begin(), sorted.end(), m) - sorted.begin()) /
                                static_cast<double>(sorted.size()));
    return f;
}

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Every window's estimate as the counts made while estimating stand for it.
std::vector<double> counted_estimates(const veltrum::detail::row_source &rows, const search_plan &plan)
{
    std::vector<double> estimate(veltrum::detail::windows_of(rows, plan) *
                                 static_cast<std::size_t>(veltrum::detail::offsets_of(rows, plan)));
    const veltrum::detail::figure_bounds any(veltrum::detail::profile_slack(plan), {-INFINITY, INFINITY}, {});
    std::vector<veltrum::detail::figure_tally> tallies;
    veltrum::detail::estimate_every_window(rows, plan, estimate.data(), &any, tallies);
    return estimate;
}

TEST(ScoreBaseline, EstimatedFiguresAreTheLibrarys)
{
    veltrum::thread_pool pool;
    // 2,500 rows: the figures on one thread; 12,000: in parts on every
    // processor.
    // Sixteen pairs and a band of eight: the default plan's nine offsets
    // at once.
    const struct {
        int columns_per_pair, weighting, window, width;
        bool specials;
        int rows, pairs = 8;
    } cases[] = {{1, 0, 20, 8, false, 12000}, {1, 1, 12, 5, false, 2500}, {2, 2, 20, 4, false, 12000},
                 {1, 3, 7, 8, true, 2500},    {2, 4, 16, 6, true, 2500},   {1, 0, 1, 1, false, 2500},
                 {1, 4, 30, 2, true, 12000},  {1, 0, 20, 8, false, 3000, 16}, {1, 1, 20, 8, false, 3000, 16},
                 {1, 4, 20, 8, true, 3000, 16}};
    for (const auto &c : cases) {
        const int rows = c.rows, pairs = c.pairs;
        SCOPED_TRACE(::testing::Message() << "weighting " << c.weighting << " R " << c.window << " W " << c.width
                                          << " columns per pair " << c.columns_per_pair << " pairs " << pairs);
        const int columns = pairs * c.columns_per_pair;
        const std::vector<double> cells = hostile_cells(rows, columns, c.specials, 11 + c.weighting);
        const veltrum::detail::held_rows source({cells.data(), rows, columns});
        const search_plan plan{c.window, c.width, 5, 0, c.weighting, c.window, c.window, c.columns_per_pair, &pool};
        // Every window scored alone by the library, one call each.
        const int band = c.width * c.columns_per_pair, offsets = pairs - c.width + 1;
        std::vector<double> tmpl, exact;
        for (int j = 0; j < c.window; ++j)
            for (int k = 0; k < band; ++k) tmpl.push_back(cells[static_cast<std::size_t>(j * columns + k)]);
        for (int offset = 0; offset < offsets; ++offset)
            for (int row = c.window; row <= rows - c.window; ++row) {
                std::int32_t code = -1;
                double score = NAN;
                SeekTemplate(cells.data(), row + c.window, columns, tmpl.data(), c.window, band, &code, &score, 1,
                             offset * c.columns_per_pair, row, c.weighting);
                exact.push_back(score);
            }
        const std::vector<double> scored = veltrum::detail::score_profile(source, plan);
        ASSERT_EQ(scored.size(), exact.size());
        for (std::size_t i = 0; i < exact.size(); ++i) ASSERT_EQ(bits(scored[i]), bits(exact[i])) << i;
        const auto none = plain_figures(exact, {});
        ASSERT_GT(none.scored, 0u);

        // The estimates: NaN where the library's score is, elsewhere within
        // the slack (or infinite, which the figures leave to the library).
        std::vector<double> estimate(exact.size());
        const auto seen = veltrum::detail::approximate_profile(source, plan, estimate.data());
        EXPECT_EQ(seen.numbers, none.scored);
        EXPECT_EQ(seen.infinite, std::any_of(estimate.begin(), estimate.end(), [](double x) { return std::isinf(x); }));
        EXPECT_EQ(seen.infinite, c.specials);
        // Likewise the estimates the counts stand for.
        const double slack = veltrum::detail::profile_slack(plan);
        const std::vector<double> counted = counted_estimates(source, plan);
        for (const std::vector<double> *e : {&std::as_const(estimate), &counted})
            for (std::size_t i = 0; i < exact.size(); ++i) {
                ASSERT_EQ(std::isnan((*e)[i]), std::isnan(exact[i])) << i;
                if (!std::isnan(exact[i]) && !std::isinf((*e)[i])) {
                    ASSERT_LE(std::abs((*e)[i] - exact[i]), exact[i] * slack + 1e-140) << i;
                }
            }

        // Marks on the library's scores themselves (ties included), around
        // the median, and off every score.
        std::vector<double> marks{none.median, std::nextafter(none.median, 0.0), 0.0, 1e-171, 1e300};
        for (std::size_t i = 0; i < exact.size(); i += 97)
            if (!std::isnan(exact[i])) marks.push_back(exact[i]);
        const auto want = plain_figures(exact, marks);
        const auto same = [&](const veltrum::detail::profile_figures &got) {
            EXPECT_EQ(got.scored, want.scored);
            EXPECT_EQ(bits(got.median), bits(want.median));
            ASSERT_EQ(got.percentiles.size(), marks.size());
            for (std::size_t m = 0; m < marks.size(); ++m)
                ASSERT_EQ(bits(got.percentiles[m]), bits(want.percentiles[m])) << "mark " << marks[m];
        };
        const auto library = [&](std::size_t i) { return exact[i]; };
        if (!c.specials) {
            SCOPED_TRACE("the estimates held");
            same(veltrum::detail::figures_of(estimate, seen.numbers, slack, library, marks, pool));
        }
        // Counted as estimated, against guesses of the estimates' order
        // statistics around the median: the sample's, the whole line, the
        // two themselves, and guesses that miss them below and above.
        std::vector<double> sorted;
        for (double x : counted)
            if (!std::isnan(x)) sorted.push_back(x);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t lo = (sorted.size() - 1) / 2, hi = std::min(lo + 1, sorted.size() - 1);
        const double inf = INFINITY;
        const struct {
            veltrum::detail::median_guess guess;
            bool hits;
        } guesses[] = {{veltrum::detail::guess_median(source, plan), true},
                       {{-inf, inf}, true},
                       {{sorted[lo], sorted[hi]}, true},
                       {{sorted[lo / 2], sorted[(hi + sorted.size()) / 2]}, true},
                       {{-inf, std::nextafter(sorted[hi], 0.0)}, false},
                       {{std::nextafter(sorted[lo], inf), inf}, false},
                       {{sorted[0], sorted[lo / 2]}, false}};
        for (const auto &g : guesses) {
            SCOPED_TRACE(::testing::Message() << "guess " << g.guess.low << " to " << g.guess.high);
            bool infinite = false;
            const auto got = veltrum::detail::estimated_figures(source, plan, marks, g.guess, infinite);
            EXPECT_EQ(infinite, c.specials);
            if (c.specials) {
                EXPECT_FALSE(got.has_value());
                continue;
            }
            // The sample's guess may miss on a small matrix: then no figures.
            if (&g != &guesses[0] || got) {
                ASSERT_EQ(got.has_value(), g.hits);
                if (got) same(*got);
            }
        }

        std::vector<double> kept;
        for (bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "every window kept" : "estimated");
            same(veltrum::detail::profile_over(source, plan, marks, keep, kept));
            ASSERT_EQ(kept.size(), keep ? exact.size() : 0u);
            for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(bits(kept[i]), bits(exact[i])) << i;
        }
    }
}

// The counts made as the windows are estimated (on the sums, eight windows
// at a time, or sieved by their sums in single precision first) are those
// of each estimate counted alone, with the guess and the marks on estimates
// themselves, and on a window whose twin differs from it in the ninth digit
// (below what single precision tells apart).  The hostile values stand in
// the second stretch of windows only, so that the first is sieved and the
// second summed in double arithmetic.
TEST(ScoreBaseline, CountedAsEachEstimateAlone)
{
    veltrum::thread_pool pool;
    const int rows = 3000, columns = 16, twin = 1500, copy = 2500;
    const auto fixture = [&](int kind) {
        std::vector<double> cells = hostile_cells(rows, columns, false, 7);
        const auto at = [&](int row, int column) -> double & { return cells[static_cast<std::size_t>(row * columns + column)]; };
        for (int r = 0; r < 40; ++r)
            for (int c = 0; c < columns; ++c) at(copy + r, c) = at(twin + r, c);
        at(copy + 7, 3) *= 1 + 0x1p-30;
        veltrum_test::hostile gen(kind);
        for (int i = 0; i < 40; ++i) {
            const int row = 2100 + gen.below(rows - 2100), column = gen.below(columns);
            if (row >= copy && row < copy + 40) continue;
            if (kind == 1) at(row, column) = gen.special(); // NaN payloads, infinities, huge and tiny values
            if (kind == 2) at(row, column) = gen.chance(50) ? 100000.0 * (gen.below(3) - 1.0) : -0.0;
            if (kind == 3) at(row, column) = gen.chance(50) ? 1e30 : -150000.5; // squares past a float's range
        }
        return cells;
    };
    for (const int kind : {0, 1, 2, 3})
    for (const int weighting : {0, 3}) {
        SCOPED_TRACE(::testing::Message() << "cells " << kind << " weighting " << weighting);
        const std::vector<double> cells = fixture(kind);
        const veltrum::detail::held_rows source({cells.data(), rows, columns});
        const search_plan plan{20, 8, 5, 0, weighting, 20, 20, 1, &pool};
        const std::vector<double> estimate = counted_estimates(source, plan);
        std::vector<double> sorted;
        for (double x : estimate)
            if (!std::isnan(x) && !std::isinf(x)) sorted.push_back(x);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        const double low_twin = std::min(estimate[twin - 20], estimate[copy - 20]);
        ASSERT_NE(estimate[twin - 20], estimate[copy - 20]);
        // The last mark at the low bound of an estimate.
        const double slack = veltrum::detail::profile_slack(plan);
        const std::vector<double> marks{sorted[3], sorted[40], sorted[n / 2],
                                        veltrum::detail::figure_bounds(slack, {0, 0}, {}).low(sorted[n / 2 + 5])};
        const double inf = INFINITY;
        const veltrum::detail::median_guess guesses[] = {{sorted[n / 3], sorted[n / 2]},
                                                         {sorted[10], sorted[10]},
                                                         {-inf, inf},
                                                         {0.0, sorted[n - 1]},
                                                         {low_twin, low_twin}};
        for (const auto &guess : guesses) {
            SCOPED_TRACE(::testing::Message() << "guess " << guess.low << " to " << guess.high);
            const veltrum::detail::figure_bounds b(slack, guess, marks);
            std::vector<veltrum::detail::figure_tally> parts;
            veltrum::detail::estimate_every_window(source, plan, nullptr, &b, parts);
            veltrum::detail::figure_tally alone(marks.size()), all(marks.size());
            for (std::size_t i = 0; i < estimate.size(); ++i) alone.add(b, i, estimate[i]);
            std::vector<veltrum::detail::near_window> kept;
            std::vector<std::size_t> near_count(veltrum::detail::figure_bounds::buckets, 0), alone_count = near_count;
            for (std::size_t k = 0; k < alone.near_count.size(); ++k) alone_count[k] = alone.near_count[k];
            for (const auto &t : parts) {
                all.numbers += t.numbers;
                all.under += t.under;
                all.through += t.through;
                all.below += t.below;
                for (std::size_t k = 0; k < t.near_count.size(); ++k) near_count[k] += t.near_count[k];
                for (std::size_t m = 0; m <= marks.size(); ++m) all.at_mark[m] += t.at_mark[m];
                all.near_marks.insert(all.near_marks.end(), t.near_marks.begin(), t.near_marks.end());
                kept.insert(kept.end(), t.kept_windows().begin(), t.kept_windows().end());
            }
            EXPECT_EQ(all.numbers, alone.numbers);
            EXPECT_EQ(all.under, alone.under);
            EXPECT_EQ(all.through, alone.through);
            EXPECT_EQ(all.below, alone.below);
            EXPECT_EQ(near_count, alone_count);
            EXPECT_EQ(all.at_mark, alone.at_mark);
            std::sort(all.near_marks.begin(), all.near_marks.end());
            EXPECT_EQ(all.near_marks, alone.near_marks);
            std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &c) { return a.window < c.window; });
            ASSERT_EQ(kept.size(), alone.kept);
            for (std::size_t k = 0; k < kept.size(); ++k) {
                ASSERT_EQ(kept[k].window, alone.kept_windows()[k].window);
                ASSERT_EQ(bits(kept[k].estimate), bits(alone.kept_windows()[k].estimate));
            }
        }
    }
}

// The figures settled from estimates that the library's scores contradict
// as far as the slack lets them (order reversed among kept ties), on
// counts split over three workers: those of the library's scores, whether
// the buckets of the windows kept are wider than the bounds or narrower.
TEST(ScoreBaseline, SettledAgainstScoresTheSlackAllows)
{
    veltrum::thread_pool pool;
    for (const double slack : {1e-3, 1e-9}) {
        SCOPED_TRACE(slack);
        veltrum_test::hostile gen(5);
        std::vector<double> estimate, exact;
        for (int i = 0; i < 30000; ++i) {
            const double x = gen.chance(30) ? 10 + gen.below(2000) * 0.02 : 10 + gen.unit() * 40;
            estimate.push_back(x);
            exact.push_back(x + x * slack * (gen.unit() - 0.5)); // within x * slack of it
            if (gen.chance(1)) estimate.back() = exact.back() = NAN;
        }
        std::vector<double> sorted;
        for (double x : estimate)
            if (!std::isnan(x)) sorted.push_back(x);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t mid = sorted.size() / 2, n = sorted.size();
        const auto want0 = plain_figures(exact, {});
        std::vector<double> marks{want0.median, exact[7], exact[8], 0.0};
        const auto want = plain_figures(exact, marks);
        const double inf = INFINITY;
        const veltrum::detail::median_guess guesses[] = {
            {sorted[mid - n / 50], sorted[mid + n / 50]}, {sorted[mid - 1], sorted[mid]}, {-inf, inf}, {sorted[mid - 3], inf}};
        for (const auto &guess : guesses) {
            SCOPED_TRACE(::testing::Message() << "guess " << guess.low << " to " << guess.high);
            const veltrum::detail::figure_bounds b(slack, guess, marks);
            std::vector<veltrum::detail::figure_tally> parts(3, veltrum::detail::figure_tally(marks.size()));
            for (std::size_t i = 0; i < estimate.size(); ++i) parts[i % 3].add(b, i, estimate[i]);
            const auto got = veltrum::detail::settle_figures(b, parts, [&](std::size_t i) { return exact[i]; }, marks, pool);
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(got->scored, want.scored);
            EXPECT_EQ(bits(got->median), bits(want.median));
            for (std::size_t m = 0; m < marks.size(); ++m)
                EXPECT_EQ(bits(got->percentiles[m]), bits(want.percentiles[m])) << "mark " << marks[m];
        }
    }
}

// Rows as another source gives them, get() counted.
struct counted_rows : veltrum::detail::row_source {
    const veltrum::detail::row_source &rows;
    mutable std::atomic<int> gets{0};
    explicit counted_rows(const veltrum::detail::row_source &r) : row_source(r.rows, r.columns), rows(r) {}
    const double *get(int first, int count, std::vector<double> &scratch) const override
    {
        ++gets;
        return rows.get(first, count, scratch);
    }
};

// The guess's sample taken from the rows the search's sweep makes is the
// sample made apart, bit for bit, and only the runs no stretch of the sweep
// holds whole are made again.
TEST(ScoreBaseline, SampleTakenFromTheSearchsRows)
{
    veltrum::thread_pool pool;
    const int rows = 40000, columns = 16;
    for (const bool specials : {false, true}) {
        SCOPED_TRACE(specials);
        const std::vector<double> cells = hostile_cells(rows, columns, specials, 3);
        const veltrum::detail::held_rows held({cells.data(), rows, columns});
        const counted_rows source(held);
        const search_plan plan{20, 8, 5, 0, 1, 20, 20, 1, &pool};
        const auto apart = veltrum::detail::guess_median(source, plan);
        ASSERT_TRUE(std::isfinite(apart.low) && std::isfinite(apart.high));
        veltrum::detail::window_sample sample(source, plan);
        const auto matches = veltrum::detail::find_matches(
            source, plan, nullptr,
            [&](const double *c, int lo, int hi, std::size_t worker) { sample.take(c, lo, hi, worker); });
        EXPECT_EQ(matches.size(), 5u);
        source.gets = 0;
        const auto taken = veltrum::detail::guess_median(sample);
        EXPECT_EQ(bits(taken.low), bits(apart.low));
        EXPECT_EQ(bits(taken.high), bits(apart.high));
        EXPECT_LE(source.gets.load(), 20); // of 624 runs: at most one per stretch of the sweep
    }
}

} // namespace

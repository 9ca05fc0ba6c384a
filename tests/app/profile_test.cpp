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
#include <vector>

#include "search.h"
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

TEST(ScoreBaseline, EstimatedFiguresAreTheLibrarys)
{
    // 2,500 rows: the figures on one thread; 12,000: in parts on every
    // processor.
    const struct {
        int columns_per_pair, weighting, window, width;
        bool specials;
        int rows;
    } cases[] = {{1, 0, 20, 8, false, 12000}, {1, 1, 12, 5, false, 2500}, {2, 2, 20, 4, false, 12000},
                 {1, 3, 7, 8, true, 2500},    {2, 4, 16, 6, true, 2500},   {1, 0, 1, 1, false, 2500},
                 {1, 4, 30, 2, true, 12000}};
    constexpr int pairs = 8;
    for (const auto &c : cases) {
        const int rows = c.rows;
        SCOPED_TRACE(::testing::Message() << "weighting " << c.weighting << " R " << c.window << " W " << c.width
                                          << " columns per pair " << c.columns_per_pair);
        const int columns = pairs * c.columns_per_pair;
        const std::vector<double> cells = hostile_cells(rows, columns, c.specials, 11 + c.weighting);
        const veltrum::detail::held_rows source({cells.data(), rows, columns});
        const search_plan plan{c.window, c.width, 5, 0, c.weighting, c.window, c.window, c.columns_per_pair, 0};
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
        const double slack = veltrum::detail::profile_slack(plan);
        for (std::size_t i = 0; i < exact.size(); ++i) {
            ASSERT_EQ(std::isnan(estimate[i]), std::isnan(exact[i])) << i;
            if (!std::isnan(exact[i]) && !std::isinf(estimate[i])) {
                ASSERT_LE(std::abs(estimate[i] - exact[i]), exact[i] * slack + 1e-140) << i;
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
            same(veltrum::detail::figures_of(estimate, seen.numbers, slack, library, marks));
        }
        // Counted as estimated, against guesses of the estimates' order
        // statistics around the median: the sample's, the whole line, the
        // two themselves, and guesses that miss them below and above.
        std::vector<double> sorted;
        for (double x : estimate)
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
    const int rows = 40000, columns = 16;
    for (const bool specials : {false, true}) {
        SCOPED_TRACE(specials);
        const std::vector<double> cells = hostile_cells(rows, columns, specials, 3);
        const veltrum::detail::held_rows held({cells.data(), rows, columns});
        const counted_rows source(held);
        const search_plan plan{20, 8, 5, 0, 1, 20, 20, 1, 0};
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

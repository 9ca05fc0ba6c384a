// The walk-forward under each similarity: every bar is find_analogs as of
// it, bit for bit (the stoch+vol matrix built once, shape computed per
// bar); similarities compared with the walk-forward's own figures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "veltrum/engine.h"

namespace {

using veltrum::similarity;

const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {"", true, false});
    return s;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

veltrum::evaluation_settings walk(similarity measure, const char *from, const char *to, int step)
{
    veltrum::evaluation_settings e;
    e.analogs.similarity = measure;
    e.analogs.horizons = {5, 20};
    e.from = from;
    e.to = to;
    e.step = step;
    e.resamples = 200;
    return e;
}

// Across WTI's change of scale exponent (2008) and its day below zero (2020).
TEST(SimilarityWalkforward, EachBarIsTheAnalogsAsOfIt)
{
    const auto &s = wti();
    for (similarity measure : {similarity::stoch_vol, similarity::shape})
        for (const auto &[from, to] : {std::pair{"2008-06-20", "2008-08-01"}, std::pair{"2020-04-14", "2020-04-24"}}) {
            SCOPED_TRACE(testing::Message() << veltrum::similarity_name(measure) << " " << from);
            const auto e = walk(measure, from, to, 2);
            const auto r = veltrum::evaluate(s.dates, s.values, e);
            ASSERT_GE(r.bars.size(), 4u);
            for (const auto &bar : r.bars) {
                SCOPED_TRACE(bar.as_of);
                veltrum::analog_settings as_of = e.analogs;
                as_of.as_of = bar.as_of;
                const auto a = veltrum::find_analogs(s.dates, s.values, as_of);
                ASSERT_EQ(bar.analog_ends.size(), a.analogs.size());
                for (std::size_t i = 0; i < a.analogs.size(); ++i)
                    EXPECT_EQ(bar.analog_ends[i], a.analogs[i].end_date);
                for (std::size_t h = 0; h < a.summary.size(); ++h) {
                    EXPECT_TRUE(same_bits(bar.horizons[h].forecast.analogs.percent_median,
                                          a.summary[h].analogs.percent_median));
                    EXPECT_EQ(bar.horizons[h].forecast.analogs.rose, a.summary[h].analogs.rose);
                }
            }
        }
}

// A similarity against itself differs by nothing; against another, the
// first's figures are its own walk-forward's over the bars both scored.
TEST(SimilarityWalkforward, ComparedWithTheWalkForwardsOwnFigures)
{
    const auto &s = wti();
    const auto stoch = veltrum::evaluate(s.dates, s.values, walk(similarity::stoch, "2005-01-01", "2009-12-31", 5));
    const auto vol = veltrum::evaluate(s.dates, s.values, walk(similarity::stoch_vol, "2005-01-01", "2009-12-31", 5));
    const auto self = veltrum::compare_similarities(stoch, stoch);
    const auto other = veltrum::compare_similarities(stoch, vol);
    ASSERT_EQ(other.skill.size(), 2u);
    EXPECT_EQ(other.first, similarity::stoch);
    EXPECT_EQ(other.second, similarity::stoch_vol);
    for (std::size_t h = 0; h < 2; ++h) {
        SCOPED_TRACE(h);
        EXPECT_EQ(self.skill[h].hit_rate.difference, 0.0);
        EXPECT_EQ(self.skill[h].brier.low, 0.0);
        EXPECT_EQ(self.skill[h].brier.high, 0.0);
        ASSERT_EQ(other.skill[h].bars, stoch.skill[h].bars); // the same bars scored in both
        EXPECT_TRUE(same_bits(other.skill[h].hit_rate.analogs, stoch.skill[h].hit_rate.analogs));
        EXPECT_TRUE(same_bits(other.skill[h].hit_rate.base, vol.skill[h].hit_rate.analogs));
        EXPECT_TRUE(same_bits(other.skill[h].brier.analogs, stoch.skill[h].brier.analogs));
        EXPECT_TRUE(same_bits(other.skill[h].brier.base, vol.skill[h].brier.analogs));
        EXPECT_LE(other.skill[h].hit_rate.low, other.skill[h].hit_rate.difference);
        EXPECT_GE(other.skill[h].hit_rate.high, other.skill[h].hit_rate.difference);
    }
    auto longer = walk(similarity::shape, "2005-01-01", "2009-12-31", 5);
    longer.analogs.horizons = {5, 60};
    EXPECT_THROW(veltrum::compare_similarities(stoch, veltrum::evaluate(s.dates, s.values, longer)),
                 veltrum::input_error);
}

} // namespace

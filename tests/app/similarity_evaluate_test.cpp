// Similarities compared with the walk-forward's own figures (each bar under
// each similarity is find_analogs as of it: evaluate_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "veltrum/engine.h"

namespace {

using veltrum::similarity;

// The series is read once, on the first call, and every test in the file shares it through the
// function-local static.
const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    return s;
}

// The bytes are compared rather than the values, so 0.0 and -0.0 differ and a NaN matches a NaN
// with the same payload; the figures must be identical, not merely equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Both walks in the test come from this with only the measure changed: horizons 5 and 20, every
// fifth bar from `from` to `to`, and 200 resamples. This lets their scored bars and horizons line
// up one for one.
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

// A similarity against itself differs by nothing; against another, the
// first's figures are its own walk-forward's over the bars both scored.
TEST(SimilarityWalkforward, ComparedWithTheWalkForwardsOwnFigures)
{
    const auto &s = wti();
    const auto stoch = veltrum::evaluate(s.dates, s.values, walk(similarity::stoch, "2005-01-01", "2009-12-31", 5));
    const auto vol = veltrum::evaluate(s.dates, s.values, walk(similarity::stoch_vol, "2005-01-01", "2009-12-31", 5));
    // A walk compared with itself must give a difference of exactly zero, with both Brier bounds
    // exactly zero too.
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
        // The bar counts are asserted first, because the bit-for-bit checks below only mean
        // something if both walks scored the same bars.
        ASSERT_EQ(other.skill[h].bars, stoch.skill[h].bars); // the same bars scored in both
        EXPECT_TRUE(same_bits(other.skill[h].hit_rate.analogs, stoch.skill[h].hit_rate.analogs));
        // The comparison's base is the second similarity's own hit rate, not a no-analog base
        // rate; the Brier scores below follow the same pattern.
        EXPECT_TRUE(same_bits(other.skill[h].hit_rate.base, vol.skill[h].hit_rate.analogs));
        EXPECT_TRUE(same_bits(other.skill[h].brier.analogs, stoch.skill[h].brier.analogs));
        EXPECT_TRUE(same_bits(other.skill[h].brier.base, vol.skill[h].brier.analogs));
        // The interval around the hit-rate difference must contain the difference itself.
        EXPECT_LE(other.skill[h].hit_rate.low, other.skill[h].hit_rate.difference);
        EXPECT_GE(other.skill[h].hit_rate.high, other.skill[h].hit_rate.difference);
    }
    // The second horizon here is 60 rather than 20, so pairing this walk with the stoch walk must
    // throw input_error.
    auto longer = walk(similarity::shape, "2005-01-01", "2009-12-31", 5);
    longer.analogs.horizons = {5, 60};
    EXPECT_THROW(veltrum::compare_similarities(stoch, veltrum::evaluate(s.dates, s.values, longer)),
                 veltrum::input_error);
}

} // namespace

// The engine on timestamps held as moments: the same reports, bit for bit,
// as on the same timestamps written out, and the checks of the moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "error_text.h"
#include "timeline_text.h"
#include "veltrum/engine.h"

namespace {

using veltrum::similarity;

// The bundled series is parsed on the first call only and then shared by every test through the
// static.
const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    return s;
}

// The same bits, NaN payloads included.
bool same(double a, double b)
{
    // All 64 bits are compared, so -0.0 differs from 0.0 and two NaNs match only with the same
    // payload, whereas == never counts a NaN equal to itself.
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool same(const std::vector<double> &a, const std::vector<double> &b)
{
    // The four-iterator std::equal also returns false when the lengths differ, so an extra or
    // missing element fails.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](double x, double y) { return same(x, y); });
}

bool same(const veltrum::move_stats &a, const veltrum::move_stats &b)
{
    // Counts are compared exactly and every double by its bits, so a report that moves by one ulp
    // fails.
    return a.count == b.count && a.rose == b.rose && same(a.median, b.median) && same(a.q1, b.q1) &&
           same(a.q3, b.q3) && a.percent_count == b.percent_count && same(a.percent_median, b.percent_median) &&
           same(a.percent_q1, b.percent_q1) && same(a.percent_q3, b.percent_q3);
}

// `written` as the moments' own form writes it ('T' for the space).
std::string canonical(std::string written)
{
    // Every 'T' becomes a space, so a text written with 'T' at index 10 compares equal to the
    // moments' form of the same timestamp.
    std::replace(written.begin(), written.end(), 'T', ' ');
    return written;
}

void expect_same(const veltrum::analog_report &moments, const veltrum::analog_report &text)
{
    EXPECT_EQ(moments.days, text.days);
    EXPECT_EQ(moments.intraday, text.intraday);
    // The text run echoes its timestamps as written, so each one is canonicalised before it is
    // compared with the moments run.
    EXPECT_EQ(moments.first_date, canonical(text.first_date));
    EXPECT_EQ(moments.last_date, canonical(text.last_date));
    EXPECT_EQ(moments.template_start, canonical(text.template_start));
    EXPECT_TRUE(same(moments.template_path, text.template_path));
    EXPECT_EQ(moments.windows, text.windows);
    EXPECT_EQ(moments.scale_exponent, text.scale_exponent);
    ASSERT_EQ(moments.analogs.size(), text.analogs.size());
    for (std::size_t i = 0; i < text.analogs.size(); ++i) {
        const veltrum::analog &a = moments.analogs[i], &b = text.analogs[i];
        EXPECT_EQ(a.row, b.row);
        EXPECT_EQ(a.start_date, canonical(b.start_date));
        EXPECT_EQ(a.end_date, canonical(b.end_date));
        EXPECT_EQ(a.band, b.band);
        EXPECT_TRUE(same(a.score, b.score) && same(a.percentile, b.percentile) && same(a.entry, b.entry));
        EXPECT_TRUE(same(a.path, b.path));
        ASSERT_EQ(a.moves.size(), b.moves.size());
        for (std::size_t m = 0; m < a.moves.size(); ++m) {
            EXPECT_EQ(a.moves[m].date, canonical(b.moves[m].date));
            EXPECT_TRUE(same(a.moves[m].exit, b.moves[m].exit) && same(a.moves[m].change, b.moves[m].change) &&
                        same(a.moves[m].percent, b.moves[m].percent));
        }
    }
    // The summary's analog and base figures per horizon must agree bit for bit, the same as the
    // per-analog figures above.
    ASSERT_EQ(moments.summary.size(), text.summary.size());
    for (std::size_t h = 0; h < text.summary.size(); ++h)
        EXPECT_TRUE(same(moments.summary[h].analogs, text.summary[h].analogs) &&
                    same(moments.summary[h].base, text.summary[h].base));
    EXPECT_TRUE(same(moments.profile, text.profile));
    std::vector<std::string> ends;
    for (const std::string &e : text.profile_ends) ends.push_back(canonical(e));
    EXPECT_EQ(moments.profile_ends, ends);
    EXPECT_EQ(moments.windows_scored, text.windows_scored);
    EXPECT_TRUE(same(moments.median_score, text.median_score));
}

// `rows` moments `step` seconds apart, the newest at `newest`, in `form`.
veltrum::timeline bars(std::size_t rows, std::int64_t newest, std::int64_t step, int form)
{
    // Row 0 holds `newest` and each later row is `step` seconds older, so the seconds fall row by
    // row, newest first. For example, bars(3, 1000, 300, 1) gives 1000, 700 and 400.
    veltrum::timeline t{{}, form};
    for (std::size_t i = 0; i < rows; ++i) t.seconds.push_back(newest - static_cast<std::int64_t>(i) * step);
    return t;
}

veltrum::analog_settings with(similarity measure, std::vector<int> horizons, std::string as_of = "",
                              bool profile = false)
{
    veltrum::analog_settings s;
    s.similarity = measure;
    s.horizons = std::move(horizons);
    s.as_of = std::move(as_of);
    s.keep_profile = profile;
    return s;
}

// 2021-03-01 09:30:00 and 2021-03-01, in seconds since 1970.
constexpr std::int64_t morning = 1614591000, day = 86400;

TEST(Timeline, SameReportsAsTheTimestampsWritten)
{
    const std::vector<double> &prices = wti().values;
    // The synthetic timelines have 4000 rows; the daily examples carry the full bundled timeline
    // instead.
    const std::size_t n = 4000;
    const std::vector<double> values(prices.begin(), prices.begin() + n);
    struct example {
        const char *name;
        veltrum::timeline dates;
        veltrum::analog_settings settings;
        bool t_separated = false;
    };
    const std::vector<example> examples = {
        {"daily", wti().dates, with(similarity::stoch, {20})},
        {"daily as of a Saturday", wti().dates, with(similarity::stoch, {10, 60}, "2008-07-05", true)},
        {"daily stoch+vol", wti().dates, with(similarity::stoch_vol, {5, 20})},
        {"daily shape", wti().dates, with(similarity::shape, {20}, "2020-04-20", true)},
        {"minutes", bars(n, morning, 300, 1), with(similarity::stoch, {20}, "", true)},
        {"minutes as of a date", bars(n, morning, 300, 1), with(similarity::stoch, {30}, "2021-02-25")},
        {"minutes written with T", bars(n, morning, 300, 1), with(similarity::shape, {30}), true},
        {"seconds as of a time", bars(n, morning + 7, 90, 2), with(similarity::stoch_vol, {15}, "2021-03-01 05:00:30")},
        {"midnights written to the minute", bars(n, morning - 34200, day, 1), with(similarity::stoch, {20})},
    };
    for (const example &e : examples) {
        SCOPED_TRACE(e.name);
        // The daily examples get every price and the synthetic ones the first n, so dates and
        // values are always the same length.
        const std::span<const double> v = e.dates.size() == prices.size() ? std::span<const double>(prices)
                                                                            : std::span<const double>(values);
        std::vector<std::string> written = texts(e.dates);
        if (e.t_separated)
            for (std::string &w : written) w[10] = 'T';
        const auto moments = veltrum::find_analogs(e.dates, v, e.settings);
        const auto text = veltrum::find_analogs(written, v, e.settings);
        expect_same(moments, text);
        // When the report uses every value, the newest row is row 0. Otherwise, with an as_of cut,
        // it is row v.size() - days; for example, 4000 values and 3990 days give written[10]. This
        // checks that last_date comes back exactly as it was written, 'T' included.
        EXPECT_EQ(text.last_date, written[text.days == v.size() ? 0 : v.size() - text.days]); // echoed as written
    }
}

TEST(Timeline, SameWalkForwardAsTheTimestampsWritten)
{
    const std::vector<double> values(wti().values.begin(), wti().values.begin() + 3000);
    // There are two timelines: 90-second bars in form 2, and daily bars whose newest is morning
    // minus 34200 seconds (9 h 30 m), the midnight of the same day, in form 0.
    for (const veltrum::timeline &dates : {bars(3000, morning + 7, 90, 2), bars(3000, morning - 34200, day, 0)}) {
        veltrum::evaluation_settings e;
        e.analogs.horizons = {5, 20};
        // A step of 97 bars, 100 resamples and 2 threads; the moments run and the text run get the
        // same settings.
        e.step = 97;
        e.resamples = 100;
        e.threads = 2;
        const auto moments = veltrum::evaluate(dates, values, e);
        const auto text = veltrum::evaluate(texts(dates), values, e);
        EXPECT_EQ(moments.first_date, text.first_date);
        EXPECT_EQ(moments.last_date, text.last_date);
        EXPECT_EQ(moments.first_usable, text.first_usable);
        ASSERT_EQ(moments.bars.size(), text.bars.size());
        for (std::size_t i = 0; i < text.bars.size(); ++i) {
            const veltrum::evaluated_bar &a = moments.bars[i], &b = text.bars[i];
            EXPECT_EQ(a.as_of, b.as_of);
            EXPECT_EQ(a.analog_ends, b.analog_ends);
            EXPECT_EQ(a.analog_rows, b.analog_rows);
            for (std::size_t h = 0; h < b.horizons.size(); ++h) {
                EXPECT_EQ(a.horizons[h].outcome_date, b.horizons[h].outcome_date);
                EXPECT_TRUE(same(a.horizons[h].change, b.horizons[h].change) &&
                            same(a.horizons[h].forecast.analogs, b.horizons[h].forecast.analogs) &&
                            same(a.horizons[h].forecast.base, b.horizons[h].forecast.base));
            }
        }
        // Per horizon, the scored dates and one figure each from the hit-rate and Brier results
        // must agree.
        for (std::size_t h = 0; h < text.skill.size(); ++h) {
            EXPECT_EQ(moments.skill[h].dates, text.skill[h].dates);
            EXPECT_TRUE(same(moments.skill[h].hit_rate.low, text.skill[h].hit_rate.low) &&
                        same(moments.skill[h].brier.difference, text.skill[h].brier.difference));
        }
    }
}

// Each fault at a row of 9000 daily moments (blocks of rows are checked
// apart: rows 4095 and 4096 meet across blocks); the first in order is the
// one named, by both the search and the walk-forward.
TEST(Timeline, ChecksNameTheFirstBadRow)
{
    // There are 9000 daily rows, the newest at day 10000, and every case starts from this same
    // good timeline and prices.
    const std::size_t n = 9000;
    const veltrum::timeline good = bars(n, 10000 * day, day, 0);
    const std::vector<double> prices(wti().values.begin(), wti().values.begin() + n);
    using fault = std::function<void(veltrum::timeline &, std::vector<double> &)>;
    // twice(at) gives row at the same moment as row at-1, and later(at) makes row at one day newer
    // than row at-1; both break the distinct, newest-first order.
    const auto twice = [](std::size_t at) { return [at](veltrum::timeline &t, std::vector<double> &) { t.seconds[at] = t.seconds[at - 1]; }; };
    const auto later = [](std::size_t at) { return [at](veltrum::timeline &t, std::vector<double> &) { t.seconds[at] = t.seconds[at - 1] + day; }; };
    // Each case pairs the exact message expected with the fault that should produce it. Where a
    // case plants two faults, only the one at the lower row is named. When one row holds both a
    // bad value and a duplicate date, as at row 8999, the value is named.
    const std::vector<std::tuple<const char *, fault>> cases = {
        {"dates must be distinct and newest first: 1986-03-04 follows 1986-03-04", twice(4095)},
        {"dates must be distinct and newest first: 1986-03-03 follows 1986-03-03", twice(4096)},
        {"dates must be distinct and newest first: 1986-03-03 follows 1986-03-02", later(4097)},
        {"dates must be distinct and newest first: 2003-01-01 follows 1986-03-03",
         [](veltrum::timeline &t, std::vector<double> &) { t.seconds[4096] = 12053 * day; }},
        {"value nan on 1986-03-02 is not a finite number",
         [](veltrum::timeline &, std::vector<double> &v) { v[4096] = std::nan(""); v[8000] = INFINITY; }},
        {"value -inf on 1972-09-29 is not a finite number",
         [](veltrum::timeline &t, std::vector<double> &v) { v[8999] = -INFINITY; t.seconds[8999] = t.seconds[8998]; }},
        {"timestamp 1986-03-02 00:00:30 written in form 0: its time is lost (form 2 needed)",
         [](veltrum::timeline &t, std::vector<double> &) { t.seconds[4096] += 30; t.seconds[5000] = 0; }},
        {"timestamp 1986-03-02 10:00 written in form 0: its time is lost (form 1 needed)",
         [](veltrum::timeline &t, std::vector<double> &) { t.seconds[4096] += 36000; }},
        {"timestamp of -62167219201 seconds: outside the years 0000 to 9999",
         [](veltrum::timeline &t, std::vector<double> &) { t.seconds.back() = -62167219201; }},
        {"timestamp of 253402300800 seconds: outside the years 0000 to 9999",
         [](veltrum::timeline &t, std::vector<double> &) { t.seconds.front() = 253402300800; }},
        {"timestamp form 3: must be 0 (dates), 1 (to the minute) or 2 (to the second)",
         [](veltrum::timeline &t, std::vector<double> &) { t.form = 3; }},
        {"9000 dates for 8999 values", [](veltrum::timeline &, std::vector<double> &v) { v.pop_back(); }},
    };
    // Apart from 100 resamples, the walk-forward runs on default settings, as find_analogs does
    // with {}.
    veltrum::evaluation_settings e;
    e.resamples = 100;
    for (const auto &[message, make_fault] : cases) {
        SCOPED_TRACE(message);
        veltrum::timeline dates = good;
        std::vector<double> values = prices;
        make_fault(dates, values);
        // Each fault must stop the search and the walk-forward alike, with the same message.
        EXPECT_EQ(error_of([&] { veltrum::find_analogs(dates, values, {}); }), message);
        EXPECT_EQ(error_of([&] { veltrum::evaluate(dates, values, e); }), message);
    }
    // The first and the last moments a timestamp names are taken.
    veltrum::timeline ends = bars(n, 253402300799, 1, 2);
    EXPECT_EQ(veltrum::find_analogs(ends, prices, {}).last_date, "9999-12-31 23:59:59");
    // The newest row is n-1 days after -62167219200, so the oldest row falls exactly on that
    // moment, the start of 0000-01-01.
    ends = bars(n, -62167219200 + static_cast<std::int64_t>(n - 1) * day, day, 0);
    EXPECT_EQ(veltrum::find_analogs(ends, prices, {}).first_date, "0000-01-01");
}

// A long series is checked on every processor, block by block: with faults
// in several blocks, the one named is still the first in order, the same
// message as with that fault alone.
TEST(Timeline, ChecksOfALongSeriesNameTheFirstBadRow)
{
    // The length goes past the one-thread limit, so the checks are split into blocks across the
    // pool.
    const std::size_t n = 70000; // past the length checked on one thread
    const veltrum::timeline good = bars(n, 100000 * day, day, 0);
    // Constant prices leave only the planted faults for the checks to find.
    const std::vector<double> prices(n, 100.0);
    using fault = std::function<void(veltrum::timeline &, std::vector<double> &)>;
    // The faults sit at rows 4096, 40000, 65000 and n-1, in increasing order, each in a different
    // part of the series.
    const fault twice = [](veltrum::timeline &t, std::vector<double> &) { t.seconds[4096] = t.seconds[4095]; };
    const fault nan = [](veltrum::timeline &, std::vector<double> &v) { v[40000] = std::nan(""); };
    const fault timed = [](veltrum::timeline &t, std::vector<double> &) { t.seconds[65000] += 30; };
    const fault last = [](veltrum::timeline &t, std::vector<double> &) { t.seconds[n - 1] = t.seconds[n - 2]; };
    const auto error_with = [&](std::initializer_list<fault> faults) {
        veltrum::timeline dates = good;
        std::vector<double> values = prices;
        for (const fault &f : faults) f(dates, values);
        return error_of([&] { veltrum::find_analogs(dates, values, {}); });
    };
    // In each pair the first fault lies at a lower row. The later fault is applied first, so the
    // order of planting cannot decide which one is named.
    const std::vector<std::pair<fault, fault>> firsts_and_later = {{twice, nan}, {nan, timed}, {timed, last}, {twice, last}};
    for (const auto &[first, later] : firsts_and_later) {
        const std::string alone = error_with({first});
        // A fault on its own must be reported, otherwise the comparison below would pass on two
        // empty messages.
        EXPECT_FALSE(alone.empty());
        EXPECT_EQ(error_with({later, first}), alone);
    }
}

} // namespace

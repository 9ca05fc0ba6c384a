// The engine on hostile and intraday input: timestamps in every accepted
// form, settings whose sums would pass the int range, prices a few ulps
// apart in the chart and its value grid, names that are not UTF-8, and the
// wording of counts.
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <tuple>

#include "chart/chart_layout.h"
#include "support/hostile.h"
#include "error_text.h"
#include "timeline_text.h"
#include "veltrum/engine.h"

namespace {

veltrum::series read_text(const std::string &csv)
{
    std::istringstream in(csv);
    return veltrum::read_series(in, "t.csv", {.need_dates = true});
}

// The day `day` days after 2000-01-01, as YYYY-MM-DD.
std::string day_text(std::size_t day)
{
    using namespace std::chrono;
    const year_month_day d{sys_days{year{2000} / 1 / 1} + days{static_cast<int>(day)}};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return text;
}

const veltrum::series &wti()
{
    static const veltrum::series s = veltrum::read_series(VELTRUM_DATA, {.need_dates = true});
    return s;
}

// Every accepted form, read as the moment it names and kept in one form per
// file: the date alone when every time is midnight.
TEST(Timestamps, ReadInEveryFormKeptInOne)
{
    using dates = std::vector<std::string>;
    const std::vector<std::tuple<const char *, dates>> cases = {
        {"Date,Price\n2024-03-01 09:30,1\n2024-03-01 09:31,2\n", {"2024-03-01 09:31", "2024-03-01 09:30"}},
        {"Timestamp,Close\n2024-03-01T09:30:00,1\n2024-03-01T09:30:05,2\n",
         {"2024-03-01 09:30:05", "2024-03-01 09:30:00"}},
        {"datetime,Price\n1987-05-20 00:00:00,1\n1987-05-21 00:00:00,2\n", {"1987-05-21", "1987-05-20"}},
        {"TIME,Price\n2024-03-01,1\n2024-03-01 09:30,2\n", {"2024-03-01 09:30", "2024-03-01 00:00"}},
        {"Date,Price\n2024-03-01T16:00Z,2\n2024-03-01T15:00Z,1\n", {"2024-03-01 16:00", "2024-03-01 15:00"}},
        {"Date,Price\n2024-03-01 16:00+01:00,1\n2024-03-02 16:00+01:00,2\n",
         {"2024-03-02 16:00", "2024-03-01 16:00"}},
        {"Date,Price\n1999-12-31 23:59:59,1\n2000-01-01,2\n", {"2000-01-01 00:00:00", "1999-12-31 23:59:59"}},
        // A date and a time apart, as brokers export them, in either order.
        {"Date,Time,Close\n2024-03-01,09:30,1\n2024-03-01,09:31:30,2\n", {"2024-03-01 09:31:30", "2024-03-01 09:30:00"}},
        {"Time,Price,Date\n16:00,2,2024-03-04\n16:00,1,2024-03-01\n", {"2024-03-04 16:00", "2024-03-01 16:00"}},
        // Daylight saving ends: the wall clock goes back, the moments on;
        // on the newest row's clock.
        {"Date,Price\n2024-11-03T00:30-04:00,1\n2024-11-03T01:00-04:00,1\n2024-11-03T01:30-04:00,1\n"
         "2024-11-03T01:00-05:00,1\n2024-11-03T01:30-05:00,1\n2024-11-03T02:00-05:00,1\n",
         {"2024-11-03 02:00", "2024-11-03 01:30", "2024-11-03 01:00", "2024-11-03 00:30", "2024-11-03 00:00",
          "2024-11-02 23:30"}},
        // It begins, newest first: the clock of the first row read.
        {"Date,Price\n2024-03-10 03:30-0400,1\n2024-03-10 03:00-0400,1\n2024-03-10 01:30-0500,1\n",
         {"2024-03-10 03:30", "2024-03-10 03:00", "2024-03-10 02:30"}},
        // Midnights of two zones, one not midnight on the newest clock: with times.
        {"Date,Price\n2024-11-03 00:00-04:00,1\n2024-11-04 00:00-05:00,1\n", {"2024-11-04 00:00", "2024-11-02 23:00"}},
    };
    for (const auto &[csv, want] : cases) {
        SCOPED_TRACE(csv);
        const auto s = read_text(csv);
        EXPECT_EQ(texts(s.dates), want);
    }
}

// The columns taken: the value's, the others named as a price is beside a
// default one, the timestamp's (joined: written back as Datetime), and the
// clock the timestamps are on.
TEST(Columns, TakenAndNamed)
{
    using names = std::vector<std::string>;
    const struct {
        const char *csv, *column;
        const char *taken;
        names others;
        const char *time_column, *zone;
    } cases[] = {
        {"Date,Price\n2024-03-01,1\n", "", "Price", {}, "Date", ""},
        {"Date,Time,Open,High,Low,Close,Adj Close,Volume\n2024-03-01,16:00,1,1,1,1,1,1\n", "", "Close",
         {"Adj Close"}, "Datetime", ""},
        {"Date,Time,Open,Close,Adj Close\n2024-03-01,16:00,1,1,1\n", "Adj Close", "Adj Close", {}, "Datetime", ""},
        {"Time,Date,Value\n16:00Z,2024-03-01,1\n", "", "Value", {}, "Datetime", "+00:00"},
        {"Timestamp,Close,Last Price\n2024-03-01T16:00-0500,1,1\n", "", "Close", {"Last Price"}, "Timestamp",
         "-05:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.csv);
        std::istringstream in(c.csv);
        const auto s = veltrum::read_series(in, "t.csv", {.column = c.column, .need_dates = true});
        EXPECT_EQ(s.column, c.taken);
        EXPECT_EQ(s.other_prices, c.others);
        EXPECT_EQ(s.time_column, c.time_column);
        EXPECT_EQ(s.zone, c.zone);
    }
}

// An as-of with a zone, on the clock of the file's; one without, as it is.
TEST(Timestamps, AsOfPutOnTheFilesClock)
{
    const struct {
        const char *when, *zone, *want;
    } cases[] = {
        {"2025-06-02T10:00:00-05:00", "-04:00", "2025-06-02 11:00:00"},
        {"2025-06-02 10:00Z", "+01:00", "2025-06-02 11:00:00"},
        {"2025-06-02T01:30+0200", "-05:00", "2025-06-01 18:30:00"},
        {"2025-06-02T10:00", "-05:00", "2025-06-02T10:00"},
        {"2025-06-02", "", "2025-06-02"},
    };
    for (const auto &c : cases) EXPECT_EQ(veltrum::on_series_clock(c.when, c.zone), c.want) << c.when;
    EXPECT_EQ(error_of([] { veltrum::on_series_clock("2025-06-02T10:00-05:00", ""); }),
              "as-of '2025-06-02T10:00-05:00': a zone, but the file's timestamps have none");
    EXPECT_EQ(error_of([] { veltrum::on_series_clock("2025-06-02-05:00", "-05:00"); }).rfind("as-of '2025-06-02-05:00': expected", 0), 0u);
}

TEST(Timestamps, RefusedWithOneLine)
{
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"Date,Price\n2024-03-01 24:00,1\n", "t.csv:2: unparseable timestamp '2024-03-01 24:00'"},
        {"Date,Price\n2024-03-01 09:30:60,1\n", "t.csv:2: unparseable timestamp"},
        {"Date,Price\n2024-03-01 9:30,1\n", "t.csv:2: unparseable timestamp"},
        {"Date,Price\n2024-03-01 09:30 +01:00,1\n", "t.csv:2: unparseable timestamp"},
        {"Date,Price\n2024-03-01+01:00,1\n", "t.csv:2: unparseable timestamp"},
        {"Date,Price\n2024-03-01 09:30+25:00,1\n", "t.csv:2: unparseable timestamp"},
        {"Date,Price\n2024-03-01 09:30+01:00,1\n2024-03-01 10:30+02:00,1\n",
         "t.csv:3: time 2024-03-01 10:30+02:00 appears twice"},
        {"Date,Price\n2024-03-01 09:30Z,1\n2024-03-01 10:30,1\n",
         "t.csv:3: time zone '' after 'Z' on the rows before (a zone on every row or on none)"},
        {"Date,Price\n2024-11-03 01:30-04:00,1\n2024-11-03 01:00-05:00,1\n2024-11-03 01:45-04:00,1\n",
         "t.csv:4: time 2024-11-03 01:45-04:00 out of order after 2024-11-03 01:00:00"},
        {"Date,Price\n2024-03-01,1\n2024-03-01 00:00:00,2\n", "t.csv:3: time 2024-03-01 00:00:00 appears twice"},
        {"Date,Price\n2024-03-01 10:00,1\n2024-03-01 11:00,2\n2024-03-01 10:30,3\n",
         "t.csv:4: time 2024-03-01 10:30 out of order after 2024-03-01 11:00:00"},
        {"Date,Timestamp,Price\n2024-03-01,2024-03-01 09:30,1\n",
         "t.csv:1: two timestamp columns, Date and Timestamp: keep one"},
        {"Date,Time,Datetime,Price\n2024-03-01,09:30,2024-03-01 09:30,1\n", "t.csv:1: two timestamp columns, Date and Time"},
        {"Date,Time,Price\n2024-03-01 09:30,09:30,1\n", "t.csv:2: unparseable timestamp '2024-03-01 09:30 09:30'"},
        {"Date,Time,Price\n2024-03-01,,1\n", "t.csv:2: unparseable timestamp '2024-03-01 '"},
        {"Day,Price\n2024-03-01,1\n", "t.csv:1: no timestamp column named Date, Time, Timestamp or Datetime"},
    };
    for (const auto &[csv, want] : cases) {
        const std::string got = error_of([csv = csv] { read_text(csv); });
        EXPECT_EQ(got.rfind(want, 0), 0u) << csv << "\n" << got;
    }
}

// Hourly bars: the same analogs as the same prices a day apart, every form
// of the engine's timestamps accepted, and as of a time the same as the
// series cut there.
TEST(Timestamps, IntradayBarsSearchedLikeDays)
{
    const auto &s = wti();
    const std::size_t n = 3000;
    const std::vector<std::string> daily = texts({{s.dates.seconds.begin(), s.dates.seconds.begin() + n}, 0});
    const std::vector<double> values(s.values.begin(), s.values.begin() + n);
    std::vector<std::string> hourly, seconds;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t hour = (n - 1 - i) % 24, day = (n - 1 - i) / 24;
        const std::string date = day_text(day);
        hourly.push_back(date + (hour < 10 ? " 0" : " ") + std::to_string(hour) + ":00");
        seconds.push_back(hourly.back() + ":00");
    }
    const auto base = veltrum::find_analogs(daily, values, {});
    EXPECT_FALSE(base.intraday);
    for (const auto *dates : {&hourly, &seconds}) {
        const auto r = veltrum::find_analogs(*dates, values, {});
        EXPECT_TRUE(r.intraday);
        ASSERT_EQ(r.analogs.size(), base.analogs.size());
        for (std::size_t i = 0; i < r.analogs.size(); ++i) {
            EXPECT_EQ(r.analogs[i].row, base.analogs[i].row);
            EXPECT_EQ(r.analogs[i].score, base.analogs[i].score);
            EXPECT_EQ(r.analogs[i].end_date, (*dates)[r.analogs[i].row]);
        }
    }
    veltrum::analog_settings settings;
    settings.as_of = hourly[700];
    const auto as_of = veltrum::find_analogs(hourly, values, settings);
    settings.as_of.clear();
    const std::vector<std::string> cut_dates(hourly.begin() + 700, hourly.end());
    const std::vector<double> cut_values(values.begin() + 700, values.end());
    const auto cut = veltrum::find_analogs(cut_dates, cut_values, settings);
    EXPECT_EQ(as_of.last_date, hourly[700]);
    ASSERT_EQ(as_of.analogs.size(), cut.analogs.size());
    for (std::size_t i = 0; i < cut.analogs.size(); ++i)
        EXPECT_EQ(as_of.analogs[i].end_date, cut.analogs[i].end_date);
    // A date alone: every bar of that day.
    settings.as_of = hourly[700].substr(0, 10);
    const auto day = veltrum::find_analogs(hourly, values, settings);
    EXPECT_EQ(day.last_date.substr(0, 10), settings.as_of);
    EXPECT_EQ(day.last_date.substr(11), "23:00");
}

TEST(Timestamps, EngineRefusesOtherFormsAndDisorder)
{
    using dates = std::vector<std::string>;
    const std::vector<std::tuple<const char *, dates>> cases = {
        {"timestamp '2020-01-02 10:00Z': expected", {"2020-01-02 10:00Z", "2020-01-02 09:00"}},
        {"timestamp '01/02/2020': expected", {"01/02/2020", "2020-01-01"}},
        {"dates must be distinct and newest first: 2020-01-02 follows 2020-01-01 10:00",
         {"2020-01-01 10:00", "2020-01-02"}},
        {"dates must be distinct and newest first: 2020-01-01 00:00 follows 2020-01-01",
         {"2020-01-01", "2020-01-01 00:00"}},
    };
    for (const auto &[want, d] : cases) {
        const std::vector<double> v(d.size(), 1.0);
        const std::string got = error_of([&, d = d] { veltrum::find_analogs(d, v, {}); });
        EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    }
}

// Sums of settings that would pass the int range are refused, not wrapped.
// Every byte around a field and in a date's digits, judged as the C
// library's std::isspace and std::isdigit judge it in the "C" locale.
TEST(Timestamps, BlanksAndDigitsAsTheCLibraryHasThem)
{
    for (int c = 1; c < 256; ++c) {
        if (c == '\n' || c == ',' || c == '"') continue;
        const std::string byte(1, static_cast<char>(c));
        SCOPED_TRACE(c);
        const bool blank = std::isspace(c) != 0;
        EXPECT_EQ(error_of([&] { read_text("Date,Price\n" + byte + "2024-03-01" + byte + "," + byte + "1" + byte + "\n"); }) ==
                      "accepted",
                  blank);
        EXPECT_EQ(error_of([&] { read_text("Date,Price\n2024-03-1" + byte + ",1\n"); }) == "accepted",
                  std::isdigit(c) != 0);
    }
}

// Lines of nothing but blanks, or of one empty quoted field, are passed
// over wherever they stand; blanks around a field and then its quotes are
// taken off; a line that only starts like a blank one is a row.
TEST(Rows, BlankLinesPassedOverQuotedFieldsRead)
{
    const auto s = read_text("\xEF\xBB\xBF Date , \"Price\"\r\n\r\n  \n\t\n\"\"\n \"\" \r\n"
                             "2024-03-01,1\r\n\"2024-03-04\", \"2.5\"\n \t2024-03-05\t, 3 \n\n");
    EXPECT_EQ(texts(s.dates), (std::vector<std::string>{"2024-03-05", "2024-03-04", "2024-03-01"}));
    EXPECT_EQ(s.values, (std::vector<double>{3, 2.5, 1}));
    EXPECT_EQ(s.last_line, 9);
    EXPECT_EQ(error_of([] { read_text("Date,Price\n2024-03-01,1\n \"\",\n"); }),
              "t.csv:3: non-numeric value '' in column Price");
    EXPECT_EQ(error_of([] { read_text("Date,Price\n2024-03-01,1\n\t x\n"); }), "t.csv:3: 1 fields, the header has 2");
}

// Prices as std::from_chars reads them (after a leading '+' not followed
// by a '-'), bit for bit, and refused where it refuses them: the short
// decimals the reader turns into a whole number over a power of ten, and
// every text beside them.
TEST(Numbers, ReadAsFromCharsReadsThem)
{
    veltrum_test::hostile gen(5);
    std::vector<std::string> texts{"0", "-0", "-0.0", "+0", "5.", ".5", "-.5", "-5.", ".", "-", "+", "", "+-5", "+-0", "+-134.60", "--5",
                                   "1..2", "1.2.3", "1e5", "1E-3", "-1e+2", "0x10", "inf", "-inf", "nan", "Infinity",
                                   "9007199254740992", "9007199254740993", "9007199254740991.5", "900719925474099.3",
                                   "0.0000000000000000000001", "0.00000000000000000000001", "1e400", "1e-400",
                                   "00000000000000000000000000012.50", "12;5", "1 2", "4.9e-324", "1.7976931348623157e308"};
    for (int i = 0; i < 20000; ++i) {
        std::string t;
        if (gen.chance(25)) t.push_back(gen.chance(80) ? '-' : '+');
        const int length = 1 + gen.below(gen.chance(20) ? 24 : 12);
        const int point = gen.below(length + 2);
        for (int d = 0; d < length; ++d) {
            if (d == point) t += '.';
            t += static_cast<char>('0' + (gen.chance(10) ? 9 : gen.below(10)));
        }
        if (gen.chance(3)) {
            t.push_back('e');
            t.append(std::to_string(gen.below(40) - 20));
        }
        texts.push_back(t);
    }
    for (const std::string &t : texts) {
        SCOPED_TRACE(t);
        const std::string_view digits = !t.empty() && t[0] == '+' ? std::string_view(t).substr(1) : std::string_view(t);
        double want = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), want);
        const bool two_signs = t.starts_with("+-");
        const bool accepted = !two_signs && !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
        std::istringstream in("Date,Price\n2024-03-01," + t + "\n");
        const std::string error = error_of([&] {
            const auto s = veltrum::read_series(in, "t.csv", {.need_dates = true, .allow_nonfinite = true});
            ASSERT_EQ(s.values.size(), 1u);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(s.values[0]), std::bit_cast<std::uint64_t>(want));
        });
        if (accepted) EXPECT_EQ(error, "accepted");
        else EXPECT_EQ(error, "t.csv:2: non-numeric value '" + t + "' in column Price");
    }
}

TEST(Settings, NoSumWrapsAround)
{
    const std::vector<std::tuple<int, int, const char *>> cases = {
        {INT_MAX, 8, "template band 2147483647 with width 8 passes the last of 16 pairs"},
        {2147483641, 8, "template band 2147483641 with width 8 passes"},
        {INT_MAX, 1, "template band 2147483647 with width 1 passes"},
        {INT_MIN, 8, "template band -2147483648 with width 8 passes"},
    };
    for (const auto &[band, width, want] : cases) {
        veltrum::analog_settings s;
        s.template_band = band;
        s.width = width;
        const std::string got = error_of([&] { s.check(); });
        EXPECT_EQ(got.rfind(want, 0), 0u) << got;
    }
    veltrum::analog_settings s;
    s.horizons = {5, 20, 5};
    EXPECT_EQ(error_of([&] { s.check(); }), "horizon (H) 5 given twice");
    EXPECT_EQ(veltrum::library_length(2147483647u), 2147483647);
    EXPECT_EQ(error_of([] { veltrum::library_length(std::size_t{1} << 31); }),
              "2147483648 rows are too many for one call (at most 2147483647)");
}

veltrum::analog_report ulps_report(std::size_t rows, const veltrum::analog_settings &settings)
{
    std::vector<std::string> dates;
    std::vector<double> values;
    for (std::size_t i = 0; i < rows; ++i) {
        dates.push_back(day_text(rows - i));
        values.push_back(i % 2 ? 1.0 : std::nextafter(1.0, 2.0));
    }
    return veltrum::find_analogs(dates, values, settings);
}

// Prices a few ulps apart: the chart ends (a hang before) with a labelled
// axis of a few lines around the price.
TEST(Chart, PricesAFewUlpsApartGetAnAxis)
{
    veltrum::analog_settings tiny;
    tiny.window = 1;
    tiny.horizons = {1};
    tiny.pairs.columns = 1;
    tiny.pairs.stoch_period = 2;
    tiny.pairs.smooth_period = 1;
    tiny.width = 1;
    tiny.count = 1;
    for (const auto &r : {ulps_report(5, tiny), ulps_report(200, {})}) {
        const std::string svg = veltrum::render_chart(r, "ulps", "Price", "footer");
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = svg.find("stroke=\"#ddd\"", at)) != std::string::npos; ++at) ++lines;
        EXPECT_GE(lines, 3u);
        EXPECT_LE(lines, 21u);
        EXPECT_NE(svg.find(">1.00<"), std::string::npos);
        EXPECT_EQ(svg.find("nan"), std::string::npos);
    }
}

// The value grid both charts draw: steps of 1, 2 or 5 times a power of ten,
// labels with the decimals the step needs and no "-0", and a range that is
// widened, or (nearly) a point, or too small for any step.
TEST(Chart, ValueGridStepsAndLabels)
{
    using veltrum::detail::padded_range;
    const double one_up = std::nextafter(1.0, 2.0);
    const std::vector<std::tuple<veltrum::detail::value_range, std::vector<std::string>>> cases = {
        {{0.3, 2.7}, {"0.5", "1.0", "1.5", "2.0", "2.5"}},
        {{-1.2, 1.2}, {"-1.0", "-0.5", "0.0", "0.5", "1.0"}},
        {{-0.00035, 0.0011}, {"-0.0002", "0.0000", "0.0002", "0.0004", "0.0006", "0.0008", "0.0010"}},
        {{3e9, 1.1e10}, {"3e+09", "4e+09", "5e+09", "6e+09", "7e+09", "8e+09", "9e+09", "1e+10", "1.1e+10"}},
        {padded_range(0, 100, 0.06), {"0", "20", "40", "60", "80", "100"}},
        {padded_range(1, one_up, 0.06), {"0.96", "0.98", "1.00", "1.02", "1.04"}},
        {padded_range(-0.0, 0.0, 0.06), {"-0.4", "-0.2", "0.0", "0.2", "0.4"}},
        {padded_range(1.5e-323, 1.5e-323, 0.06), {"-0.4", "-0.2", "0.0", "0.2", "0.4"}},
        {{5e-324, 1e-323}, {}},
    };
    for (const auto &[range, want] : cases) {
        std::vector<std::string> labels;
        for (const auto &line : veltrum::detail::value_grid(range, 8)) labels.push_back(line.label);
        EXPECT_EQ(labels, want) << range.lo << " .. " << range.hi;
    }
}

// Prices at the ends of the double range: every coordinate finite, however
// far the analogs are scaled or shifted (NaN and infinities once), drawn as
// prices, as shape's z-scores and as returns' log returns (which refuse
// prices at or below zero).
TEST(Chart, ExtremePricesGiveFiniteCoordinates)
{
    using veltrum::similarity;
    const auto &s = wti();
    const std::vector<std::pair<const char *, std::function<double(std::size_t, double)>>> cases = {
        {"near the greatest double", [](std::size_t, double v) { return v * 1e306; }},
        {"crossing zero near it", [](std::size_t, double v) { return (v - 60) * 1e306; }},
        {"tiny and huge stretches in turn",
         [](std::size_t i, double v) { return i / 50 % 2 ? v * 1e-150 : v * 1e150; }},
        {"subnormal", [](std::size_t, double v) { return std::fabs(v) * 1e-320 + 5e-324; }},
        // Moves from one to another overflow: the base rate's quartiles are
        // infinite, its median NaN.
        {"drawn from +/-1.7e308", [](std::size_t i, double) {
             std::uint64_t z = (i + 1) * 0x9E3779B97F4A7C15u;
             z = (z ^ (z >> 31)) * 0xBF58476D1CE4E5B9u;
             return (static_cast<double>(z >> 11) * 0x1p-52 - 1) * 1.7e308;
         }},
    };
    for (similarity measure : {similarity::stoch, similarity::shape, similarity::returns})
    for (const auto &[what, price] : cases) {
        SCOPED_TRACE(testing::Message() << veltrum::similarity_name(measure) << ", " << what);
        std::vector<double> values(s.values.size());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = price(i, s.values[i]);
        if (measure == similarity::returns)
            for (double &v : values) v = std::fabs(v) + 5e-324;
        veltrum::analog_settings settings;
        settings.similarity = measure;
        veltrum::analog_report r;
        try {
            r = veltrum::find_analogs(s.dates, values, settings);
        } catch (const veltrum::input_error &e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // The legend may say "+inf" of an overflowing move; no attribute may.
        const std::string svg = veltrum::render_chart(r, "extreme", "Price", "footer");
        std::string not_a_number;
        for (std::size_t at = 0; (at = svg.find("=\"", at)) != std::string::npos; ++at) {
            const std::string value = svg.substr(at + 2, svg.find('"', at + 2) - at - 2);
            if (value.find("nan") != std::string::npos || value.find("inf") != std::string::npos)
                not_a_number = value;
        }
        EXPECT_EQ(not_a_number, "");
    }
}

// Names in another encoding: each invalid byte, and control characters XML
// does not allow, become U+FFFD; valid UTF-8 and markup pass as text.
TEST(Chart, NamesThatAreNotUtf8BecomeReplacementCharacters)
{
    const auto r = veltrum::find_analogs(wti().dates, wti().values, {});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Pr\xe9is", "Pr\xEF\xBF\xBDis"},
        {"caf\xC3\xA9 <&>", "caf\xC3\xA9 &lt;&amp;&gt;"},
        {"a\x01" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2\x82", // overlong, surrogate, past U+10FFFF, cut short
         "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF0\x9F\x93\x88", "\xF0\x9F\x93\x88"},
    };
    for (const auto &[name, shown] : cases) {
        const std::string svg = veltrum::render_chart(r, name, "unit", "footer");
        EXPECT_NE(svg.find(">" + shown + ":"), std::string::npos) << shown;
    }
}

TEST(Words, CountsAndSignsReadRight)
{
    EXPECT_EQ(veltrum::count_text(1, "row", "rows"), "1 row");
    EXPECT_EQ(veltrum::count_text(0, "row", "rows"), "0 rows");
    EXPECT_EQ(veltrum::steps_text(1, true), "1 bar");
    EXPECT_EQ(veltrum::steps_text(20, false), "20 days");
    for (const char *price : {"Adj Close", "SETTLE", "last", "Price"}) EXPECT_TRUE(veltrum::named_as_price(price)) << price;
    for (const char *value : {"VIXCLS", "DGS10", ""}) EXPECT_FALSE(veltrum::named_as_price(value)) << value;
    const std::vector<std::tuple<double, int, const char *>> cases = {
        {-0.0, 1, "+0.0"}, {-0.04, 1, "+0.0"}, {-1e-300, 2, "+0.00"}, {-0.06, 1, "-0.1"},
        {0.04, 2, "+0.04"}, {3.0, 0, "+3"}, {-0.4, 0, "+0"}, {-2.5e-9, 8, "+0.00000000"},
    };
    for (const auto &[value, decimals, want] : cases)
        EXPECT_EQ(veltrum::signed_fixed(value, decimals), want) << value;
}

} // namespace

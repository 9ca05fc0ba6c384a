// The engine at scale: the report of a million-row seeded random walk
// pinned bit for bit, as the engine gave it before any of its fast paths,
// and a long file read in parallel as in one reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "input/csv_rows.h"
#include "support/hostile.h"
#include "input/timestamp.h"
#include "support/random_walk.h"
#include "veltrum/engine.h"

namespace {

// FNV-1a over everything a report tells the user.
struct digest {
    // The hash starts from the 64-bit FNV-1a offset basis; each byte is XORed in and then
    // multiplied by the FNV prime, and unsigned arithmetic wraps the product modulo 2^64.
    std::uint64_t h = 0xcbf29ce484222325u;
    void bytes(const void *p, std::size_t n)
    {
        // Bytes are taken in memory order, so a hashed integer or double enters in the machine's
        // own byte layout, and the pinned digests depend on that layout.
        for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char *>(p)[i]) * 0x100000001b3u;
    }
    // A double is hashed by its bit pattern, not its value, so 0.0 and -0.0 differ and a change in
    // a score's last bit changes the digest.
    void operator()(double v) { (*this)(std::bit_cast<std::uint64_t>(v)); }
    void operator()(std::uint64_t v) { bytes(&v, sizeof v); }
    // The size plus one takes in the terminating null, so "ab" then "c" hashes differently from
    // "a" then "bc".
    void operator()(const std::string &s) { bytes(s.data(), s.size() + 1); }
    void operator()(const veltrum::move_stats &m)
    {
        // Fields go in a fixed order, counts first and then the six statistics, and reordering
        // them changes every pinned digest.
        for (std::uint64_t n : {m.count, m.rose, m.percent_count}) (*this)(n);
        for (double v : {m.median, m.q1, m.q3, m.percent_median, m.percent_q1, m.percent_q3}) (*this)(v);
    }
};

std::uint64_t report_digest(const veltrum::analog_report &r)
{
    digest d;
    // Braced initialisation refuses a narrowing conversion, so this compiles only if days converts
    // to a 64-bit unsigned value without loss.
    d(std::uint64_t{r.days});
    // The comma operator evaluates left to right, so these calls feed the digest in the order
    // written.
    d(r.first_date), d(r.last_date), d(r.template_start), d(r.windows);
    for (double v : r.template_path) d(v);
    for (const auto &a : r.analogs) {
        // Row and band are widened to 64 bits so they hash as eight bytes whatever their declared
        // width.
        d(std::uint64_t(a.row)), d(std::uint64_t(a.band)), d(a.score), d(a.entry);
        d(a.start_date), d(a.end_date);
        for (const auto &m : a.moves) d(m.date), d(m.exit), d(m.change), d(m.percent);
        for (double v : a.path) d(v);
    }
    for (const auto &s : r.summary) d(s.analogs), d(s.base);
    return d.h;
}

// Daily dates from 1000-01-01 on, newest first.
std::vector<std::string> daily_dates_newest_first(std::size_t count)
{
    using namespace std::chrono;
    std::vector<std::string> dates(count);
    // std::chrono's civil calendar is proleptic Gregorian, so the dates run on without a gap back
    // to year 1000.
    const sys_days first{year{1000} / January / 1};
    for (std::size_t i = 0; i < count; ++i) {
        // The int cast holds for a million days, which end in about year 3737 and still print as
        // four digits.
        const year_month_day d{first + days{static_cast<int>(i)}};
        // Writing at count - 1 - i puts the oldest day last, so dates[0] is the newest.
        dates[count - 1 - i] = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                           static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    }
    return dates;
}

TEST(Scale, MillionRowsSameReport)
{
    constexpr std::size_t rows = 1000000;
    auto prices = veltrum_test::random_walk_prices(rows, 21);
    // After reversing, the walk's last price pairs with dates[0], the newest day.
    std::reverse(prices.begin(), prices.end());
    const auto dates = daily_dates_newest_first(rows);
    // Apart from its horizons, defaults keeps every default setting.
    veltrum::analog_settings defaults, many; // many: more analogs, closer together, another band
    defaults.horizons = {5, 20};
    many.count = 40;
    many.exclude = 7;
    many.template_band = 3;
    many.weighting = 3;
    many.horizons = {60};
    // The settings are held by reference; defaults and many outlive the loop that reads them.
    const struct {
        const veltrum::analog_settings &settings;
        const char *first_three; // row, band, score's bits
        const char *digest;
    } cases[] = {
        {defaults, "71770 2 401daa8522f475af;713464 0 401e6883c4acc463;669459 0 401f296990933f5c;",
         "de70505e93585412"},
        {many, "664555 6 403357d11fed78ac;975410 5 4034367182f75ed7;713464 3 40350865aaab4b3f;",
         "d5a6457139fdf59f"},
    };
    for (const auto &c : cases) {
        const auto r = veltrum::find_analogs(dates, prices, c.settings);
        // The ASSERT stops the case before the three analogs are read if fewer came back.
        ASSERT_EQ(r.analogs.size(), static_cast<std::size_t>(c.settings.count));
        std::string found;
        for (std::size_t i = 0; i < 3; ++i)
            found += fmt::format("{} {} {:016x};", r.analogs[i].row, r.analogs[i].band,
                                 std::bit_cast<std::uint64_t>(r.analogs[i].score));
        EXPECT_EQ(found, c.first_three);
        // The digest covers everything else in the report that the first three analogs do not
        // show.
        EXPECT_EQ(fmt::format("{:016x}", report_digest(r)), c.digest);
    }
}

// A file of several megabytes, read a buffer or a window of a map at a
// time in parallel stretches: the same series as one reading, and where a row goes wrong --
// early, in the middle, near the end, across blank and CRLF lines -- the
// same one-line message naming its line.
TEST(Scale, LongFileReadInStretchesAsOneReading)
{
    constexpr std::size_t rows = 300000;
    const auto prices = veltrum_test::random_walk_prices(rows, 7);
    const auto stamp = [](std::size_t i) { // minutes from 2000-01-01 00:00 on, 28-day months
        // There are 40320 minutes in a 28-day month, so month and day roll over together; for
        // example i = 299999 gives month 1 + 7, day 1 + 208 % 28, hour 4999 % 24 and minute 59,
        // which is "2000-08-13 07:59", and every stamp stays a valid, rising date.
        return fmt::format("2000-{:02}-{:02} {:02}:{:02}", 1 + i / 40320, 1 + i / 1440 % 28, i / 60 % 24, i % 60);
    };
    std::vector<std::string> lines{"Time,Price"}; // oldest first
    for (std::size_t i = 0; i < rows; ++i)
        lines.push_back(fmt::format("{},{:.2f}{}", stamp(i), prices[i], i % 1000 == 7 ? "\r" : ""));
    // The blank lines are inserted in rising order, so each later index already counts the blanks
    // inserted before it; the file then has 300004 lines, the header included.
    for (std::size_t at : {5u, 150000u, 299990u}) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "");
    // The padding makes this one row longer than a 4096-byte window, so it has to be read across
    // windows and still yield its price.
    lines[1000] += std::string(9000, ' '); // longer than a window of 4 KiB
    const auto text = [&](const std::vector<std::string> &l) {
        std::string out;
        for (const auto &x : l) out += x + "\n";
        return out;
    };
    // Read from a stream and from a file on disk, whose first buffer holds
    // it whole: the same series, or the same message after the file's name.
    const auto path = std::filesystem::temp_directory_path() /
                      fmt::format("veltrum_long_file_{}.csv", std::chrono::steady_clock::now().time_since_epoch().count());
    const auto read = [&](const std::string &csv) {
        std::istringstream in(csv);
        std::string failure;
        veltrum::series streamed;
        try {
            // The stream reading is the reference; its series, or its message, is what the file
            // readings must reproduce.
            streamed = veltrum::read_series(in, "t.csv", {.need_dates = true});
        } catch (const veltrum::input_error &e) {
            failure = e.what();
        }
        std::ofstream(path, std::ios::binary) << csv;
        try {
            const auto s = veltrum::read_series(path.string(), {.need_dates = true});
            EXPECT_EQ(failure, "");
            EXPECT_EQ(s.values, streamed.values);
            EXPECT_EQ(s.dates, streamed.dates);
            EXPECT_EQ(s.last_line, streamed.last_line);
            EXPECT_EQ(s.file_newest_first, streamed.file_newest_first);
        } catch (const veltrum::input_error &e) {
            // A file read names the file by its path, not by "t.csv", so only the part of the
            // message after the name is compared.
            const std::string message = e.what(), after_name = failure.substr(std::string("t.csv").size());
            EXPECT_TRUE(message.ends_with(after_name) && message.size() > after_name.size()) << message;
        }
        // The windows are passed the name "t.csv", so their messages must match the stream's
        // exactly; 4096 bytes splits the file into many windows, and 1 MiB into a few.
        for (std::size_t window : {std::size_t{4096}, std::size_t{1} << 20}) { // a window at a time
            SCOPED_TRACE(window);
            try {
                const auto s = veltrum::detail::read_file(path.string(), "t.csv", {.need_dates = true}, window);
                EXPECT_EQ(failure, "");
                EXPECT_EQ(s.values, streamed.values);
                EXPECT_EQ(s.dates, streamed.dates);
                EXPECT_EQ(s.last_line, streamed.last_line);
            } catch (const veltrum::input_error &e) {
                EXPECT_EQ(e.what(), failure);
            }
        }
        // The file is removed before the rethrow, so a failing case leaves no file behind.
        std::filesystem::remove(path);
        // Rethrowing the stream's message lets the fault loop compare one message for all the
        // readings.
        if (!failure.empty()) throw veltrum::input_error(failure);
        return streamed;
    };
    const auto s = read(text(lines));
    ASSERT_EQ(s.values.size(), rows);
    EXPECT_FALSE(s.file_newest_first);
    // last_line is the number of the file's final line, counting the header and the blank lines.
    EXPECT_EQ(s.last_line, static_cast<long>(lines.size()));
    // The series comes back newest first, so values[0] is the price of the last row in the file.
    for (std::size_t i = 0; i < rows; ++i) ASSERT_EQ(s.values[rows - 1 - i], prices[i]) << i;
    EXPECT_EQ(s.dates.text(0), stamp(rows - 1));
    EXPECT_EQ(s.dates.text(rows - 1), stamp(0));

    // Stopping at rend() - 1 leaves the header out of the reversal; it is put back on top, and the
    // blank lines and CRLF endings move with the rows.
    std::vector<std::string> reversed(lines.rbegin(), lines.rend() - 1);
    reversed.insert(reversed.begin(), lines.front());
    const auto newest_first = read(text(reversed));
    EXPECT_TRUE(newest_first.file_newest_first);
    EXPECT_EQ(newest_first.values, s.values);
    EXPECT_EQ(newest_first.dates, s.dates);

    // Each fault replaces a line (index = line number - 1) after a row.
    const auto before = [&](std::size_t at) { return lines[at - 1].substr(0, 16); };
    // Each fault has an index into lines, which is its line number minus one; the ":00" in the
    // order message shows the earlier time written with seconds, and at index 9 the duplicated
    // stamp still gives the non-numeric message.
    const std::vector<std::tuple<std::size_t, std::string, std::string>> faults = {
        {9, before(9) + ",abc", "t.csv:10: non-numeric value 'abc' in column Price"},
        {131072, stamp(0) + ",1",
         fmt::format("t.csv:131073: time {} out of order after {}:00", stamp(0), before(131072))},
        {200001, before(200001) + ",1", fmt::format("t.csv:200002: time {} appears twice", before(200001))},
        {250000, stamp(250000) + "Z,1", "t.csv:250001: time zone 'Z' after '' on the rows before (a zone on every row or on none)"},
        {299998, before(299998) + "9,1,2", "t.csv:299999: 3 fields, the header has 2"},
    };
    for (const auto &[line, row, message] : faults) {
        auto bad = lines;
        // bad[line] is line line + 1 of the file, which is why each message names the index plus
        // one.
        bad[line] = row;
        try {
            read(text(bad));
            ADD_FAILURE() << message << ": accepted";
        } catch (const veltrum::input_error &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// Where stretches read apart meet, the joint checks what one reading would:
// a zone on both sides or neither, and every step between rows going the
// one way.
TEST(Scale, StretchesJoinOnlyWhereOneReadingWould)
{
    using veltrum::detail::rows_read;
    using moments = std::vector<std::int64_t>;
    // A stretch imitates one part read alone, with a price of 1.0 on each row; its order is 0
    // below two rows, else set by the first two times, and an empty list gives a default
    // rows_read.
    const auto stretch = [](const moments &times, const char *zone) {
        rows_read r;
        if (times.empty()) return r;
        r.chunks.push_back({std::vector<double>(times.size(), 1.0), times});
        r.count = times.size();
        r.timed = true;
        r.first_time = times.front();
        r.last_time = times.back();
        r.zone = zone;
        r.first_offset = r.last_offset = veltrum::detail::zone_offset(zone);
        r.order = times.size() < 2 ? 0 : times[1] > times[0] ? 1 : -1;
        r.last_line = static_cast<long>(times.size());
        return r;
    };
    const auto all_times = [](const rows_read &r) {
        moments out;
        for (const auto &chunk : r.chunks) out.insert(out.end(), chunk.times.begin(), chunk.times.end());
        return out;
    };
    const struct {
        const char *what;
        moments before;
        std::vector<moments> parts;
        std::vector<const char *> zones;
        // An order of 0 means join_rows must refuse the parts; otherwise it is the order the
        // joined rows must have.
        int order; // 0: not joined
    } cases[] = {
        {"rising throughout", {1, 2}, {{3, 4}, {5}}, {"", ""}, 1},
        {"falling, one row each", {}, {{9}, {8}, {7}}, {"Z", "Z", "Z"}, -1},
        {"empty stretches between", {}, {{}, {1}, {}, {2}}, {"", "", "", ""}, 1},
        {"one row, then the way set where they meet", {}, {{5}, {3, 1}}, {"", ""}, -1},
        {"the same moment where two meet", {}, {{1, 2}, {2, 3}}, {"", ""}, 0},
        {"turning where two meet", {}, {{1, 2}, {1}}, {"", ""}, 0},
        {"turning where the rows read before meet", {1, 2}, {{0}}, {""}, 0},
        {"one row each, turning", {}, {{5}, {3}, {4}}, {"", "", ""}, 0},
        {"a zone on one side only", {}, {{1}, {2}}, {"", "Z"}, 0},
        {"zones that differ, ordered by the moment", {}, {{1}, {2}}, {"-04:00", "-05:00"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows already read take the first part's zone.
        rows_read all = stretch(c.before, c.zones.front());
        std::vector<rows_read> parts;
        std::vector<long> first_lines;
        std::size_t count = c.before.size(), last = 0;
        for (std::size_t p = 0; p < c.parts.size(); ++p) {
            parts.push_back(stretch(c.parts[p], c.zones[p]));
            first_lines.push_back(100 * static_cast<long>(p + 1));
            count += c.parts[p].size();
            // Empty parts do not move last, because they hold no line that could end the reading.
            if (!c.parts[p].empty()) last = p;
        }
        const bool joined = veltrum::detail::join_rows(parts, first_lines, all);
        EXPECT_EQ(joined, c.order != 0);
        if (joined) {
            EXPECT_EQ(all.order, c.order);
            EXPECT_EQ(all.count, count);
            moments want = c.before;
            for (const auto &p : c.parts) want.insert(want.end(), p.begin(), p.end());
            EXPECT_EQ(all_times(all), want);
            EXPECT_EQ(all.first_time, want.front());
            EXPECT_EQ(all.last_time, want.back());
            EXPECT_EQ(all.last_line, first_lines[last] + static_cast<long>(c.parts[last].size()) - 1);
            // Only zones of non-empty parts count, so an empty stretch with its own zone cannot
            // make the offsets differ.
            std::set<std::string> zones; // of the rows
            for (std::size_t p = 0; p < c.parts.size(); ++p)
                if (!c.parts[p].empty()) zones.insert(c.zones[p]);
            EXPECT_EQ(all.offsets_differ, zones.size() > 1);
        } else {
            // A refused join must leave the rows read before exactly as they were.
            EXPECT_EQ(all_times(all), c.before); // nothing appended
            EXPECT_EQ(all.count, c.before.size());
        }
    }
}

// The rows are checked in blocks on several threads, by the report and by
// the walk-forward alike: a bad row anywhere, the first or last row of a
// block among them, is the one named, as in order, and the first of two.
TEST(Scale, BadRowNamedWhereverItIs)
{
    // A constant price of 10 means only the planted faults can be refused.
    constexpr std::size_t rows = 40000;
    const auto dates = daily_dates_newest_first(rows);
    const std::vector<double> prices(rows, 10.0);
    const auto malformed = [](const std::string &d) {
        return fmt::format("timestamp '{}': expected YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS", d);
    };
    const auto follows = [](const std::string &d, const std::string &before) {
        return fmt::format("dates must be distinct and newest first: {} follows {}", d, before);
    };
    const struct fault {
        std::size_t at;
        // The date decides the fault: null repeats the previous date, "newest" copies dates[0]
        // into a later row, any other text replaces the date, and "" leaves the date alone and
        // sets the price instead.
        const char *date; // nullptr: the row before's again; "newest": the first row's
        double price;
    } one[] = {{5, "1100-02-30", 10.0}, {16383, "", INFINITY},       {16384, nullptr, 10.0},
               {16385, "", INFINITY},   {32768, "newest", 10.0}, {39999, "1100-01-01x", 10.0}};
    std::vector<std::vector<fault>> cases;
    for (const fault &f : one) cases.push_back({f});
    cases.push_back({{20000, "", INFINITY}, {16384, nullptr, 10.0}}); // a later block's fault found first
    cases.push_back({{16384, "newest", 10.0}, {30000, "", INFINITY}});
    for (const auto &faults : cases) {
        auto d = dates;
        auto p = prices;
        std::string want;
        for (const auto &[at, date, price] : faults) {
            // The null test has to come first, because building a std::string from a null pointer
            // is undefined.
            if (date == nullptr) d[at] = d[at - 1];
            else if (std::string(date) == "newest") d[at] = dates[0];
            else if (*date != 0) d[at] = date;
            else p[at] = price;
        }
        // The expected message is for the lowest faulty row, even where that fault is listed
        // second.
        const std::size_t at = std::min_element(faults.begin(), faults.end(),
                                                [](const fault &a, const fault &b) { return a.at < b.at; })->at;
        // The message follows the order in which the row is checked: its timestamp's form, then a
        // finite value, then its order against the row before; "1100-02-30" fails on form, while a
        // copied newest date passes that check and reads as following its predecessor.
        if (!veltrum::valid_timestamp(d[at])) want = malformed(d[at]);
        else if (!std::isfinite(p[at])) want = fmt::format("value inf on {} is not a finite number", d[at]);
        else want = follows(d[at], d[at - 1]);
        SCOPED_TRACE(want);
        try {
            veltrum::find_analogs(d, p, {});
            ADD_FAILURE() << "report: accepted";
        } catch (const veltrum::input_error &e) {
            EXPECT_EQ(std::string(e.what()), want);
        }
        try {
            // The walk-forward gets the same rows and must name the same row with the same text.
            veltrum::evaluate(d, p, {});
            ADD_FAILURE() << "walk-forward: accepted";
        } catch (const veltrum::input_error &e) {
            EXPECT_EQ(std::string(e.what()), want);
        }
    }
}

// Timestamps written digit by digit, as formatting writes them, from year 0
// to past 9999, before and after 1970, in every detail.
TEST(Scale, MomentTextAsFormatted)
{
    using namespace std::chrono;
    const auto formatted = [](std::int64_t seconds, int detail) {
        // Floor division for negative seconds: -1 gives day -1 and time 86399, which is 1969-12-31
        // 23:59:59, while -86400 gives day -1 and time 0.
        const std::int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
        const std::int64_t time = seconds - day * 86400;
        const year_month_day d{sys_days{days{day}}};
        // {:04} pads year 0 to "0000" and leaves more digits as they are, so year 10001 prints in
        // full.
        std::string text = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
        if (detail >= 1) text += fmt::format(" {:02}:{:02}", time / 3600, time / 60 % 60);
        if (detail >= 2) text += fmt::format(":{:02}", time % 60);
        return text;
    };
    veltrum_test::hostile gen(3);
    const std::int64_t year_zero = sys_days{year{0} / 1 / 1}.time_since_epoch().count() * std::int64_t{86400};
    const std::int64_t beyond = sys_days{year{10001} / 1 / 1}.time_since_epoch().count() * std::int64_t{86400};
    // The fixed moments sit on the edges: the first second of year 0 and the one before it, the
    // epoch and the second before it, the end of the first minute and of the first day, and the
    // first second of year 10001 and the one before it.
    std::vector<std::int64_t> moments{year_zero, year_zero - 1, -1, 0, 59, 86399, beyond, beyond - 1};
    for (int i = 0; i < 20000; ++i)
        moments.push_back(year_zero + static_cast<std::int64_t>(gen.raw() % static_cast<std::uint64_t>(beyond - year_zero)));
    for (std::int64_t t : moments)
        for (int detail : {0, 1, 2}) ASSERT_EQ(veltrum::detail::moment_text(t, detail), formatted(t, detail)) << t;
}

} // namespace

// The engine at a million rows: the report of a seeded random walk pinned
// bit for bit, as the engine gave it before any of its fast paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/random_walk.h"
#include "veltrum/engine.h"

namespace {

// FNV-1a over everything a report tells the user.
struct digest {
    std::uint64_t h = 0xcbf29ce484222325u;
    void bytes(const void *p, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char *>(p)[i]) * 0x100000001b3u;
    }
    void operator()(double v) { (*this)(std::bit_cast<std::uint64_t>(v)); }
    void operator()(std::uint64_t v) { bytes(&v, sizeof v); }
    void operator()(const std::string &s) { bytes(s.data(), s.size() + 1); }
    void operator()(const veltrum::move_stats &m)
    {
        for (std::uint64_t n : {m.count, m.rose, m.percent_count}) (*this)(n);
        for (double v : {m.median, m.q1, m.q3, m.percent_median, m.percent_q1, m.percent_q3}) (*this)(v);
    }
};

std::uint64_t report_digest(const veltrum::analog_report &r)
{
    digest d;
    d(std::uint64_t{r.days});
    d(r.first_date), d(r.last_date), d(r.template_start), d(r.windows);
    for (double v : r.template_path) d(v);
    for (const auto &a : r.analogs) {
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
    const sys_days first{year{1000} / January / 1};
    for (std::size_t i = 0; i < count; ++i) {
        const year_month_day d{first + days{static_cast<int>(i)}};
        dates[count - 1 - i] = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                           static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    }
    return dates;
}

TEST(Scale, MillionRowsSameReport)
{
    constexpr std::size_t rows = 1000000;
    auto prices = veltrum_test::random_walk_prices(rows, 21);
    std::reverse(prices.begin(), prices.end());
    const auto dates = daily_dates_newest_first(rows);
    veltrum::analog_settings defaults, many; // many: more analogs, closer together, another band
    defaults.horizons = {5, 20};
    many.count = 40;
    many.exclude = 7;
    many.template_band = 3;
    many.weighting = 3;
    many.horizons = {60};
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
        ASSERT_EQ(r.analogs.size(), static_cast<std::size_t>(c.settings.count));
        std::string found;
        for (std::size_t i = 0; i < 3; ++i)
            found += fmt::format("{} {} {:016x};", r.analogs[i].row, r.analogs[i].band,
                                 std::bit_cast<std::uint64_t>(r.analogs[i].score));
        EXPECT_EQ(found, c.first_three);
        EXPECT_EQ(fmt::format("{:016x}", report_digest(r)), c.digest);
    }
}

} // namespace

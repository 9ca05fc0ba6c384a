/*
 * Turns the analogs found by the search into report rows and an SVG chart. The series is indexed
 * with row 0 as the newest day, and larger rows are older. describe reads each analog's window
 * dates and its entry and exit prices. summarize reduces those rows to the median, least and
 * greatest forward change and a count of rises. write_chart rescales each analog's price path onto
 * the template's starting price, builds the whole SVG in one string and writes it to the file at
 * the end, calling summarize so the legend's median matches the report.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace tool {

// An analog's start_row is its newest day. Its window reaches window - 1 rows back to older days,
// and its exit lies horizon rows newer. The lookups stay in the series only while horizon <=
// start_row and start_row + window - 1 is below the series size. Example: start_row 40, window 20
// and horizon 10 take dates from rows 59 and 40, the entry from row 40 and the exit from row 30.
std::vector<analog_view> describe(const series &prices, const std::vector<analog> &found,
                                  const search_settings &s)
{
    std::vector<analog_view> views;
    for (const analog &a : found) {
        const auto newest = static_cast<std::size_t>(a.start_row);
        const std::size_t oldest = newest + static_cast<std::size_t>(s.window) - 1;
        const std::size_t after = newest - static_cast<std::size_t>(s.horizon);
        analog_view v{a, prices.dates[oldest], prices.dates[newest], prices.values[newest],
                      prices.values[after], 0.0};
        // Dividing by |entry| keeps a positive result meaning a rise even for a negative entry:
        // entry -20 and exit -10 give +50%, while entry 50 and exit 45 give -10%.
        v.change_percent = (v.exit - v.entry) / std::fabs(v.entry) * 100.0;
        views.push_back(v);
    }
    return views;
}

change_summary summarize(const std::vector<analog_view> &views)
{
    std::vector<double> changes;
    int rising = 0;
    for (const auto &v : views) {
        changes.push_back(v.change_percent);
        // Only strict rises count, so an exit equal to its entry is not rising.
        rising += v.exit > v.entry;
    }
    const double nan = std::nan("");
    // With no analogs, all three figures are NaN so they cannot be mistaken for a real zero
    // change.
    if (changes.empty()) return {nan, nan, nan, 0};
    std::sort(changes.begin(), changes.end());
    const std::size_t n = changes.size();
    // An odd count takes the middle value and an even count averages the two middle ones: sorted
    // {-2, 1, 4, 7} gives (1 + 4) / 2 = 2.5.
    const double median = n % 2 ? changes[n / 2] : (changes[n / 2 - 1] + changes[n / 2]) / 2;
    return {median, changes.front(), changes.back(), rising};
}

namespace {

// Ten line colours are taken by analog index modulo their count, so an eleventh analog reuses the
// first colour. The legend uses the same index, so each swatch matches its line.
const char *const palette[] = {"#1f77b4", "#e8601c", "#2ca02c", "#9467bd", "#d62728",
                               "#17becf", "#bcbd22", "#8c564b", "#e377c2", "#7f7f7f"};

// Replaces the four characters that would break SVG text or a double-quoted attribute with
// entities and copies everything else unchanged.
std::string escape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A step of 1, 2 or 5 times a power of ten giving about `ticks` intervals.
double nice_step(double span, int ticks)
{
    const double raw = span / ticks;
    // Example: a span of 37 over 8 ticks gives raw 4.625 and power 1. Multiples 1 and 2 are too
    // small, so the step is 5. The final 10 * power covers raw values above 5 * power, so raw 7
    // gives 10.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

// Price path of the window ending at row `newest`, from its oldest day on,
// over window + horizon days (horizon 0 for the template).
std::vector<double> path(const series &prices, int newest, int window, int horizon)
{
    std::vector<double> out;
    // d counts days relative to newest and is negative for older days. The row is newest - d
    // because rows grow older. With window 3, horizon 2 and newest 10, it reads rows 12, 11, 10, 9
    // and 8, oldest first.
    for (int d = -(window - 1); d <= horizon; ++d)
        out.push_back(prices.values[static_cast<std::size_t>(newest - d)]);
    return out;
}

} // namespace

void write_chart(const std::string &file, const series &prices, const search_settings &s,
                 const period_pairs &pairs, const std::vector<analog_view> &views)
{
    const int R = s.window, H = s.horizon;
    const double width = 1000, height = 600;
    const double left = 78, right = 300, top = 70, bottom = 60;
    // These margins leave a 622 by 470 plot area, with the right 300 units kept for the legend.
    const double plot_w = width - left - right, plot_h = height - top - bottom;

    // Every analog is scaled to start where the template starts: by the
    // ratio of the start prices, or shifted when a start is not positive.
    const std::vector<double> now = path(prices, 0, R, 0);
    // start is the template's oldest price, the point every analog is pinned to.
    const double start = now.front();
    std::vector<std::vector<double>> lines;
    for (const auto &v : views) {
        auto p = path(prices, v.match.start_row, R, H);
        const double first = p.front();
        for (double &x : p)
            x = first > 0 && start > 0 ? x * (start / first) : x - first + start;
        lines.push_back(std::move(p));
    }
    double lo = *std::min_element(now.begin(), now.end());
    double hi = *std::max_element(now.begin(), now.end());
    for (const auto &p : lines)
        for (double x : p) lo = std::min(lo, x), hi = std::max(hi, x);
    // Keep one wild analog (a start price near zero) from flattening the rest.
    if (start > 0) lo = std::max(lo, start / 4), hi = std::min(hi, start * 4);
    // A flat range would make hi - lo zero and divide by zero in Y, so it is widened by 1.
    if (!(hi > lo)) hi = lo + 1;
    // Six percent of padding on each side keeps the extreme lines off the frame.
    const double pad = (hi - lo) * 0.06;
    lo -= pad;
    hi += pad;
    const double step = nice_step(hi - lo, 8);

    // Maps day -(R - 1), the template's oldest day, to the left edge and day H to the right edge.
    // With R 20 and H 10, today (day 0) lands 19/29 of the way across.
    const auto X = [&](int day) { return left + plot_w * (day + R - 1) / (R - 1 + H); };
    const auto Y = [&](double price) { return top + plot_h * (hi - price) / (hi - lo); };
    // Builds an SVG points list whose i-th point is day first_day + i. Full paths pass -(R - 1),
    // and the median path, which starts today, passes 0.
    const auto polyline = [&](const std::vector<double> &p, int first_day) {
        std::string pts;
        for (std::size_t i = 0; i < p.size(); ++i)
            pts += fmt::format("{:.1f},{:.1f} ", X(first_day + static_cast<int>(i)), Y(p[i]));
        return pts;
    };

    const std::string name = std::filesystem::path(prices.file).stem().string();
    std::string svg;
    auto out = std::back_inserter(svg);
    // The clip path named plot is used by the group of lines below, so lines running past the
    // clamped lo and hi are cut at the frame.
    fmt::format_to(out,
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                   "viewBox=\"0 0 {0} {1}\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\">\n"
                   "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
                   "<defs><clipPath id=\"plot\"><rect x=\"{2}\" y=\"{3}\" width=\"{4}\" height=\"{5}\"/>"
                   "</clipPath></defs>\n",
                   width, height, left, top, plot_w, plot_h);
    // dates[R - 1] and dates[0] are the template's oldest and newest days.
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"30\" font-size=\"19\" font-weight=\"bold\" fill=\"#222\">"
                   "{}: the {} closest historical analogs of the last {} days</text>\n"
                   "<text x=\"{}\" y=\"52\" font-size=\"13\" fill=\"#555\">{} .. {}, stochastic "
                   "periods {}..{}; each analog rescaled to start where the last {} days start, "
                   "and followed {} days on</text>\n",
                   left, escape(name), views.size(), R, left, prices.dates[R - 1],
                   prices.dates[0], pairs.stoch(s.template_band),
                   pairs.stoch(s.template_band + s.width - 1), R, H);

    // The days after today, shaded.
    fmt::format_to(out,
                   "<rect x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\" fill=\"#f3f1ea\"/>\n"
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" fill=\"#777\" text-anchor=\"middle\">"
                   "what followed: the next {} days</text>\n",
                   X(0), top, X(H) - X(0), plot_h, (X(0) + X(H)) / 2, top + 16, H);

    // Horizontal grid and price axis.
    for (double y = std::ceil(lo / step) * step; y <= hi; y += step) {
        // The grid starts at the first multiple of step at or above lo. Labels get two decimals
        // when the step is below 1, so steps of 0.2 print as 1.20 and 1.40 rather than repeating
        // whole numbers.
        fmt::format_to(out,
                       "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#ddd\"/>\n"
                       "<text x=\"{}\" y=\"{:.1f}\" font-size=\"12\" fill=\"#444\" "
                       "text-anchor=\"end\">{}</text>\n",
                       left, left + plot_w, Y(y), Y(y), left - 8, Y(y) + 4,
                       step < 1 ? fmt::format("{:.2f}", y) : fmt::format("{:.0f}", y));
    }
    fmt::format_to(out,
                   "<text transform=\"translate(22 {:.1f}) rotate(-90)\" font-size=\"13\" "
                   "fill=\"#444\" text-anchor=\"middle\">{} (analogs rescaled)</text>\n",
                   top + plot_h / 2, escape(prices.column));

    // Day axis: template dates up to today, then days ahead.
    int tick = 5;
    while ((R + H) / tick > 10) tick *= 2;
    // tick doubles from 5 until (R + H) / tick is at most 10: R 60 and H 20 give 16, then 8, so
    // tick is 10. The first tick is the furthest multiple of tick inside the template, -50 here,
    // so day 0 falls on a tick.
    for (int d = -((R - 1) / tick) * tick; d <= H; d += tick) {
        // Days up to today are labelled with the date of row -d, and later days with their offset,
        // since the series has no dates for them.
        const std::string label = d <= 0 ? prices.dates[static_cast<std::size_t>(-d)]
                                         : fmt::format("+{} days", d);
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#eee\"/>\n"
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{2}\" y2=\"{3}\" stroke=\"#444\"/>\n"
                       "<text x=\"{0:.1f}\" y=\"{4}\" font-size=\"12\" fill=\"#444\" "
                       "text-anchor=\"middle\">{5}</text>\n",
                       X(d), top, top + plot_h, top + plot_h + 5, top + plot_h + 20, label);
    }
    fmt::format_to(out,
                   "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{}\" y2=\"{}\" stroke=\"#222\" "
                   "stroke-dasharray=\"4 3\"/>\n"
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" fill=\"#222\" text-anchor=\"end\">"
                   "today</text>\n",
                   left, top, plot_w, plot_h, X(0), X(0), top, top + plot_h, X(0) - 6, top + 16);

    // Analogs under the template, the template on top.
    fmt::format_to(out, "<g clip-path=\"url(#plot)\" fill=\"none\" stroke-linejoin=\"round\">\n");
    // Drawing runs from last to first so analog #1, the first in views, ends up on top of the
    // others.
    for (std::size_t i = lines.size(); i-- > 0;)
        fmt::format_to(out,
                       "<polyline points=\"{}\" stroke=\"{}\" stroke-width=\"2\" opacity=\"0.85\"/>\n",
                       polyline(lines[i], -(R - 1)), palette[i % std::size(palette)]);
    // The analogs' median move from today on, laid on today's price: the
    // path the median change of the report follows.
    if (!views.empty()) {
        std::vector<double> median;
        // today is the template's newest price, where the median path begins.
        const double today = now.back();
        for (int d = 0; d <= H; ++d) {
            std::vector<double> change;
            for (const auto &v : views) {
                // Row start_row - d lies d days after the analog's end. The change is measured
                // from the unscaled entry, so at d = H it equals that analog's change_percent
                // divided by 100.
                const double p = prices.values[static_cast<std::size_t>(v.match.start_row - d)];
                change.push_back((p - v.entry) / std::fabs(v.entry));
            }
            std::sort(change.begin(), change.end());
            const std::size_t n = change.size();
            const double m = n % 2 ? change[n / 2] : (change[n / 2 - 1] + change[n / 2]) / 2;
            // The median relative change is laid on today's price: today 80 and median -0.05 give
            // 76. At d = H this is the median that the legend reports from summarize.
            median.push_back(today + std::fabs(today) * m);
        }
        fmt::format_to(out,
                       "<polyline points=\"{}\" stroke=\"#333\" stroke-width=\"3\" "
                       "stroke-dasharray=\"7 4\"/>\n",
                       polyline(median, 0));
    }
    // The template is drawn after the analogs and the median path, so it sits on top of both.
    fmt::format_to(out, "<polyline points=\"{}\" stroke=\"#111\" stroke-width=\"3.5\"/>\n",
                   polyline(now, -(R - 1)));
    fmt::format_to(out, "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"#111\"/>\n</g>\n",
                   X(0), Y(now.back()));

    // Legend.
    const double lx = left + plot_w + 24;
    double ly = top + 8;
    // Each entry draws a sample line and one or two text lines. It then moves ly down 26 units for
    // one line or 44 for two, so entries stack without overlapping.
    const auto entry = [&](const char *colour, double stroke, const char *dash,
                           const std::string &line1, const std::string &line2) {
        fmt::format_to(out,
                       "<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" "
                       "stroke-width=\"{4}\" stroke-dasharray=\"{5}\"/>\n"
                       "<text x=\"{6}\" y=\"{7}\" font-size=\"13\" fill=\"#222\">{8}</text>\n",
                       lx, lx + 26, ly, colour, stroke, dash, lx + 34, ly + 4, line1);
        if (!line2.empty())
            fmt::format_to(out, "<text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#666\">{}</text>\n",
                           lx + 34, ly + 20, line2);
        ly += line2.empty() ? 26 : 44;
    };
    entry("#111", 3.5, "none", "now", fmt::format("{} .. {}", prices.dates[R - 1], prices.dates[0]));
    // Legend index i matches the colour and drawing index used for lines, shown numbered from 1.
    for (std::size_t i = 0; i < views.size(); ++i) {
        const auto &v = views[i];
        entry(palette[i % std::size(palette)], 2, "none",
              fmt::format("#{} {} .. {}", i + 1, v.start_date, v.end_date),
              fmt::format("then {:+.1f}% in {} days (score {:.2f})", v.change_percent, H,
                          v.match.score));
    }
    if (!views.empty()) {
        const auto sum = summarize(views);
        entry("#333", 3, "7 4", "median move of the analogs",
              fmt::format("from today: {:+.1f}% in {} days", sum.median, H));
    }
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#888\">{}, column {}; "
                   "score: root-mean-square difference of the stochastic matrix (0..100 scale)"
                   "</text>\n</svg>\n",
                   left, height - 14, escape(std::filesystem::path(prices.file).filename().string()),
                   escape(prices.column));

    // Closing before the check lets a failed flush on close show in the stream state, along with a
    // failed open or write, so any of these throws.
    std::ofstream f(file, std::ios::binary);
    f << svg;
    f.close();
    if (!f) throw input_error(fmt::format("{}: cannot write the chart", file));
}

} // namespace tool

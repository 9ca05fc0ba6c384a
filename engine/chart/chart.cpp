// The SVG chart of an analog report.
//
// Each similarity is drawn in the terms it compares: returns as the log
// return from each path's last template bar (its prices are all above zero),
// shape z-normalised over each path's own template window.  The others lay
// every analog so that its last template bar meets today's price: scaled by
// the ratio of the two prices when today's price and every analog's price on
// that day are above zero, otherwise shifted by their difference (a ratio of
// prices at or below zero means nothing).  One rule holds for the whole
// chart, so the median and the interquartile band of the continuations are
// taken over comparable paths; the subtitle says which.
//
// The layout (the paths as drawn, the value range and both axes' scales) is
// settled once by make_layout; each part of the picture is then drawn by a
// small function that takes it, in the order they stack.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "chart/chart_layout.h"
#include "chart/svg.h"
#include "report/stats.h"
#include "similarity/returns_distance.h"
#include "veltrum/engine.h"

namespace veltrum {
namespace {

using detail::escape;
using detail::value_scale;
using out_iterator = std::back_insert_iterator<std::string>;

const char *const palette[] = {"#1f77b4", "#e8601c", "#2ca02c", "#9467bd", "#d62728",
                               "#17becf", "#bcbd22", "#8c564b", "#e377c2", "#7f7f7f"};
constexpr std::size_t drawn_in_full = std::size(palette);

// The frame: the plot, the legend to its right, the heading above it.
constexpr double width = 1000, height = 676;
constexpr double left = 84, right = 320, top = 70, bottom = 82;
constexpr double plot_w = width - left - right, plot_h = height - top - bottom;

// Prices are drawn within +/-(the greatest double)/16, so that every
// difference, pad and ratio of the axis stays finite: only prices past 1e307
// are drawn flattened, and no coordinate is NaN or infinite.
constexpr double limit = std::numeric_limits<double>::max() / 16;
double bounded(double x) { return std::clamp(x, -limit, limit); }
std::vector<double> bounded(std::vector<double> prices)
{
    for (double &x : prices) x = bounded(x);
    return prices;
}

// The map of a path's values to z-scores over its first R, the window the
// shape similarity z-normalised (a constant window only shifted to zero),
// held within +/-1e6 so that an axis over them stays finite.  The values are
// bounded prices: the mean is summed in R-ths and the deviation measured
// against the widest spread, so that nothing overflows.
struct z_scale {
    z_scale(const std::vector<double> &path, std::size_t R)
    {
        const auto n = static_cast<double>(R);
        for (std::size_t j = 0; j < R; ++j) mean += path[j] / n;
        double spread = 0, squares = 0;
        for (std::size_t j = 0; j < R; ++j) spread = std::max(spread, std::fabs(path[j] - mean));
        for (std::size_t j = 0; j < R && spread > 0; ++j)
            squares += (path[j] - mean) / spread * ((path[j] - mean) / spread);
        deviation = spread * std::sqrt(squares / n);
    }
    double operator()(double x) const
    {
        return std::clamp(deviation > 0 ? (x - mean) / deviation : x - mean, -1e6, 1e6);
    }

    double mean = 0, deviation = 0;
};

// What the value axis measures.
enum class terms { prices, log_returns, z_scores };

terms terms_of(similarity s)
{
    if (s == similarity::returns) return terms::log_returns;
    if (s == similarity::shape) return terms::z_scores;
    return terms::prices;
}

// The history's quartiles after one horizon (the base rate), in the chart's terms.
struct base_box {
    int horizon;
    double q1, median, q3;
};

// Everything the draw functions share, settled once.
struct layout {
    layout(const analog_report &report, const std::string &value_column) : r(report), column(value_column) {}

    const analog_report &r;
    const std::string &column;
    int R = r.settings.window;
    int H = *std::max_element(r.settings.horizons.begin(), r.settings.horizons.end());
    std::size_t longest = static_cast<std::size_t>(
        std::max_element(r.settings.horizons.begin(), r.settings.horizons.end()) - r.settings.horizons.begin());
    bool every_entry_above_zero = std::all_of(r.analogs.begin(), r.analogs.end(),
                                              [](const analog &a) { return a.entry > 0; });
    terms drawn_as = terms_of(r.settings.similarity);
    std::vector<double> now;                 // the template as drawn, oldest first
    double today_price = 0;                  // the template's last price (bounded)
    double today = 0;                        // and as drawn
    bool by_ratio = false;                   // prices scaled, else shifted
    std::vector<std::vector<double>> lines;  // the analogs as drawn, best first
    std::vector<double> q1, median, q3;      // of the continuations, day by day from today
    std::vector<base_box> boxes;
    value_scale values{};

    // Day 0 is today; the template starts at day -(R - 1).
    double x(int day) const { return left + plot_w * (day + R - 1) / std::max(1, R - 1 + H); }
    double y(double value) const { return values.y(value); }
    std::string points(const std::vector<double> &path, int first_day) const
    {
        std::string pts;
        for (std::size_t i = 0; i < path.size(); ++i)
            pts += fmt::format("{:.1f},{:.1f} ", x(first_day + static_cast<int>(i)), y(path[i]));
        return pts;
    }
    std::string steps(int n) const { return steps_text(static_cast<std::size_t>(n), r.intraday); }
};

// A path from its first template bar on, ending that window on `entry`, as
// drawn.  Neither price form can give NaN: x / entry is finite or infinite,
// and so is x - entry.
std::vector<double> drawn(const layout &L, std::vector<double> path, double entry)
{
    switch (L.drawn_as) {
    case terms::log_returns:
        for (double &x : path) x = detail::log_return(x, entry);
        break;
    case terms::z_scores: {
        path = bounded(std::move(path));
        const z_scale z(path, static_cast<std::size_t>(L.R));
        for (double &x : path) x = z(x);
        break;
    }
    case terms::prices:
        for (double &x : path)
            x = bounded(L.by_ratio ? x / entry * L.today_price : x - entry + L.today_price);
        break;
    }
    return path;
}

// The template and each analog in the chart's terms.
void lay_paths(layout &L)
{
    L.now = bounded(L.r.template_path);
    L.today_price = L.now.back();
    L.by_ratio = L.today_price > 0 && L.every_entry_above_zero;
    if (L.drawn_as != terms::prices) L.now = drawn(L, L.r.template_path, L.r.template_path.back());
    L.today = L.now.back();
    for (const analog &a : L.r.analogs) L.lines.push_back(drawn(L, a.path, a.entry));
}

// Median and interquartile band of the continuations, day by day.
void take_quartiles(layout &L)
{
    for (std::size_t d = 0; !L.lines.empty() && d <= static_cast<std::size_t>(L.H); ++d) {
        std::vector<double> day;
        for (const auto &p : L.lines) day.push_back(p[static_cast<std::size_t>(L.R) - 1 + d]);
        L.q1.push_back(detail::quantile(day, 0.25));
        L.median.push_back(detail::quantile(day, 0.5));
        L.q3.push_back(detail::quantile(day, 0.75));
    }
}

// A box is left out where a quartile is unknown, or where moves overflowed
// so far that one is NaN (the median between infinite quartiles).
void place_base_boxes(layout &L)
{
    const z_scale z_now(bounded(L.r.template_path), static_cast<std::size_t>(L.R));
    for (const horizon_summary &h : L.r.summary) {
        const move_stats &b = h.base;
        const auto at = [&](double percent, double change) {
            if (L.drawn_as == terms::log_returns) return std::log1p(percent / 100);
            const double price = bounded(L.by_ratio ? L.today_price * (1 + percent / 100) : L.today_price + change);
            return L.drawn_as == terms::z_scores ? z_now(price) : price;
        };
        const base_box box{h.horizon, at(b.percent_q1, b.q1), at(b.percent_median, b.median),
                           at(b.percent_q3, b.q3)};
        if (std::isnan(box.q1) || std::isnan(box.median) || std::isnan(box.q3)) continue;
        L.boxes.push_back(box);
    }
}

// The value axis: everything drawn fits, but one wild analog.
detail::value_range value_range(const layout &L)
{
    double lo = L.today, hi = L.today;
    for (const auto &p : L.lines)
        for (double x : p) lo = std::min(lo, x), hi = std::max(hi, x);
    // Keep one wild analog (a price near zero on its last day) from
    // flattening the rest; the template and the band always fit.
    if (L.drawn_as == terms::log_returns) lo = std::max(lo, -std::log(4.0)), hi = std::min(hi, std::log(4.0));
    else if (L.drawn_as == terms::z_scores) lo = std::max(lo, -8.0), hi = std::min(hi, 8.0);
    else if (L.by_ratio) lo = std::max(lo, L.today / 4), hi = std::min(hi, L.today * 4);
    for (std::size_t d = 0; d < L.q1.size(); ++d) lo = std::min(lo, L.q1[d]), hi = std::max(hi, L.q3[d]);
    for (const base_box &b : L.boxes) lo = std::min(lo, b.q1), hi = std::max(hi, b.q3);
    for (double x : L.now) lo = std::min(lo, x), hi = std::max(hi, x);
    return detail::padded_range(lo, hi, 0.06);
}

layout make_layout(const analog_report &r, const std::string &column)
{
    layout L(r, column);
    lay_paths(L);
    take_quartiles(L);
    place_base_boxes(L);
    L.values = {value_range(L), top, plot_h};
    return L;
}

// "stoch+vol (periods 5-40/3)"
std::string similarity_text(const analog_settings &s)
{
    if (s.similarity == similarity::shape) return "shape (z-normalised prices)";
    if (s.similarity == similarity::returns) return "returns (log price paths)";
    return fmt::format("{} (periods {})", similarity_name(s.similarity),
                       band_text(s.pairs, s.template_band, s.width));
}

// How the paths were laid onto each other, in the subtitle.
std::string drawn_text(const layout &L)
{
    const bool intraday = L.r.intraday;
    switch (L.drawn_as) {
    case terms::log_returns:
        return fmt::format("each path drawn as the log return from its last {}", intraday ? "bar" : "day");
    case terms::z_scores: return "each path z-normalised over its own first " + L.steps(L.R);
    case terms::prices: break;
    }
    return fmt::format("each analog {} so that its last {} meets {} {}", L.by_ratio ? "scaled" : "shifted",
                       intraday ? "bar" : "day", intraday ? "the latest" : "today's",
                       named_as_price(L.column) ? "price" : "value");
}

std::string heading(const layout &L, const std::string &title)
{
    const analog_report &r = L.r;
    return detail::svg_heading(
        left,
        fmt::format("{}: the {} of the last {}", escape(title),
                    r.analogs.size() == 1 ? std::string("closest historical analog")
                                          : fmt::format("{} closest historical analogs", r.analogs.size()),
                    L.steps(L.R)),
        fmt::format("{} .. {}, similarity {}; {}", r.template_start, r.last_date,
                    escape(similarity_text(r.settings)), drawn_text(L)));
}

// The value axis' label.
std::string axis_text(const layout &L)
{
    switch (L.drawn_as) {
    case terms::log_returns: return std::string("log return from ") + (L.r.intraday ? "now" : "today");
    case terms::z_scores: return "z-score over each path's first " + L.steps(L.R);
    case terms::prices: break;
    }
    return L.column + ", in the file's units (analogs rescaled)";
}

// The bars after now, shaded.
void draw_future(const layout &L, out_iterator out)
{
    fmt::format_to(out,
                   "<rect x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\" fill=\"#f3f1ea\"/>\n"
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" fill=\"#777\" text-anchor=\"middle\">"
                   "what followed the analogs: the next {}</text>\n",
                   L.x(0), top, L.x(L.H) - L.x(0), plot_h, (L.x(0) + L.x(L.H)) / 2, top + 16, L.steps(L.H));
}

// Value grid and axis, zero marked when in view.
void draw_value_axis(const layout &L, out_iterator out)
{
    for (const detail::grid_line &g : detail::value_grid(L.values.range, 8))
        fmt::format_to(out,
                       "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#ddd\"/>\n"
                       "<text x=\"{}\" y=\"{:.1f}\" font-size=\"12\" fill=\"#444\" "
                       "text-anchor=\"end\">{}</text>\n",
                       left, left + plot_w, L.y(g.value), L.y(g.value), left - 8, L.y(g.value) + 4, g.label);
    if (L.values.range.lo < 0 && L.values.range.hi > 0)
        fmt::format_to(out, "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#888\"/>\n",
                       left, left + plot_w, L.y(0), L.y(0));
    fmt::format_to(out,
                   "<text transform=\"translate(20 {:.1f}) rotate(-90)\" font-size=\"13\" "
                   "fill=\"#444\" text-anchor=\"middle\">{}</text>\n",
                   top + plot_h / 2, escape(axis_text(L)));
}

// Time axis: trading days from today, or bars from now for intraday data;
// the frame and today's line over it.
void draw_time_axis(const layout &L, out_iterator out)
{
    int tick = 5;
    while ((L.R + L.H) / tick > 10) tick *= 2;
    for (int d = -((L.R - 1) / tick) * tick; d <= L.H; d += tick)
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#eee\"/>\n"
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{2}\" y2=\"{3}\" stroke=\"#444\"/>\n"
                       "<text x=\"{0:.1f}\" y=\"{4}\" font-size=\"12\" fill=\"#444\" "
                       "text-anchor=\"middle\">{5}</text>\n",
                       L.x(d), top, top + plot_h, top + plot_h + 5, top + plot_h + 20,
                       d > 0 ? fmt::format("+{}", d) : fmt::format("{}", d));
    fmt::format_to(out,
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"13\" fill=\"#444\" text-anchor=\"middle\">"
                   "{} ({})</text>\n",
                   left + plot_w / 2, top + plot_h + 40,
                   L.r.intraday ? "bars from now" : "trading days from today", L.r.last_date);
    fmt::format_to(out,
                   "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{}\" y2=\"{}\" stroke=\"#222\" "
                   "stroke-dasharray=\"4 3\"/>\n"
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" fill=\"#222\" text-anchor=\"end\">"
                   "{}</text>\n",
                   left, top, plot_w, plot_h, L.x(0), L.x(0), top, top + plot_h, L.x(0) - 6, top + 16,
                   L.r.intraday ? "now" : "today");
}

// Analog i: the first ten in colour, the rest in grey.
void draw_analog(const layout &L, std::size_t i, out_iterator out)
{
    const bool full = i < drawn_in_full;
    fmt::format_to(out,
                   "<polyline class=\"analog\" points=\"{}\" stroke=\"{}\" stroke-width=\"{}\" "
                   "opacity=\"{}\"/>\n",
                   L.points(L.lines[i], -(L.R - 1)), full ? palette[i] : "#999", full ? 2 : 1, full ? 0.85 : 0.3);
}

// The middle half of the continuations: along q3, back along q1.
void draw_band(const layout &L, out_iterator out)
{
    std::string pts = L.points(L.q3, 0);
    for (int d = L.H; d >= 0; --d)
        pts += fmt::format("{:.1f},{:.1f} ", L.x(d), L.y(L.q1[static_cast<std::size_t>(d)]));
    fmt::format_to(out, "<polygon class=\"band\" points=\"{}\" fill=\"#3b6fb6\" fill-opacity=\"0.22\" "
                        "stroke=\"none\"/>\n", pts);
}

// The analogs past the first ten under the band, the first ten over it,
// then the median, and the template on top.
void draw_paths(const layout &L, out_iterator out)
{
    fmt::format_to(out, "<g clip-path=\"url(#plot)\" fill=\"none\" stroke-linejoin=\"round\">\n");
    for (std::size_t i = L.lines.size(); i-- > drawn_in_full;) draw_analog(L, i, out);
    if (!L.lines.empty()) draw_band(L, out);
    for (std::size_t i = std::min(L.lines.size(), drawn_in_full); i-- > 0;) draw_analog(L, i, out);
    if (!L.lines.empty())
        fmt::format_to(out,
                       "<polyline class=\"median\" points=\"{}\" stroke=\"#222\" stroke-width=\"3\" "
                       "stroke-dasharray=\"7 4\"/>\n",
                       L.points(L.median, 0));
    fmt::format_to(out, "<polyline class=\"now\" points=\"{}\" stroke=\"#111\" stroke-width=\"3.5\"/>\n",
                   L.points(L.now, -(L.R - 1)));
    fmt::format_to(out, "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"#111\"/>\n</g>\n", L.x(0),
                   L.y(L.today));
}

// Every horizon asked for, marked; the history's middle half on it (over the
// frame's edge at the longest horizon, so outside the clip).
void draw_horizons(const layout &L, out_iterator out)
{
    for (int h : L.r.settings.horizons)
        fmt::format_to(out,
                       "<line class=\"horizon\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" "
                       "stroke=\"#777\" stroke-dasharray=\"2 3\"/>"
                       "<text x=\"{3:.1f}\" y=\"{4}\" font-size=\"11\" fill=\"#555\" "
                       "text-anchor=\"end\">+{5}</text>\n",
                       L.x(h), top + 22, top + plot_h, L.x(h) - 3, top + 34, h);
    for (const base_box &b : L.boxes)
        fmt::format_to(out,
                       "<rect class=\"base\" x=\"{0:.1f}\" y=\"{1:.1f}\" width=\"9\" height=\"{2:.1f}\" "
                       "fill=\"#888\" fill-opacity=\"0.35\" stroke=\"#555\"/>"
                       "<line x1=\"{0:.1f}\" x2=\"{3:.1f}\" y1=\"{4:.1f}\" y2=\"{4:.1f}\" stroke=\"#222\" "
                       "stroke-width=\"2\"/>\n",
                       L.x(b.horizon) - 4.5, L.y(b.q3), L.y(b.q1) - L.y(b.q3), L.x(b.horizon) + 4.5,
                       L.y(b.median));
}

// The legend's column: entries stacked from the top, each a swatch and one
// or two lines of text.
class legend {
public:
    explicit legend(out_iterator out) : out_(out) {}

    void entry(const std::string &swatch, const std::string &line1, const std::string &line2)
    {
        fmt::format_to(out_, "{}\n<text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#222\">{}</text>\n", swatch,
                       x + 34, y + 4, escape(line1));
        if (!line2.empty())
            fmt::format_to(out_, "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#666\">{}</text>\n", x + 34,
                           y + 18, escape(line2));
        y += line2.empty() ? 22 : 36;
    }
    std::string stroke(const char *colour, double stroke_width, const char *dash) const
    {
        return fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" "
                           "stroke-width=\"{4}\" stroke-dasharray=\"{5}\"/>",
                           x, x + 26, y, colour, stroke_width, dash);
    }

    const double x = left + plot_w + 22;
    double y = top + 8; // the next entry's swatch

private:
    out_iterator out_;
};

std::string move_text(const forward_move &m, bool percent)
{
    return percent ? signed_fixed(m.percent, 1) + "%" : fmt::format("{:+.4g}", m.change + 0.0);
}

// Two lines for each of the first ten analogs, a count for the rest.
void list_analogs(const layout &L, legend &key)
{
    const analog_report &r = L.r;
    for (std::size_t i = 0; i < r.analogs.size() && i < drawn_in_full; ++i) {
        const analog &a = r.analogs[i];
        const std::string band = !has_period_bands(r.settings.similarity)
                                     ? ""
                                     : fmt::format("band {}, ", band_text(r.settings.pairs, a.band, r.settings.width));
        key.entry(key.stroke(palette[i], 2, "none"), fmt::format("#{} {} .. {}", a.rank, a.start_date, a.end_date),
                  fmt::format("{}score {:.2f}: {} in {}", band, a.score,
                              move_text(a.moves[L.longest], L.every_entry_above_zero),
                              r.intraday ? L.steps(L.H) : fmt::format("{}d", L.H)));
    }
    if (r.analogs.size() > drawn_in_full)
        key.entry(key.stroke("#999", 1, "none"), fmt::format("and {} more analogs", r.analogs.size() - drawn_in_full),
                  "");
}

void draw_legend(const layout &L, out_iterator out)
{
    legend key(out);
    key.entry(key.stroke("#111", 3.5, "none"), "now", fmt::format("{} to {}", L.steps(L.R), L.r.last_date));
    list_analogs(L, key);
    if (!L.lines.empty()) {
        key.entry(key.stroke("#222", 3, "7 4"), "median of the continuations", "");
        key.entry(fmt::format("<rect x=\"{}\" y=\"{}\" width=\"26\" height=\"12\" fill=\"#3b6fb6\" "
                              "fill-opacity=\"0.22\"/>", key.x, key.y - 6),
                  "middle half of the continuations", "(between the quartiles)");
    }
    if (!L.boxes.empty())
        key.entry(fmt::format("<rect x=\"{}\" y=\"{}\" width=\"9\" height=\"14\" fill=\"#888\" "
                              "fill-opacity=\"0.35\" stroke=\"#555\"/>", key.x + 8, key.y - 7),
                  "the history's middle half and median", "after each horizon (the base rate)");
}

void draw_footer(const layout &L, const std::string &footer, out_iterator out)
{
    const analog_settings &s = L.r.settings;
    const std::string weight =
        s.similarity == similarity::stoch_vol
            ? fmt::format(", volatility weight {:g} (its share of the squared score)", s.vol_weight)
            : "";
    fmt::format_to(out,
                   "<text x=\"{0}\" y=\"{1}\" font-size=\"11\" fill=\"#888\">{3}; similarity {4}{5}</text>\n"
                   "<text x=\"{0}\" y=\"{2}\" font-size=\"11\" fill=\"#888\">score: {6}</text>\n</svg>\n",
                   left, height - 22, height - 8, escape(footer), similarity_name(s.similarity), weight,
                   escape(score_description(s.similarity, s.weighting)));
}

} // namespace

std::string render_chart(const analog_report &r, const std::string &title, const std::string &column,
                         const std::string &footer)
{
    const layout L = make_layout(r, column);
    std::string svg = detail::svg_start(width, height, "plot", left, top, plot_w, plot_h) + heading(L, title);
    const auto out = std::back_inserter(svg);
    draw_future(L, out);
    draw_value_axis(L, out);
    draw_time_axis(L, out);
    draw_paths(L, out);
    draw_horizons(L, out);
    draw_legend(L, out);
    draw_footer(L, footer, out);
    return svg;
}

} // namespace veltrum

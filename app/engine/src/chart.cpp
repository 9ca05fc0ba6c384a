// The SVG chart of an analog report.
//
// Every analog is laid so that its last template bar meets today's price:
// scaled by the ratio of the two prices when today's price and every
// analog's price on that day are above zero, otherwise shifted by their
// difference (a ratio of prices at or below zero means nothing).  One rule
// holds for the whole chart, so the median and the interquartile band of the
// continuations are taken over comparable paths; the footer says which.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "returns_distance.h"
#include "stats.h"
#include "svg.h"
#include "veltrum/engine.h"

namespace veltrum {
namespace {

using detail::escape;
using detail::nice_step;
using detail::tick_label;

const char *const palette[] = {"#1f77b4", "#e8601c", "#2ca02c", "#9467bd", "#d62728",
                               "#17becf", "#bcbd22", "#8c564b", "#e377c2", "#7f7f7f"};
constexpr std::size_t drawn_in_full = std::size(palette);

// "stoch+vol (periods 5-40/3)"
std::string similarity_text(const analog_settings &s)
{
    if (s.similarity == similarity::shape) return "shape (z-normalised prices)";
    if (s.similarity == similarity::returns) return "returns (log price paths)";
    return fmt::format("{} (periods {})", similarity_name(s.similarity),
                       band_text(s.pairs, s.template_band, s.width));
}

// The map of a path's values to z-scores over its first R, the window the
// shape similarity z-normalised (a constant window only shifted to zero),
// held within +/-1e6 so that an axis over them stays finite.  The values
// are drawn prices (within +/-(the greatest double)/16): the mean is summed
// in R-ths and the deviation measured against the widest spread, so that
// nothing overflows.
auto z_scale(const std::vector<double> &path, std::size_t R)
{
    const auto n = static_cast<double>(R);
    double mean = 0, spread = 0, squares = 0;
    for (std::size_t j = 0; j < R; ++j) mean += path[j] / n;
    for (std::size_t j = 0; j < R; ++j) spread = std::max(spread, std::fabs(path[j] - mean));
    for (std::size_t j = 0; j < R && spread > 0; ++j)
        squares += (path[j] - mean) / spread * ((path[j] - mean) / spread);
    const double deviation = spread * std::sqrt(squares / n);
    return [mean, deviation](double x) {
        return std::clamp(deviation > 0 ? (x - mean) / deviation : x - mean, -1e6, 1e6);
    };
}

std::string move_text(const forward_move &m, bool percent)
{
    return percent ? signed_fixed(m.percent, 1) + "%" : fmt::format("{:+.4g}", m.change + 0.0);
}

} // namespace

std::string render_chart(const analog_report &r, const std::string &title, const std::string &unit,
                         const std::string &footer)
{
    const int R = r.settings.window;
    const int H = *std::max_element(r.settings.horizons.begin(), r.settings.horizons.end());
    const std::size_t longest = static_cast<std::size_t>(
        std::max_element(r.settings.horizons.begin(), r.settings.horizons.end()) -
        r.settings.horizons.begin());
    const double width = 1000, height = 676;
    const double left = 84, right = 320, top = 70, bottom = 82;
    const double plot_w = width - left - right, plot_h = height - top - bottom;

    const auto steps = [&](int n) { return steps_text(static_cast<std::size_t>(n), r.intraday); };
    // Prices are drawn within +/-(the greatest double)/16, so that every
    // difference, pad and ratio of the axis stays finite: only prices past
    // 1e307 are drawn flattened, and no coordinate is NaN or infinite.
    constexpr double limit = std::numeric_limits<double>::max() / 16;
    const auto bounded = [&](double x) { return std::clamp(x, -limit, limit); };
    // Each similarity is drawn in the terms it compares: returns as the log
    // return from each path's last template bar (its prices are all above
    // zero), shape z-normalised over each path's own template window, the
    // others as prices laid onto today's.
    const bool log_terms = r.settings.similarity == similarity::returns;
    const bool z_terms = r.settings.similarity == similarity::shape;
    const auto window = static_cast<std::size_t>(R);
    std::vector<double> now = r.template_path;
    for (double &x : now) x = bounded(x);
    const double today_price = now.back();
    const auto z_now = z_scale(now, window);
    const bool every_entry_above_zero = std::all_of(r.analogs.begin(), r.analogs.end(),
                                                    [](const analog &a) { return a.entry > 0; });
    const bool by_ratio = today_price > 0 && every_entry_above_zero;
    // A path from its first template bar on, ending that window on `entry`,
    // as drawn.  Neither price form can give NaN: x / entry is finite or
    // infinite, and so is x - entry.
    const auto drawn = [&](std::vector<double> p, double entry) {
        if (log_terms) {
            for (double &x : p) x = detail::log_return(x, entry);
        } else if (z_terms) {
            for (double &x : p) x = bounded(x);
            const auto z = z_scale(p, window);
            for (double &x : p) x = z(x);
        } else {
            for (double &x : p) x = bounded(by_ratio ? x / entry * today_price : x - entry + today_price);
        }
        return p;
    };
    if (log_terms || z_terms) now = drawn(r.template_path, r.template_path.back());
    const double today = now.back();
    std::vector<std::vector<double>> lines;
    for (const analog &a : r.analogs) lines.push_back(drawn(a.path, a.entry));
    // Median and interquartile band of the continuations, day by day.
    std::vector<double> q1, median, q3;
    for (std::size_t d = 0; !lines.empty() && d <= static_cast<std::size_t>(H); ++d) {
        std::vector<double> day;
        for (const auto &p : lines) day.push_back(p[static_cast<std::size_t>(R) - 1 + d]);
        q1.push_back(detail::quantile(day, 0.25));
        median.push_back(detail::quantile(day, 0.5));
        q3.push_back(detail::quantile(day, 0.75));
    }

    double lo = today, hi = today;
    for (const auto &p : lines)
        for (double x : p) lo = std::min(lo, x), hi = std::max(hi, x);
    // Keep one wild analog (a price near zero on its last day) from
    // flattening the rest; the template and the band always fit.
    if (log_terms) lo = std::max(lo, -std::log(4.0)), hi = std::min(hi, std::log(4.0));
    else if (z_terms) lo = std::max(lo, -8.0), hi = std::min(hi, 8.0);
    else if (by_ratio) lo = std::max(lo, today / 4), hi = std::min(hi, today * 4);
    for (std::size_t d = 0; d < q1.size(); ++d) lo = std::min(lo, q1[d]), hi = std::max(hi, q3[d]);
    // The history's quartiles after each horizon (the base rate), as prices from today.
    struct base_box { int horizon; double q1, median, q3; };
    std::vector<base_box> boxes;
    for (const horizon_summary &h : r.summary) {
        const move_stats &b = h.base;
        const auto at = [&](double percent, double change) {
            if (log_terms) return std::log1p(percent / 100);
            const double price = by_ratio ? today_price * (1 + percent / 100) : today_price + change;
            return z_terms ? z_now(price) : price;
        };
        const base_box box{h.horizon, at(b.percent_q1, b.q1), at(b.percent_median, b.median),
                           at(b.percent_q3, b.q3)};
        if (std::isnan(box.q1) || std::isnan(box.q3)) continue;
        boxes.push_back(box);
        lo = std::min(lo, box.q1), hi = std::max(hi, box.q3);
    }
    for (double x : now) lo = std::min(lo, x), hi = std::max(hi, x);
    // Prices that (nearly) agree, down to a few ulps apart, get an axis of
    // +/-5% around them (+/-0.5 around zero): a grid finer than a millionth
    // of the prices could not be labelled, nor stepped through.
    if (!(hi - lo > 1e-6 * std::max(std::fabs(lo), std::fabs(hi)))) {
        const double mid = lo / 2 + hi / 2;
        const double half = mid != 0 ? std::fabs(mid) / 20 : 0.5;
        lo = mid - half;
        hi = mid + half;
    } else {
        const double pad = (hi - lo) * 0.06;
        lo -= pad;
        hi += pad;
    }
    const double step = nice_step(hi - lo, 8);

    const auto X = [&](int day) { return left + plot_w * (day + R - 1) / std::max(1, R - 1 + H); };
    // Points far off the plot (clipped from view) stay finite coordinates.
    const auto Y = [&](double price) {
        return std::clamp(top + plot_h * ((hi - price) / (hi - lo)), -1e6, 1e6);
    };
    const auto points = [&](const std::vector<double> &p, int first_day) {
        std::string pts;
        for (std::size_t i = 0; i < p.size(); ++i)
            pts += fmt::format("{:.1f},{:.1f} ", X(first_day + static_cast<int>(i)), Y(p[i]));
        return pts;
    };

    std::string svg = detail::svg_start(width, height, "plot", left, top, plot_w, plot_h);
    svg += detail::svg_heading(
        left,
        fmt::format("{}: the {} of the last {}", escape(title),
                    r.analogs.size() == 1 ? std::string("closest historical analog")
                                          : fmt::format("{} closest historical analogs", r.analogs.size()),
                    steps(R)),
        log_terms ? fmt::format("{} .. {}, similarity {}; each path drawn as the log return from its last {}",
                                r.template_start, r.last_date, escape(similarity_text(r.settings)),
                                r.intraday ? "bar" : "day")
        : z_terms ? fmt::format("{} .. {}, similarity {}; each path z-normalised over its own first {}",
                                r.template_start, r.last_date, escape(similarity_text(r.settings)), steps(R))
                  : fmt::format("{} .. {}, similarity {}; each analog {} so that its last {} meets {} price",
                                r.template_start, r.last_date, escape(similarity_text(r.settings)),
                                by_ratio ? "scaled" : "shifted", r.intraday ? "bar" : "day",
                                r.intraday ? "the latest" : "today's"));
    auto out = std::back_inserter(svg);

    // The bars after now, shaded.
    fmt::format_to(out,
                   "<rect x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" height=\"{}\" fill=\"#f3f1ea\"/>\n"
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" fill=\"#777\" text-anchor=\"middle\">"
                   "what followed the analogs: the next {}</text>\n",
                   X(0), top, X(H) - X(0), plot_h, (X(0) + X(H)) / 2, top + 16, steps(H));

    // Price grid and axis, zero marked when in view.  The lines are counted
    // (about eight), so rounding can neither stall nor stretch the loop.
    const double first_line = std::ceil(lo / step);
    for (int k = 0; k <= 20 && (first_line + k) * step <= hi; ++k) {
        const double y = (first_line + k) * step;
        fmt::format_to(out,
                       "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#ddd\"/>\n"
                       "<text x=\"{}\" y=\"{:.1f}\" font-size=\"12\" fill=\"#444\" "
                       "text-anchor=\"end\">{}</text>\n",
                       left, left + plot_w, Y(y), Y(y), left - 8, Y(y) + 4, tick_label(y, step));
    }
    if (lo < 0 && hi > 0)
        fmt::format_to(out, "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#888\"/>\n",
                       left, left + plot_w, Y(0), Y(0));
    fmt::format_to(out,
                   "<text transform=\"translate(20 {:.1f}) rotate(-90)\" font-size=\"13\" "
                   "fill=\"#444\" text-anchor=\"middle\">{}</text>\n",
                   top + plot_h / 2,
                   escape(log_terms ? "log return from " + std::string(r.intraday ? "now" : "today")
                          : z_terms ? "z-score over each path's first " + steps(R)
                                    : unit));

    // Time axis: trading days from today, or bars from now for intraday data.
    int tick = 5;
    while ((R + H) / tick > 10) tick *= 2;
    for (int d = -((R - 1) / tick) * tick; d <= H; d += tick)
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#eee\"/>\n"
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{2}\" y2=\"{3}\" stroke=\"#444\"/>\n"
                       "<text x=\"{0:.1f}\" y=\"{4}\" font-size=\"12\" fill=\"#444\" "
                       "text-anchor=\"middle\">{5}</text>\n",
                       X(d), top, top + plot_h, top + plot_h + 5, top + plot_h + 20,
                       d > 0 ? fmt::format("+{}", d) : fmt::format("{}", d));
    fmt::format_to(out,
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"13\" fill=\"#444\" text-anchor=\"middle\">"
                   "{} ({})</text>\n",
                   left + plot_w / 2, top + plot_h + 40,
                   r.intraday ? "bars from now" : "trading days from today", r.last_date);
    fmt::format_to(out,
                   "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{:.1f}\" x2=\"{:.1f}\" y1=\"{}\" y2=\"{}\" stroke=\"#222\" "
                   "stroke-dasharray=\"4 3\"/>\n"
                   "<text x=\"{:.1f}\" y=\"{}\" font-size=\"12\" fill=\"#222\" text-anchor=\"end\">"
                   "{}</text>\n",
                   left, top, plot_w, plot_h, X(0), X(0), top, top + plot_h, X(0) - 6, top + 16,
                   r.intraday ? "now" : "today");

    // The analogs (the first ten in colour), the band, the median, the template on top.
    fmt::format_to(out, "<g clip-path=\"url(#plot)\" fill=\"none\" stroke-linejoin=\"round\">\n");
    const auto draw_analog = [&](std::size_t i) {
        const bool full = i < drawn_in_full;
        fmt::format_to(out,
                       "<polyline class=\"analog\" points=\"{}\" stroke=\"{}\" stroke-width=\"{}\" "
                       "opacity=\"{}\"/>\n",
                       points(lines[i], -(R - 1)), full ? palette[i] : "#999", full ? 2 : 1,
                       full ? 0.85 : 0.3);
    };
    // The analogs past the first ten under the band, the first ten over it.
    for (std::size_t i = lines.size(); i-- > drawn_in_full;) draw_analog(i);
    if (!lines.empty()) {
        std::string pts = points(q3, 0);
        for (int d = H; d >= 0; --d)
            pts += fmt::format("{:.1f},{:.1f} ", X(d), Y(q1[static_cast<std::size_t>(d)]));
        fmt::format_to(out, "<polygon class=\"band\" points=\"{}\" fill=\"#3b6fb6\" fill-opacity=\"0.22\" "
                            "stroke=\"none\"/>\n", pts);
    }
    for (std::size_t i = std::min(lines.size(), drawn_in_full); i-- > 0;) draw_analog(i);
    if (!lines.empty())
        fmt::format_to(out,
                       "<polyline class=\"median\" points=\"{}\" stroke=\"#222\" stroke-width=\"3\" "
                       "stroke-dasharray=\"7 4\"/>\n",
                       points(median, 0));
    fmt::format_to(out, "<polyline class=\"now\" points=\"{}\" stroke=\"#111\" stroke-width=\"3.5\"/>\n",
                   points(now, -(R - 1)));
    fmt::format_to(out, "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\" fill=\"#111\"/>\n</g>\n", X(0),
                   Y(today));
    // Every horizon asked for, marked; the history's middle half on it (over the
    // frame's edge at the longest horizon, so outside the clip).
    for (int h : r.settings.horizons)
        fmt::format_to(out,
                       "<line class=\"horizon\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" "
                       "stroke=\"#777\" stroke-dasharray=\"2 3\"/>"
                       "<text x=\"{3:.1f}\" y=\"{4}\" font-size=\"11\" fill=\"#555\" "
                       "text-anchor=\"end\">+{5}</text>\n",
                       X(h), top + 22, top + plot_h, X(h) - 3, top + 34, h);
    for (const base_box &b : boxes)
        fmt::format_to(out,
                       "<rect class=\"base\" x=\"{0:.1f}\" y=\"{1:.1f}\" width=\"9\" height=\"{2:.1f}\" "
                       "fill=\"#888\" fill-opacity=\"0.35\" stroke=\"#555\"/>"
                       "<line x1=\"{0:.1f}\" x2=\"{3:.1f}\" y1=\"{4:.1f}\" y2=\"{4:.1f}\" stroke=\"#222\" "
                       "stroke-width=\"2\"/>\n",
                       X(b.horizon) - 4.5, Y(b.q3), Y(b.q1) - Y(b.q3), X(b.horizon) + 4.5, Y(b.median));

    // Legend: two lines for each of the first ten analogs, a count for the rest.
    const double lx = left + plot_w + 22;
    double ly = top + 8;
    const auto entry = [&](const std::string &swatch, const std::string &line1, const std::string &line2) {
        fmt::format_to(out, "{}\n<text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#222\">{}</text>\n",
                       swatch, lx + 34, ly + 4, escape(line1));
        if (!line2.empty())
            fmt::format_to(out, "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#666\">{}</text>\n",
                           lx + 34, ly + 18, escape(line2));
        ly += line2.empty() ? 22 : 36;
    };
    const auto stroke = [&](const char *colour, double w, const char *dash) {
        return fmt::format("<line x1=\"{0}\" x2=\"{1}\" y1=\"{2}\" y2=\"{2}\" stroke=\"{3}\" "
                           "stroke-width=\"{4}\" stroke-dasharray=\"{5}\"/>",
                           lx, lx + 26, ly, colour, w, dash);
    };
    entry(stroke("#111", 3.5, "none"), "now", fmt::format("{} to {}", steps(R), r.last_date));
    for (std::size_t i = 0; i < r.analogs.size() && i < drawn_in_full; ++i) {
        const analog &a = r.analogs[i];
        entry(stroke(palette[i], 2, "none"), fmt::format("#{} {} .. {}", a.rank, a.start_date, a.end_date),
              fmt::format("{}score {:.2f}: {} in {}",
                          has_period_bands(r.settings.similarity)
                              ? fmt::format("band {}, ", band_text(r.settings.pairs, a.band, r.settings.width))
                              : "",
                          a.score, move_text(a.moves[longest], every_entry_above_zero),
                          r.intraday ? steps(H) : fmt::format("{}d", H)));
    }
    if (r.analogs.size() > drawn_in_full)
        entry(stroke("#999", 1, "none"), fmt::format("and {} more analogs", r.analogs.size() - drawn_in_full),
              "");
    if (!lines.empty()) {
        entry(stroke("#222", 3, "7 4"), "median of the continuations", "");
        entry(fmt::format("<rect x=\"{}\" y=\"{}\" width=\"26\" height=\"12\" fill=\"#3b6fb6\" "
                          "fill-opacity=\"0.22\"/>", lx, ly - 6),
              "middle half of the continuations", "(between the quartiles)");
    }
    if (!boxes.empty())
        entry(fmt::format("<rect x=\"{}\" y=\"{}\" width=\"9\" height=\"14\" fill=\"#888\" "
                          "fill-opacity=\"0.35\" stroke=\"#555\"/>", lx + 8, ly - 7),
              "the history's middle half and median", "after each horizon (the base rate)");
    const std::string weight =
        r.settings.similarity == similarity::stoch_vol
            ? fmt::format(", volatility weight {:g} (its share of the squared score)", r.settings.vol_weight)
            : "";
    fmt::format_to(out,
                   "<text x=\"{0}\" y=\"{1}\" font-size=\"11\" fill=\"#888\">{3}; similarity {4}{5}</text>\n"
                   "<text x=\"{0}\" y=\"{2}\" font-size=\"11\" fill=\"#888\">score: {6}</text>\n</svg>\n",
                   left, height - 22, height - 8, escape(footer), similarity_name(r.settings.similarity),
                   weight, escape(score_description(r.settings.similarity, r.settings.weighting)));
    return svg;
}

} // namespace veltrum

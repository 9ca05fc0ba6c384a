// The SVG chart of a walk-forward: on the left the calibration of the
// calibrated forecast (bins of the forecast against the share of their
// outcomes that rose, with their counts, the base rate's point beside them),
// on the right the difference of the direction hit rates from the base
// rate's over a rolling window with its band, ending at the whole period's
// 95% interval.
//
// The layout (the panels' frames, the as-of dates and the difference's axis)
// is settled once by make_layout; each part is then drawn by a small
// function that takes it.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "chart/chart_layout.h"
#include "chart/svg.h"
#include "veltrum/engine.h"

namespace veltrum {
namespace {

using detail::escape;
using out_iterator = std::back_insert_iterator<std::string>;

const char *const horizon_colours[] = {"#1f77b4", "#e8601c", "#2ca02c", "#9467bd", "#d62728", "#17becf"};
const char *colour(std::size_t i) { return horizon_colours[i % std::size(horizon_colours)]; }

// The frame's fixed parts: the calibration square at the left, the rolling
// difference to its right; the heading's legend grows with the horizons.
constexpr double width = 1100, bottom = 88, cal_left = 80, run_right = width - 30;

// Everything the draw functions share, settled once.
struct layout {
    explicit layout(const evaluation_report &report) : r(report) {}

    const evaluation_report &r;
    double top = 96 + 17 * static_cast<double>(r.skill.size());
    double height = top + 416 + bottom;
    double plot_h = height - top - bottom;
    double cal_size = plot_h; // square
    double run_left = cal_left + cal_size + 100, run_w = run_right - run_left;
    std::vector<std::string> as_of;             // the bars' dates, oldest first
    double last = 0;                            // the last bar's index, at least 1
    detail::value_scale points{};               // the rolling difference's axis

    // Calibration: forecast share (x) against observed share (y), 0..1 both.
    double cx(double share) const { return cal_left + cal_size * share; }
    double cy(double share) const { return top + cal_size * (1 - share); }
    // The rolling difference: as-of bar (x) against points (y).
    double rx(double index) const { return run_left + run_w * 0.92 * index / last; }
    double ry(double value) const { return points.y(value); }
    // The bar of `date` (the first on or after it).
    double position(const std::string &date) const
    {
        return static_cast<double>(std::lower_bound(as_of.begin(), as_of.end(), date) - as_of.begin());
    }
};

// The rolling differences with their bands and the whole period's
// intervals, in points; at least +/-1 point.
detail::value_range points_range(const evaluation_report &r)
{
    double lo = -1, hi = 1;
    for (const horizon_skill &k : r.skill) {
        for (std::size_t j = 0; j < k.rolling_hit_difference.size(); ++j)
            if (!std::isnan(k.rolling_hit_difference[j])) {
                lo = std::min(lo, (k.rolling_hit_difference[j] - k.rolling_band[j]) * 100);
                hi = std::max(hi, (k.rolling_hit_difference[j] + k.rolling_band[j]) * 100);
            }
        if (!std::isnan(k.hit_rate.low))
            lo = std::min(lo, k.hit_rate.low * 100), hi = std::max(hi, k.hit_rate.high * 100);
    }
    return detail::padded_range(lo, hi, 0.08);
}

layout make_layout(const evaluation_report &r)
{
    layout L(r);
    for (const evaluated_bar &b : r.bars) L.as_of.push_back(b.as_of);
    L.last = std::max<double>(1, static_cast<double>(r.bars.size()) - 1);
    L.points = {points_range(r), L.top, L.plot_h};
    return L;
}

// A line per horizon under the heading: its hit rate against the base rate's.
void draw_legend(const layout &L, out_iterator out)
{
    for (std::size_t i = 0; i < L.r.skill.size(); ++i) {
        const horizon_skill &k = L.r.skill[i];
        const skill_figure &f = k.hit_rate;
        const double y = 78 + 17 * static_cast<double>(i);
        fmt::format_to(out,
                       "<rect x=\"{}\" y=\"{}\" width=\"14\" height=\"10\" fill=\"{}\"/>"
                       "<text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#222\">{}</text>\n",
                       cal_left, y - 10, colour(i), cal_left + 19, y,
                       std::isnan(f.low)
                           ? fmt::format("next {} bars: {}", k.horizon, f.verdict())
                           : fmt::format("next {} bars: hit rate {:.1f}% vs the base rate's {:.1f}%, "
                                         "difference {} pts (95%: {} .. {}), {}; rolling over {} scored bars",
                                         k.horizon, f.analogs * 100, f.base * 100, signed_fixed(f.difference * 100, 1),
                                         signed_fixed(f.low * 100, 1), signed_fixed(f.high * 100, 1), f.verdict(),
                                         k.rolling_bars));
    }
}

// The calibration square: its grid, frame, diagonal and axis names.
void draw_calibration_frame(const layout &L, out_iterator out)
{
    const double top = L.top, size = L.cal_size;
    for (int t = 0; t <= 10; t += 2) {
        const double v = t / 10.0;
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#eee\"/>"
                       "<line x1=\"{3}\" x2=\"{4}\" y1=\"{5:.1f}\" y2=\"{5:.1f}\" stroke=\"#eee\"/>\n"
                       "<text x=\"{0:.1f}\" y=\"{6}\" font-size=\"12\" fill=\"#444\" text-anchor=\"middle\">{7:.1f}</text>"
                       "<text x=\"{8}\" y=\"{9:.1f}\" font-size=\"12\" fill=\"#444\" text-anchor=\"end\">{7:.1f}</text>\n",
                       L.cx(v), top, top + size, cal_left, cal_left + size, L.cy(v), top + size + 18, v,
                       cal_left - 6, L.cy(v) + 4);
    }
    fmt::format_to(out,
                   "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"{2}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{3:.1f}\" y1=\"{4:.1f}\" x2=\"{5:.1f}\" y2=\"{6:.1f}\" stroke=\"#999\" "
                   "stroke-dasharray=\"5 4\"/>\n"
                   "<text x=\"{7:.1f}\" y=\"{8}\" font-size=\"13\" fill=\"#444\" text-anchor=\"middle\">"
                   "calibrated forecast (share rose, shrunk to the base rate)</text>\n"
                   "<text transform=\"translate({9} {10:.1f}) rotate(-90)\" font-size=\"13\" fill=\"#444\" "
                   "text-anchor=\"middle\">share of outcomes that rose</text>\n",
                   cal_left, top, size, L.cx(0), L.cy(0), L.cx(1), L.cy(1), cal_left + size / 2, top + size + 38,
                   cal_left - 44, top + size / 2);
}

// Each horizon's bins of the forecast, sized by their bars and joined, and
// the base rate's point as a diamond.
void draw_calibration(const layout &L, out_iterator out)
{
    for (std::size_t i = 0; i < L.r.skill.size(); ++i) {
        const horizon_skill &k = L.r.skill[i];
        std::string pts;
        for (const calibration_bin &c : k.calibration) {
            if (c.count == 0) continue;
            const double radius =
                2.5 + 9 * std::sqrt(static_cast<double>(c.count) / std::max<double>(1, static_cast<double>(k.bars)));
            pts += fmt::format("{:.1f},{:.1f} ", L.cx(c.forecast), L.cy(c.observed));
            fmt::format_to(out,
                           "<circle class=\"calibration\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" "
                           "fill=\"{}\" fill-opacity=\"0.6\" stroke=\"{}\"><title>{} bars</title></circle>"
                           "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"10\" fill=\"{}\">{}</text>\n",
                           L.cx(c.forecast), L.cy(c.observed), radius, colour(i), colour(i), c.count,
                           L.cx(c.forecast) + radius + 2, L.cy(c.observed) + 3, colour(i), c.count);
        }
        fmt::format_to(out, "<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"1.2\"/>\n", pts,
                       colour(i));
        const calibration_bin &b = k.base_calibration;
        if (b.count > 0)
            fmt::format_to(out,
                           "<path class=\"base\" d=\"M{0:.1f},{1:.1f} l7,7 l-7,7 l-7,-7 z\" fill=\"#fff\" "
                           "stroke=\"{2}\" stroke-width=\"2\" transform=\"translate(0 -7)\"/>\n",
                           L.cx(b.forecast), L.cy(b.observed), colour(i));
    }
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#666\">dots: bins of the forecast "
                   "(size and figure: bars); diamond: the base rate</text>\n",
                   cal_left + 6, L.top + 16);
}

// The rolling difference's grid in points, its years, frame, zero line
// and axis names.
void draw_running_frame(const layout &L, out_iterator out)
{
    const double top = L.top, plot_h = L.plot_h;
    for (const detail::grid_line &g : detail::value_grid(L.points.range, 8))
        fmt::format_to(out,
                       "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#eee\"/>"
                       "<text x=\"{}\" y=\"{:.1f}\" font-size=\"12\" fill=\"#444\" text-anchor=\"end\">{}</text>\n",
                       L.run_left, run_right, L.ry(g.value), L.ry(g.value), L.run_left - 6, L.ry(g.value) + 4,
                       g.label);
    fmt::format_to(out, "{}",
                   detail::year_ticks(L.as_of, [&](std::size_t j) { return L.rx(static_cast<double>(j)); }, top,
                                      plot_h));
    fmt::format_to(out,
                   "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"{3}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{0}\" x2=\"{4}\" y1=\"{5:.1f}\" y2=\"{5:.1f}\" stroke=\"#777\"/>\n"
                   "<text x=\"{6:.1f}\" y=\"{7}\" font-size=\"13\" fill=\"#444\" text-anchor=\"middle\">"
                   "as-of bar; rolling windows, 95% bands; at the right, the whole period</text>\n"
                   "<text transform=\"translate({8} {9:.1f}) rotate(-90)\" font-size=\"13\" fill=\"#444\" "
                   "text-anchor=\"middle\">hit rate, analogs minus base rate, rolling (points)</text>\n",
                   L.run_left, top, L.run_w, plot_h, run_right, L.ry(0), L.run_left + L.run_w / 2, top + plot_h + 38,
                   L.run_left - 46, top + plot_h / 2);
}

// A horizon's rolling hit-rate difference and its band, in runs of defined
// values (none before the window holds enough outcomes), in points.
void draw_rolling(const layout &L, std::size_t i, out_iterator out)
{
    const horizon_skill &k = L.r.skill[i];
    const auto at = [&](std::size_t j, double value) {
        return fmt::format("{:.1f},{:.1f} ", L.rx(L.position(k.dates[j])), L.ry(value));
    };
    const std::size_t n = k.rolling_hit_difference.size();
    const std::size_t thin = std::max<std::size_t>(1, n / 1500);
    for (std::size_t j = 0; j < n;) {
        if (std::isnan(k.rolling_hit_difference[j])) { ++j; continue; }
        std::string line, upper, lower;
        for (; j < n && !std::isnan(k.rolling_hit_difference[j]); j += thin) {
            const double mid = k.rolling_hit_difference[j] * 100, band = k.rolling_band[j] * 100;
            line += at(j, mid);
            upper += at(j, mid + band);
            lower.insert(0, at(j, mid - band));
        }
        fmt::format_to(out,
                       "<polygon class=\"band\" points=\"{}{}\" fill=\"{}\" fill-opacity=\"0.15\" stroke=\"none\"/>\n"
                       "<polyline class=\"running\" points=\"{}\" stroke=\"{}\" stroke-width=\"1.6\"/>\n",
                       upper, lower, colour(i), line, colour(i));
    }
}

// Each horizon's rolling difference, and at the right its whole period's
// difference with the 95% interval.
void draw_running(const layout &L, out_iterator out)
{
    fmt::format_to(out, "<g clip-path=\"url(#running)\" fill=\"none\" stroke-linejoin=\"round\">\n");
    for (std::size_t i = 0; i < L.r.skill.size(); ++i) {
        draw_rolling(L, i, out);
        const skill_figure &f = L.r.skill[i].hit_rate;
        if (std::isnan(f.low)) continue;
        fmt::format_to(out,
                       "<line class=\"interval\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" "
                       "stroke=\"{3}\" stroke-width=\"3\"/><circle cx=\"{0:.1f}\" cy=\"{4:.1f}\" r=\"3.5\" "
                       "fill=\"{3}\"/>\n",
                       L.rx(L.last) + 10 + 12 * static_cast<double>(i), L.ry(f.low * 100), L.ry(f.high * 100),
                       colour(i), L.ry(f.difference * 100));
    }
    fmt::format_to(out, "</g>\n");
}

void draw_footer(const layout &L, const std::string &footer, out_iterator out)
{
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#888\">{}; intervals: moving-block "
                   "bootstrap (blocks of the horizon), {} resamples, seed {}</text>\n"
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#888\">Past skill is not future skill; "
                   "settings chosen by this evaluation are fitted to it; before costs.</text>\n</svg>\n",
                   cal_left, L.height - 26, escape(footer), L.r.settings.resamples, L.r.settings.seed, cal_left,
                   L.height - 10);
}

} // namespace

std::string render_evaluation_chart(const evaluation_report &r, const std::string &title,
                                    const std::string &footer)
{
    const layout L = make_layout(r);
    std::string svg = detail::svg_start(width, L.height, "running", L.run_left, L.top, L.run_w, L.plot_h);
    svg += detail::svg_heading(
        cal_left, fmt::format("{}: did the analogs beat the base rate?", escape(title)),
        fmt::format("walk-forward as of {} bars, {} .. {}; each bar's {} analogs against every earlier bar's outcome",
                    r.bars.size(), r.bars.front().as_of, r.bars.back().as_of, r.settings.analogs.count));
    const auto out = std::back_inserter(svg);
    draw_legend(L, out);
    draw_calibration_frame(L, out);
    draw_calibration(L, out);
    draw_running_frame(L, out);
    draw_running(L, out);
    draw_footer(L, footer, out);
    return svg;
}

} // namespace veltrum

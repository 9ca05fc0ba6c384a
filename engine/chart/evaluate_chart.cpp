// The SVG chart of a walk-forward: on the left the calibration of the
// calibrated forecast (bins of the forecast against the share of their
// outcomes that rose, with their counts, the base rate's point beside them),
// on the right the difference of the direction hit rates from the base
// rate's over a rolling window with its band, ending at the whole period's
// 95% interval.
#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "chart/svg.h"
#include "veltrum/engine.h"

namespace veltrum {
namespace {
const char *const horizon_colours[] = {"#1f77b4", "#e8601c", "#2ca02c", "#9467bd", "#d62728", "#17becf"};

// A horizon's rolling hit-rate difference and its band, in runs of defined
// values (none before the window holds enough outcomes), in points.
template <class X, class Y>
std::string rolling_lines(const horizon_skill &k, const char *colour, X x, Y y)
{
    std::string svg;
    const std::size_t n = k.rolling_hit_difference.size();
    const std::size_t thin = std::max<std::size_t>(1, n / 1500);
    for (std::size_t j = 0; j < n;) {
        if (std::isnan(k.rolling_hit_difference[j])) { ++j; continue; }
        std::string line, upper, lower;
        for (; j < n && !std::isnan(k.rolling_hit_difference[j]); j += thin) {
            const double mid = k.rolling_hit_difference[j] * 100, band = k.rolling_band[j] * 100;
            line += fmt::format("{:.1f},{:.1f} ", x(j), y(mid));
            upper += fmt::format("{:.1f},{:.1f} ", x(j), y(mid + band));
            lower.insert(0, fmt::format("{:.1f},{:.1f} ", x(j), y(mid - band)));
        }
        svg += fmt::format("<polygon class=\"band\" points=\"{}{}\" fill=\"{}\" fill-opacity=\"0.15\" stroke=\"none\"/>\n"
                           "<polyline class=\"running\" points=\"{}\" stroke=\"{}\" stroke-width=\"1.6\"/>\n",
                           upper, lower, colour, line, colour);
    }
    return svg;
}
} // namespace

std::string render_evaluation_chart(const evaluation_report &r, const std::string &title,
                                    const std::string &footer)
{
    using detail::escape;
    const double width = 1100, bottom = 88;
    const double top = 96 + 17 * static_cast<double>(r.skill.size()), height = top + 416 + bottom;
    const double cal_left = 80, cal_size = height - top - bottom; // square
    const double run_left = cal_left + cal_size + 100, run_right = width - 30;
    const double run_w = run_right - run_left, plot_h = height - top - bottom;
    const auto colour = [](std::size_t i) { return horizon_colours[i % std::size(horizon_colours)]; };

    std::string svg = detail::svg_start(width, height, "running", run_left, top, run_w, plot_h);
    svg += detail::svg_heading(
        cal_left, fmt::format("{}: did the analogs beat the base rate?", escape(title)),
        fmt::format("walk-forward as of {} bars, {} .. {}; each bar's {} analogs against every earlier bar's outcome",
                    r.bars.size(), r.bars.front().as_of, r.bars.back().as_of, r.settings.analogs.count));
    auto out = std::back_inserter(svg);

    // Legend: a line per horizon.
    for (std::size_t i = 0; i < r.skill.size(); ++i) {
        const horizon_skill &k = r.skill[i];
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

    // Calibration: forecast share (x) against observed share (y), 0..1 both.
    const auto CX = [&](double v) { return cal_left + cal_size * v; };
    const auto CY = [&](double v) { return top + cal_size * (1 - v); };
    for (int t = 0; t <= 10; t += 2) {
        const double v = t / 10.0;
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#eee\"/>"
                       "<line x1=\"{3}\" x2=\"{4}\" y1=\"{5:.1f}\" y2=\"{5:.1f}\" stroke=\"#eee\"/>\n"
                       "<text x=\"{0:.1f}\" y=\"{6}\" font-size=\"12\" fill=\"#444\" text-anchor=\"middle\">{7:.1f}</text>"
                       "<text x=\"{8}\" y=\"{9:.1f}\" font-size=\"12\" fill=\"#444\" text-anchor=\"end\">{7:.1f}</text>\n",
                       CX(v), top, top + cal_size, cal_left, cal_left + cal_size, CY(v),
                       top + cal_size + 18, v, cal_left - 6, CY(v) + 4);
    }
    fmt::format_to(out,
                   "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"{2}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{3:.1f}\" y1=\"{4:.1f}\" x2=\"{5:.1f}\" y2=\"{6:.1f}\" stroke=\"#999\" "
                   "stroke-dasharray=\"5 4\"/>\n"
                   "<text x=\"{7:.1f}\" y=\"{8}\" font-size=\"13\" fill=\"#444\" text-anchor=\"middle\">"
                   "calibrated forecast (share rose, shrunk to the base rate)</text>\n"
                   "<text transform=\"translate({9} {10:.1f}) rotate(-90)\" font-size=\"13\" fill=\"#444\" "
                   "text-anchor=\"middle\">share of outcomes that rose</text>\n",
                   cal_left, top, cal_size, CX(0), CY(0), CX(1), CY(1), cal_left + cal_size / 2,
                   top + cal_size + 38, cal_left - 44, top + cal_size / 2);
    for (std::size_t i = 0; i < r.skill.size(); ++i) {
        const horizon_skill &k = r.skill[i];
        std::string pts;
        for (const calibration_bin &c : k.calibration) {
            if (c.count == 0) continue;
            const double radius = 2.5 + 9 * std::sqrt(static_cast<double>(c.count) / std::max<double>(1, static_cast<double>(k.bars)));
            pts += fmt::format("{:.1f},{:.1f} ", CX(c.forecast), CY(c.observed));
            fmt::format_to(out,
                           "<circle class=\"calibration\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"{:.1f}\" "
                           "fill=\"{}\" fill-opacity=\"0.6\" stroke=\"{}\"><title>{} bars</title></circle>"
                           "<text x=\"{:.1f}\" y=\"{:.1f}\" font-size=\"10\" fill=\"{}\">{}</text>\n",
                           CX(c.forecast), CY(c.observed), radius, colour(i), colour(i), c.count,
                           CX(c.forecast) + radius + 2, CY(c.observed) + 3, colour(i), c.count);
        }
        fmt::format_to(out, "<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"1.2\"/>\n",
                       pts, colour(i));
        const calibration_bin &b = k.base_calibration;
        if (b.count > 0)
            fmt::format_to(out,
                           "<path class=\"base\" d=\"M{0:.1f},{1:.1f} l7,7 l-7,7 l-7,-7 z\" fill=\"#fff\" "
                           "stroke=\"{2}\" stroke-width=\"2\" transform=\"translate(0 -7)\"/>\n",
                           CX(b.forecast), CY(b.observed), colour(i));
    }
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#666\">dots: bins of the forecast "
                   "(size and figure: bars); diamond: the base rate</text>\n",
                   cal_left + 6, top + 16);

    // The rolling hit-rate difference, in points, against the as-of bars.
    const auto position = [&](const std::string &date) {
        const auto it = std::lower_bound(r.bars.begin(), r.bars.end(), date,
                                         [](const evaluated_bar &b, const std::string &d) { return b.as_of < d; });
        return static_cast<double>(it - r.bars.begin());
    };
    const double last = std::max<double>(1, static_cast<double>(r.bars.size()) - 1);
    const auto RX = [&](double index) { return run_left + run_w * 0.92 * index / last; };
    double lo = -1, hi = 1; // points
    for (const horizon_skill &k : r.skill) {
        for (std::size_t j = 0; j < k.rolling_hit_difference.size(); ++j)
            if (!std::isnan(k.rolling_hit_difference[j])) {
                lo = std::min(lo, (k.rolling_hit_difference[j] - k.rolling_band[j]) * 100);
                hi = std::max(hi, (k.rolling_hit_difference[j] + k.rolling_band[j]) * 100);
            }
        if (!std::isnan(k.hit_rate.low)) lo = std::min(lo, k.hit_rate.low * 100), hi = std::max(hi, k.hit_rate.high * 100);
    }
    const double pad = (hi - lo) * 0.08;
    lo -= pad, hi += pad;
    const auto RY = [&](double points) { return top + plot_h * (hi - points) / (hi - lo); };
    const double step = detail::nice_step(hi - lo, 8);
    for (double y = std::ceil(lo / step) * step; y <= hi; y += step)
        fmt::format_to(out,
                       "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#eee\"/>"
                       "<text x=\"{}\" y=\"{:.1f}\" font-size=\"12\" fill=\"#444\" text-anchor=\"end\">{}</text>\n",
                       run_left, run_right, RY(y), RY(y), run_left - 6, RY(y) + 4,
                       detail::tick_label(y, step));
    // Years along the bottom, about eight of them.
    std::vector<std::size_t> year_starts;
    for (std::size_t j = 0; j < r.bars.size(); ++j)
        if (j == 0 || r.bars[j].as_of.compare(0, 4, r.bars[j - 1].as_of, 0, 4) != 0) year_starts.push_back(j);
    const std::size_t every = std::max<std::size_t>(1, (year_starts.size() + 7) / 8);
    for (std::size_t y = 0; y < year_starts.size(); y += every) {
        const double x = RX(static_cast<double>(year_starts[y]));
        fmt::format_to(out,
                       "<line x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1}\" y2=\"{2}\" stroke=\"#f2f2f2\"/>"
                       "<text x=\"{0:.1f}\" y=\"{3}\" font-size=\"12\" fill=\"#444\" text-anchor=\"middle\">{4}</text>\n",
                       x, top, top + plot_h, top + plot_h + 18, r.bars[year_starts[y]].as_of.substr(0, 4));
    }
    fmt::format_to(out,
                   "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"{3}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{0}\" x2=\"{4}\" y1=\"{5:.1f}\" y2=\"{5:.1f}\" stroke=\"#777\"/>\n"
                   "<text x=\"{6:.1f}\" y=\"{7}\" font-size=\"13\" fill=\"#444\" text-anchor=\"middle\">"
                   "as-of bar; rolling windows, 95% bands; at the right, the whole period</text>\n"
                   "<text transform=\"translate({8} {9:.1f}) rotate(-90)\" font-size=\"13\" fill=\"#444\" "
                   "text-anchor=\"middle\">hit rate, analogs minus base rate, rolling (points)</text>\n",
                   run_left, top, run_w, plot_h, run_right, RY(0), run_left + run_w / 2, top + plot_h + 38,
                   run_left - 46, top + plot_h / 2);
    fmt::format_to(out, "<g clip-path=\"url(#running)\" fill=\"none\" stroke-linejoin=\"round\">\n");
    for (std::size_t i = 0; i < r.skill.size(); ++i) {
        const horizon_skill &k = r.skill[i];
        svg += rolling_lines(k, colour(i), [&](std::size_t j) { return RX(position(k.dates[j])); }, RY);
        if (!std::isnan(k.hit_rate.low)) {
            const double x = RX(last) + 10 + 12 * static_cast<double>(i);
            fmt::format_to(out,
                           "<line class=\"interval\" x1=\"{0:.1f}\" x2=\"{0:.1f}\" y1=\"{1:.1f}\" y2=\"{2:.1f}\" "
                           "stroke=\"{3}\" stroke-width=\"3\"/><circle cx=\"{0:.1f}\" cy=\"{4:.1f}\" r=\"3.5\" "
                           "fill=\"{3}\"/>\n",
                           x, RY(k.hit_rate.low * 100), RY(k.hit_rate.high * 100), colour(i),
                           RY(k.hit_rate.difference * 100));
        }
    }
    fmt::format_to(out, "</g>\n");
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#888\">{}; intervals: moving-block "
                   "bootstrap (blocks of the horizon), {} resamples, seed {}</text>\n"
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#888\">Past skill is not future skill; "
                   "settings chosen by this evaluation are fitted to it; before costs.</text>\n</svg>\n",
                   cal_left, height - 26, escape(footer), r.settings.resamples, r.settings.seed, cal_left,
                   height - 10);
    return svg;
}

} // namespace veltrum

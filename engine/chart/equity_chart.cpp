// The SVG chart of the trading rules: each rule's summed net returns, in
// percent of the stake, against the as-of bars, the analogs' rules drawn
// heavier than buy and hold and the yardsticks' rules.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "chart/chart_layout.h"
#include "chart/svg.h"
#include "veltrum/engine.h"

namespace veltrum {
namespace {
// A rule's colour is its index modulo the seven entries, so an eighth rule reuses the first
// colour, both in its line and in its legend swatch.
const char *const rule_colours[] = {"#1f77b4", "#6baed6", "#222222", "#e8601c", "#2ca02c", "#9467bd", "#d62728"};
} // namespace

std::string render_equity_chart(const evaluation_report &r, std::size_t index, const std::string &title,
                                const std::string &footer)
{
    using detail::escape;
    // at throws std::out_of_range for an index past the verdicts instead of reading beyond them.
    const horizon_verdict &v = r.verdicts.at(index);
    const double width = 1100, left = 80, right = width - 30;
    // The plot starts 17 pixels lower for each rule, which leaves room above it for the legend
    // rows drawn at 78 + 17 * i further down.
    const double top = 78 + 17 * static_cast<double>(v.trading.size()), plot_h = 380, height = top + plot_h + 70;
    std::string svg = detail::svg_start(width, height, "equity", left, top, right - left, plot_h);
    svg += detail::svg_heading(
        left, fmt::format("{}: trading on the forecast of the next {} bars", escape(title), v.horizon),
        fmt::format("a position taken at each as-of bar and held to the next, {} bps per side; {} .. {}",
                    fmt::format("{:g}", r.settings.cost_bps), v.dates.empty() ? "" : v.dates.front(),
                    v.dates.empty() ? "" : v.dates.back()));
    auto out = std::back_inserter(svg);
    // Both extremes start at zero, so zero always lies inside the range and the baseline drawn at
    // Y(0) falls within the plot.
    double lo = 0, hi = 0;
    for (const trading_figures &t : v.trading)
        for (double e : t.equity) lo = std::min(lo, e * 100), hi = std::max(hi, e * 100);
    // This keeps the span at least one percentage point. For example, rules whose equity is all
    // zero give 0..1 before padding.
    if (hi - lo < 1) hi = lo + 1;
    const detail::value_scale percent{detail::padded_range(lo, hi, 0.05), top, plot_h};
    const std::size_t n = v.dates.size();
    // Index 0 maps to left and index n - 1 to right. The max with 1 keeps a single date (or none)
    // from dividing by zero. The x positions come from the dates' count even though the points
    // come from each rule's equity.
    const auto X = [&](std::size_t i) { return left + (right - left) * static_cast<double>(i) / std::max<double>(1, static_cast<double>(n) - 1); };
    const auto Y = [&](double value) { return percent.y(value); };
    for (const detail::grid_line &g : detail::value_grid(percent.range, 8))
        fmt::format_to(out,
                       "<line x1=\"{}\" x2=\"{}\" y1=\"{:.1f}\" y2=\"{:.1f}\" stroke=\"#eee\"/>"
                       "<text x=\"{}\" y=\"{:.1f}\" font-size=\"12\" fill=\"#444\" text-anchor=\"end\">{}</text>\n",
                       left, right, Y(g.value), Y(g.value), left - 6, Y(g.value) + 4, g.label);
    svg += detail::year_ticks(v.dates, X, top, plot_h);
    fmt::format_to(out,
                   "<rect x=\"{0}\" y=\"{1}\" width=\"{2}\" height=\"{3}\" fill=\"none\" stroke=\"#444\"/>\n"
                   "<line x1=\"{0}\" x2=\"{4}\" y1=\"{5:.1f}\" y2=\"{5:.1f}\" stroke=\"#777\"/>\n"
                   "<text transform=\"translate({6} {7:.1f}) rotate(-90)\" font-size=\"13\" fill=\"#444\" "
                   "text-anchor=\"middle\">summed net returns (% of the stake)</text>\n",
                   left, top, right - left, plot_h, right, Y(0), left - 50, top + plot_h / 2);
    fmt::format_to(out, "<g clip-path=\"url(#equity)\" fill=\"none\" stroke-linejoin=\"round\">\n");
    // Keeps at most about 1500 points per line. For example, 3000 dates give thin = 2, so every
    // second value is drawn; under 3000 dates every value is drawn.
    const std::size_t thin = std::max<std::size_t>(1, n / 1500);
    for (std::size_t i = 0; i < v.trading.size(); ++i) {
        const trading_figures &t = v.trading[i];
        std::string pts;
        for (std::size_t j = 0; j < t.equity.size(); j += thin) pts += fmt::format("{:.1f},{:.1f} ", X(j), Y(t.equity[j] * 100));
        // The last value is appended separately so that a thinned line still ends at the final
        // equity, even when the stride skipped it; the point may repeat the last one drawn.
        if (!t.equity.empty()) pts += fmt::format("{:.1f},{:.1f}", X(t.equity.size() - 1), Y(t.equity.back() * 100));
        fmt::format_to(out, "<polyline class=\"equity\" points=\"{}\" stroke=\"{}\" stroke-width=\"{}\"/>\n", pts,
                       rule_colours[i % std::size(rule_colours)], i < 2 ? 2.2 : 1.2);
    }
    fmt::format_to(out, "</g>\n");
    for (std::size_t i = 0; i < v.trading.size(); ++i) {
        const trading_figures &t = v.trading[i];
        // Each legend row uses the same 78 + 17 * i offset that sized the space above the plot.
        const double y = 78 + 17 * static_cast<double>(i);
        fmt::format_to(out,
                       "<rect x=\"{}\" y=\"{}\" width=\"14\" height=\"4\" fill=\"{}\"/>"
                       "<text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#222\">{}: Sharpe {}{}, max drawdown {}%</text>\n",
                       left, y - 6, rule_colours[i % std::size(rule_colours)], left + 19, y, escape(t.rule),
                       std::isnan(t.sharpe) ? "-" : signed_fixed(t.sharpe, 2),
                       std::isnan(t.sharpe_low) ? ""
                                                : fmt::format(" (95%: {} .. {})", signed_fixed(t.sharpe_low, 2),
                                                              signed_fixed(t.sharpe_high, 2)),
                       fmt::format("{:.1f}", t.max_drawdown * 100));
    }
    fmt::format_to(out,
                   "<text x=\"{}\" y=\"{}\" font-size=\"11\" fill=\"#888\">{}; returns summed, not compounded; "
                   "rules fixed in advance; past returns are not future returns.</text>\n</svg>\n",
                   left, height - 14, escape(footer));
    return svg;
}

} // namespace veltrum

// Skill of the analogs' forecasts beside the base rate's, over the bars of
// a walk-forward, with moving-block bootstrap intervals.
//
// Outcomes H bars long overlap: the outcome of one bar shares H-1 bars with
// the next one's, so N scored bars hold about N/H independent outcomes, and
// an interval that treated them as N would be far too narrow.  The moving-
// block bootstrap keeps that dependence: each resample strings together
// blocks of `block` consecutive scored bars, started at uniformly drawn bars,
// until it holds N bars; every figure is recomputed on the resample, and the
// interval is the 2.5% and 97.5% quantiles of the differences.  Each resample
// draws from its own generator, seeded from the seed and its number, so the
// answer does not depend on how the work is split.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "report/stats.h"
#include "veltrum/engine.h"

namespace veltrum {
namespace {

constexpr double nan = move_stats::nan;

// SplitMix64: a small generator whose every output is fixed by its seed on
// every platform (the standard distributions are not).
struct splitmix64 {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Ranks 1..n, ties sharing their mean rank.
std::vector<double> ranks(const std::vector<double> &v)
{
    std::vector<std::size_t> order(v.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return v[a] < v[b]; });
    std::vector<double> r(v.size());
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i;
        while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) ++j;
        const double mean_rank = (static_cast<double>(i) + static_cast<double>(j)) / 2 + 1;
        for (std::size_t k = i; k <= j; ++k) r[order[k]] = mean_rank;
        i = j + 1;
    }
    return r;
}

// The sums every figure needs, over a set of scored bars (with repeats).
struct sums {
    double n = 0;
    double hit_a = 0, hit_b = 0, brier_a = 0, brier_b = 0, mae_a = 0, mae_b = 0;
    double y = 0, yy = 0, f = 0, ff = 0, fy = 0; // ranks of the analogs' median and the outcome

    static double correlation(double n, double x, double xx, double xy, double y, double yy)
    {
        const double cov = xy - x * y / n, vx = xx - x * x / n, vy = yy - y * y / n;
        return vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : nan;
    }
    double rank_a() const { return correlation(n, f, ff, fy, y, yy); }
};

struct scored_bar {
    double hit_a, hit_b, brier_a, brier_b, mae_a, mae_b;
    double rank_f, rank_y;
};

void add(sums &s, const scored_bar &b)
{
    s.n += 1;
    s.hit_a += b.hit_a, s.hit_b += b.hit_b;
    s.brier_a += b.brier_a, s.brier_b += b.brier_b;
    s.mae_a += b.mae_a, s.mae_b += b.mae_b;
    s.y += b.rank_y, s.yy += b.rank_y * b.rank_y;
    s.f += b.rank_f, s.ff += b.rank_f * b.rank_f, s.fy += b.rank_f * b.rank_y;
}

void interval(skill_figure &f, std::vector<double> &differences)
{
    std::erase_if(differences, [](double d) { return std::isnan(d); });
    if (differences.size() < 2) return;
    f.low = detail::quantile(differences, 0.025);
    f.high = detail::quantile(differences, 0.975);
}

} // namespace

const char *skill_figure::verdict() const
{
    if (std::isnan(low) || std::isnan(high) || (low <= 0 && high >= 0)) return "no skill shown";
    if (against_zero) return low > 0 ? "skill shown" : "below zero";
    return (low > 0) == higher_is_better ? "better than the base rate" : "worse than the base rate";
}

horizon_skill measure_skill(std::span<const evaluated_bar> bars, std::size_t index, int horizon,
                            std::size_t block, int resamples, std::uint64_t seed)
{
    horizon_skill k;
    k.horizon = horizon;
    std::vector<scored_bar> scored;
    std::vector<double> fa, y, share_a, share_b, up;
    for (const evaluated_bar &bar : bars) {
        const bar_horizon &h = bar.horizons[index];
        const move_stats &a = h.forecast.analogs, &b = h.forecast.base;
        if (!bar.skipped.empty() || !h.known || std::isnan(h.percent) || a.count == 0 ||
            b.count == 0 || std::isnan(a.percent_median) || std::isnan(b.percent_median))
            continue;
        const bool rose = h.change > 0;
        const double o = rose ? 1 : 0;
        const double pa = static_cast<double>(a.rose) / static_cast<double>(a.count);
        const double pb = static_cast<double>(b.rose) / static_cast<double>(b.count);
        scored.push_back({(a.percent_median > 0) == rose ? 1.0 : 0.0,
                          (b.percent_median > 0) == rose ? 1.0 : 0.0, (pa - o) * (pa - o),
                          (pb - o) * (pb - o), std::fabs(a.percent_median - h.percent),
                          std::fabs(b.percent_median - h.percent), 0, 0});
        fa.push_back(a.percent_median);
        y.push_back(h.percent);
        share_a.push_back(pa);
        share_b.push_back(pb);
        up.push_back(o);
        k.dates.push_back(bar.as_of);
    }
    const std::size_t n = scored.size();
    k.bars = n;
    k.block = std::clamp<std::size_t>(block, 1, std::max<std::size_t>(n, 1));
    k.effective = static_cast<double>(n) / static_cast<double>(k.block);
    k.hit_rate.higher_is_better = k.rank_correlation.higher_is_better = true;
    k.brier.higher_is_better = k.mae.higher_is_better = false;
    k.rank_correlation.against_zero = true;
    for (int b = 0; b < 10; ++b) k.calibration.push_back({b / 10.0, (b + 1) / 10.0});
    if (n == 0) return k;

    const std::vector<double> rf = ranks(fa), ry = ranks(y);
    sums all;
    double running = 0;
    for (std::size_t i = 0; i < n; ++i) {
        scored[i].rank_f = rf[i], scored[i].rank_y = ry[i];
        add(all, scored[i]);
        running += scored[i].hit_a - scored[i].hit_b;
        k.running_hit_difference.push_back(running / static_cast<double>(i + 1));
    }
    const auto set = [&](skill_figure &f, double a, double b) {
        f.analogs = a, f.base = b, f.difference = a - b;
    };
    set(k.hit_rate, all.hit_a / all.n, all.hit_b / all.n);
    set(k.brier, all.brier_a / all.n, all.brier_b / all.n);
    set(k.mae, all.mae_a / all.n, all.mae_b / all.n);
    // The rank correlation stands alone, against zero: the base rate's
    // median is a running figure of the same outcomes, and ranks taken over
    // the whole period tie it to them (a high early median foretells lower
    // later outcomes within the sample), so its correlation is biased below
    // zero and a difference from it would flatter the analogs.
    set(k.rank_correlation, all.rank_a(), 0);
    k.rank_correlation.base = nan;

    // Calibration: bins of the analogs' share that rose, and the base rate's point.
    std::vector<double> forecast_sum(10, 0.0), rose_sum(10, 0.0);
    double base_sum = 0, rose_all = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto bin = std::min<std::size_t>(9, static_cast<std::size_t>(share_a[i] * 10));
        k.calibration[bin].count += 1;
        forecast_sum[bin] += share_a[i];
        rose_sum[bin] += up[i];
        base_sum += share_b[i];
        rose_all += up[i];
    }
    for (std::size_t b = 0; b < 10; ++b) {
        calibration_bin &c = k.calibration[b];
        if (c.count == 0) continue;
        c.forecast = forecast_sum[b] / static_cast<double>(c.count);
        c.observed = rose_sum[b] / static_cast<double>(c.count);
    }
    k.base_calibration = {0, 1, n, base_sum / static_cast<double>(n), rose_all / static_cast<double>(n)};

    // The bootstrap: resample r strings blocks from its own generator.
    const std::size_t L = k.block, starts = n - L + 1;
    std::vector<double> hit(static_cast<std::size_t>(resamples)), brier(hit.size()), mae(hit.size()),
        rank(hit.size());
    for (std::size_t r = 0; r < hit.size(); ++r) {
        splitmix64 g{seed ^ (0xD1B54A32D192ED03ull * (r + 1))};
        sums s;
        for (std::size_t taken = 0; taken < n;) {
            const std::size_t start = static_cast<std::size_t>(g.next() % starts);
            for (std::size_t i = start; i < start + L && taken < n; ++i, ++taken) add(s, scored[i]);
        }
        hit[r] = (s.hit_a - s.hit_b) / s.n;
        brier[r] = (s.brier_a - s.brier_b) / s.n;
        mae[r] = (s.mae_a - s.mae_b) / s.n;
        rank[r] = s.rank_a();
    }
    interval(k.hit_rate, hit);
    interval(k.brier, brier);
    interval(k.mae, mae);
    interval(k.rank_correlation, rank);
    return k;
}

} // namespace veltrum

// Skill of the analogs' forecasts beside the base rate's, over the bars of
// a walk-forward, with moving-block bootstrap intervals.
//
// Outcomes H bars long overlap: the outcome of one bar shares H-1 bars with
// the next one's, so N scored bars hold about N/H independent outcomes, and
// an interval that treated them as N would be far too narrow.  The moving-
// block bootstrap keeps that dependence: each resample strings together
// blocks of `block` consecutive scored bars, started at uniformly drawn bars,
// until it holds N bars; every figure is recomputed on the resample, and the
// interval is the 2.5% and 97.5% quantiles of the differences.  Fewer than
// least_blocks blocks give no interval, and fewer than least_outcomes
// effective outcomes no verdict.
#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "evaluate/resample.h"
#include "report/stats.h"
#include "veltrum/engine.h"

namespace veltrum {

namespace detail {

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

void percentile_interval(std::vector<double> &resampled, double &low, double &high)
{
    std::erase_if(resampled, [](double d) { return std::isnan(d); });
    if (resampled.size() < 2) return;
    low = quantile(resampled, 0.025);
    high = quantile(resampled, 0.975);
}

} // namespace detail

namespace {

constexpr double nan = move_stats::nan;

// The sums every figure needs, over a set of scored bars (with repeats).
struct sums {
    double n = 0;
    double hit_a = 0, hit_b = 0, brier_a = 0, brier_b = 0, brier_c = 0, mae_a = 0, mae_b = 0;
    double y = 0, yy = 0, f = 0, ff = 0, fy = 0; // ranks of the analogs' median and the outcome

    double rank_a() const { return detail::correlation(n, f, ff, fy, y, yy); }
};

struct scored_bar {
    double hit_a, hit_b, brier_a, brier_b, brier_c, mae_a, mae_b;
    double rank_f, rank_y;
};

void add(sums &s, const scored_bar &b)
{
    s.n += 1;
    s.hit_a += b.hit_a, s.hit_b += b.hit_b;
    s.brier_a += b.brier_a, s.brier_b += b.brier_b, s.brier_c += b.brier_c;
    s.mae_a += b.mae_a, s.mae_b += b.mae_b;
    s.y += b.rank_y, s.yy += b.rank_y * b.rank_y;
    s.f += b.rank_f, s.ff += b.rank_f * b.rank_f, s.fy += b.rank_f * b.rank_y;
}

// Murphy's partition over ten bins of the forecast.
brier_partition partition(const std::vector<double> &forecast, const std::vector<double> &outcome)
{
    brier_partition p;
    const std::size_t n = forecast.size();
    if (n == 0) return p;
    std::vector<double> count(10, 0.0), f_sum(10, 0.0), o_sum(10, 0.0);
    double brier = 0, rose = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto bin = std::min<std::size_t>(9, static_cast<std::size_t>(forecast[i] * 10));
        count[bin] += 1, f_sum[bin] += forecast[i], o_sum[bin] += outcome[i];
        brier += (forecast[i] - outcome[i]) * (forecast[i] - outcome[i]);
        rose += outcome[i];
    }
    const double N = static_cast<double>(n), climate = rose / N;
    p.brier = brier / N;
    p.uncertainty = climate * (1 - climate);
    p.reliability = p.resolution = 0;
    for (std::size_t b = 0; b < 10; ++b) {
        if (count[b] == 0) continue;
        const double f = f_sum[b] / count[b], o = o_sum[b] / count[b];
        p.reliability += count[b] * (f - o) * (f - o) / N;
        p.resolution += count[b] * (o - climate) * (o - climate) / N;
    }
    p.within = p.brier - (p.reliability - p.resolution + p.uncertainty);
    return p;
}

// The hit-rate difference over a rolling window of the last 250 scored bars
// (or of least_outcomes effective outcomes where that is more), and its
// normal 95% band with the overlap counted; NaN until the window is full.
void rolling(horizon_skill &k, const std::vector<scored_bar> &scored)
{
    k.rolling_bars = std::max<std::size_t>(250, static_cast<std::size_t>(least_outcomes) * k.block);
    double sum = 0, squares = 0;
    for (std::size_t i = 0; i < scored.size(); ++i) {
        const double d = scored[i].hit_a - scored[i].hit_b;
        sum += d, squares += d * d;
        if (i >= k.rolling_bars) {
            const double old = scored[i - k.rolling_bars].hit_a - scored[i - k.rolling_bars].hit_b;
            sum -= old, squares -= old * old;
        }
        const double len = static_cast<double>(std::min(i + 1, k.rolling_bars));
        const double outcomes = len / static_cast<double>(k.block);
        const double mean = sum / len, variance = std::max(0.0, squares / len - mean * mean);
        const bool enough = i + 1 >= k.rolling_bars;
        k.rolling_hit_difference.push_back(enough ? mean : nan);
        k.rolling_band.push_back(enough ? 1.96 * std::sqrt(variance / outcomes) : nan);
    }
}

} // namespace

std::string sample_verdict(std::size_t scored, double effective)
{
    if (scored == 0) return "nothing scored";
    if (effective < least_outcomes)
        return fmt::format("too few outcomes to judge ({})",
                           std::max<double>(1, std::floor(effective)));
    return {};
}

std::string skill_figure::verdict() const
{
    if (const std::string sample = sample_verdict(scored, effective); !sample.empty()) return sample;
    if (std::isnan(low) || std::isnan(high) || (low <= 0 && high >= 0)) return "no skill shown";
    if (against_zero) return low > 0 ? "skill shown" : "below zero";
    return (low > 0) == higher_is_better ? "better than the base rate" : "worse than the base rate";
}

std::string skill_figure::verdict_against(std::string_view yardstick) const
{
    if (const std::string sample = sample_verdict(scored, effective); !sample.empty()) return sample;
    if (std::isnan(low) || std::isnan(high) || (low <= 0 && high >= 0))
        return fmt::format("no better than {}", yardstick);
    return fmt::format("{} than {}", (low > 0) == higher_is_better ? "better" : "worse", yardstick);
}

horizon_skill measure_skill(std::span<const evaluated_bar> bars, std::size_t index, int horizon,
                            std::size_t block, int resamples, std::uint64_t seed)
{
    horizon_skill k;
    k.horizon = horizon;
    std::vector<scored_bar> scored;
    std::vector<double> fa, y, share_a, calibrated_a, share_b, up;
    for (const evaluated_bar &bar : bars) {
        if (!detail::scorable(bar, index)) continue;
        const bar_horizon &h = bar.horizons[index];
        const move_stats &a = h.forecast.analogs, &b = h.forecast.base;
        const bool rose = h.change > 0;
        const double o = rose ? 1 : 0;
        const double pa = static_cast<double>(a.rose) / static_cast<double>(a.count);
        const double pb = static_cast<double>(b.rose) / static_cast<double>(b.count);
        const double pc = detail::calibrated(static_cast<double>(a.rose), static_cast<double>(a.count), pb);
        scored.push_back({(a.percent_median > 0) == rose ? 1.0 : 0.0,
                          (b.percent_median > 0) == rose ? 1.0 : 0.0, (pa - o) * (pa - o),
                          (pb - o) * (pb - o), (pc - o) * (pc - o), std::fabs(a.percent_median - h.percent),
                          std::fabs(b.percent_median - h.percent), 0, 0});
        fa.push_back(a.percent_median);
        y.push_back(h.percent);
        share_a.push_back(pa);
        calibrated_a.push_back(pc);
        share_b.push_back(pb);
        up.push_back(o);
        k.dates.push_back(bar.as_of);
    }
    const std::size_t n = scored.size();
    k.bars = n;
    k.block = std::max<std::size_t>(block, 1);
    k.effective = static_cast<double>(n) / static_cast<double>(k.block);
    for (skill_figure *f : {&k.hit_rate, &k.brier, &k.calibrated_brier, &k.mae, &k.rank_correlation}) {
        f->scored = n;
        f->effective = k.effective;
        f->higher_is_better = f == &k.hit_rate || f == &k.rank_correlation;
    }
    k.rank_correlation.against_zero = true;
    for (int b = 0; b < 10; ++b) k.calibration.push_back({b / 10.0, (b + 1) / 10.0});
    if (n == 0) return k;

    const std::vector<double> rf = detail::ranks(fa), ry = detail::ranks(y);
    sums all;
    for (std::size_t i = 0; i < n; ++i) {
        scored[i].rank_f = rf[i], scored[i].rank_y = ry[i];
        add(all, scored[i]);
    }
    rolling(k, scored);
    const auto set = [&](skill_figure &f, double a, double b) {
        f.analogs = a, f.base = b, f.difference = a - b;
    };
    set(k.hit_rate, all.hit_a / all.n, all.hit_b / all.n);
    set(k.brier, all.brier_a / all.n, all.brier_b / all.n);
    set(k.calibrated_brier, all.brier_c / all.n, all.brier_b / all.n);
    set(k.mae, all.mae_a / all.n, all.mae_b / all.n);
    // The rank correlation stands alone, against zero: the base rate's
    // median is a running figure of the same outcomes, and ranks taken over
    // the whole period tie it to them (a high early median foretells lower
    // later outcomes within the sample), so its correlation is biased below
    // zero and a difference from it would flatter the analogs.
    set(k.rank_correlation, all.rank_a(), 0);
    k.rank_correlation.base = nan;
    k.raw_partition = partition(share_a, up);
    k.calibrated_partition = partition(calibrated_a, up);

    // Calibration: bins of the calibrated forecast, and the base rate's point.
    std::vector<double> forecast_sum(10, 0.0), rose_sum(10, 0.0);
    double base_sum = 0, rose_all = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto bin = std::min<std::size_t>(9, static_cast<std::size_t>(calibrated_a[i] * 10));
        k.calibration[bin].count += 1;
        forecast_sum[bin] += calibrated_a[i];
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

    if (!detail::enough_blocks(n, k.block)) return k;
    std::vector<double> hit(static_cast<std::size_t>(resamples)), brier(hit.size()),
        calibrated_brier(hit.size()), mae(hit.size()), rank(hit.size());
    for (std::size_t r = 0; r < hit.size(); ++r) {
        sums s;
        detail::block_resample(n, k.block, seed, r, [&](std::size_t i) { add(s, scored[i]); });
        hit[r] = (s.hit_a - s.hit_b) / s.n;
        brier[r] = (s.brier_a - s.brier_b) / s.n;
        calibrated_brier[r] = (s.brier_c - s.brier_b) / s.n;
        mae[r] = (s.mae_a - s.mae_b) / s.n;
        rank[r] = s.rank_a();
    }
    detail::percentile_interval(hit, k.hit_rate.low, k.hit_rate.high);
    detail::percentile_interval(brier, k.brier.low, k.brier.high);
    detail::percentile_interval(calibrated_brier, k.calibrated_brier.low, k.calibrated_brier.high);
    detail::percentile_interval(mae, k.mae.low, k.mae.high);
    detail::percentile_interval(rank, k.rank_correlation.low, k.rank_correlation.high);
    return k;
}

} // namespace veltrum

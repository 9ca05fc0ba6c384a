// What a rule fixed in advance would have earned: positions taken at an
// as-of bar's price and held to the next as-of bar's, after costs.
//
// Returns are summed, not compounded (a fixed stake each period), so that a
// period's loss beyond the stake, as when a price crosses zero, stays
// finite; the drawdown is the largest fall of that sum from an earlier
// high.  Annual figures scale by the periods per year: the bars per year of
// the timestamps over the step.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "evaluate/resample.h"
#include "evaluate/verdict.h"

namespace veltrum {

namespace detail {

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }

// Acklam's rational approximation, then one Newton step on the exact
// distribution function (full double precision).
double normal_quantile(double p)
{
    if (!(p > 0 && p < 1)) return p == 0 ? -INFINITY : p == 1 ? INFINITY : NAN;
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                               1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                               6.680131188771972e+01, -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                               -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    double x;
    if (p < 0.02425 || p > 1 - 0.02425) {
        const double q = std::sqrt(-2 * std::log(p < 0.5 ? p : 1 - p));
        x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
            ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
        if (p > 0.5) x = -x;
    } else {
        const double q = p - 0.5, r = q * q;
        x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
            (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    const double e = normal_cdf(x) - p;
    return x - e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
}

trading_figures trade(std::string rule, std::span<const double> positions, std::span<const double> market,
                      double cost_bps, double periods_per_year, std::size_t block, int resamples,
                      std::uint64_t seed)
{
    trading_figures t;
    t.rule = std::move(rule);
    const std::size_t n = positions.size();
    double held = 0, changes = 0, sum = 0, peak = 0;
    t.max_drawdown = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double change = std::fabs(positions[i] - held);
        held = positions[i];
        changes += change;
        t.returns.push_back(held * market[i] - change * cost_bps / 10000);
        sum += t.returns.back();
        peak = std::max(peak, sum);
        t.max_drawdown = std::max(t.max_drawdown, peak - sum);
        t.equity.push_back(sum);
    }
    if (n < 2) return t;
    const auto moments = [&](auto each, double &mean, double &sd) {
        double s = 0, ss = 0, count = 0;
        each([&](double r) { s += r, ss += r * r, count += 1; });
        mean = s / count;
        sd = std::sqrt(std::max(0.0, (ss - s * mean) / (count - 1)));
    };
    double mean, sd;
    moments([&](auto take) { for (double r : t.returns) take(r); }, mean, sd);
    const double root = std::sqrt(periods_per_year);
    t.annual_return = mean * periods_per_year;
    t.volatility = sd * root;
    t.sharpe = sd > 0 ? mean / sd * root : NAN;
    t.turnover = changes / (static_cast<double>(n) / periods_per_year);
    if (!enough_blocks(n, block)) return t;
    std::vector<double> sharpes(static_cast<std::size_t>(resamples));
    for (std::size_t r = 0; r < sharpes.size(); ++r) {
        double m, s;
        moments([&](auto take) { block_resample(n, block, seed, r, [&](std::size_t i) { take(t.returns[i]); }); },
                m, s);
        sharpes[r] = s > 0 ? m / s * root : NAN;
    }
    percentile_interval(sharpes, t.sharpe_low, t.sharpe_high);
    return t;
}

} // namespace detail

double bars_per_year(std::span<const std::int64_t> seconds)
{
    if (seconds.size() < 2) return NAN;
    const double years = static_cast<double>(seconds.front() - seconds.back()) / (365.2425 * 86400);
    return years > 0 ? static_cast<double>(seconds.size() - 1) / years : NAN;
}

// Bailey and Lopez de Prado (2014), equations (2) and (3): the expected
// best of N unskilled Sharpe ratios, then the probabilistic Sharpe ratio
// against it.
double deflated_sharpe(double sharpe, double observations, double skewness, double kurtosis, double trials,
                       double trials_variance)
{
    constexpr double euler_gamma = 0.5772156649015329;
    const double best_unskilled =
        trials > 1 ? std::sqrt(trials_variance) *
                         ((1 - euler_gamma) * detail::normal_quantile(1 - 1 / trials) +
                          euler_gamma * detail::normal_quantile(1 - 1 / (trials * std::numbers::e)))
                   : 0;
    const double spread = 1 - skewness * sharpe + (kurtosis - 1) / 4 * sharpe * sharpe;
    if (!(spread > 0) || observations < 2) return NAN;
    return detail::normal_cdf((sharpe - best_unskilled) * std::sqrt(observations - 1) / std::sqrt(spread));
}

} // namespace veltrum

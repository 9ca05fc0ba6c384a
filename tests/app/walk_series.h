// Series for the walk-forward's tests: calendar-dated, newest first.
#ifndef VELTRUM_TESTS_WALK_SERIES_H
#define VELTRUM_TESTS_WALK_SERIES_H

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

struct dated {
    std::vector<std::string> dates; // newest first
    std::vector<double> values;
};

// Calendar days from 1950-01-01 on, newest first, one per value (oldest first in).
inline dated with_dates(std::vector<double> oldest_first)
{
    dated d;
    for (std::size_t i = 0; i < oldest_first.size(); ++i) {
        // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
        long z = static_cast<long>(i) - 7305 + 719468;
        const long era = z / 146097, doe = z - era * 146097;
        const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
        const long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
        const long year = yoe + era * 400 + (month <= 2);
        d.dates.push_back(fmt::format("{:04}-{:02}-{:02}", year, month, day));
    }
    std::reverse(d.dates.begin(), d.dates.end());
    d.values.assign(oldest_first.rbegin(), oldest_first.rend());
    return d;
}

inline dated random_walk(std::size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> step(0.0, 0.01);
    std::vector<double> p(n);
    double x = 100;
    for (double &v : p) v = x *= std::exp(step(rng));
    return with_dates(p);
}

// A cycle of 40 bars with noise: it repeats its shape, so the analogs
// know the next move.
inline dated planted_cycle(std::size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<double> cycle(n);
    for (std::size_t i = 0; i < cycle.size(); ++i)
        cycle[i] = 100 * std::exp(0.05 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 40) + noise(rng));
    return with_dates(cycle);
}

// Log prices pulled back to their mean: x' = phi x + noise, price 100 e^x.
inline dated mean_reverting(std::size_t n, double phi, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::vector<double> p(n);
    double x = 0;
    for (double &v : p) v = 100 * std::exp(x = phi * x + noise(rng));
    return with_dates(p);
}

#endif

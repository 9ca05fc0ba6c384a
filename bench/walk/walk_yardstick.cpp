// The yardstick of the walk-forward: a left matrix profile by STOMP along
// diagonals (Zhu et al., 2016), the walk-forward nearest neighbour of every
// window under one distance, written plainly with the same threads.
//
//   walk_yardstick generate ROWS FILE      the seeded random walk as CSV
//   walk_yardstick profile FILE THREADS    one JSON line: milliseconds, windows
//
// The distance is z-normalised Euclidean over windows of m = 20 prices; a
// window's left neighbours start at least m/4 + 1 rows before it (the
// exclusion zone of m/4).  Each diagonal's sliding dot product is carried
// from one window to the next, one product in and one out; the threads take
// diagonals in turn and keep profiles of their own, met at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/random_walk.h"

namespace {

constexpr std::size_t m = 20, exclusion = m / 4;

// Daily dates from 1000-01-01 (to 2900000 rows), else minutes from 2000-01-01.
std::string stamp(std::size_t i, bool minutes)
{
    // Days to a civil date (H. Hinnant's algorithm).
    const long start = minutes ? 10957 : -354285; // 2000-01-01, 1000-01-01 from 1970-01-01
    const long z = start + static_cast<long>(minutes ? i / 1440 : i) + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const long day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const long year = yoe + era * 400 + (month <= 2);
    char text[80];
    if (minutes)
        std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld %02zu:%02zu", year, month, day, i % 1440 / 60, i % 60);
    else
        std::snprintf(text, sizeof text, "%04ld-%02ld-%02ld", year, month, day);
    return text;
}

int generate(std::size_t rows, const char *path)
{
    const bool minutes = rows > 2900000;
    const auto prices = veltrum_test::random_walk_prices(rows, 21);
    std::ofstream out(path, std::ios::binary);
    out << "Date,Price\n";
    char line[80];
    for (std::size_t i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "%s,%.2f\n", stamp(i, minutes).c_str(), prices[i]);
        out << line;
    }
    return 0;
}

std::vector<double> read_prices(const char *path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line); // header
    std::vector<double> prices;
    while (std::getline(in, line)) prices.push_back(std::strtod(line.c_str() + line.rfind(',') + 1, nullptr));
    return prices; // oldest first
}

// The left matrix profile's squared distances.
std::vector<double> left_profile(const std::vector<double> &t, unsigned threads)
{
    const std::size_t windows = t.size() - m + 1;
    std::vector<double> mean(windows), inv_sd(windows);
    for (std::size_t i = 0; i < windows; ++i) {
        double s = 0, ss = 0;
        for (std::size_t k = 0; k < m; ++k) s += t[i + k];
        mean[i] = s / m;
        for (std::size_t k = 0; k < m; ++k) ss += (t[i + k] - mean[i]) * (t[i + k] - mean[i]);
        inv_sd[i] = ss > 0 ? 1 / std::sqrt(ss / m) : 0;
    }
    std::vector<std::vector<double>> own(threads, std::vector<double>(windows, std::numeric_limits<double>::infinity()));
    const auto work = [&](unsigned w) {
        std::vector<double> &p = own[w];
        // Diagonal d: window i against window i - d, for i = d .. windows - 1.
        for (std::size_t d = exclusion + 1 + w; d < windows; d += threads) {
            double qt = 0;
            for (std::size_t k = 0; k < m; ++k) qt += t[d + k] * t[k];
            for (std::size_t i = d;;) {
                const std::size_t j = i - d;
                const double r = (qt / m - mean[i] * mean[j]) * inv_sd[i] * inv_sd[j];
                p[i] = std::min(p[i], 2 * m * (1 - r));
                if (++i == windows) break;
                qt += t[i + m - 1] * t[j + m] - t[i - 1] * t[j];
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < threads; ++w) pool.emplace_back(work, w);
    work(0);
    for (auto &th : pool) th.join();
    for (unsigned w = 1; w < threads; ++w)
        for (std::size_t i = 0; i < windows; ++i) own[0][i] = std::min(own[0][i], own[w][i]);
    return own[0];
}

int profile(const char *path, unsigned threads)
{
    const std::vector<double> prices = read_prices(path);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<double> p = left_profile(prices, threads);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    double sum = 0;
    for (double x : p) sum += std::isfinite(x) ? x : 0;
    std::printf("{\"ms\": %.1f, \"windows\": %zu, \"threads\": %u, \"checksum\": %.6g}\n", ms, p.size(), threads, sum);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "generate" && argc == 4) return generate(std::strtoull(argv[2], nullptr, 10), argv[3]);
    if (what == "profile" && argc == 4) return profile(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
    std::fprintf(stderr, "usage: walk_yardstick generate ROWS FILE | profile FILE THREADS\n");
    return 2;
}

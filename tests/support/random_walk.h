// A seeded random walk of prices in cents, the same bits on every platform
// (the 64-bit Mersenne Twister is fully specified; everything after it is
// integer arithmetic and one correctly rounded division), for the engine's
// tests at scale and the end-to-end benchmark.
#ifndef VELTRUM_TESTS_RANDOM_WALK_H
#define VELTRUM_TESTS_RANDOM_WALK_H

#include <cstdint>
#include <random>
#include <vector>

namespace veltrum_test {

// `count` prices, oldest first: 10000.00 moving by -1.00 .. +1.00 a step,
// each the double nearest to a whole number of cents (so "%.2f" writes it
// and reading that back gives the same bits).
inline std::vector<double> random_walk_prices(std::size_t count, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<double> prices(count);
    std::int64_t cents = 1000000;
    for (double &p : prices) {
        cents += static_cast<std::int64_t>(rng() % 201) - 100;
        p = static_cast<double>(cents) / 100;
    }
    return prices;
}

} // namespace veltrum_test

#endif

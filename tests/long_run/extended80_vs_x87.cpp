// The long run of the software extended format against the x87 unit: for
// each operation, `count` seeded operand sets (default 100,000,000) from the
// same generator as the unit suite's short run, each result compared bit for
// bit with the unit's.  Not part of the test command; run by hand:
//   extended80_vs_x87 [count] [seed] [threads]
// Prints one line per operation and exits 1 if any result differs.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/extended_operands.h"

namespace {

using veltrum_test::extended_op;

struct outcome {
    std::uint64_t checked = 0;
    std::uint64_t differing = 0;
    std::string first_difference;
    double seconds = 0;
};

outcome run(extended_op op, std::uint64_t count, std::uint64_t seed)
{
    // Each thread sets its own unit: round to nearest, 64 bits.
    const veltrum_test::x87_full_precision full;
    const auto start = std::chrono::steady_clock::now();
    veltrum_test::extended_draws draws(seed);
    outcome o;
    for (std::uint64_t n = 0; n < count; ++n) {
        veltrum::extended80 a, b;
        double d;
        veltrum_test::draw_operands(draws, op, a, b, d);
        const veltrum::extended80 soft = veltrum_test::soft_result(op, a, b, d);
        const veltrum::extended80 unit = veltrum_test::unit_result(op, a, b, d);
        if (!veltrum_test::same_bits(soft, unit) && o.differing++ == 0)
            o.first_difference = veltrum_test::describe(op, a, b, d, soft, unit);
    }
    o.checked = count;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000u;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20261214u;
    const unsigned threads = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 4u;
    std::vector<outcome> outcomes(veltrum_test::extended_op_count);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < (threads > 0 ? threads : 1); ++t)
        pool.emplace_back([&] {
            for (int i; (i = next++) < veltrum_test::extended_op_count;)
                outcomes[static_cast<std::size_t>(i)] = run(static_cast<extended_op>(i), count, seed + static_cast<std::uint64_t>(i));
        });
    for (std::thread &t : pool)
        t.join();
    bool all_equal = true;
    for (int i = 0; i < veltrum_test::extended_op_count; ++i) {
        const outcome &o = outcomes[static_cast<std::size_t>(i)];
        std::printf("%-12s %llu checked, %llu differing, %.1f s%s%s\n", veltrum_test::op_name(static_cast<extended_op>(i)),
                    static_cast<unsigned long long>(o.checked), static_cast<unsigned long long>(o.differing),
                    o.seconds, o.differing ? "; first: " : "", o.first_difference.c_str());
        all_equal = all_equal && o.differing == 0;
    }
    return all_equal ? 0 : 1;
}

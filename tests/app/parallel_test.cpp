// The engine's parallel parts: every part once on a worker below the count,
// whether threads are started for the call or a team's helpers, kept from
// call to call, take it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "run/parallel.h"

namespace {

using veltrum::detail::parallel_for;

// Runs parts with up to `workers` workers (0: all); every part must come
// once, each on a worker below the count, and parts nested in parts too.
void expect_every_part_once(std::size_t parts, unsigned workers)
{
    const unsigned count = workers > 0 ? workers : veltrum::detail::worker_count();
    std::vector<std::atomic<int>> seen(parts + 1); // the last a guard
    std::atomic<int> inner{0}, above_count{0};
    parallel_for(
        parts,
        [&](std::size_t part, std::size_t worker) {
            ++seen[part];
            above_count += worker >= count;
            if (part % 50 == 0) parallel_for(3, [&](std::size_t) { ++inner; });
        },
        [](std::size_t) {}, workers);
    for (std::size_t part = 0; part < parts; ++part) ASSERT_EQ(seen[part], 1) << part;
    EXPECT_EQ(seen[parts], 0);
    EXPECT_EQ(above_count, 0);
    EXPECT_EQ(inner, static_cast<int>(3 * ((parts + 49) / 50)));
}

TEST(Parallel, EveryPartOnceWithAndWithoutATeam)
{
    const std::vector<std::tuple<std::size_t, unsigned>> calls = {{0, 0}, {1, 0}, {5, 2}, {1000, 0}, {3, 0}, {64, 1}, {2000, 0}};
    for (const auto &[parts, workers] : calls) expect_every_part_once(parts, workers);
    {
        const veltrum::detail::worker_team team; // its helpers kept from call to call, in any order of counts
        for (int round = 0; round < 20; ++round)
            for (const auto &[parts, workers] : calls) expect_every_part_once(parts, workers);
    }
    for (const auto &[parts, workers] : calls) expect_every_part_once(parts, workers); // none left behind
}

// A part's exception comes back to the caller once every part has
// stopped, and the team goes on serving.
TEST(Parallel, TeamPassesOnAPartsException)
{
    const veltrum::detail::worker_team team;
    for (std::size_t failing : {0u, 1u, 999u}) {
        std::atomic<int> done{0};
        EXPECT_THROW(parallel_for(1000,
                                  [&](std::size_t part) {
                                      if (part == failing) throw std::runtime_error("part");
                                      ++done;
                                  }),
                     std::runtime_error);
        EXPECT_LT(done, 1000);
        expect_every_part_once(100, 0);
    }
}

} // namespace

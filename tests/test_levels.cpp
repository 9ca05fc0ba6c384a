// The level table: each level this machine runs has its own table, of its
// own width, and the detected level is named in the test log (so every
// build's log shows which levels its differential tests covered).
#include <cstddef>
#include <cstdio>

#include <gtest/gtest.h>

#include "levels/level_kernels.h"
#include "support/levels.h"

namespace {

using veltrum::simd_level;

TEST(Levels, EveryTestableLevelHasItsOwnTable)
{
    std::printf("levels under test: up to %s\n",
                veltrum_test::level_name(veltrum::detected_simd_level()).c_str());
    const std::size_t lanes[] = {1, 2, 4, 8, 2}; // doubles per vector: scalar, sse2, avx2, avx512, neon
    const veltrum::level_kernels *previous = nullptr;
    for (simd_level level : veltrum_test::testable_levels()) {
        const veltrum::level_kernels &kernels = veltrum::kernels_for(level);
        EXPECT_NE(&kernels, previous) << veltrum_test::level_name(level);
        previous = &kernels;
        const bool vectors = level != simd_level::scalar;
        EXPECT_EQ(kernels.prefilter != nullptr, vectors) << veltrum_test::level_name(level);
        EXPECT_EQ(kernels.fatl_blocks != nullptr, vectors) << veltrum_test::level_name(level);
        if (static_cast<std::size_t>(level) < sizeof lanes / sizeof lanes[0]) {
            EXPECT_EQ(kernels.fatl_block, veltrum::fatl_ways * lanes[static_cast<std::size_t>(level)])
                << veltrum_test::level_name(level);
        }
    }
}

// A level above the highest this build has gives the highest it has.
TEST(Levels, TableOfALevelCapsAtTheBuildsHighest)
{
    simd_level highest = simd_level::scalar;
    for (int level = 0; level <= static_cast<int>(simd_level::neon); ++level)
        if (veltrum::simd_level_built(static_cast<simd_level>(level)))
            highest = static_cast<simd_level>(level);
    EXPECT_EQ(&veltrum::kernels_for(static_cast<simd_level>(99)), &veltrum::kernels_for(highest));
}

} // namespace

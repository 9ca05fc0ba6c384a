// The twelve-tap filter's fast form against its reference, bit for bit, at every
// instruction-set level this machine runs, on hostile seeded inputs.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/simd_level.h"
#include "filters/filters.h"
#include "support/guarded.h"
#include "support/hostile.h"
#include "support/levels.h"

namespace {

using veltrum::simd_level;
using veltrum_test::level_name;
using veltrum_test::testable_levels;
using veltrum_test::bits;
using veltrum_test::hostile;
using veltrum_test::same_array;

// Compares fatl_fast at each level from testable_levels with fatl_reference, bit for bit, on
// values from seeded hostile generators. It covers shared memory at many offsets, separate arrays
// and the query form. The counts take every value from -2 to 40, which covers nothing written, a
// single position and short runs, then a spread of larger ones.
const std::vector<int32_t> fatl_counts = [] {
    std::vector<int32_t> c;
    for (int32_t n = -2; n <= 40; ++n)
        c.push_back(n);
    for (int32_t n : {41, 43, 44, 45, 47, 63, 64, 65, 77, 101, 128, 255, 1001})
        c.push_back(n);
    return c;
}();

// One memory holds source and destination at `offset` elements apart (the
// destination below or above the source, or the same array).  The offsets
// near 0 must keep the sequential order; the others may take the blocks even
// though the destination lies inside the source.
TEST(FiltersFast, FatlMatchesReferenceAtAnyOverlap)
{
    for (simd_level level : testable_levels()) {
        for (int special : {0, 5, 40}) {
            for (int32_t count : fatl_counts) {
                for (int offset = -40; offset <= 20; ++offset) {
                    // 48 spare elements on each side of the source hold the destination for
                    // offsets -40 .. 20. They also lie inside the compared vector, so a stray
                    // write outside the destination range makes the two vectors differ.
                    const std::size_t margin = 48;
                    // Counts of 0 or less add no elements: with count -2 the memory is just the 96
                    // margin elements.
                    const std::size_t size = static_cast<std::size_t>(count > 0 ? count : 0) + 2 * margin;
                    // The seed mixes count, offset and special, so each combination draws its own
                    // values and draws the same values on every run.
                    hostile values(static_cast<std::uint64_t>(count) * 1000003u +
                                   static_cast<std::uint64_t>(offset + 100) * 31u + static_cast<std::uint64_t>(special));
                    std::vector<double> reference(size);
                    for (double &v : reference)
                        v = values.next(special);
                    // Both copies start identical, so the whole memory must agree after the two
                    // calls, including the source region that an overlapping destination
                    // overwrites.
                    std::vector<double> fast = reference;
                    const std::size_t source = margin, destination = margin + static_cast<std::size_t>(offset);
                    const int32_t r = veltrum::fatl_reference(reference.data() + source,
                                                              reference.data() + destination, count, 0);
                    const int32_t f =
                        veltrum::fatl_fast(fast.data() + source, fast.data() + destination, count, 0, level);
                    ASSERT_EQ(f, r);
                    ASSERT_TRUE(same_array(fast, reference))
                        << level_name(level) << " count " << count << " offset " << offset << " special "
                        << special;
                }
            }
        }
    }
}

TEST(FiltersFast, FatlMatchesReferenceOnSeparateArrays)
{
    for (simd_level level : testable_levels()) {
        for (int special : {0, 3, 25, 90}) {
            for (int32_t count : fatl_counts) {
                const std::size_t n = static_cast<std::size_t>(count > 0 ? count : 0);
                hostile values(static_cast<std::uint64_t>(count) * 7919u + static_cast<std::uint64_t>(special));
                // Three guarded arrays of max(count, 0) elements. Reference and fast get the same
                // starting values, so positions the routines leave alone must still match.
                veltrum_test::guarded<double> source(n), reference(n), fast(n);
                for (std::size_t i = 0; i < n; ++i) {
                    source[i] = values.next(special);
                    reference[i] = fast[i] = values.next(special);
                }
                // Taken before the calls, to prove that neither routine writes the source.
                const std::vector<double> before = source.values();
                // Each call writes its own destination and only reads the shared source, so the
                // order in which the two arguments are evaluated changes neither result.
                ASSERT_EQ(veltrum::fatl_fast(source.data(), fast.data(), count, 0, level),
                          veltrum::fatl_reference(source.data(), reference.data(), count, 0));
                ASSERT_TRUE(same_array(fast.values(), reference.values()))
                    << level_name(level) << " count " << count << " special " << special;
                ASSERT_TRUE(same_array(source.values(), before));
                ASSERT_TRUE(fast.intact());
                ASSERT_TRUE(source.intact());
            }
        }
    }
}

TEST(FiltersFast, FatlQueryTouchesNothing)
{
    for (simd_level level : testable_levels())
        for (int32_t count : {40, 0, -1, std::numeric_limits<int32_t>::min()}) {
            veltrum_test::guarded<double> source(40, 1.0), destination(40, 2.0);
            // A negative nonzero query must return 12 at every level and for any count, with both
            // arrays left at their fill values 1.0 and 2.0.
            EXPECT_EQ(veltrum::fatl_fast(source.data(), destination.data(), count, -3, level), 12);
            for (std::size_t i = 0; i < 40; ++i)
                ASSERT_TRUE(bits(source[i]) == bits(1.0) && bits(destination[i]) == bits(2.0));
        }
}

} // namespace

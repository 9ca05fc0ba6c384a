// Smoothed stochastic matrix: the scratch series, and the calls that get none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "stochastic/stochastic.h"
#include "support/guarded.h"
#include "support/scratch_log.h"
#include "veltrum.h"

namespace {

using veltrum_test::from_bits;
using veltrum_test::guarded;
using veltrum_test::same_bits;

const double unwritten = from_bits(0x7ff8bad00000f00dULL);

using veltrum_test::hooks;
using veltrum_test::logging_alloc;
using veltrum_test::logging_free;
using veltrum_test::scratch_log;

struct call {
    const char *name;
    int32_t rows;
    int32_t columns;
    int32_t stoch;
    int32_t stoch_step;
    int32_t smooth;
    int32_t smooth_step;
};

std::size_t cells_of(const call &c)
{
    return c.rows > 0 && c.columns > 0
               ? static_cast<std::size_t>(c.rows) * static_cast<std::size_t>(c.columns)
               : 0;
}

// Runs the reference through the logging hooks on a guarded matrix of
// `unwritten`, and returns the matrix.
std::vector<double> reference_fill(const call &c, const std::vector<double> &source)
{
    hooks = scratch_log{};
    guarded<double> matrix(cells_of(c), unwritten);
    guarded<double> in(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        in[i] = source[i];
    veltrum::data_fill_reference(matrix.data(), c.rows, c.columns, in.data(), c.stoch, c.stoch_step,
                                 c.smooth, c.smooth_step, logging_alloc, logging_free);
    EXPECT_TRUE(matrix.intact()) << c.name;
    return matrix.values();
}

// The same through the exported routine.
std::vector<double> exported_fill(const call &c, const std::vector<double> &source)
{
    guarded<double> matrix(cells_of(c), unwritten);
    guarded<double> in(source.size());
    for (std::size_t i = 0; i < source.size(); ++i)
        in[i] = source[i];
    DATA_fill(matrix.data(), c.rows, c.columns, in.data(), 0, c.stoch, c.stoch_step, c.smooth,
              c.smooth_step);
    EXPECT_TRUE(matrix.intact()) << c.name;
    return matrix.values();
}

void expect_untouched(const std::vector<double> &matrix, const char *name)
{
    for (std::size_t i = 0; i < matrix.size(); ++i)
        EXPECT_TRUE(same_bits(matrix[i], unwritten)) << name << ": element " << i << " written";
}

std::vector<double> ramp(std::size_t n)
{
    std::vector<double> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<double>((i * 7) % 13) - 4.5;
    return s;
}

TEST(DataFillScratch, OneScratchPerCallOfLengthLReleasedBeforeReturn)
{
    struct sized_call {
        call c;
        std::size_t length; // L = smoothPeriod + (columns - 1) * smoothStep + rows
    };
    const sized_call table[] = {
        {{"worked_example", 2, 2, 2, 1, 2, 1}, 5},
        {{"many_columns", 10, 8, 3, 2, 1, 3}, 1 + 7 * 3 + 10},
        {{"smooth_zero", 4, 3, 2, 1, 0, 0}, 4},
        {{"negative_first_smooth", 3, 3, 2, 0, -1, 1}, 1 + 3},
        {{"negative_step_at_limit", 3, 2, 2, 0, 2, -1}, 1 + 3},
    };
    for (const sized_call &t : table) {
        const std::vector<double> source = ramp(t.length + 20);
        const std::vector<double> by_reference = reference_fill(t.c, source);
        EXPECT_EQ(hooks.allocations, 1) << t.c.name;
        EXPECT_EQ(hooks.releases, 1) << t.c.name;
        EXPECT_EQ(hooks.released, hooks.block) << t.c.name;
        EXPECT_EQ(hooks.bytes, t.length * sizeof(double)) << t.c.name;
        // The exported routine writes the same matrix.
        const std::vector<double> exported = exported_fill(t.c, source);
        ASSERT_EQ(exported.size(), by_reference.size());
        for (std::size_t i = 0; i < exported.size(); ++i) {
            EXPECT_FALSE(same_bits(by_reference[i], unwritten)) << t.c.name << ": element " << i;
            EXPECT_TRUE(same_bits(exported[i], by_reference[i])) << t.c.name << ": element " << i;
        }
    }
}

// Calls that must do nothing: no scratch obtained, no element written, no
// source element read (the source given is one element).
const call do_nothing[] = {
    // rows or columns 0 or less
    {"rows_zero", 0, 3, 2, 1, 2, 1},
    {"rows_negative", -1, 3, 2, 1, 2, 1},
    {"rows_min", INT32_MIN, 3, 2, 1, 2, 1},
    {"columns_zero", 3, 0, 2, 1, 2, 1},
    {"columns_negative", 3, -4, 2, 1, 2, 1},
    {"both_negative", -2, -2, 2, 1, 2, 1},
    // periods breaking the scratch length: the last S negative ...
    {"last_smooth_negative", 3, 1, 2, 0, -1, 0},
    {"last_smooth_negative_by_step", 3, 3, 2, 0, 1, -1},
    {"last_smooth_negative_32bit_wrap", 3, 2, 2, 0, -5, INT32_MIN},
    // ... or a column's S above the last one's by more than 1
    {"first_smooth_above_last_by_2", 3, 3, 2, 0, 3, -1},
    {"first_smooth_far_above_last", 3, 2, 2, 0, 5, -5},
    // L * 8 bytes beyond any address space
    {"beyond_address_space", INT32_MAX, INT32_MAX, 2, 1, INT32_MAX, INT32_MAX},
};

TEST(DataFillScratch, RefusedCallsAllocateNothingAndLeaveTheMatrix)
{
    for (const call &c : do_nothing) {
        // Nothing is written, so a small matrix checks the same (the counts
        // of the last entry describe no matrix that could exist).
        const std::size_t cells = cells_of(c);
        hooks = scratch_log{};
        guarded<double> matrix(cells == 0 || cells > 64 ? 8 : cells, unwritten);
        guarded<double> in{1.0};
        veltrum::data_fill_reference(matrix.data(), c.rows, c.columns, in.data(), c.stoch,
                                     c.stoch_step, c.smooth, c.smooth_step, logging_alloc,
                                     logging_free);
        EXPECT_EQ(hooks.allocations, 0) << c.name;
        EXPECT_EQ(hooks.releases, 0) << c.name;
        EXPECT_TRUE(matrix.intact()) << c.name;
        expect_untouched(matrix.values(), c.name);

        guarded<double> exported(matrix.size(), unwritten);
        DATA_fill(exported.data(), c.rows, c.columns, in.data(), 0, c.stoch, c.stoch_step, c.smooth,
                  c.smooth_step);
        EXPECT_TRUE(exported.intact()) << c.name;
        expect_untouched(exported.values(), c.name);
    }
}

TEST(DataFillScratch, FailedAllocationLeavesTheMatrix)
{
    const call c{"worked_example", 2, 2, 2, 1, 2, 1};
    hooks = scratch_log{};
    hooks.fail = true;
    guarded<double> matrix(4, unwritten);
    guarded<double> in{10, 12, 11, 14, 13, 9, 15, 16};
    veltrum::data_fill_reference(matrix.data(), c.rows, c.columns, in.data(), c.stoch, c.stoch_step,
                                 c.smooth, c.smooth_step, logging_alloc, logging_free);
    EXPECT_EQ(hooks.allocations, 1);
    EXPECT_EQ(hooks.releases, 0);
    EXPECT_TRUE(matrix.intact());
    expect_untouched(matrix.values(), c.name);
}

// The scratch length is decided in 64 bits: the 32-bit formula may wrap
// either way.  Lengths whose bytes exceed size_t are refused.
TEST(DataFillScratch, LengthComputedWithoutOverflow)
{
    struct length_case {
        const char *name;
        int32_t rows, columns, smooth, smooth_step;
        std::uint64_t length; // 0: refused whatever the address space
    };
    const std::uint64_t two31 = std::uint64_t{1} << 31;
    const length_case table[] = {
        {"worked_example", 2, 2, 2, 1, 5},
        {"wraps_negative_in_32_bits", 2, 1, INT32_MAX, 0, two31 + 1},
        {"last_smooth_2_pow_32_minus_1", 3, 3, 1, INT32_MAX, 2 * two31 - 1 + 3},
        {"wraps_positive_in_32_bits", 3, 2, -5, INT32_MIN, 0},
        {"bytes_beyond_size_t", INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0},
        {"rows_zero", 0, 2, 2, 1, 0},
        {"columns_zero", 2, 0, 2, 1, 0},
    };
    for (const length_case &t : table) {
        const bool fits = t.length != 0 && t.length <= SIZE_MAX / sizeof(double);
        std::size_t length = 12345;
        const bool served =
            veltrum::data_fill_scratch_length(t.rows, t.columns, t.smooth, t.smooth_step, &length);
        EXPECT_EQ(served, fits) << t.name;
        if (served && fits) {
            EXPECT_EQ(length, t.length) << t.name;
        }
    }
}

// A real allocation failure: a child process with a small address-space
// limit asks for about 8 GiB of scratch.  Nothing of the source is read
// before the allocation, so one element is enough.
TEST(DataFillScratch, ExportedRoutineSurvivesRealAllocationFailure)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space limit";
#elif defined(VELTRUM_TEST_USER_EMULATION)
    GTEST_SKIP() << "under user-mode emulation the limit binds the emulator itself";
#elif defined(__linux__)
    if constexpr (SIZE_MAX <= UINT32_MAX)
        GTEST_SKIP() << "8 GiB exceeds a 32-bit address space: refused before allocating, "
                        "see ExportedRoutineSurvivesA32BitAddressSpace";
    constexpr int32_t smooth = int32_t{1} << 30; // L = 2^30 + 1 doubles
    ::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlim_t limit = rlim_t{512} << 20;
        const rlimit address_space{limit, limit};
        if (::setrlimit(RLIMIT_AS, &address_space) != 0)
            ::_exit(10);
        guarded<double> matrix(1, unwritten);
        const double source[1] = {42.0};
        DATA_fill(matrix.data(), 1, 1, source, 0, 1, 0, smooth, 0);
        const bool untouched = matrix.intact() && same_bits(matrix[0], unwritten);
        // The limit must really refuse such a block, or the test proves nothing.
        void *probe = std::malloc((std::size_t{1} << 30) * sizeof(double));
        if (probe != nullptr)
            ::_exit(11);
        ::_exit(untouched ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "child killed by signal " << WTERMSIG(status)
                                      << " (scratch allocated after all, or a crash)";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 10) << "setrlimit failed";
    EXPECT_NE(WEXITSTATUS(status), 11) << "the address-space limit did not refuse 8 GiB";
    EXPECT_NE(WEXITSTATUS(status), 12) << "matrix written although the scratch was not obtained";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#else
    GTEST_SKIP() << "no fork or setrlimit on this platform; the allocator-hook test and the "
                    "32-bit address-space test cover a failed allocation here";
#endif
}

// In a 32-bit process a scratch of nearly 4 GiB fits size_t but can never be
// obtained: the exported routine must leave the matrix.  (With 8 bytes more
// it exceeds size_t and is refused before allocating; see the tests above.)
TEST(DataFillScratch, ExportedRoutineSurvivesA32BitAddressSpace)
{
    if constexpr (SIZE_MAX > UINT32_MAX) {
        GTEST_SKIP() << "applies to 32-bit builds only";
    } else {
        const int32_t rows = 1;
        const int32_t smooth = static_cast<int32_t>(SIZE_MAX / sizeof(double)) - rows; // L*8 < 4 GiB
        std::size_t length = 0;
        ASSERT_TRUE(veltrum::data_fill_scratch_length(rows, 1, smooth, 0, &length));
        guarded<double> matrix(1, unwritten);
        const double source[1] = {42.0};
        DATA_fill(matrix.data(), rows, 1, source, 0, 1, 0, smooth, 0);
        EXPECT_TRUE(matrix.intact());
        EXPECT_TRUE(same_bits(matrix[0], unwritten));
        // One more double no longer fits size_t: refused before allocating.
        EXPECT_FALSE(veltrum::data_fill_scratch_length(rows, 1, smooth + 1, 0, &length));
        hooks = scratch_log{};
        veltrum::data_fill_reference(matrix.data(), rows, 1, source, 1, 0, smooth + 1, 0,
                                     logging_alloc, logging_free);
        EXPECT_EQ(hooks.allocations, 0);
        EXPECT_TRUE(matrix.intact());
        EXPECT_TRUE(same_bits(matrix[0], unwritten));
    }
}

} // namespace

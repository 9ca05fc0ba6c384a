// The per-level differential harness: every fast-path test runs its routine
// at each instruction-set level this machine runs (testable_levels) and
// compares it with the reference, bit for bit (same_array).
#ifndef VELTRUM_TESTS_LEVELS_H
#define VELTRUM_TESTS_LEVELS_H

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/simd_level.h"
#include "search/extended_arith.h"
#include "support/bits.h"

namespace veltrum_test {

// Every level of this build up to the one this CPU supports, scalar first.
inline std::vector<veltrum::simd_level> testable_levels()
{
    std::vector<veltrum::simd_level> levels;
    for (int level = 0; level <= static_cast<int>(veltrum::detected_simd_level()); ++level)
        if (veltrum::simd_level_built(static_cast<veltrum::simd_level>(level)))
            levels.push_back(static_cast<veltrum::simd_level>(level));
    return levels;
}

inline std::string level_name(veltrum::simd_level level)
{
    static const char *const names[] = {"scalar", "sse2", "avx2", "avx512", "neon"};
    return names[static_cast<int>(level)];
}

// n doubles of `actual` against `expected`, raw bits (a NaN's payload and
// a zero's sign count); the failure names the first difference.
inline ::testing::AssertionResult same_array(const double *actual, const double *expected, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (bits(actual[i]) != bits(expected[i]))
            return ::testing::AssertionFailure() << "element " << i << ": 0x" << std::hex << bits(actual[i])
                                                 << " against 0x" << bits(expected[i]);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_array(const std::vector<double> &actual, const std::vector<double> &expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " elements against " << expected.size();
    return same_array(actual.data(), expected.data(), actual.size());
}

// The search's extended forms on this platform, the oracle's first: the x87
// unit where there is one, and the software form.
inline std::vector<veltrum::extended_form> testable_extended_forms()
{
#if VELTRUM_HAS_X87
    return {veltrum::extended_form::x87, veltrum::extended_form::software};
#else
    return {veltrum::extended_form::software};
#endif
}

inline std::string form_name(veltrum::extended_form form)
{
    return form == veltrum::extended_form::x87 ? "x87" : "software";
}

} // namespace veltrum_test

#endif

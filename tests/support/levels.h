// The instruction-set levels a fast path can be forced to on this machine.
#ifndef VELTRUM_TESTS_LEVELS_H
#define VELTRUM_TESTS_LEVELS_H

#include <string>
#include <vector>

#include "common/simd_level.h"

namespace veltrum_test {

// Every level up to the one this CPU supports, scalar first.
inline std::vector<veltrum::simd_level> testable_levels()
{
    std::vector<veltrum::simd_level> levels;
    for (int level = 0; level <= static_cast<int>(veltrum::detected_simd_level()); ++level)
        levels.push_back(static_cast<veltrum::simd_level>(level));
    return levels;
}

inline std::string level_name(veltrum::simd_level level)
{
    static const char *const names[] = {"scalar", "sse2", "avx2", "avx512"};
    return names[static_cast<int>(level)];
}

} // namespace veltrum_test

#endif

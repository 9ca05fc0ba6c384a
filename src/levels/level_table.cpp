// The levels this build has, highest first, with the run-time test of each:
// the one place that maps a level to its table.  Adding a level is one line
// here (and its translation unit and vocabulary).
//
// The project's one vector-dispatch policy (the library here, the engine's
// estimates, the Python natives): code for wider vectors is chosen when it
// is called, by __builtin_cpu_supports, never by an ifunc (target_clones,
// the ifunc attribute).  An ifunc's resolver runs while the dynamic loader
// relocates the module, before a sanitizer's runtime (or anything else the
// resolver might call) is ready, and Windows builds have no ifunc at all.
#include "levels/level_kernels.h"

namespace veltrum {
namespace {

struct level_entry {
    simd_level level;
    const level_kernels &(*kernels)();
    bool (*supported)();
};

bool always() { return true; }

#if defined(VELTRUM_X86_LEVELS)
// __builtin_cpu_supports checks the OS's saving of the wider registers
// (XGETBV) as well as the CPUID bits.  Each test asks for the features its
// level's target names (levels/<level>.cpp), no more.
bool has_avx512() { return __builtin_cpu_supports("avx512f"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
#endif

constexpr level_entry levels[] = {
#if defined(VELTRUM_X86_LEVELS)
    {simd_level::avx512, avx512_kernels, has_avx512},
    {simd_level::avx2, avx2_kernels, has_avx2},
    {simd_level::sse2, sse2_kernels, always}, // the x86 baseline
#endif
#if defined(VELTRUM_NEON_LEVELS)
    {simd_level::neon, neon_kernels, always}, // the 64-bit ARM baseline
#endif
    {simd_level::scalar, scalar_kernels, always},
};

} // namespace

simd_level detected_simd_level()
{
    for (const level_entry &entry : levels)
        if (entry.supported())
            return entry.level;
    return simd_level::scalar;
}

bool simd_level_built(simd_level level)
{
    for (const level_entry &entry : levels)
        if (entry.level == level)
            return true;
    return false;
}

const level_kernels &kernels_for(simd_level level)
{
    for (const level_entry &entry : levels)
        if (entry.level <= level)
            return entry.kernels();
    return scalar_kernels();
}

} // namespace veltrum

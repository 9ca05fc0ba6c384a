// Instruction-set levels of the fast paths, chosen at run time.
#ifndef VELTRUM_SIMD_LEVEL_H
#define VELTRUM_SIMD_LEVEL_H

namespace veltrum {

// Ordered within a processor family: a CPU that runs one level runs every
// lower one of its family.  The build's baseline is `sse2` on x86 (the
// 32-bit build too) and `neon` on 64-bit ARM; `scalar` forces the plain
// loops of a fast path.  Each level's kernels and their table: src/levels/.
enum class simd_level : int { scalar = 0, sse2 = 1, avx2 = 2, avx512 = 3, neon = 4 };

// The highest level that this build has and this CPU and its operating
// system support (levels/level_table.cpp).  Reads the run time's CPU model
// (set up once at load), no state of the library's.
simd_level detected_simd_level();

// Whether this build has the level's kernels (the others fall back to a
// lower level of the family, or to scalar).
bool simd_level_built(simd_level level);

} // namespace veltrum

#endif

// Instruction-set levels of the fast paths, chosen at run time.
#ifndef VELTRUM_SIMD_LEVEL_H
#define VELTRUM_SIMD_LEVEL_H

namespace veltrum {

// Ordered: a CPU that runs one level runs every lower one.  The build's
// baseline (SSE2 on x86, also in the 32-bit build) is `sse2`; `scalar`
// forces the plain loops of a fast path.  Each level's kernels and their
// table: src/levels/.
enum class simd_level : int { scalar = 0, sse2 = 1, avx2 = 2, avx512 = 3 };

// The highest level that this build has and this CPU and its operating
// system support (levels/level_table.cpp).  Reads the run time's CPU model
// (set up once at load), no state of the library's.
simd_level detected_simd_level();

} // namespace veltrum

#endif

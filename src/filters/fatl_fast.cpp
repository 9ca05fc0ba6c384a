// Twelve-tap clamped filter, vectorised across positions.
//
// A block of neighbouring positions is formed at once (filters/
// fatl_blocks.inl): every lane adds its twelve taps in the fixed order with
// a separate multiply and add (no fused multiply-add), then clamps as the
// plain loop does.  Blocks run from the
// oldest positions to the newest and each loads all its inputs before it
// stores, so the result is the plain loop's unless a store of a block lands
// on an element that a newer position of the same block reads.  Such
// overlaps (in place, or destination just above or below the source) keep
// the one-position-at-a-time loop.
#include "filters/filters.h"

#include <cstdint>

#include "levels/level_kernels.h"

namespace veltrum {
namespace {

// Positions positions-1 down to 0, one at a time.
void fatl_sequential(const double *source, double *destination, std::size_t positions)
{
    for (std::size_t i = positions; i-- > 0;)
        destination[i] = fatl_position(source, i);
}

// Whether blocks of `lanes` positions give the plain loop's result.  Block
// position p reads bytes [8p, 8p + 96) of the source; position i > p of the
// same block writes [D + 8i, D + 8i + 8), D = destination - source in bytes.
// They meet only for -8 * lanes < D < 88.
bool blocks_are_exact(const double *source, const double *destination, std::size_t lanes)
{
    const std::uintptr_t s = reinterpret_cast<std::uintptr_t>(source);
    const std::uintptr_t d = reinterpret_cast<std::uintptr_t>(destination);
    if (d >= s)
        return d - s >= 11 * sizeof(double);
    return s - d >= lanes * sizeof(double);
}

} // namespace

std::int32_t fatl_fast(const double *source, double *destination, std::int32_t count,
                       std::int32_t query, simd_level level)
{
    if (query != 0)
        return fatl_lookback;
    if (count >= 13) {
        const std::size_t positions = static_cast<std::size_t>(count) - 12;
        // The widest blocks that give the plain loop's result here: a
        // destination just below the source allows only narrower ones.
        for (int l = static_cast<int>(level); l >= 0; --l) {
            const level_kernels &kernels = kernels_for(static_cast<simd_level>(l));
            if (kernels.fatl_blocks != nullptr && blocks_are_exact(source, destination, kernels.fatl_block)) {
                kernels.fatl_blocks(source, destination, positions);
                return fatl_result(count);
            }
        }
        fatl_sequential(source, destination, positions);
    }
    return fatl_result(count);
}

} // namespace veltrum

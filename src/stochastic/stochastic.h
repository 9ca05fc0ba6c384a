// Internal entry points of the stochastic routines.
#ifndef VELTRUM_STOCHASTIC_H
#define VELTRUM_STOCHASTIC_H

#include <cstddef>
#include <cstdint>

#include "common/simd_level.h"

namespace veltrum {

// Straightforward forms: the oracle for every faster path.
void stoch_main_reference(const double *source, double *destination,
                          std::int32_t count, std::int32_t period);

// Allocator hooks let the tests make the scratch allocation fail.
using scratch_alloc_fn = void *(*)(std::size_t bytes);
using scratch_free_fn = void (*)(void *block);

// Scratch length of a call, or false when the call must do nothing: rows or
// columns <= 0, periods that would reach outside the scratch series, or a
// length beyond the address space.
bool data_fill_scratch_length(std::int32_t rows, std::int32_t columns,
                              std::int32_t smooth_period, std::int32_t smooth_step,
                              std::size_t *length);

void data_fill_reference(double *matrix, std::int32_t rows, std::int32_t columns,
                         const double *source, std::int32_t stoch_period,
                         std::int32_t stoch_step, std::int32_t smooth_period,
                         std::int32_t smooth_step, scratch_alloc_fn alloc,
                         scratch_free_fn release);

// Fast forms, bit-identical to the references on every input; `level`
// picks the instruction set (the exported routines pass the detected one).
// destination may equal source.
void stoch_main_fast(const double *source, double *destination, std::int32_t count,
                     std::int32_t period, simd_level level);

// How a DATA_fill call uses its one scratch block: `doubles` doubles, either
// the reference's scratch series (L doubles, columns made one at a time) or
// a tile buffer of columns x (tile + halo) doubles, tile = min(rows, 256)
// and halo = the largest smoothing period - 1 (at least 0).  A tile buffer
// is chosen only when it holds at most max(L, 2^20) doubles.
struct data_fill_layout {
    bool tiled;
    std::size_t tile;
    std::size_t halo;
    std::size_t doubles;
};

// The layout of a call, or false when the call does nothing (as
// data_fill_scratch_length).
bool data_fill_plan(std::int32_t rows, std::int32_t columns, std::int32_t stoch_period,
                    std::int32_t stoch_step, std::int32_t smooth_period, std::int32_t smooth_step,
                    simd_level level, data_fill_layout *layout);

// One allocation per call (of the planned size) before anything is written,
// freed before return; allocation failure and refused calls write nothing.
void data_fill_fast(double *matrix, std::int32_t rows, std::int32_t columns, const double *source,
                    std::int32_t stoch_period, std::int32_t stoch_step, std::int32_t smooth_period,
                    std::int32_t smooth_step, simd_level level, scratch_alloc_fn alloc,
                    scratch_free_fn release);

} // namespace veltrum

#endif

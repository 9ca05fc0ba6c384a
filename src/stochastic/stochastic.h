// Internal entry points of the stochastic routines.
#ifndef VELTRUM_STOCHASTIC_H
#define VELTRUM_STOCHASTIC_H

#include <cstddef>
#include <cstdint>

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
                              std::int32_t smoothPeriod, std::int32_t smoothStep,
                              std::size_t *length);

void data_fill_reference(double *matrix, std::int32_t rows, std::int32_t columns,
                         const double *source, std::int32_t stochPeriod,
                         std::int32_t stochStep, std::int32_t smoothPeriod,
                         std::int32_t smoothStep, scratch_alloc_fn alloc,
                         scratch_free_fn release);

} // namespace veltrum

#endif

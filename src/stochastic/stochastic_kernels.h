// Per-instruction-set kernels of the fast stochastic paths.
#ifndef VELTRUM_STOCHASTIC_KERNELS_H
#define VELTRUM_STOCHASTIC_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "common/simd_level.h"

namespace veltrum {

// Windows longer than this use the scan: the running-extremes kernel keeps
// four blocks of one period on the stack.
constexpr std::size_t herk_max_period = 1024;

struct stochastic_kernels {
    // Oscillator values of positions 0 .. count-1 from windows of `period`
    // (any value; <= 0 gives the seeds).  guarded: the range guard of the
    // oscillator (copy the value unless high - low > 0); unguarded: the raw
    // values of the matrix.  destination may equal source.
    void (*scan)(const double *source, double *destination, std::size_t count,
                 std::ptrdiff_t period, bool guarded);
    // Same results from van Herk / Gil-Werman running extremes; period in
    // 2 .. herk_max_period.
    void (*herk)(const double *source, double *destination, std::size_t count,
                 std::size_t period, bool guarded);
    // Raw values of `columns` columns at positions 0 .. count-1 in one scan
    // per position: column j (period first + j * step) goes to
    // raw[j * stride + p].  Periods grow along the scan, so every column
    // reads the extremes as they stand after its own period.
    void (*nested_raw)(const double *source, std::size_t count, std::int64_t first,
                       std::int64_t step, std::size_t columns, double *raw,
                       std::size_t stride);
    // values[r] = (values[r] + ... + values[r + smooth - 1]) / smooth for
    // r = 0 .. rows-1, each sum from r upward starting at +0.0.
    void (*smooth)(double *values, std::size_t rows, std::int64_t smooth);
    // Nanoseconds per output on this machine (measured), for choosing
    // between the scan (cost per window element) and running extremes.
    double scan_ns_per_element;
    double herk_ns;
};

const stochastic_kernels &scalar_kernels();
const stochastic_kernels &sse2_kernels();
const stochastic_kernels &avx2_kernels();
const stochastic_kernels &avx512_kernels();

const stochastic_kernels &kernels_for(simd_level level);

// Whether running extremes beat the scan for windows of `period` at the
// level of `kernels`.
inline bool herk_suits(const stochastic_kernels &kernels, std::int64_t period)
{
    return period >= 2 && period <= static_cast<std::int64_t>(herk_max_period) &&
           static_cast<double>(period) * kernels.scan_ns_per_element > kernels.herk_ns;
}

} // namespace veltrum

#endif

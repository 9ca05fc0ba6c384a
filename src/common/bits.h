// Bit-exact moves of doubles.
#ifndef VELTRUM_BITS_H
#define VELTRUM_BITS_H

#include <cstring>

namespace veltrum {

// Copies one double as its 64 raw bits, so a signalling NaN keeps its payload
// even where a value move would pass through the x87 unit.
inline void copy_bits(double *to, const double *from)
{
    std::memcpy(to, from, sizeof(double));
}

} // namespace veltrum

#endif

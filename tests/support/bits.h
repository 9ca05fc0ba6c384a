// The raw bits of doubles, for exact comparisons in tests and fuzz targets.
#ifndef VELTRUM_TESTS_BITS_H
#define VELTRUM_TESTS_BITS_H

#include <cstdint>
#include <cstring>

namespace veltrum_test {

inline std::uint64_t bits(double v)
{
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

inline double from_bits(std::uint64_t u)
{
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

} // namespace veltrum_test

#endif

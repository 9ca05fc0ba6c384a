// The window extremes scan shared by the oscillator and the smoothed matrix.
#ifndef VELTRUM_WINDOW_EXTREMES_H
#define VELTRUM_WINDOW_EXTREMES_H

#include <cstddef>
#include <cstdint>

namespace veltrum {

struct extremes {
    double low;
    double high;
};

// Seeds bound the extremes: a window that stays at or above +100000 keeps the
// low at +100000, one at or below -100000 keeps the high there.
constexpr double high_seed = -100000.0;
constexpr double low_seed = 100000.0;

// Scans window[0 .. length-1], newest first.  The two tests are independent
// and phrased so that a NaN always becomes the low (and resets it for the
// elements after it) and never the high.  Values are taken bit for bit.
// A length of 0 or less leaves both seeds.
[[gnu::always_inline]] inline extremes window_extremes(const double *window,
                                                       std::ptrdiff_t length)
{
    double low = low_seed;
    double high = high_seed;
    for (std::ptrdiff_t k = 0; k < length; ++k) {
        const double v = window[k];
        if (!(v >= low))
            low = v;
        if (v > high)
            high = v;
    }
    return {low, high};
}

// A period computed in 64 bits as a window length: 0 or less is empty, and
// on a 32-bit target a period far below 0 must not wrap into a long window.
inline std::ptrdiff_t window_length(std::int64_t period)
{
    if (period <= 0)
        return 0;
    if constexpr (sizeof(std::ptrdiff_t) < sizeof(std::int64_t)) {
        if (period > PTRDIFF_MAX)
            return PTRDIFF_MAX;
    }
    return static_cast<std::ptrdiff_t>(period);
}

} // namespace veltrum

#endif

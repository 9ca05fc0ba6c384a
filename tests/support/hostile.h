// The one source of hostile test data: seeded, deterministic (raw engine
// draws, not the standard distributions, which differ between libraries),
// the same in every build.
#ifndef VELTRUM_TESTS_HOSTILE_H
#define VELTRUM_TESTS_HOSTILE_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "support/bits.h"

namespace veltrum_test {

class hostile {
public:
    explicit hostile(std::uint64_t seed) : engine_(seed) {}

    std::uint64_t raw() { return engine_(); }
    // 0 .. n-1 (n > 0).
    std::int32_t below(std::int32_t n) { return static_cast<std::int32_t>(raw() % static_cast<std::uint64_t>(n)); }
    // [0, 1) in steps of 2^-53.
    double unit() { return static_cast<double>(raw() >> 11) * 0x1p-53; }
    bool chance(int percent) { return below(100) < percent; }

    // A value that breaks careless fast paths: NaNs with payloads (quiet and
    // signalling, both signs), infinities, signed zeros, the oscillator's
    // seeds and their neighbours, the clamps of the twelve-tap filter,
    // magnitudes whose squares overflow or underflow a double but not the
    // x87 format, subnormals.
    double special()
    {
        static const double values[] = {
            from_bits(0x7ff8000000000001ULL), from_bits(0xfff80000deadbeefULL),
            from_bits(0x7ff4000000000abcULL), from_bits(0x7ff0000000000001ULL),
            from_bits(0x7ff80000000badadULL), from_bits(0xfff8000000000042ULL),
            infinity, -infinity, 0.0, -0.0,
            100000.0, -100000.0, 100000.5, -100000.5, 99999.75, 150000.5, -150000.5,
            100.0, 50.0, 1e200, -1e200, 1e300, -1e300, 1.7976931348623157e308, -1.7e308,
            1e-170, 1e-300, 0x1p-1000, 4.9e-324, -2.5e-320, -2.2e-308};
        return values[below(static_cast<std::int32_t>(sizeof values / sizeof values[0]))];
    }

    // `special_percent` of the values special, the rest around -20 .. 120,
    // with flat stretches (the value before, again).
    double next(int special_percent)
    {
        if (have_last_ && chance(8))
            return last_;
        last_ = chance(special_percent) ? special() : -20.0 + 140.0 * unit();
        have_last_ = true;
        return last_;
    }

    // A series in one of several shapes (a random walk, a few distinct
    // values with ties and zeros of both signs, flat stretches, values at
    // and beyond the seeds, a steady trend, noise), with rare specials.
    std::vector<double> series(std::size_t size)
    {
        static const double few[] = {-0.0, 0.0, 1.0, -1.0, 2.5};
        std::vector<double> out(size);
        const std::int32_t shape = below(6);
        double level = 0.0;
        for (std::size_t i = 0; i < size; ++i) {
            double v;
            switch (shape) {
            case 0:
                level += static_cast<double>(below(101) - 50) * 0.25;
                v = level;
                break;
            case 1:
                v = few[below(5)];
                break;
            case 2:
                if (chance(10))
                    level = static_cast<double>(below(101) - 50);
                v = level;
                break;
            case 3:
                v = chance(50) ? special() : 100000.0;
                break;
            case 4: // falling over time: rising with the index
                v = static_cast<double>(i) * 0.5 - 100.0;
                break;
            default:
                v = static_cast<double>(below(101)) - 50.0;
                break;
            }
            if (chance(shape == 4 ? 1 : 5))
                v = special();
            out[i] = v;
        }
        return out;
    }

    static constexpr double infinity = std::numeric_limits<double>::infinity();

private:
    std::mt19937_64 engine_;
    double last_ = 0.0;
    bool have_last_ = false;
};

} // namespace veltrum_test

#endif

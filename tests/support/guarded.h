// Test support: arrays with guard zones, and bit-exact comparison of doubles.
#ifndef VELTRUM_TESTS_GUARDED_H
#define VELTRUM_TESTS_GUARDED_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/bits.h"

namespace veltrum_test {

// A quiet NaN with a payload no routine produces, so a stray write shows.
inline double guard_value() { return from_bits(0x7ff8dead0000beefULL); }

// Stands for "a NaN that arithmetic made": x86 makes it negative, a compiler
// folding constants may make it positive, so only its empty payload counts.
constexpr std::uint64_t arith_nan_bits = 0x7ff8000000000000ULL;

// Bit-for-bit equality of doubles: tells -0.0 from +0.0 and NaN payloads
// apart.  An expected arith NaN (the default quiet NaN) takes either sign.
inline ::testing::AssertionResult same_bits(double actual, double expected)
{
    const std::uint64_t sign = 0x8000000000000000ULL;
    if (bits(actual) == bits(expected) ||
        (bits(expected) == arith_nan_bits && (bits(actual) & ~sign) == arith_nan_bits))
        return ::testing::AssertionSuccess();
    char text[160];
    std::snprintf(text, sizeof text, "%.17g (0x%016llx) is not %.17g (0x%016llx)", actual,
                  static_cast<unsigned long long>(bits(actual)), expected,
                  static_cast<unsigned long long>(bits(expected)));
    return ::testing::AssertionFailure() << text;
}

#define EXPECT_SAME_BITS(actual, expected) EXPECT_TRUE(::veltrum_test::same_bits((actual), (expected)))

// An array of T with `guard` elements of guard value on each side.  data()
// points past the leading guard; intact() checks both zones.
template <class T>
class guarded {
public:
    static constexpr std::size_t guard = 16;

    explicit guarded(std::size_t size, T fill = T{}) : size_(size), store_(size + 2 * guard)
    {
        for (std::size_t i = 0; i < guard; ++i) {
            store_[i] = sentinel();
            store_[guard + size + i] = sentinel();
        }
        for (std::size_t i = 0; i < size; ++i)
            store_[guard + i] = fill;
    }
    guarded(std::initializer_list<T> values) : guarded(values.size())
    {
        std::size_t i = 0;
        for (T v : values)
            store_[guard + i++] = v;
    }

    T *data() { return store_.data() + guard; }
    const T *data() const { return store_.data() + guard; }
    std::size_t size() const { return size_; }
    T &operator[](std::size_t i) { return store_[guard + i]; }
    const T &operator[](std::size_t i) const { return store_[guard + i]; }
    std::vector<T> values() const { return {data(), data() + size_}; }

    ::testing::AssertionResult intact() const
    {
        for (std::size_t i = 0; i < guard; ++i) {
            if (!same(store_[i], sentinel()))
                return ::testing::AssertionFailure() << "leading guard " << (guard - i) << " written";
            if (!same(store_[guard + size_ + i], sentinel()))
                return ::testing::AssertionFailure() << "trailing guard " << i << " written";
        }
        return ::testing::AssertionSuccess();
    }

private:
    static T sentinel()
    {
        if constexpr (std::is_floating_point_v<T>)
            return guard_value();
        else
            return static_cast<T>(0x5eadbeef);
    }
    static bool same(T a, T b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

    std::size_t size_;
    std::vector<T> store_;
};

// The default quiet NaN: as an expected value it means any arith NaN.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

} // namespace veltrum_test

#endif

// Shared pieces of the differential fuzz targets: a byte reader that turns the
// fuzzer's input into in-contract arguments and hostile doubles, arrays whose
// every element outside the routine's contract is poisoned for AddressSanitizer
// and holds a sentinel, and the bit-exact comparison that aborts on a
// difference.
//
// The input format is a plain byte stream read from the front (an exhausted
// input reads as zero bytes), so seed_writer.h can encode worked examples.
#ifndef VELTRUM_FUZZ_INPUT_H
#define VELTRUM_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "support/bits.h"

namespace veltrum_fuzz {

using veltrum_test::bits;
using veltrum_test::from_bits;

// Kinds of hostile doubles; a selector byte picks one (modulo kind_count).
enum double_kind : std::uint8_t {
    kind_literal = 0,    // eight raw bytes follow, little-endian
    kind_small_integer,  // one signed byte
    kind_percent,        // two bytes scaled to 0 .. 100
    kind_repeat,         // the previous value again: flat stretches
    kind_next_up,        // the previous value's upper neighbour: near-ties
    kind_next_down,      // its lower neighbour
    kind_nan,            // sign, quiet or signalling, 16-bit payload
    kind_infinity,       // one byte: its low bit is the sign
    kind_zero,           // one byte: its low bit is the sign
    kind_subnormal,      // sign and 16-bit significand
    kind_seed,           // +/-100000 or a neighbour of it
    kind_beyond_seed,    // +/-(100000 + a multiple of 1000)
    kind_huge,           // +/-1e300, the largest double, +/-1e-300
    kind_price,          // two bytes scaled to 0 .. 655.35
    kind_count
};

class reader {
public:
    reader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16()
    {
        const std::uint16_t lo = byte();
        return static_cast<std::uint16_t>(lo | byte() << 8);
    }
    std::uint32_t u32()
    {
        const std::uint32_t lo = u16();
        return lo | std::uint32_t{u16()} << 16;
    }
    std::uint64_t u64()
    {
        const std::uint64_t lo = u32();
        return lo | std::uint64_t{u32()} << 32;
    }

    // A byte below 0xF0 gives lo + byte % (hi - lo + 1); the top sixteen byte
    // values pick one of `specials` (wrap-around and extreme values).
    template <std::size_t N>
    std::int32_t integer(std::int32_t lo, std::int32_t hi, const std::int32_t (&specials)[N])
    {
        const std::uint8_t b = byte();
        if (b >= 0xF0)
            return specials[(b - 0xF0) % N];
        const std::int64_t span = std::int64_t{hi} - lo + 1;
        return static_cast<std::int32_t>(lo + b % span);
    }
    std::int32_t integer(std::int32_t lo, std::int32_t hi)
    {
        const std::int64_t span = std::int64_t{hi} - lo + 1;
        return static_cast<std::int32_t>(lo + byte() % span);
    }

    double hostile(double previous)
    {
        switch (byte() % kind_count) {
        case kind_literal:
            return from_bits(u64());
        case kind_small_integer:
            return static_cast<double>(static_cast<std::int8_t>(byte()));
        case kind_percent:
            return u16() / 655.35;
        case kind_repeat:
            return previous;
        case kind_next_up:
            return std::nextafter(previous, std::numeric_limits<double>::infinity());
        case kind_next_down:
            return std::nextafter(previous, -std::numeric_limits<double>::infinity());
        case kind_nan: {
            const std::uint8_t form = byte();
            std::uint64_t payload = u16();
            if (payload == 0 && (form & 2) == 0)
                payload = 1; // a signalling NaN needs a payload
            return from_bits((form & 1 ? 0xfff0000000000000ULL : 0x7ff0000000000000ULL) |
                             (form & 2 ? 0x0008000000000000ULL : 0) | payload << (form >> 4));
        }
        case kind_infinity:
            return byte() & 1 ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
        case kind_zero:
            return byte() & 1 ? -0.0 : 0.0;
        case kind_subnormal: {
            const std::uint8_t sign = byte();
            return from_bits((sign & 1 ? 0x8000000000000000ULL : 0) | (std::uint64_t{u16()} + 1));
        }
        case kind_seed: {
            const std::uint8_t form = byte();
            double v = form & 1 ? -100000.0 : 100000.0;
            if (form & 2)
                v = std::nextafter(v, form & 4 ? 1e300 : -1e300);
            return v;
        }
        case kind_beyond_seed: {
            const std::uint8_t b = byte();
            const double v = 100000.0 + 1000.0 * (b >> 1);
            return b & 1 ? -v : v;
        }
        case kind_huge: {
            static constexpr double table[] = {1e300, -1e300, std::numeric_limits<double>::max(),
                                               -std::numeric_limits<double>::max(), 1e-300,
                                               -1e-300, 1e150, -1e150};
            return table[byte() % 8];
        }
        default:
            return u16() / 100.0;
        }
    }

    // The bytes not read yet.
    std::string_view rest() const
    {
        return {reinterpret_cast<const char *>(data_) + at_, size_ - at_};
    }

    void fill(double *values, std::size_t count)
    {
        double previous = 0.0;
        for (std::size_t i = 0; i < count; ++i)
            previous = values[i] = hostile(previous);
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Inputs whose arrays would be this large are skipped: every run stays fast.
constexpr std::int64_t max_elements = 1 << 14;

// The sentinel of guard zones: a NaN payload that no routine makes.
inline double sentinel_double() { return from_bits(0x7ff8dead0000beefULL); }
inline double sentinel_of(double) { return sentinel_double(); }
inline std::int32_t sentinel_of(std::int32_t) { return 0x5eadbeef; }

// `size` elements with guard zones on both sides.  The leading zone has a
// length chosen by the input, so the array's first element meets every
// alignment modulo 64 bytes.  While `arm` is in force the guard zones are
// poisoned: AddressSanitizer reports any read or write of them at once.
template <class T>
class guarded {
public:
    static constexpr std::size_t trailing = 8;

    // Integer arrays keep an 8-byte aligned start: the sanitizer's shadow
    // cannot poison the first half of an 8-byte granule alone.
    guarded(std::size_t size, std::size_t lead)
        : lead_(sizeof(T) == 8 ? 8 + lead % 8 : 8 + 2 * (lead % 4)), size_(size),
          store_(lead_ + size + trailing)
    {
        for (T &v : store_)
            v = sentinel_of(T{});
    }
    guarded(const guarded &) = default;
    guarded &operator=(const guarded &) = delete;
    ~guarded() { disarm(); }

    T *data() { return store_.data() + lead_; }
    T &operator[](std::size_t i) { return store_[lead_ + i]; }
    std::size_t size() const { return size_; }
    std::size_t lead() const { return lead_; }

    // Poisons everything but elements [from, to) of the array.
    void arm(std::size_t from, std::size_t to)
    {
        ASAN_POISON_MEMORY_REGION(store_.data(), store_.size() * sizeof(T));
        if (to > from)
            ASAN_UNPOISON_MEMORY_REGION(data() + from, (to - from) * sizeof(T));
    }
    void arm() { arm(0, size_); }
    // Makes one element readable and writable again, after arm(0, 0).
    void open(std::size_t i) { ASAN_UNPOISON_MEMORY_REGION(data() + i, sizeof(T)); }
    void disarm() { ASAN_UNPOISON_MEMORY_REGION(store_.data(), store_.size() * sizeof(T)); }

    const std::vector<T> &all() const { return store_; }

private:
    std::size_t lead_;
    std::size_t size_;
    std::vector<T> store_;
};

[[noreturn]] inline void fail(const char *routine, const char *what, std::size_t index,
                              std::uint64_t exported, std::uint64_t reference)
{
    std::fprintf(stderr,
                 "%s: %s differs at %zu (guard zones included): exported 0x%016llx, "
                 "reference 0x%016llx\n",
                 routine, what, index, static_cast<unsigned long long>(exported),
                 static_cast<unsigned long long>(reference));
    std::abort();
}

// Both runs' whole stores, guard zones included, must agree bit for bit, and
// the guard zones must still hold the sentinel.
template <class T>
void expect_same(const char *routine, const char *what, guarded<T> &exported,
                 guarded<T> &reference)
{
    exported.disarm();
    reference.disarm();
    const std::vector<T> &a = exported.all();
    const std::vector<T> &b = reference.all();
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, &a[i], sizeof(T));
        std::memcpy(&y, &b[i], sizeof(T));
        if (x != y)
            fail(routine, what, i, x, y);
        const bool in_guard = i < exported.lead() || i >= exported.lead() + exported.size();
        const T sentinel = sentinel_of(T{});
        if (in_guard && std::memcmp(&a[i], &sentinel, sizeof(T)) != 0)
            fail(routine, "guard zone", i, x, 0);
    }
}

} // namespace veltrum_fuzz

#endif

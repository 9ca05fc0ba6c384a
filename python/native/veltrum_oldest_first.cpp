// Oldest-first entries: the caller's array read where it lies by the
// package's kernels where they give the library's bits, otherwise fed to
// the library's routines block by block, each block reversed (and scaled)
// into a buffer that stays in cache; the results written where the
// caller's reversed view reads them.
#include "veltrum_oldest_first.h"

#include "oldest_first_kernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "veltrum.h"
#include "veltrum/engine.h"

namespace {

constexpr double no_value = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t block_outputs = 16384;
constexpr double seed_magnitude = 100000; // the library's window extremes start here

// Multiplies by 2^k: the same bits as std::ldexp(v, k) (both are the exact
// product rounded once), by one multiplication where 2^k is a normal double.
class power_of_two {
public:
    explicit power_of_two(int k) : k_(k), factor_(std::ldexp(1.0, k)), exact_(k >= -1022 && k <= 1023) {}
    double operator()(double v) const { return exact_ ? v * factor_ : std::ldexp(v, k_); }

private:
    int k_;
    double factor_;
    bool exact_;
};

// to[j] = x[last - 1 - j] for the positions first .. last-1, newest first.
[[gnu::always_inline]] inline void reversed_copy(const double *x, std::size_t first, std::size_t last, double *to)
{
    const std::size_t m = last - first;
    for (std::size_t i = 0; i < m; ++i) to[m - 1 - i] = x[first + i];
}

// reversed_copy(), telling whether a value copied is finite and at least
// `bound` in magnitude.  Tested on the bits, as integers (a magnitude's bits
// order as its value; infinities and NaNs lie above every finite one), which
// vectorizes where a floating-point comparison does not.
[[gnu::always_inline]] inline bool reversed_copy_beyond(const double *x, std::size_t first, std::size_t last,
                                                        double *to, double bound)
{
    constexpr std::int64_t magnitude = INT64_MAX, infinity = 0x7FF0000000000000;
    const auto low = std::bit_cast<std::int64_t>(bound);
    const std::size_t m = last - first;
    std::int64_t beyond = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const double v = x[first + i];
        const std::int64_t a = std::bit_cast<std::int64_t>(v) & magnitude;
        to[m - 1 - i] = v;
        beyond |= static_cast<std::int64_t>(a >= low) & static_cast<std::int64_t>(a < infinity);
    }
    return beyond != 0;
}

VELTRUM_EIGHT_WIDE void reversed_eight_wide(const double *x, std::size_t first, std::size_t last, double *to)
{
    reversed_copy(x, first, last, to);
}

VELTRUM_EIGHT_WIDE bool reversed_beyond_eight_wide(const double *x, std::size_t first, std::size_t last,
                                                   double *to, double bound)
{
    return reversed_copy_beyond(x, first, last, to, bound);
}

// The copies on the widest vectors there are (chosen when called).
void reversed(const double *x, std::size_t first, std::size_t last, double *to)
{
    if (veltrum_python::eight_wide_vectors()) reversed_eight_wide(x, first, last, to);
    else reversed_copy(x, first, last, to);
}

bool reversed_beyond(const double *x, std::size_t first, std::size_t last, double *to, double bound)
{
    return veltrum_python::eight_wide_vectors() ? reversed_beyond_eight_wide(x, first, last, to, bound)
                                                : reversed_copy_beyond(x, first, last, to, bound);
}

void reversed(const double *x, std::size_t first, std::size_t last, const power_of_two &scale,
              double *to)
{
    for (std::size_t i = last; i > first; --i) *to++ = scale(x[i - 1]);
}

// Outputs per block: a block rereads the `lookback` values before it, so a
// long window takes blocks several times its length; never more than the
// `outputs` there are.
std::size_t block_for(std::size_t lookback, std::size_t outputs)
{
    return std::min(outputs, std::max(block_outputs, 4 * lookback));
}

// A block's buffer, left uninitialized: every element is written before it is read.
std::unique_ptr<double[]> buffer(std::size_t size)
{
    return std::make_unique_for_overwrite<double[]>(size);
}

// The oscillator on the series scaled into the seeds' range: every window
// with a positive range gives the same bits at any such scale.  A window
// without one passes its scaled value through; those are the rows that
// differ between the scales 2^k and 2^(k-1), and they are scaled back.
void scaled_stoch(const double *x, std::size_t n, int period, double *out)
{
    const int k = veltrum::scale_exponent({x, n});
    const power_of_two scale(k), half_scale(k - 1);
    const std::size_t lookback = static_cast<std::size_t>(period) - 1;
    const std::size_t block = block_for(lookback, n - lookback);
    const auto in = buffer(block + lookback), half_in = buffer(block + lookback),
               half_res = buffer(block);
    for (std::size_t first = lookback; first < n; first += block) {
        const std::size_t last = std::min(n, first + block), m = last - first;
        double *res = out + (n - last);
        reversed(x, first - lookback, last, scale, in.get());
        reversed(x, first - lookback, last, half_scale, half_in.get());
        StochMainOnArrray(in.get(), res, static_cast<std::int32_t>(m), period, 0);
        StochMainOnArrray(half_in.get(), half_res.get(), static_cast<std::int32_t>(m), period, 0);
        for (std::size_t j = 0; j < m; ++j)
            if (std::memcmp(&res[j], &half_res[j], sizeof(double)) != 0) res[j] = std::ldexp(res[j], -k);
    }
}

} // namespace

extern "C" int32_t veltrum_oldest_first_stoch(const double *x, int64_t length, int32_t period,
                                              double *out)
{
    if (period < 2 || length < period || length - period + 1 > INT32_MAX) return 0;
    const auto n = static_cast<std::size_t>(length);
    const std::size_t lookback = static_cast<std::size_t>(period) - 1;
    const std::size_t block = block_for(lookback, n - lookback);
    std::fill(out + (n - lookback), out + n, no_value);
    // A short window's block whose extremes any order of comparisons finds
    // is read where it lies; the others go reversed through the library.
    // Unscaled while every value seen lies inside the seeds, as the program
    // computes a series that does; the first value beyond starts over scaled.
    const bool in_registers =
        lookback < veltrum_python::in_registers_max_period && veltrum_python::eight_wide_vectors();
    const auto in = buffer(block + lookback);
    for (std::size_t first = lookback; first < n; first += block) {
        const std::size_t last = std::min(n, first + block), m = last - first;
        const double *window = x + (first - lookback);
        if (in_registers && veltrum_python::stoch_in_registers(window, m, n - (first - lookback),
                                                               lookback + 1, out + (n - last)))
            continue;
        if (reversed_beyond(x, first - lookback, last, in.get(), seed_magnitude)) {
            scaled_stoch(x, n, period, out);
            return 1;
        }
        StochMainOnArrray(in.get(), out + (n - last), static_cast<std::int32_t>(m), period, 0);
    }
    return 1;
}

extern "C" int32_t veltrum_oldest_first_fatl(const double *x, int64_t length, double *out)
{
    const auto lookback = static_cast<std::size_t>(Fatl(nullptr, nullptr, 0, 1));
    if (length <= static_cast<int64_t>(lookback) || length > INT32_MAX) return 0;
    const auto n = static_cast<std::size_t>(length);
    std::fill(out + (n - lookback), out + n, no_value);
    // Output p is formed from x[p-11 .. p]: a block of m outputs is a call on
    // m + 12 values, of which the oldest is never read.
    if (veltrum_python::eight_wide_vectors()) {
        veltrum_python::fatl_reversed(x + 1, n - lookback, out);
        return 1;
    }
    const std::size_t block = block_for(0, n - lookback);
    const auto in = buffer(block + lookback);
    for (std::size_t first = lookback; first < n; first += block) {
        const std::size_t last = std::min(n, first + block), m = last - first;
        reversed(x, first - (lookback - 1), last, in.get());
        Fatl(in.get(), out + (n - last), static_cast<std::int32_t>(m + lookback), 0);
    }
    return 1;
}

extern "C" int32_t veltrum_oldest_first_smooth(const double *x, int64_t length, double period,
                                               int32_t from_newest, double *out)
{
    if (length < 1 || length > INT32_MAX) return 0;
    veltrum_python::smooth_reversed(x, static_cast<std::size_t>(length), period, from_newest != 0, out);
    return 1;
}

extern "C" int32_t veltrum_oldest_first_matrix(const double *x, int64_t length, int32_t columns,
                                               int32_t stoch_period, int32_t stoch_step,
                                               int32_t smooth_period, int32_t smooth_step,
                                               double *out)
{
    const veltrum::period_pairs pairs{columns, stoch_period, stoch_step, smooth_period, smooth_step};
    const long long widest_stoch = stoch_period + (columns - 1LL) * stoch_step,
                    widest_smooth = smooth_period + (columns - 1LL) * smooth_step;
    if (columns < 1 || stoch_step < 0 || smooth_step < 0 || widest_stoch > INT32_MAX ||
        widest_smooth > INT32_MAX || length > INT32_MAX)
        return 0;
    const long rows = pairs.rows_for(static_cast<long>(length));
    if (rows < 1 || rows * columns > INT32_MAX) return 0;
    const auto n = static_cast<std::size_t>(length), width = static_cast<std::size_t>(columns);
    const std::size_t lookback = n - static_cast<std::size_t>(rows);
    std::fill(out + static_cast<std::size_t>(rows) * width, out + n * width, no_value);
    // As the engine fills it: the whole series scaled by one power of two,
    // in runs of rows, each from its own stretch (a row depends only on its
    // day and the `lookback` before it).
    const power_of_two scale(veltrum::scale_exponent({x, n}));
    const std::size_t run = std::min<std::size_t>(rows, std::max<std::size_t>(65536, 4 * lookback));
    const auto in = buffer(run + lookback);
    for (std::size_t first = lookback; first < n; first += run) {
        const std::size_t last = std::min(n, first + run);
        reversed(x, first - lookback, last, scale, in.get());
        DATA_fill(out + (n - last) * width, static_cast<std::int32_t>(last - first), columns,
                  in.get(), 0, stoch_period, stoch_step, smooth_period, smooth_step);
    }
    return 1;
}

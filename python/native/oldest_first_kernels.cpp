// Kernels on a series read oldest first, results written newest first.
#include "oldest_first_kernels.h"

#include <bit>
#include <cstdint>
#include <iterator>

#include "filters/filters.h"

// The vector helpers below are always inlined: no vector crosses a call,
// so the warning that such a call's convention depends on AVX-512 is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace veltrum_python {
namespace {

// Eight neighbouring positions in one vector; the extremes of spans of 1,
// 2, 4, 8 values, each from two of the span before it, stream through a few
// registers as the vectors advance, and a window is the union of two spans
// that overlap.  Without zeros and NaN the lesser of two values is the one
// value that compares lowest, whichever order they are compared in.
using lanes = double __attribute__((vector_size(64)));
using lane_index = long long __attribute__((vector_size(64)));

// Lane j of the values from lane s of `a` on, continued into `b`.
template <int s>
[[gnu::always_inline]] inline lanes ahead(lanes a, lanes b)
{
    return __builtin_shuffle(a, b, lane_index{s, s + 1, s + 2, s + 3, s + 4, s + 5, s + 6, s + 7});
}

[[gnu::always_inline]] inline lanes load(const double *p)
{
    lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// extremes_order_free() on the lanes: all bits set in a lane that fails it.
using lane_bits = unsigned long long __attribute__((vector_size(64)));
constexpr std::uint64_t magnitude = INT64_MAX;
constexpr std::uint64_t outside_limit = std::bit_cast<std::uint64_t>(100000.0) - 1; // the seeds

[[gnu::always_inline]] inline lane_index outside(lanes v)
{
    lane_bits b;
    __builtin_memcpy(&b, &v, sizeof b);
    return ((b & magnitude) - 1) >= outside_limit;
}

// Low and high of the span of each lane (2^level values from the lane's position).
struct extremes {
    lanes low, high;
};

template <int s>
[[gnu::always_inline]] inline extremes joined(extremes here, extremes next)
{
    const lanes lo = ahead<s>(here.low, next.low), hi = ahead<s>(here.high, next.high);
    return {lo < here.low ? lo : here.low, hi > here.high ? hi : here.high};
}

// The spans of level d at vector k from those of level d-1 at k and k+1.
template <int d>
[[gnu::always_inline]] inline extremes level_step(extremes here, extremes next)
{
    return joined<(1 << (d - 1))>(here, next);
}

// cur[d] holds level d at vector k + levels - d; one step moves k on by one.
template <int levels, int d = 1>
[[gnu::always_inline]] inline void advance(extremes *cur, extremes *next)
{
    if constexpr (d <= levels) {
        next[d] = level_step<d>(cur[d - 1], next[d - 1]);
        advance<levels, d + 1>(cur, next);
    }
}

// Whether the window extremes of x[0 .. count-1] may be taken in any order:
// every value finite, non-zero and inside the seeds (+/-100000).  Two values
// that compare equal then have the same bits, and the seeds never win, so
// any order of comparisons finds the library's extremes.  On the bits: the
// magnitude less one, compared unsigned, puts zeros (which wrap) and
// everything from the seeds up (infinities and NaNs too) above the limit.
bool extremes_order_free(const double *x, std::size_t count)
{
    bool inside = true;
    for (std::size_t i = 0; i < count; ++i)
        inside &= ((std::bit_cast<std::uint64_t>(x[i]) & magnitude) - 1) < outside_limit;
    return inside;
}

// One window at a time, for the positions after the last whole vector.
void stoch_direct(const double *x, std::size_t period, double *out)
{
    double lo = x[0], hi = x[0];
    for (std::size_t t = 1; t < period; ++t) {
        lo = x[t] < lo ? x[t] : lo;
        hi = x[t] > hi ? x[t] : hi;
    }
    const double range = hi - lo, newest = x[period - 1];
    *out = range > 0.0 ? (newest - lo) * 100.0 / range : newest;
}

// Windows of period = 2^levels + rest values (levels up to 3, rest up to 8);
// false where a value read fails extremes_order_free().
template <int levels, int rest>
VELTRUM_EIGHT_WIDE bool stoch_windows(const double *x, std::size_t outputs, std::size_t readable, double *out)
{
    constexpr std::size_t period = (std::size_t{1} << levels) + rest, w = 8;
    extremes cur[levels + 1], next[levels + 1];
    lane_index failed = {};
    std::size_t k = 0;
    if (readable >= w * (levels + 2)) {
        // Level d at vector levels - d, built up from the values.
        extremes v[levels + 1][levels + 1];
        for (int i = 0; i <= levels; ++i) {
            const lanes values = load(x + w * i);
            failed |= outside(values);
            v[0][i] = {values, values};
        }
        for (int i = 0; i + 1 <= levels; ++i)
            v[1][i] = level_step<1>(v[0][i], v[0][i + 1]);
        if constexpr (levels >= 2)
            for (int i = 0; i + 2 <= levels; ++i)
                v[2][i] = level_step<2>(v[1][i], v[1][i + 1]);
        if constexpr (levels >= 3)
            v[3][0] = level_step<3>(v[2][0], v[2][1]);
        for (int d = 0; d <= levels; ++d)
            cur[d] = v[d][levels - d];
    }
    const lanes hundred = {100, 100, 100, 100, 100, 100, 100, 100}, zero = {};
    for (; w * (k + 1) <= outputs && w * (k + levels + 2) <= readable; ++k) {
        const lanes values = load(x + w * (k + levels + 1));
        failed |= outside(values);
        next[0] = {values, values};
        advance<levels>(cur, next);
        const extremes window = joined<rest>(cur[levels], next[levels]);
        const lanes newest = load(x + w * k + (period - 1));
        const lanes range = window.high - window.low;
        const lanes value = (newest - window.low) * hundred / range;
        const lanes result = range > zero ? value : newest;
        const lanes reversed = __builtin_shuffle(result, lane_index{7, 6, 5, 4, 3, 2, 1, 0});
        __builtin_memcpy(out + (outputs - w * (k + 1)), &reversed, sizeof reversed);
        for (int d = 0; d <= levels; ++d)
            cur[d] = next[d];
    }
    for (int l = 0; l < static_cast<int>(w); ++l)
        if (failed[l] != 0) return false;
    if (!extremes_order_free(x + w * k, outputs - w * k + (period - 1))) return false;
    for (std::size_t j = w * k; j < outputs; ++j)
        stoch_direct(x + j, period, out + (outputs - 1 - j));
    return true;
}

} // namespace

bool eight_wide_vectors()
{
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

bool stoch_in_registers(const double *x, std::size_t outputs, std::size_t readable, std::size_t period,
                        double *out)
{
    using kernel = bool (*)(const double *, std::size_t, std::size_t, double *);
    static constexpr kernel by_period[] = {
        stoch_windows<1, 0>, stoch_windows<1, 1>, stoch_windows<2, 0>, stoch_windows<2, 1>,
        stoch_windows<2, 2>, stoch_windows<2, 3>, stoch_windows<3, 0>, stoch_windows<3, 1>,
        stoch_windows<3, 2>, stoch_windows<3, 3>, stoch_windows<3, 4>, stoch_windows<3, 5>,
        stoch_windows<3, 6>, stoch_windows<3, 7>, stoch_windows<3, 8>};
    static_assert(std::size(by_period) == in_registers_max_period - 1);
    return by_period[period - 2](x, outputs, readable, out);
}

// Four vectors of neighbouring positions at once, so that their chains of
// twelve additions overlap; each lane adds its taps in the library's order.
VELTRUM_EIGHT_WIDE void fatl_reversed(const double *x, std::size_t outputs, double *out)
{
    using veltrum::fatl_coefficients;
    constexpr std::size_t w = 8, ways = 4;
    const lanes hundred = {100, 100, 100, 100, 100, 100, 100, 100}, zero = {};
    std::size_t j = 0;
    for (; j + ways * w <= outputs; j += ways * w) {
        lanes sum[ways] = {};
#pragma GCC unroll 12
        for (std::size_t t = 0; t < 12; ++t) {
            const double c = fatl_coefficients[t];
#pragma GCC unroll 4
            for (std::size_t u = 0; u < ways; ++u)
                sum[u] = sum[u] + c * load(x + j + u * w + 11 - t);
        }
#pragma GCC unroll 4
        for (std::size_t u = 0; u < ways; ++u) {
            // Above 100 becomes 100, then anything not >= 0 (NaN too) +0.0.
            lanes v = sum[u] > hundred ? hundred : sum[u];
            v = v >= zero ? v : zero;
            const lanes reversed = __builtin_shuffle(v, lane_index{7, 6, 5, 4, 3, 2, 1, 0});
            __builtin_memcpy(out + (outputs - w - (j + u * w)), &reversed, sizeof reversed);
        }
    }
    for (; j < outputs; ++j) {
        double sum = 0.0;
        for (std::size_t t = 0; t < 12; ++t)
            sum = sum + fatl_coefficients[t] * x[j + 11 - t];
        out[outputs - 1 - j] = veltrum::fatl_clamp(sum);
    }
}

// One chain of dependent operations: the operand order of each pinned as
// the library's plain pass has it, so that NaNs pass on the same payloads.
void smooth_reversed(const double *x, std::size_t n, double period, bool from_newest, double *out)
{
    using veltrum::add_nan_first, veltrum::div_nan_first, veltrum::mul_nan_first;
    if (!from_newest) {
        const double k = (period - 1.0) / period;
        double e = add_nan_first(div_nan_first(x[0], period), mul_nan_first(x[0], k));
        out[n - 1] = e;
        for (std::size_t t = 1; t < n; ++t) {
            e = add_nan_first(div_nan_first(x[t], period), mul_nan_first(e, k));
            out[n - 1 - t] = e;
        }
    } else {
        double e = x[n - 1];
        e = add_nan_first(mul_nan_first(period - 1.0, e) / period, div_nan_first(e, period));
        out[0] = e;
        for (std::size_t i = 1; i < n; ++i) {
            e = add_nan_first(mul_nan_first(period - 1.0, e) / period, div_nan_first(x[n - 1 - i], period));
            out[i] = e;
        }
    }
}

} // namespace veltrum_python

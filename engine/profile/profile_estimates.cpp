// Every window's score in double arithmetic, eight windows of consecutive
// start rows at once from the stretch's columns side by side, each counted
// into its worker's tally as it is made.
//
// Each cell's term as the library weighs it (cell_terms: d * d times the
// mode's factors), summed per window in double arithmetic in any order (a
// fused product and sum adds the term unrounded, or rounded once when
// weighted: nearer the exact one still): the sum of n non-negative terms,
// each within a few roundings of the library's, is within (n + 4) units of the last place of the exact sum,
// as the library's extended sum is, and the score (the root of the sum over
// n, rounded) within half that again.  NaN exactly where the library's is:
// a term is NaN only from a NaN cell or template value (or infinity less
// infinity), in either arithmetic, and no term is negative.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "run/pages.h"
#include "profile/profile_tally.h"
#include "veltrum/weighting.h"

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#include <immintrin.h>
#endif

namespace veltrum::detail {

namespace {

using eight = double __attribute__((vector_size(64)));
using eight_mask = decltype(eight{} < eight{}); // each lane 0 or -1

// The template and the weights column by column (k * R + j), as the sums
// read them.
struct estimate_plan {
    std::size_t R, C, columns, step, offsets, count;
    double cells_per_window;
    bool weighted; // weights other than 1
    std::vector<double> tmpl, weight;
    // The template and weights in single precision, for the sieve; `sieve`
    // false when a weight is not a float or a template value is infinite.
    std::vector<float> tmpl_single, weight_single;
    std::vector<double> tmpl_rows, weight_rows; // row by row (j * C + k)
    bool sieve = true;
    double template_magnitude = 0, weight_total = 0, weight_most = 0;

    estimate_plan(const row_source &rows, const search_plan &p)
        : R(static_cast<std::size_t>(p.window)), C(static_cast<std::size_t>(p.width * p.columns_per_pair)),
          columns(static_cast<std::size_t>(rows.columns)), step(static_cast<std::size_t>(p.columns_per_pair)),
          offsets(static_cast<std::size_t>(offsets_of(rows, p))), count(windows_of(rows, p)),
          cells_per_window(double(R) * double(C)),
          weighted(weighting_modes[applied_weighting(p.weighting)].weighted())
    {
        std::vector<double> scratch;
        const std::vector<double> by_row = band_template(rows, p, scratch);
        tmpl.resize(by_row.size());
        weight.resize(by_row.size());
        const weighting_rule &rule = weighting_modes[applied_weighting(p.weighting)];
        for (std::size_t j = 0; j < R; ++j)
            for (std::size_t k = 0; k < C; ++k) {
                tmpl[k * R + j] = by_row[j * C + k];
                weight[k * R + j] = cell_weight(rule, static_cast<std::int32_t>(j), static_cast<std::int32_t>(k),
                                                p.window, static_cast<std::int32_t>(C));
            }
        tmpl_rows = by_row;
        for (std::size_t j = 0; j < R; ++j)
            for (std::size_t k = 0; k < C; ++k) weight_rows.push_back(weight[k * R + j]);
        for (std::size_t i = 0; i < tmpl.size(); ++i) {
            const double m = std::abs(tmpl[i]);
            const bool held = std::isnan(m) || m < 0x1p40; // a NaN stays one
            sieve = sieve && held && weight[i] <= 0x1p24;
            if (m < 0x1p40) template_magnitude = std::max(template_magnitude, m);
            tmpl_single.push_back(held ? static_cast<float>(tmpl[i]) : 0.0f);
            weight_single.push_back(weight[i] <= 0x1p24 ? static_cast<float>(weight[i]) : 0.0f);
            weight_total += weight[i];
            weight_most = std::max(weight_most, weight[i]);
        }
    }
};

// A worker's rows of the stretch turned column by column, kept from
// stretch to stretch.
struct alignas(64) columns_buffer {
    std::vector<double> cells;
    std::vector<float> single;
};

[[gnu::always_inline]] inline bool any(const eight_mask &m)
{
    long long all = 0;
    for (int q = 0; q < 8; ++q) all |= m[q];
    return all != 0;
}

[[gnu::always_inline]] inline std::size_t lanes(const eight_mask &m)
{
    long long sum = 0;
    for (int q = 0; q < 8; ++q) sum -= m[q];
    return static_cast<std::size_t>(sum);
}

// The sums of the terms weight * d * d of eight windows of consecutive
// start rows: `columns` the band's first column from the first window's
// row, column k's rows at columns + k * height; the template and the
// weights column by column (k * R + j).  Each keeps several sums, their
// rows apart, so that additions run at once rather than one after another.
using sums_form = void (*)(const double *columns, std::size_t height, const double *tmpl, const double *weight,
                           std::size_t R, std::size_t C, double *sums);

// Product and sum in two or three roundings.
template <bool weighted>
void sums_plain(const double *columns, std::size_t height, const double *tmpl, const double *weight, std::size_t R,
                std::size_t C, double *sums)
{
    eight sum[4] = {};
    for (std::size_t k = 0; k < C; ++k)
        for (std::size_t j = 0; j < R; ++j) {
            eight x;
            std::memcpy(&x, columns + k * height + j, sizeof x);
            const eight d = x - tmpl[k * R + j];
            if constexpr (weighted) sum[j % 4] += d * d * weight[k * R + j];
            else sum[j % 4] += d * d;
        }
    const eight all = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    std::memcpy(sums, &all, sizeof all);
}

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
// Product and sum fused, in one rounding: the term exact (within one
// rounding when weighted, d * weight rounded first).  Sixteen windows, 0-7
// and 8-15 each with four sums of their own, so that eight additions are
// under way at once (as many as the fused unit's delay needs) and each
// template value is read once for both.
template <bool weighted>
[[gnu::target("avx512f"), gnu::always_inline]] inline void fused_term(const double *cells, double t, double w,
                                                                     __m512d &sum)
{
    const __m512d d = _mm512_sub_pd(_mm512_loadu_pd(cells), _mm512_set1_pd(t));
    sum = _mm512_fmadd_pd(weighted ? _mm512_mul_pd(d, _mm512_set1_pd(w)) : d, d, sum);
}

template <bool weighted>
[[gnu::target("avx512f")]] void sums_avx512(const double *columns, std::size_t height, const double *tmpl,
                                            const double *weight, std::size_t R, std::size_t C, double *sums)
{
    __m512d low[4], high[4];
    for (std::size_t u = 0; u < 4; ++u) low[u] = high[u] = _mm512_setzero_pd();
    for (std::size_t k = 0; k < C; ++k) {
        const double *column = columns + k * height, *t = tmpl + k * R, *w = weight + k * R;
        std::size_t j = 0;
        for (; j + 4 <= R; j += 4)
#pragma GCC unroll 4
            for (std::size_t u = 0; u < 4; ++u) {
                fused_term<weighted>(column + j + u, t[j + u], w[j + u], low[u]);
                fused_term<weighted>(column + j + u + 8, t[j + u], w[j + u], high[u]);
            }
        for (; j < R; ++j) {
            fused_term<weighted>(column + j, t[j], w[j], low[0]);
            fused_term<weighted>(column + j + 8, t[j], w[j], high[0]);
        }
    }
    _mm512_storeu_pd(sums, _mm512_add_pd(_mm512_add_pd(low[0], low[1]), _mm512_add_pd(low[2], low[3])));
    _mm512_storeu_pd(sums + 8, _mm512_add_pd(_mm512_add_pd(high[0], high[1]), _mm512_add_pd(high[2], high[3])));
}

// Windows 0-3 into `low`, 4-7 into `high`, from the row at `cells`.
template <bool weighted>
[[gnu::target("avx2,fma"), gnu::always_inline]] inline void fused_row(const double *cells, double t, double w,
                                                                       __m256d &low, __m256d &high)
{
    const __m256d tj = _mm256_set1_pd(t), wj = _mm256_set1_pd(w);
    const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(cells), tj), e = _mm256_sub_pd(_mm256_loadu_pd(cells + 4), tj);
    low = _mm256_fmadd_pd(weighted ? _mm256_mul_pd(d, wj) : d, d, low);
    high = _mm256_fmadd_pd(weighted ? _mm256_mul_pd(e, wj) : e, e, high);
}

template <bool weighted>
[[gnu::target("avx2,fma")]] void sums_avx2(const double *columns, std::size_t height, const double *tmpl,
                                           const double *weight, std::size_t R, std::size_t C, double *sums)
{
    // Windows 0-3 and 4-7 apart, rows in pairs.
    __m256d sum[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    for (std::size_t k = 0; k < C; ++k) {
        const double *column = columns + k * height, *t = tmpl + k * R, *w = weight + k * R;
        std::size_t j = 0;
        for (; j + 2 <= R; j += 2) {
            fused_row<weighted>(column + j, t[j], w[j], sum[0], sum[1]);
            fused_row<weighted>(column + j + 1, t[j + 1], w[j + 1], sum[2], sum[3]);
        }
        if (j < R) fused_row<weighted>(column + j, t[j], w[j], sum[0], sum[1]);
    }
    _mm256_storeu_pd(sums, _mm256_add_pd(sum[0], sum[2]));
    _mm256_storeu_pd(sums + 4, _mm256_add_pd(sum[1], sum[3]));
}

// A register of eight doubles or sixteen floats, for the nine-offset sums
// in either precision.
template <class T>
struct wide;
template <>
struct wide<double> {
    using reg = __m512d;
    static constexpr std::size_t lanes = 8;
    [[gnu::always_inline, gnu::target("avx512f")]] static reg zero() { return _mm512_setzero_pd(); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg all(double x) { return _mm512_set1_pd(x); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg load(const double *x) { return _mm512_loadu_pd(x); }
    [[gnu::always_inline, gnu::target("avx512f")]] static void store(double *x, reg v) { _mm512_storeu_pd(x, v); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg sub(reg a, reg b) { return _mm512_sub_pd(a, b); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg mul(reg a, reg b) { return _mm512_mul_pd(a, b); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg fmadd(reg a, reg b, reg c) { return _mm512_fmadd_pd(a, b, c); }
};
template <>
struct wide<float> {
    using reg = __m512;
    static constexpr std::size_t lanes = 16;
    [[gnu::always_inline, gnu::target("avx512f")]] static reg zero() { return _mm512_setzero_ps(); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg all(float x) { return _mm512_set1_ps(x); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg load(const float *x) { return _mm512_loadu_ps(x); }
    [[gnu::always_inline, gnu::target("avx512f")]] static void store(float *x, reg v) { _mm512_storeu_ps(x, v); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg sub(reg a, reg b) { return _mm512_sub_ps(a, b); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg mul(reg a, reg b) { return _mm512_mul_ps(a, b); }
    [[gnu::always_inline, gnu::target("avx512f")]] static reg fmadd(reg a, reg b, reg c) { return _mm512_fmadd_ps(a, b, c); }
};

// The band of eight columns at each of nine offsets in a stretch of sixteen
// (the default plan): each column's rows read once for every offset whose
// band holds it, the template's row in registers, so that the loads no
// longer bound the sums.  A register's windows (eight doubles or sixteen
// floats), each offset's sums in sums[o * lanes .. o * lanes + lanes - 1],
// every sum a single one in the order of the rows and then the columns (any
// order keeps the bound).
template <class T, bool weighted>
[[gnu::target("avx512f")]] void nine_offsets(const T *columns, std::size_t height, const T *tmpl, const T *weight,
                                             std::size_t R, T *sums)
{
    using w512 = wide<T>;
    typename w512::reg acc[9];
    for (std::size_t o = 0; o < 9; ++o) acc[o] = w512::zero();
    for (std::size_t j = 0; j < R; ++j) {
        typename w512::reg t[8], w[8];
#pragma GCC unroll 8
        for (std::size_t k = 0; k < 8; ++k) {
            t[k] = w512::all(tmpl[k * R + j]);
            w[k] = w512::all(weight[k * R + j]);
        }
#pragma GCC unroll 16
        for (std::size_t c = 0; c < 16; ++c) {
            const auto v = w512::load(columns + c * height + j);
#pragma GCC unroll 9
            for (std::size_t o = c < 8 ? 0 : c - 7; o <= (c < 8 ? c : 8); ++o) {
                const auto d = w512::sub(v, t[c - o]);
                acc[o] = w512::fmadd(weighted ? w512::mul(d, w[c - o]) : d, d, acc[o]);
            }
        }
    }
    for (std::size_t o = 0; o < 9; ++o) w512::store(sums + o * w512::lanes, acc[o]);
}
#endif

// The estimates of eight sums into x: the root of the sum over the window's
// cells.
[[gnu::always_inline]] inline void root(const eight &sums, double cells, eight &x)
{
    x = sums / cells;
    for (int q = 0; q < 8; ++q) x[q] = std::sqrt(x[q]);
}

// The largest sum in [0, infinity] for which holds(sum) is true (-1: none),
// holds() true up to some sum and false past it: by halving over the
// doubles, whose order is their bits' order.
template <class Test>
double largest_sum(const Test &holds)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (!holds(0.0)) return -1;
    if (holds(infinity)) return infinity;
    std::uint64_t yes = 0, no = std::bit_cast<std::uint64_t>(infinity);
    while (no - yes > 1) {
        const std::uint64_t mid = yes + (no - yes) / 2;
        (holds(std::bit_cast<double>(mid)) ? yes : no) = mid;
    }
    return std::bit_cast<double>(yes);
}

// The tally's tests of a window's estimate made on its sum instead, without
// the quotient and root: the estimate grows with the sum, and so does each
// bound of it, so that each test holds exactly for the sums up to a limit.
struct sum_limits {
    const figure_bounds &bounds;
    // The largest sums whose estimates x have x < guess_low, x <= guess_high,
    // high(x) < from, low(x) <= to, low(x) <= the last mark.
    double under, through, below, near, mark;

    sum_limits(const figure_bounds &b, double cells) : bounds(b)
    {
        const auto x = [cells](double sum) { return std::sqrt(sum / cells); }; // as root()
        under = largest_sum([&](double sum) { return x(sum) < b.guess_low; });
        through = largest_sum([&](double sum) { return x(sum) <= b.guess_high; });
        below = largest_sum([&](double sum) { return b.high(x(sum)) < b.from; });
        near = largest_sum([&](double sum) { return b.low(x(sum)) <= b.to; });
        mark = largest_sum([&](double sum) { return b.low(x(sum)) <= b.last_mark; });
    }
};

using nine_form = void (*)(const double *columns, std::size_t height, const double *tmpl, const double *weight,
                          std::size_t R, double *sums);

// The sieve: a window's sum in single precision, S, places the sum in
// double arithmetic, D, on one side of each of the tally's limits L (under,
// through, below, near, mark): D <= L where S <= at_most[k], D > L where
// S > above[k].  Only windows it cannot place, or that the tally keeps,
// are summed again in double arithmetic.
//
// The bound, cells and template at most M in magnitude (no infinity), n
// cells of weights w (integers a float holds): each difference c - t,
// rounded to floats and subtracted, is off by at most e = 2.001u M + 2^-148
// (u = 2^-24), so the roots of the weighted sums of squares differ by at
// most e sqrt(sum w) (the triangle inequality of the weighted norm); the
// single sum is within (n + 4)u of its terms' (relatively; n 2^-148 (1 + M)
// absolutely for underflow), and the double one within (n + 4) 2^-52
// (n 2^-1070 (1 + M)): so |sqrt(S) - sqrt(D)| <= rho sqrt(S) + alpha, with
// rho and alpha below, twice those.  No sum overflows a float where
// n w (2.2 M)^2 < 2^120; a sum is NaN in both exactly where a cell or
// template value is.
struct sieve_limits {
    float at_most[5], above[5];
};

inline float float_below(double x)
{
    if (x >= double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::max();
    float f = static_cast<float>(x);
    return double(f) > x ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

inline float float_above(double x)
{
    if (x > double(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
    float f = static_cast<float>(x);
    return double(f) < x ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
}

// None where the cells' magnitude (NaN left out) lets a sum overflow.
inline std::optional<sieve_limits> sieve_of(const estimate_plan &e, const sum_limits &b, double cell_magnitude)
{
    constexpr double u = 0x1p-24, margin = 0x1p-40, infinity = std::numeric_limits<double>::infinity();
    const double n = e.cells_per_window, M = cell_magnitude + e.template_magnitude;
    if (!(n * e.weight_most * (2.2 * M) * (2.2 * M) < 0x1p120)) return std::nullopt;
    const double rho = 2 * ((n + 4) * u * 1.01 + (n + 4) * 0x1p-52) + margin;
    const double alpha = 2 * ((2.001 * u * M + 0x1p-148) * std::sqrt(e.weight_total) +
                              std::sqrt(n * 0x1p-148 * (1 + M)) + std::sqrt(n * 0x1p-1070 * (1 + M))) * (1 + margin);
    sieve_limits s;
    const double limits[5] = {b.under, b.through, b.below, b.near, b.mark};
    for (std::size_t k = 0; k < 5; ++k) {
        const double L = limits[k], q = std::sqrt(L);
        if (L < 0) { // no sum
            s.at_most[k] = -1;
            s.above[k] = -std::numeric_limits<float>::infinity();
        } else if (L == infinity) { // every sum
            s.at_most[k] = s.above[k] = std::numeric_limits<float>::infinity();
        } else {
            const double low = (q - alpha) / (1 + rho), high = (q + alpha) / (1 - rho);
            s.at_most[k] = q > alpha ? float_below(low * low * (1 - margin)) : -1;
            s.above[k] = float_above(high * high * (1 + margin));
        }
    }
    return s;
}

// The greatest magnitude of n values, NaN left out.
[[gnu::always_inline]] inline double magnitude(const double *x, std::size_t n)
{
    eight most = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        eight v;
        std::memcpy(&v, x + i, sizeof v);
        const eight a = v < 0 ? -v : v;
        most = a > most ? a : most;
    }
    double m = 0;
    for (; i < n; ++i) m = std::abs(x[i]) > m ? std::abs(x[i]) : m;
    for (int q = 0; q < 8; ++q) m = most[q] > m ? most[q] : m;
    return m;
}

// One window's sum in double arithmetic, as sums_plain makes it, from its
// first row's first cell: a band of eight columns, row by row, four sums
// apart so that the additions overlap.
template <bool weighted>
[[gnu::always_inline]] inline double window_sum(const double *cells, const estimate_plan &e)
{
    eight sum[4] = {};
    for (std::size_t j = 0; j < e.R; ++j) {
        eight x, t, w;
        std::memcpy(&x, cells + j * e.columns, sizeof x);
        std::memcpy(&t, e.tmpl_rows.data() + j * 8, sizeof t);
        const eight d = x - t;
        if constexpr (weighted) {
            std::memcpy(&w, e.weight_rows.data() + j * 8, sizeof w);
            sum[j % 4] += d * d * w;
        } else sum[j % 4] += d * d;
    }
    const eight all = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    return ((all[0] + all[1]) + (all[2] + all[3])) + ((all[4] + all[5]) + (all[6] + all[7]));
}

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
// The default plan's windows sieved sixteen at a time: those the sieve
// places counted at once, the others summed again in double arithmetic
// and counted by count(o, i, sums) as the double path counts them.
template <bool weighted, class Count>
[[gnu::target("avx512f")]] void sieve_nine_offsets(const estimate_plan &e, const double *cells, const float *single,
                                                   std::size_t height, std::size_t windows, const sieve_limits &sieve,
                                                   figure_tally &tally, std::size_t marks, const Count &count)
{
    __m512 at_most[5], above[5];
    for (std::size_t k = 0; k < 5; ++k) {
        at_most[k] = _mm512_set1_ps(sieve.at_most[k]);
        above[k] = _mm512_set1_ps(sieve.above[k]);
    }
    std::size_t numbers = 0, under = 0, through = 0, below = 0;
    float all[9 * 16];
    double sum[16];
    for (std::size_t first = 0; first < windows; first += 16) {
        nine_offsets<float, weighted>(single + first, height, e.tmpl_single.data(), e.weight_single.data(), e.R, all);
        const std::size_t n = std::min<std::size_t>(16, windows - first);
        const auto valid = static_cast<__mmask16>((1u << n) - 1);
        for (std::size_t o = 0; o < 9; ++o) {
            const __m512 S = _mm512_loadu_ps(all + o * 16);
            const __mmask16 number = _mm512_cmp_ps_mask(S, S, _CMP_ORD_Q) & valid;
            __mmask16 le[5], gt[5], placed = number;
            for (std::size_t k = 0; k < 5; ++k) {
                le[k] = _mm512_cmp_ps_mask(S, at_most[k], _CMP_LE_OQ);
                gt[k] = _mm512_cmp_ps_mask(S, above[k], _CMP_GT_OQ);
                placed &= le[k] | gt[k];
            }
            placed &= gt[4] & (le[2] | gt[3]); // above every mark, not kept
            numbers += static_cast<std::size_t>(std::popcount(unsigned{placed}));
            under += static_cast<std::size_t>(std::popcount(unsigned(le[0] & placed)));
            through += static_cast<std::size_t>(std::popcount(unsigned(le[1] & placed)));
            below += static_cast<std::size_t>(std::popcount(unsigned(le[2] & placed)));
            if (placed == number) continue;
            for (std::size_t q = 0; q < 16; ++q)
                sum[q] = (number & ~placed) >> q & 1
                             ? window_sum<weighted>(cells + (first + q) * e.columns + o, e)
                             : std::numeric_limits<double>::quiet_NaN();
            for (std::size_t i = first; i < first + n; i += 8) count(o, i, sum + (i - first));
        }
    }
    tally.numbers += numbers;
    tally.under += under;
    tally.through += through;
    tally.below += below;
    tally.at_mark[marks] += numbers;
}
#endif

// Windows from .. from + windows - 1, whose rows from the first one's are
// `cells`, `group` of them (8 or 16) to a call of the sums, or eight at
// every offset to a call of `nine` where the plan is the default one: their
// estimates into out[o * out_stride + i] (when out is not null), and into
// `tally` (all of it when `b`, else only its numbers and infinite).

template <sums_form sums, std::size_t group, nine_form nine = nullptr, bool sieved = false, bool weighted = false>
[[gnu::always_inline]] inline void stretch_body(const estimate_plan &e, const double *cells, std::size_t from,
                                                std::size_t windows, double *out, std::size_t out_stride,
                                                const sum_limits *b, columns_buffer &buffer, figure_tally &tally)
{
    std::vector<double> &t = buffer.cells;
    // Column by column, so that eight windows' cells lie side by side;
    // the rows past the stretch (read by its last group) are zero.
    const std::size_t rows = windows + e.R - 1, height = rows + group, columns = e.columns;
    const auto turn = [&](auto *to) {
        using cell = std::remove_pointer_t<decltype(to)>;
        std::size_t r = 0;
        for (; r + 8 <= rows; r += 8)
            for (std::size_t c = 0; c < columns; ++c)
                for (std::size_t q = 0; q < 8; ++q) to[c * height + r + q] = static_cast<cell>(cells[(r + q) * columns + c]);
        for (std::size_t c = 0; c < columns; ++c) {
            for (std::size_t s = r; s < rows; ++s) to[c * height + s] = static_cast<cell>(cells[s * columns + c]);
            std::fill(to + c * height + rows, to + (c + 1) * height, cell(0));
        }
    };

    constexpr double infinity = std::numeric_limits<double>::infinity();
    double sum[group];
    eight_mask numbers = {}, infinite = {}, under = {}, through = {}, below = {}, above = {};
    // Eight windows at offset o from window i on, their sums at `at`.
    const auto count = [&](std::size_t o, std::size_t i, const double *at) __attribute__((always_inline)) {
        eight S;
        std::memcpy(&S, at, sizeof S);
        const std::size_t n = std::min<std::size_t>(8, windows - i);
        for (std::size_t q = n; q < 8; ++q) S[q] = std::numeric_limits<double>::quiet_NaN();
        const eight_mask number = S == S;
        numbers += number;
        infinite += S == infinity; // as its estimate is
        if (out) {
            eight x;
            root(S, e.cells_per_window, x);
            for (std::size_t q = 0; q < n; ++q) out[o * out_stride + i + q] = x[q];
        }
        if (!b) return;
        under += S <= b->under;
        through += S <= b->through;
        below += S <= b->below;
        const eight_mask over = S > b->mark, near = (S > b->below) & (S <= b->near), marked = number & ~over;
        above += over;
        if (!any(near | marked)) return;
        // The estimates themselves, for the few windows that need them.
        const figure_bounds &fb = b->bounds;
        eight x;
        root(S, e.cells_per_window, x);
        const eight s = x * fb.slack + 1e-140, l = x - s, h = x + s; // fb.low(x), fb.high(x)
        const std::size_t window = o * e.count + from + i;
        if (any(near)) { // 4% of the windows or so: written without a branch per window
            near_window *const start = tally.near_end(), *end = start;
            for (std::size_t q = 0; q < 8; ++q) {
                *end = {window + q, x[q]};
                end += near[q] & 1;
            }
            for (const near_window *w = start; w != end; ++w) tally.count_near(fb.bucket(w->estimate));
            tally.kept += static_cast<std::size_t>(end - start);
        }
        if (any(marked))
            for (std::size_t q = 0; q < 8; ++q)
                if (marked[q]) tally.add_marked(fb, window + q, l[q], h[q]);
    };
    const auto total = [&] {
        tally.numbers += lanes(numbers);
        tally.infinite = tally.infinite || lanes(infinite) > 0;
        tally.under += lanes(under);
        tally.through += lanes(through);
        tally.below += lanes(below);
        if (b) tally.at_mark[b->bounds.marks.size()] += lanes(above);
    };
    const bool default_plan = e.offsets == 9 && e.C == 8 && e.step == 1 && e.columns == 16;
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
    if constexpr (sieved)
        if (default_plan && b && e.sieve)
            if (const std::optional<sieve_limits> sieve = sieve_of(e, *b, magnitude(cells, rows * columns))) {
                if (out) { // every window as the second pass sums it
                    double sum8[8];
                    for (std::size_t o = 0; o < 9; ++o)
                        for (std::size_t first = 0; first < windows; first += 8) {
                            for (std::size_t q = 0; q < 8; ++q)
                                sum8[q] = first + q < windows ? window_sum<weighted>(cells + (first + q) * columns + o, e) : 0;
                            count(o, first, sum8);
                        }
                    return total();
                }
                if (buffer.single.size() < columns * height) buffer.single.resize(columns * height);
                turn(buffer.single.data());
                sieve_nine_offsets<weighted>(e, cells, buffer.single.data(), height, windows, *sieve, tally,
                                             b->bounds.marks.size(), count);
                return total();
            }
#endif
    if (t.size() < columns * height) t.resize(columns * height);
    double *to = t.data();
    turn(to);
    if constexpr (nine != nullptr)
        if (default_plan) {
            double all[9 * 8];
            for (std::size_t first = 0; first < windows; first += 8) {
                nine(to + first, height, e.tmpl.data(), e.weight.data(), e.R, all);
                for (std::size_t o = 0; o < 9; ++o) count(o, first, all + o * 8);
            }
            return total();
        }
    for (std::size_t o = 0; o < e.offsets; ++o)
        for (std::size_t first = 0; first < windows; first += group) {
            sums(to + o * e.step * height + first, height, e.tmpl.data(), e.weight.data(), e.R, e.C, sum);
            for (std::size_t i = first; i < std::min(windows, first + group); i += 8) count(o, i, sum + (i - first));
        }
    total();
}

// The body compiled for the widest vectors the processor has, chosen when
// called (the project's dispatch policy: src/levels/level_table.cpp).
using stretch_form = void (*)(const estimate_plan &, const double *, std::size_t, std::size_t, double *, std::size_t,
                              const sum_limits *, columns_buffer &, figure_tally &);
template <bool weighted>
void stretch_plain(const estimate_plan &e, const double *c, std::size_t from, std::size_t n, double *out,
                   std::size_t stride, const sum_limits *b, columns_buffer &t, figure_tally &tally)
{
    stretch_body<sums_plain<weighted>, 8>(e, c, from, n, out, stride, b, t, tally);
}
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
template <bool weighted>
[[gnu::target("avx2,fma")]] void stretch_avx2(const estimate_plan &e, const double *c, std::size_t from, std::size_t n,
                                          double *out, std::size_t stride, const sum_limits *b,
                                          columns_buffer &t, figure_tally &tally)
{
    stretch_body<sums_avx2<weighted>, 8>(e, c, from, n, out, stride, b, t, tally);
}
template <bool weighted>
[[gnu::target("avx512f")]] void stretch_avx512(const estimate_plan &e, const double *c, std::size_t from,
                                               std::size_t n, double *out, std::size_t stride,
                                               const sum_limits *b, columns_buffer &t, figure_tally &tally)
{
    stretch_body<sums_avx512<weighted>, 16, nine_offsets<double, weighted>, true, weighted>(e, c, from, n, out, stride, b, t, tally);
}
#endif

stretch_form widest_stretch(bool weighted)
{
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
    if (__builtin_cpu_supports("avx512f")) return weighted ? stretch_avx512<true> : stretch_avx512<false>;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return weighted ? stretch_avx2<true> : stretch_avx2<false>;
#endif
    return weighted ? stretch_plain<true> : stretch_plain<false>;
}

} // namespace

void estimate_every_window(const row_source &rows, const search_plan &p, double *scores, const figure_bounds *bounds,
                           std::vector<figure_tally> &tallies)
{
    const estimate_plan e(rows, p);
    const stretch_form stretch = widest_stretch(e.weighted);
    const unsigned workers = p.team().size();
    tallies.assign(workers, figure_tally(bounds ? bounds->marks.size() : 0));
    if (bounds) // room for the windows kept near the guess (4% of them or so), touched as written
        for (figure_tally &t : tallies) {
            t.near_median.resize(e.count * e.offsets / 16 / workers + 1024);
            advise_huge_pages(t.near_median.data(), t.near_median.size() * sizeof(near_window));
        }
    std::vector<columns_buffer> buffers(workers);
    const std::optional<sum_limits> limits = bounds ? std::optional<sum_limits>(std::in_place, *bounds, e.cells_per_window) : std::nullopt;
    every_window(rows, p, [&](const double *cells, std::size_t from, std::size_t to, std::size_t worker) {
        stretch(e, cells, from, to - from, scores ? scores + from : nullptr, e.count, limits ? &*limits : nullptr, buffers[worker],
                tallies[worker]);
    });
}

// The runs, by their first windows, and their estimates (run-major, each
// run's offset by offset), made on the workers' own buffers; the estimates
// written first by the workers that make them, on huge pages.
struct window_sample::state {
    static constexpr std::size_t run = 8; // windows of consecutive start rows: one call of the sums
    const row_source &rows;
    const search_plan &p;
    estimate_plan e;
    stretch_form stretch;
    std::vector<std::size_t> first; // per run, ascending
    std::vector<unsigned char> taken;
    cell_buffer estimates;
    std::vector<figure_tally> counts;
    std::vector<columns_buffer> buffers;

    state(const row_source &rows_, const search_plan &p_, std::size_t runs)
        : rows(rows_), p(p_), e(rows_, p_), stretch(widest_stretch(e.weighted)), first(runs), taken(runs, 0),
          estimates(runs * run * e.offsets),
          counts(p_.team().size(), figure_tally(0)), buffers(p_.team().size())
    {
        for (std::size_t part = 0; part < runs; ++part)
            first[part] = static_cast<std::size_t>(std::uint64_t{e.count} * part / runs);
    }
    // Run `part` from `cells`, the rows from its first window's on.
    void estimate(std::size_t part, const double *cells, std::size_t worker)
    {
        const std::size_t n = std::min(run, e.count - first[part]);
        double *out = estimates.data() + part * run * e.offsets;
        stretch(e, cells, first[part], n, out, run, nullptr, buffers[worker], counts[worker]);
        for (std::size_t o = 0; o < e.offsets; ++o)
            std::fill(out + o * run + n, out + (o + 1) * run, std::numeric_limits<double>::quiet_NaN());
        taken[part] = 1;
    }
};

// As many runs as makes the sample's median within a percent or so of the
// estimates' (a random walk's matrix at 1,000,000 rows); none when the
// windows are few (the guess is then the whole line).
static std::size_t sample_runs(std::size_t windows) { return windows < 4096 ? 0 : std::min<std::size_t>(8192, windows / 64); }

window_sample::window_sample(const row_source &rows, const search_plan &p)
    : s_(std::make_unique<state>(rows, p, sample_runs(windows_of(rows, p))))
{
}

window_sample::~window_sample() = default;

void window_sample::take(const double *cells, int lo, int hi, std::size_t worker)
{
    state &s = *s_;
    const auto from = static_cast<std::size_t>(std::max(0, lo - s.p.first_row)),
               to = static_cast<std::size_t>(std::max(-1, hi - s.p.first_row) + 1); // windows from .. to-1
    for (auto it = std::lower_bound(s.first.begin(), s.first.end(), from); it != s.first.end() && *it < to; ++it) {
        const auto part = static_cast<std::size_t>(it - s.first.begin());
        const std::size_t row = *it + static_cast<std::size_t>(s.p.first_row) - static_cast<std::size_t>(lo);
        if (*it + std::min(state::run, s.e.count - *it) <= to) s.estimate(part, cells + row * s.e.columns, worker);
    }
}

std::span<double> window_sample::estimates()
{
    state &s = *s_;
    std::vector<std::size_t> left;
    for (std::size_t part = 0; part < s.first.size(); ++part)
        if (!s.taken[part]) left.push_back(part);
    s.p.team().run(0, left.size(), [&](std::size_t i, std::size_t worker) {
        const std::size_t part = left[i], n = std::min(state::run, s.e.count - s.first[part]);
        const int first_row = s.p.first_row + static_cast<int>(s.first[part]);
        s.estimate(part, s.rows.rows_for(first_row, static_cast<int>(n) + s.p.window - 1, worker), worker);
    });
    return {s.estimates.data(), s.estimates.size()};
}

} // namespace veltrum::detail

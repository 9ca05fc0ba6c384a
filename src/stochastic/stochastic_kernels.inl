// Kernels of the fast stochastic paths, written once over the vocabulary of
// the level that includes them (levels/level_kernels.inl): `vec_ops` (its
// vectors) and `scalar_ops` (one double, for the tails).
//
// Every operation keeps the scan's rules exactly: the low test is
// "not greater-or-equal" (true on NaN), the high test strictly "greater",
// values move bit for bit, and the arithmetic of an output is the same
// subtract, multiply, divide as the reference.

constexpr double seed_low = 100000.0;
constexpr double seed_high = -100000.0;
constexpr double plus_inf = __builtin_inf();

// The scan's two tests: the low takes v unless v >= low (so a NaN always
// becomes the low); the high takes v only when strictly greater (maxpd gives
// its second operand unless the first is strictly greater).
template <class O>
[[gnu::always_inline]] inline typename O::vec low_step(typename O::vec low, typename O::vec v)
{
    return O::blend(O::not_greater_equal(v, low), v, low);
}
template <class O>
[[gnu::always_inline]] inline typename O::vec high_step(typename O::vec high, typename O::vec v)
{
    return O::max_first(v, high);
}

// Output of one group of positions from its extremes.
template <class O>
[[gnu::always_inline]] inline typename O::vec stoch_value(typename O::vec x, typename O::vec low,
                                                          typename O::vec high, bool guarded)
{
    const typename O::vec range = O::sub(high, low);
    const typename O::vec value = O::div(O::mul(O::sub(x, low), O::set1(100.0)), range);
    return guarded ? O::blend(O::greater(range, O::zero()), value, x) : value;
}

// The same output where every element of the windows is finite: then
// x - low is +0 or more (or -0 when x is -0), and the quotient holds its
// sign bit only when the range is 0 (0 / 0 gives x86's default NaN, which is
// negative) or when x - low is -0 (the quotient -0 is x's bits): where the
// vocabulary blends on the sign alone, that picks the copies.
template <class O>
[[gnu::always_inline]] inline typename O::vec stoch_value_finite(typename O::vec x, typename O::vec low,
                                                                 typename O::vec high, bool guarded)
{
    if constexpr (requires { O::blend_negative(x, x); }) {
        if (guarded)
            return O::blend_negative(O::div(O::mul(O::sub(x, low), O::set1(100.0)), O::sub(high, low)), x);
    }
    return stoch_value<O>(x, low, high, guarded);
}

// U groups of O::width positions by the full scan, all loads before the
// stores so that destination may equal source.
template <class O, int U>
[[gnu::always_inline]] inline void scan_groups(const double *source, double *destination,
                                               std::ptrdiff_t period, bool guarded)
{
    constexpr std::size_t w = O::width;
    typename O::vec low[U], high[U];
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) {
        low[u] = O::set1(seed_low);
        high[u] = O::set1(seed_high);
    }
    for (std::ptrdiff_t k = 0; k < period; ++k) {
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u) {
            const typename O::vec v = O::loadu(source + k + u * w);
            low[u] = low_step<O>(low[u], v);
            high[u] = high_step<O>(high[u], v);
        }
    }
    typename O::vec out[U];
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u)
        out[u] = stoch_value<O>(O::loadu(source + u * w), low[u], high[u], guarded);
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u)
        O::storeu(destination + u * w, out[u]);
}

void scan_kernel(const double *source, double *destination, std::size_t count,
                 std::ptrdiff_t period, bool guarded)
{
    constexpr std::size_t w = vec_ops::width;
    std::size_t i = 0;
    for (; i + 4 * w <= count; i += 4 * w)
        scan_groups<vec_ops, 4>(source + i, destination + i, period, guarded);
    for (; i + w <= count; i += w)
        scan_groups<vec_ops, 1>(source + i, destination + i, period, guarded);
    for (; i < count; ++i)
        scan_groups<scalar_ops, 1>(source + i, destination + i, period, guarded);
}

bool has_nan(const double *values, std::size_t count)
{
    using V = vec_ops;
    constexpr std::size_t w = V::width;
    std::size_t i = 0;
    for (; i + 4 * w <= count; i += 4 * w) {
        const V::mask front = V::either(V::is_nan(V::loadu(values + i)), V::is_nan(V::loadu(values + i + w)));
        const V::mask back =
            V::either(V::is_nan(V::loadu(values + i + 2 * w)), V::is_nan(V::loadu(values + i + 3 * w)));
        if (V::any(V::either(front, back)))
            return true;
    }
    for (; i < count; ++i)
        if (values[i] != values[i])
            return true;
    return false;
}

// Whether every value lies within the seeds, -100000 .. 100000 (so no NaN
// and no infinity): the seeds then never change a window's extremes.  A
// value equal to a seed gives the seed's bits either way.
template <class V>
bool within_seeds(const double *values, std::size_t count)
{
    constexpr std::size_t w = V::width;
    const typename V::vec seed = V::set1(seed_low);
    // True beyond the seeds and on NaN.
    const auto outside = [&](std::size_t at) {
        return V::not_greater_equal(seed, V::magnitude(V::loadu(values + at)));
    };
    std::size_t i = 0;
    for (; i + 4 * w <= count; i += 4 * w)
        if (V::any(V::either(V::either(outside(i), outside(i + w)), V::either(outside(i + 2 * w), outside(i + 3 * w)))))
            return false;
    for (; i < count; ++i)
        if (!(seed_low >= scalar_ops::magnitude(values[i])))
            return false;
    return true;
}

// A window that holds a NaN, by the scan's rules: a run of elements without
// NaN acts on the low like its first-found least element; a run with a NaN
// sets the low outright (to NaN when it ends on the NaN, else to the least of
// the elements after its last NaN).  The high skips NaN.  So the suffix keeps
// its least element up to (not past) its newest NaN, the prefix is the plain
// scan started from "no low yet", and each side says whether it holds a NaN.
// One double at a time: only blocks that meet a NaN come here.
void running_extremes_block_with_nan(const double *block, double *destination, std::size_t period,
                                     std::size_t outputs, bool guarded, double *suffix_low,
                                     double *suffix_high, double *prefix_low, double *prefix_high)
{
    using S = scalar_ops;
    // Suffix u (elements u .. period-1) holds a NaN when u <= suffix_nan; its
    // low then stays as the NaN at period-1 or the least behind the NaN.
    std::ptrdiff_t suffix_nan = -1;
    double s_low = block[period - 1];
    double s_high = -plus_inf;
    for (std::size_t t = period; t-- > 0;) {
        const double x = block[t];
        if (x != x) {
            if (suffix_nan < 0)
                suffix_nan = static_cast<std::ptrdiff_t>(t);
        } else {
            if (suffix_nan < 0)
                s_low = S::min_first(s_low, x);
            if (x >= s_high)
                s_high = x;
        }
        suffix_low[t] = s_low;
        suffix_high[t] = s_high;
    }
    // Prefix u (elements period .. period+u-1) holds a NaN when u > prefix_nan.
    std::size_t prefix_nan = outputs;
    double p_low = __builtin_nan(""), p_high = -plus_inf;
    for (std::size_t t = 0; t + 1 < outputs; ++t) {
        const double y = block[period + t];
        p_low = low_step<S>(p_low, y);
        if (y > p_high)
            p_high = y;
        if (y != y && prefix_nan == outputs)
            prefix_nan = t;
        prefix_low[t + 1] = p_low;
        prefix_high[t + 1] = p_high;
    }
    for (std::size_t u = 0; u < outputs; ++u) {
        double low = static_cast<std::ptrdiff_t>(u) <= suffix_nan ? suffix_low[u]
                                                                  : S::min_first(suffix_low[u], seed_low);
        if (u > 0)
            low = u > prefix_nan ? prefix_low[u] : low_step<S>(low, prefix_low[u]);
        double high = S::max_first(suffix_high[u], seed_high);
        if (u > 0)
            high = S::max_first(prefix_high[u], high);
        S::storeu(destination + u, stoch_value<S>(S::loadu(block + u), low, high, guarded));
    }
}

// van Herk / Gil-Werman: the positions are cut into blocks of one period;
// the window at a position of block b is the suffix of b from that position
// plus a prefix of block b+1.  Without NaN the scan's low is the first-found
// least of the seed and the elements (the high likewise), and taking the
// earlier of equal values at every join keeps that choice (it only shows for
// +0.0 against -0.0).  Blocks whose windows meet a NaN take the exact rules
// above, one double at a time.  One block at a time: the scalar level, calls
// in place, the tail after the lanes below and their blocks that meet a NaN.
void running_extremes_blocks(const double *source, double *destination, std::size_t count, std::size_t period,
                             bool guarded, double *suffix_low, double *suffix_high, double *prefix_low,
                             double *prefix_high)
{
    using S = scalar_ops;
    using V = vec_ops;
    constexpr std::size_t w = V::width;

    for (std::size_t start = 0; start < count; start += period) {
        const double *block = source + start;
        const std::size_t outputs = count - start < period ? count - start : period;
        // Elements start .. start + period + outputs - 2 are read.
        if (has_nan(block, period + outputs - 1)) {
            running_extremes_block_with_nan(block, destination + start, period, outputs, guarded, suffix_low,
                                            suffix_high, prefix_low, prefix_high);
            continue;
        }
        // Suffix extremes run backwards (an element joins ahead of the later
        // ones: it wins ties); prefix extremes of the next block run forwards
        // (an element joins behind: it must be strictly better).  Prefix u
        // holds elements period .. period + u - 1; prefix 0 is empty.
        double s_low = plus_inf, s_high = -plus_inf;
        double p_low = plus_inf, p_high = -plus_inf;
        prefix_low[0] = p_low;
        prefix_high[0] = p_high;
        std::size_t t = 0;
        for (; t + 1 < outputs; ++t) {
            const double x = block[period - 1 - t];
            s_low = S::min_first(s_low, x);
            s_high = S::max_first(s_high, x);
            suffix_low[period - 1 - t] = s_low;
            suffix_high[period - 1 - t] = s_high;
            const double y = block[period + t];
            p_low = S::min_first(y, p_low);
            p_high = S::max_first(y, p_high);
            prefix_low[t + 1] = p_low;
            prefix_high[t + 1] = p_high;
        }
        for (; t < period; ++t) {
            const double x = block[period - 1 - t];
            s_low = S::min_first(s_low, x);
            s_high = S::max_first(s_high, x);
            suffix_low[period - 1 - t] = s_low;
            suffix_high[period - 1 - t] = s_high;
        }
        // Seeds first, then the suffix, then the prefix.
        std::size_t u = 0;
        for (; u + w <= outputs; u += w) {
            const V::vec low = V::min_first(V::loadu(prefix_low + u),
                                            V::min_first(V::loadu(suffix_low + u), V::set1(seed_low)));
            const V::vec high = V::max_first(
                V::loadu(prefix_high + u), V::max_first(V::loadu(suffix_high + u), V::set1(seed_high)));
            V::storeu(destination + start + u, stoch_value<V>(V::loadu(block + u), low, high, guarded));
        }
        for (; u < outputs; ++u) {
            const double low = S::min_first(prefix_low[u], S::min_first(suffix_low[u], seed_low));
            const double high = S::max_first(prefix_high[u], S::max_first(suffix_high[u], seed_high));
            S::storeu(destination + start + u, stoch_value<S>(S::loadu(block + u), low, high, guarded));
        }
    }
}

// The same running extremes for vec_ops::width segments of the series at
// once, one per lane: lane l takes `blocks` blocks from l * blocks * period.
// `lanes` holds one block of every lane transposed (element t of lane l at
// t * width + l), so that the suffix and prefix extremes run down the lanes
// as plain vector operations, element by element in the order of one block
// at a time above; the outputs are transposed back.  A block is read in
// chunks of `width` elements, the last one running up to width - 1 elements
// past the block (the caller leaves them readable).  Where a NaN meets the
// two blocks of a lane's outputs, that lane's block is redone by the exact
// rules above.
struct lane_buffers {
    double *lanes;       // padded period x width
    double *suffix_low;  // period x width; also the scratch of a redone block
    double *suffix_high; // period x width
};

// Suffix extremes of the block in `lanes`, backwards from its last element,
// from the seeds: without NaN the seeds' place among the elements changes no
// bits, as they are no zeros.
template <class V>
void lane_suffixes(const lane_buffers &b, std::size_t period)
{
    constexpr std::size_t w = V::width;
    typename V::vec s_low = V::set1(seed_low), s_high = V::set1(seed_high);
    for (std::size_t t = period; t-- > 0;) {
        const typename V::vec x = V::loadu(b.lanes + t * w);
        s_low = V::min_first(s_low, x);
        s_high = V::max_first(s_high, x);
        V::storeu(b.suffix_low + t * w, s_low);
        V::storeu(b.suffix_high + t * w, s_high);
    }
}

// Elements first .. first + width - 1 of every lane's block at `block`,
// transposed: rows[j] holds element first + j of every lane.
template <class V>
[[gnu::always_inline]] inline void lane_chunk(const double *block, std::size_t segment, std::size_t first,
                                              typename V::vec *rows)
{
#pragma GCC unroll 8
    for (std::size_t l = 0; l < V::width; ++l)
        rows[l] = V::loadu(block + l * segment + first);
    V::transpose(rows);
}

template <class V, bool guarded>
void running_extremes_lanes(const double *source, double *destination, std::size_t period, std::size_t blocks,
                            const lane_buffers &b)
{
    using vec = typename V::vec;
    using mask = typename V::mask;
    constexpr std::size_t w = V::width;
    const std::size_t segment = blocks * period;
    const mask none = V::is_nan(V::zero());

    // Block 0 of every lane, whether it holds a NaN, and its suffixes.
    mask nan_here = none;
    for (std::size_t first = 0; first < period; first += w) {
        vec rows[w];
        lane_chunk<V>(source, segment, first, rows);
#pragma GCC unroll 8
        for (std::size_t j = 0; j < w; ++j) {
            if (first + j < period)
                nan_here = V::either(nan_here, V::is_nan(rows[j]));
            V::storeu(b.lanes + (first + j) * w, rows[j]);
        }
    }
    lane_suffixes<V>(b, period);

    for (std::size_t k = 0; k < blocks; ++k) {
        // Outputs of block k as block k+1 replaces it in `lanes`, its
        // prefixes growing behind.
        const double *next = source + (k + 1) * period;
        double *out = destination + k * period;
        vec p_low = V::set1(plus_inf), p_high = V::set1(-plus_inf);
        mask nan_next = none;
        // A chunk of `here` elements (full: here is w).
        const auto chunk = [&]<bool full>(std::size_t first, std::size_t here) {
            vec y[w], o[w];
            lane_chunk<V>(next, segment, first, y);
#pragma GCC unroll 8
            for (std::size_t j = 0; j < w; ++j) {
                o[j] = V::zero();
                if (!full && j >= here)
                    continue;
                double *at = b.lanes + (first + j) * w;
                const vec low = V::min_first(p_low, V::loadu(b.suffix_low + (first + j) * w));
                const vec high = V::max_first(p_high, V::loadu(b.suffix_high + (first + j) * w));
                o[j] = stoch_value<V>(V::loadu(at), low, high, guarded);
                p_low = V::min_first(y[j], p_low);
                p_high = V::max_first(y[j], p_high);
                nan_next = V::either(nan_next, V::is_nan(y[j]));
                V::storeu(at, y[j]);
            }
            V::transpose(o);
            if constexpr (full) {
#pragma GCC unroll 8
                for (std::size_t l = 0; l < w; ++l)
                    V::storeu(out + l * segment + first, o[l]);
            } else {
                alignas(64) double part[w * w];
                for (std::size_t l = 0; l < w; ++l)
                    V::storeu(part + l * w, o[l]);
                for (std::size_t l = 0; l < w; ++l)
                    for (std::size_t j = 0; j < here; ++j)
                        scalar_ops::storeu(out + l * segment + first + j, scalar_ops::loadu(part + l * w + j));
            }
        };
        std::size_t first = 0;
        for (; first + w <= period; first += w)
            chunk.template operator()<true>(first, w);
        if (first < period)
            chunk.template operator()<false>(first, period - first);
        const mask redo = V::either(nan_here, nan_next);
        if (V::any(redo)) {
            double flagged[w];
            V::storeu(flagged, V::blend(redo, V::set1(1.0), V::zero()));
            for (std::size_t l = 0; l < w; ++l)
                if (flagged[l] != 0.0)
                    running_extremes_blocks(source + l * segment + k * period, out + l * segment, period, period,
                                            guarded, b.suffix_low, b.suffix_low + period, b.suffix_high,
                                            b.suffix_high + period);
        }
        nan_here = nan_next;
        if (k + 1 < blocks)
            lane_suffixes<V>(b, period);
    }
}

// Lanes for the bulk where the destination is apart from the source (a lane
// writes positions that another lane still reads), one block at a time for
// the rest.
void running_extremes_kernel(const double *source, double *destination, std::size_t count,
                             std::size_t period, bool guarded)
{
    constexpr std::size_t w = vec_ops::width;
    constexpr std::size_t longest = running_extremes_max_period;
    alignas(64) double scratch[w > 1 ? 3 * longest * w : 4 * longest];
    std::size_t done = 0;
    if constexpr (w > 1) {
        const std::size_t padded = (period + w - 1) / w * w;
        const std::size_t readable = count + period - 1;
        const auto from = reinterpret_cast<std::uintptr_t>(source);
        const auto to = reinterpret_cast<std::uintptr_t>(destination);
        const bool apart = to >= from + readable * sizeof(double) || from >= to + count * sizeof(double);
        // Lane w-1's last chunk ends at w * segment + padded - 1.
        if (apart && readable >= padded) {
            const std::size_t blocks = (readable - padded) / (w * period);
            if (blocks > 0) {
                const lane_buffers buffers{scratch, scratch + longest * w, scratch + 2 * longest * w};
                if (guarded)
                    running_extremes_lanes<vec_ops, true>(source, destination, period, blocks, buffers);
                else
                    running_extremes_lanes<vec_ops, false>(source, destination, period, blocks, buffers);
                done = w * blocks * period;
            }
        }
    }
    running_extremes_blocks(source + done, destination + done, count - done, period, guarded, scratch,
                            scratch + longest, scratch + 2 * longest, scratch + 3 * longest);
}

// Window extremes by doubling, in registers: M_j at a position holds the
// extremes of the 2^j elements from it, M_j = join(M_(j-1), M_(j-1) 2^(j-1)
// further on), and a window of P elements, 2^K <= P < 2^(K+1), joins M_K at
// its start and P - 2^K further on: one min and one max per level and
// vector.  Without NaN the scan's low is the first-found least of the seeds
// and the elements (its high likewise), so every join keeps the earlier side
// on ties (min_first(later, earlier)); where the two sides overlap, a value
// only meets itself, and the earlier side's choice among equal zeros is the
// window's.  Vectors of positions run downwards, each level keeping the
// vectors above in registers.  A chunk of outputs whose elements all lie
// within the seeds leaves the seeds out (two joins fewer per vector); one
// whose elements hold a NaN is left to the scan.
constexpr std::size_t doubling_chunk = 1024;

template <std::size_t P>
struct doubling_shape {
    static constexpr std::size_t levels = P >= 16 ? 4 : P >= 8 ? 3 : P >= 4 ? 2 : 1;
    static constexpr std::size_t span = std::size_t{1} << levels;
};

// The later side of a join: the value `offset` positions above vector 0 of
// `at` (at[i] is the vector i above the current one, at[0] the current).
template <class V, std::size_t offset>
[[gnu::always_inline]] inline typename V::vec later_side(const typename V::vec *at)
{
    constexpr std::size_t whole = offset / V::width, part = offset % V::width;
    if constexpr (part == 0)
        return at[whole];
    else
        return V::template shift_in<part>(at[whole], at[whole + 1]);
}

// seeded: join the seeds to every window; without, every element read lies
// within the seeds.
template <class V, std::size_t P, bool seeded>
void doubling_run(const double *x, double *out, std::size_t vectors, std::size_t warm, bool guarded)
{
    using vec = typename V::vec;
    constexpr std::size_t w = V::width;
    constexpr std::size_t K = doubling_shape<P>::levels;
    constexpr std::size_t d = P - doubling_shape<P>::span;
    // Vectors kept per level: the current one and those above it that a
    // join reads.
    constexpr std::size_t keep = (doubling_shape<P>::span + w - 1) / w + 1;
    vec lo[K + 1][keep], hi[K + 1][keep];
#pragma GCC unroll 16
    for (std::size_t j = 0; j <= K; ++j)
#pragma GCC unroll 16
        for (std::size_t i = 0; i < keep; ++i)
            lo[j][i] = hi[j][i] = V::zero();
    // Each output is stored one iteration late, after the loads that may
    // read where it goes (in place, the pairs read one element of the
    // vector above).
    vec pending = V::zero();
    for (std::size_t q = vectors + warm; q-- > 0;) {
#pragma GCC unroll 16
        for (std::size_t j = 0; j <= K; ++j)
#pragma GCC unroll 16
            for (std::size_t i = keep - 1; i > 0; --i) {
                lo[j][i] = lo[j][i - 1];
                hi[j][i] = hi[j][i - 1];
            }
        // The pairs' later side is one load rather than a shuffle.
        const vec v = V::loadu(x + q * w), next = V::loadu(x + q * w + 1);
        if (q + 1 < vectors)
            V::storeu(out + (q + 1) * w, pending);
        lo[0][0] = hi[0][0] = v;
        lo[1][0] = V::min_first(next, v);
        hi[1][0] = V::max_first(next, v);
        [&]<std::size_t... J>(std::index_sequence<J...>) {
            ((lo[J + 2][0] = V::min_first(later_side<V, (std::size_t{2} << J)>(lo[J + 1]), lo[J + 1][0]),
              hi[J + 2][0] = V::max_first(later_side<V, (std::size_t{2} << J)>(hi[J + 1]), hi[J + 1][0])),
             ...);
        }(std::make_index_sequence<K - 1>{});
        if (q >= vectors)
            continue;
        vec low = lo[K][0], high = hi[K][0];
        if constexpr (d > 0) {
            low = V::min_first(later_side<V, d>(lo[K]), low);
            high = V::max_first(later_side<V, d>(hi[K]), high);
        }
        if constexpr (seeded) {
            low = V::min_first(low, V::set1(seed_low));
            high = V::max_first(high, V::set1(seed_high));
            pending = stoch_value<V>(v, low, high, guarded);
        } else {
            pending = stoch_value_finite<V>(v, low, high, guarded);
        }
    }
    V::storeu(out, pending);
}

template <class V, std::size_t P>
void doubling_fixed(const double *source, double *destination, std::size_t count, bool guarded)
{
    constexpr std::size_t w = V::width;
    // Iterations before the first output: every kept vector above it made.
    constexpr std::size_t warm = doubling_shape<P>::levels + 2 + 2 * P / w;
    const std::size_t readable = count + P - 1;
    std::size_t start = 0;
    // The top iteration reads up to element w * (vectors + warm).
    while (readable - start > w * (warm + 1)) {
        std::size_t vectors = (readable - start - 1) / w - warm;
        if (vectors > (count - start) / w)
            vectors = (count - start) / w;
        if (vectors > doubling_chunk / w)
            vectors = doubling_chunk / w;
        if (vectors == 0)
            break;
        const std::size_t outputs = vectors * w;
        if (within_seeds<V>(source + start, outputs + P - 1))
            doubling_run<V, P, false>(source + start, destination + start, vectors, warm, guarded);
        else if (has_nan(source + start, outputs + P - 1))
            scan_kernel(source + start, destination + start, outputs, P, guarded);
        else
            doubling_run<V, P, true>(source + start, destination + start, vectors, warm, guarded);
        start += outputs;
    }
    scan_kernel(source + start, destination + start, count - start, P, guarded);
}

using doubling_fn = void (*)(const double *, double *, std::size_t, bool);

template <class V, std::size_t... P>
constexpr std::array<doubling_fn, sizeof...(P)> doubling_table(std::index_sequence<P...>)
{
    return {doubling_fixed<V, P + 2>...};
}

// Downwards, so a destination must equal the source or lie apart from what
// is read; otherwise the scan.
template <class V>
void doubling_kernel(const double *source, double *destination, std::size_t count, std::size_t period,
                     bool guarded)
{
    static constexpr std::array<doubling_fn, doubling_max_period - 1> table =
        doubling_table<V>(std::make_index_sequence<doubling_max_period - 1>{});
    const std::size_t readable = count + period - 1;
    const auto from = reinterpret_cast<std::uintptr_t>(source);
    const auto to = reinterpret_cast<std::uintptr_t>(destination);
    if (to == from || to >= from + readable * sizeof(double) || from >= to + count * sizeof(double))
        table[period - 2](source, destination, count, guarded);
    else
        scan_kernel(source, destination, count, static_cast<std::ptrdiff_t>(period), guarded);
}

// Raw values of every column in one scan per group of positions: with the
// columns taken in order of growing period, the extremes after P elements
// are those of the window of length P.
template <class O, int U>
[[gnu::always_inline]] inline void nested_groups(const double *source, std::int64_t first,
                                                 std::int64_t step, std::size_t columns, double *raw,
                                                 std::size_t stride)
{
    constexpr std::size_t w = O::width;
    typename O::vec low[U], high[U], x[U];
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u) {
        low[u] = O::set1(seed_low);
        high[u] = O::set1(seed_high);
        x[u] = O::loadu(source + u * w);
    }
    std::int64_t k = 0;
    for (std::size_t n = 0; n < columns; ++n) {
        const std::size_t j = step >= 0 ? n : columns - 1 - n;
        const std::int64_t period = first + static_cast<std::int64_t>(j) * step;
        for (; k < period; ++k) {
            const double *at = source + static_cast<std::ptrdiff_t>(k);
#pragma GCC unroll 8
            for (int u = 0; u < U; ++u) {
                const typename O::vec v = O::loadu(at + u * w);
                low[u] = low_step<O>(low[u], v);
                high[u] = high_step<O>(high[u], v);
            }
        }
        double *column = raw + j * stride;
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u)
            O::storeu(column + u * w, stoch_value<O>(x[u], low[u], high[u], false));
    }
}

void nested_raw_kernel(const double *source, std::size_t count, std::int64_t first,
                       std::int64_t step, std::size_t columns, double *raw, std::size_t stride)
{
    constexpr std::size_t w = vec_ops::width;
    std::size_t p = 0;
    for (; p + 4 * w <= count; p += 4 * w)
        nested_groups<vec_ops, 4>(source + p, first, step, columns, raw + p, stride);
    for (; p + w <= count; p += w)
        nested_groups<vec_ops, 1>(source + p, first, step, columns, raw + p, stride);
    for (; p < count; ++p)
        nested_groups<scalar_ops, 1>(source + p, first, step, columns, raw + p, stride);
}

// In place: a group loads everything it sums before it stores, and later
// groups read only positions at and after their own.
template <class O, int U>
[[gnu::always_inline]] inline void smooth_groups(double *values, std::int64_t smooth)
{
    constexpr std::size_t w = O::width;
    typename O::vec sum[U];
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u)
        sum[u] = O::set1(0.0);
    std::int64_t l = 0;
    if constexpr (w >= 4) {
        // w steps from U + 1 loads, the steps between shifted in registers:
        // a load at every step would mostly cross a cache line (with two
        // doubles per vector, seldom enough that shifting costs more).  The
        // last load reaches w - 1 elements past the block, so one step at
        // least is left to the loop below.
        for (; l + static_cast<std::int64_t>(w) < smooth; l += static_cast<std::int64_t>(w)) {
            const double *at = values + static_cast<std::ptrdiff_t>(l);
            typename O::vec block[U + 1];
#pragma GCC unroll 8
            for (int u = 0; u <= U; ++u)
                block[u] = O::loadu(at + u * w);
            [&]<std::size_t... k>(std::index_sequence<k...>) {
                ((
                     [&] {
#pragma GCC unroll 8
                         for (int u = 0; u < U; ++u) {
                             if constexpr (k == 0)
                                 sum[u] = O::add_nan_first(sum[u], block[u]);
                             else
                                 sum[u] = O::add_nan_first(sum[u],
                                                           O::template shift_in<k>(block[u], block[u + 1]));
                         }
                     }()),
                 ...);
            }(std::make_index_sequence<w>{});
        }
    }
    for (; l < smooth; ++l) {
        const double *at = values + static_cast<std::ptrdiff_t>(l);
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u)
            sum[u] = O::add_nan_first(sum[u], O::loadu(at + u * w));
    }
    const typename O::vec divisor = O::set1(static_cast<double>(smooth));
#pragma GCC unroll 8
    for (int u = 0; u < U; ++u)
        O::storeu(values + u * w, O::div(sum[u], divisor));
}

void smooth_kernel(double *values, std::size_t rows, std::int64_t smooth)
{
    constexpr std::size_t w = vec_ops::width;
    std::size_t r = 0;
    for (; r + 4 * w <= rows; r += 4 * w)
        smooth_groups<vec_ops, 4>(values + r, smooth);
    for (; r + w <= rows; r += w)
        smooth_groups<vec_ops, 1>(values + r, smooth);
    for (; r < rows; ++r)
        smooth_groups<scalar_ops, 1>(values + r, smooth);
}

// matrix[r * width + j] = columns[j * stride + r] for r < rows, j < width,
// bit for bit: squares of vec_ops::width rows and columns exchanged in
// registers, the edges one double at a time.
void rows_from_columns_kernel(const double *columns, std::size_t stride, std::size_t rows, std::size_t width,
                              double *matrix)
{
    using V = vec_ops;
    using S = scalar_ops;
    constexpr std::size_t w = V::width;
    std::size_t r = 0;
    for (; r + w <= rows; r += w) {
        std::size_t j = 0;
        for (; j + w <= width; j += w) {
            V::vec square[w];
#pragma GCC unroll 8
            for (std::size_t i = 0; i < w; ++i)
                square[i] = V::loadu(columns + (j + i) * stride + r);
            V::transpose(square);
#pragma GCC unroll 8
            for (std::size_t i = 0; i < w; ++i)
                V::storeu(matrix + (r + i) * width + j, square[i]);
        }
        for (; j < width; ++j)
            for (std::size_t i = 0; i < w; ++i)
                S::storeu(matrix + (r + i) * width + j, S::loadu(columns + j * stride + r + i));
    }
    for (; r < rows; ++r)
        for (std::size_t j = 0; j < width; ++j)
            S::storeu(matrix + r * width + j, S::loadu(columns + j * stride + r));
}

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

// van Herk / Gil-Werman: the positions are cut into blocks of one period;
// the window at a position of block b is the suffix of b from that position
// plus a prefix of block b+1.  Without NaN the scan's low is the first-found
// least of the seeds and the elements (the high likewise), and taking the
// earlier of equal values at every join keeps that choice (it only shows for
// +0.0 against -0.0); the seeds may join a suffix behind its elements, as
// they are no zeros.  A block whose windows meet a NaN takes the exact rules
// of running_extremes_block_with_nan.
//
// The stack holds no block: a block is cut into chunks, a first pass keeps
// the suffix extremes behind each chunk, and each chunk then makes its own
// suffixes and the prefixes of its positions.  One block at a time: the
// scalar level, calls in place, the tail after the lanes below and their
// blocks that meet a NaN.
constexpr std::size_t block_chunk = 32;

// A block whose windows meet a NaN, by the scan's rules: a run of elements
// without NaN acts on the low like its first-found least element; a run with
// a NaN sets the low outright (to NaN when it ends on the NaN, else to the
// least of the elements after its last NaN).  The high skips NaN.  So the
// suffix keeps its least element up to (not past) its newest NaN, the prefix
// is the plain scan started from "no low yet", and each side says whether it
// holds a NaN.  One double at a time, in chunks as below: a first pass keeps
// the suffix's state behind each chunk (`behind_*`), and each chunk makes its
// suffixes (`suffix_*`) and its outputs with the prefix.
void running_extremes_block_with_nan(const double *block, double *out, std::size_t period, std::size_t outputs,
                                     bool guarded, double *behind_low, double *behind_high, double *suffix_low,
                                     double *suffix_high)
{
    using S = scalar_ops;
    constexpr std::size_t C = block_chunk;
    // The suffix from t holds a NaN when t <= suffix_nan, the newest NaN of
    // the block seen from its end; its low then stays as the NaN at
    // period - 1 or the least behind that NaN.
    const auto suffix_step = [](double x, bool &nan_seen, double &low, double &high) {
        if (x != x) {
            nan_seen = true;
        } else {
            if (!nan_seen)
                low = S::min_first(low, x);
            if (x >= high)
                high = x;
        }
    };
    std::ptrdiff_t suffix_nan = -1;
    {
        bool nan_seen = false;
        double low = block[period - 1], high = -plus_inf;
        for (std::size_t t = period; t-- > 0;) {
            if ((t + 1) % C == 0) {
                behind_low[t / C] = low;
                behind_high[t / C] = high;
            }
            suffix_step(block[t], nan_seen, low, high);
            if (nan_seen && suffix_nan < 0)
                suffix_nan = static_cast<std::ptrdiff_t>(t);
        }
    }
    // Prefix u (elements period .. period+u-1) holds a NaN when u > prefix_nan.
    std::size_t prefix_nan = outputs;
    double p_low = __builtin_nan(""), p_high = -plus_inf;
    for (std::size_t first = 0; first < outputs; first += C) {
        const std::size_t end = first + C < period ? first + C : period;
        const std::size_t here = outputs - first < C ? outputs - first : C;
        bool nan_seen = suffix_nan >= static_cast<std::ptrdiff_t>(end);
        double low = end < period ? behind_low[first / C] : block[period - 1];
        double high = end < period ? behind_high[first / C] : -plus_inf;
        for (std::size_t t = end; t-- > first;) {
            suffix_step(block[t], nan_seen, low, high);
            if (t < first + here) {
                suffix_low[t - first] = low;
                suffix_high[t - first] = high;
            }
        }
        for (std::size_t u = first; u < first + here; ++u) {
            if (u > 0) {
                const double y = block[period + u - 1];
                p_low = low_step<S>(p_low, y);
                if (y > p_high)
                    p_high = y;
                if (y != y && prefix_nan == outputs)
                    prefix_nan = u - 1;
            }
            double window_low = static_cast<std::ptrdiff_t>(u) <= suffix_nan
                               ? suffix_low[u - first]
                               : S::min_first(suffix_low[u - first], seed_low);
            if (u > 0)
                window_low = u > prefix_nan ? p_low : low_step<S>(window_low, p_low);
            double window_high = S::max_first(suffix_high[u - first], seed_high);
            if (u > 0)
                window_high = S::max_first(p_high, window_high);
            S::storeu(out + u, stoch_value<S>(S::loadu(block + u), window_low, window_high, guarded));
        }
    }
}

void running_extremes_blocks(const double *source, double *destination, std::size_t count, std::size_t period,
                             bool guarded)
{
    using S = scalar_ops;
    using V = vec_ops;
    constexpr std::size_t w = V::width;
    constexpr std::size_t C = block_chunk;
    // behind_*[c]: elements (c + 1) * C .. period - 1 and the seeds.
    double behind_low[running_extremes_max_period / C], behind_high[running_extremes_max_period / C];
    alignas(64) double suffix_low[C], suffix_high[C], prefix_low[C], prefix_high[C];
    const std::size_t last_chunk = (period - 1) / C;

    for (std::size_t start = 0; start < count; start += period) {
        const double *block = source + start;
        double *out = destination + start;
        const std::size_t outputs = count - start < period ? count - start : period;
        // Elements start .. start + period + outputs - 2 are read.
        if (has_nan(block, period + outputs - 1)) {
            running_extremes_block_with_nan(block, out, period, outputs, guarded, behind_low, behind_high,
                                            suffix_low, suffix_high);
            continue;
        }
        // Extremes behind each chunk: the part chunk at the end, if any,
        // then each whole chunk after the first, four at a time so that
        // their chains overlap, left in behind_*[c - 1] and joined from the
        // last backwards.  Which of equal zeros these keep shows in no
        // output: they only meet windows whose newest value lies before
        // them, and only a newest value of -0.0 shows which zero the low is
        // (the value itself, the first found); so a chunk's extremes are
        // taken lane by lane.
        const std::size_t whole = period / C;
        double s_low = seed_low, s_high = seed_high;
        for (std::size_t t = period; t-- > whole * C;) {
            s_low = S::min_first(s_low, block[t]);
            s_high = S::max_first(s_high, block[t]);
        }
        const auto chunk_extremes = [&]<std::size_t Q>(std::size_t c) {
            V::vec low[Q], high[Q];
            for (std::size_t q = 0; q < Q; ++q) {
                low[q] = V::set1(plus_inf);
                high[q] = V::set1(-plus_inf);
            }
            for (std::size_t t = 0; t < C; t += w)
                for (std::size_t q = 0; q < Q; ++q) {
                    const V::vec x = V::loadu(block + (c + q) * C + t);
                    low[q] = V::min_first(x, low[q]);
                    high[q] = V::max_first(x, high[q]);
                }
            for (std::size_t q = 0; q < Q; ++q) {
                double lows[w], highs[w];
                V::storeu(lows, low[q]);
                V::storeu(highs, high[q]);
                for (std::size_t l = 1; l < w; ++l) {
                    lows[0] = S::min_first(lows[l], lows[0]);
                    highs[0] = S::max_first(highs[l], highs[0]);
                }
                behind_low[c + q - 1] = lows[0];
                behind_high[c + q - 1] = highs[0];
            }
        };
        std::size_t c = 1;
        for (; c + 4 <= whole; c += 4)
            chunk_extremes.template operator()<4>(c);
        for (; c < whole; ++c)
            chunk_extremes.template operator()<1>(c);
        for (c = whole; c-- > 1;) {
            const double low = behind_low[c - 1], high = behind_high[c - 1];
            behind_low[c] = s_low;
            behind_high[c] = s_high;
            s_low = S::min_first(s_low, low);
            s_high = S::max_first(s_high, high);
        }
        behind_low[0] = s_low;
        behind_high[0] = s_high;
        // Prefix u holds elements period .. period + u - 1 (prefix 0 none).
        double p_low = plus_inf, p_high = -plus_inf;
        for (std::size_t first = 0; first < outputs; first += C) {
            const std::size_t chunk = first / C;
            const std::size_t here = outputs - first < C ? outputs - first : C;
            s_low = chunk < last_chunk ? behind_low[chunk] : seed_low;
            s_high = chunk < last_chunk ? behind_high[chunk] : seed_high;
            // The chunk's elements past its last output (last block only).
            for (std::size_t t = first + C < period ? first + C : period; t-- > first + here;) {
                s_low = S::min_first(s_low, block[t]);
                s_high = S::max_first(s_high, block[t]);
            }
            // Suffixes run backwards (an element joins ahead of the later
            // ones: it wins ties), prefixes forwards (an element joins
            // behind: it must be strictly better).
            for (std::size_t t = 0; t < here; ++t) {
                const double x = block[first + here - 1 - t];
                s_low = S::min_first(s_low, x);
                s_high = S::max_first(s_high, x);
                suffix_low[here - 1 - t] = s_low;
                suffix_high[here - 1 - t] = s_high;
                prefix_low[t] = p_low;
                prefix_high[t] = p_high;
                if (first + t + 1 < outputs) {
                    const double y = block[period + first + t];
                    p_low = S::min_first(y, p_low);
                    p_high = S::max_first(y, p_high);
                }
            }
            std::size_t u = 0;
            for (; u + w <= here; u += w) {
                const V::vec low = V::min_first(V::loadu(prefix_low + u), V::loadu(suffix_low + u));
                const V::vec high = V::max_first(V::loadu(prefix_high + u), V::loadu(suffix_high + u));
                V::storeu(out + first + u, stoch_value<V>(V::loadu(block + first + u), low, high, guarded));
            }
            for (; u < here; ++u) {
                const double low = S::min_first(prefix_low[u], suffix_low[u]);
                const double high = S::max_first(prefix_high[u], suffix_high[u]);
                S::storeu(out + first + u, stoch_value<S>(S::loadu(block + first + u), low, high, guarded));
            }
        }
    }
}

// The same running extremes for vec_ops::width segments of the series at
// once, one per lane: lane l takes `blocks` blocks from l * blocks * period,
// and a chunk of `width` elements of every lane's block is transposed in
// registers (element first + j of every lane in rows[j]), so that the
// extremes run down the lanes as plain vector operations.  A chunk's
// suffixes start from the extremes behind it (elements past the chunk and
// the seeds), which the pass over the next block, as it makes the prefixes,
// leaves in the destination where that block's outputs will go: the low
// of each chunk after the first in lane 0's block, the high in lane 1's,
// each read before that chunk's outputs replace it.  So the destination
// must lie apart from the source.  A block's last chunk may read up to
// width - 1 elements past it (the caller leaves them readable).  Where a NaN
// meets the two blocks of a lane's outputs, that lane's block is redone one
// block at a time.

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

// Turns the extremes of each chunk after the first, left at `at` (chunk c's
// where chunk c - 1's outputs go), into the extremes behind each chunk:
// chunk c - 1's and the later ones', with the seeds.
template <class V>
void lane_behind(double *at, std::size_t segment, std::size_t chunks)
{
    constexpr std::size_t w = V::width;
    typename V::vec low = V::set1(seed_low), high = V::set1(seed_high);
    for (std::size_t c = chunks; c-- > 1;) {
        double *here = at + (c - 1) * w;
        low = V::min_first(low, V::loadu(here));
        high = V::max_first(high, V::loadu(here + segment));
        V::storeu(here, low);
        V::storeu(here + segment, high);
    }
}

template <class V, bool guarded>
void running_extremes_lanes(const double *source, double *destination, std::size_t period, std::size_t blocks)
{
    using vec = typename V::vec;
    using mask = typename V::mask;
    constexpr std::size_t w = V::width;
    const std::size_t segment = blocks * period;
    const std::size_t chunks = (period + w - 1) / w;
    const mask none = V::is_nan(V::zero());

    // Block 0: the extremes of each chunk, and whether it holds a NaN.
    mask nan_here = none;
    for (std::size_t first = 0; first < period; first += w) {
        vec rows[w];
        lane_chunk<V>(source, segment, first, rows);
        vec low = V::set1(plus_inf), high = V::set1(-plus_inf);
#pragma GCC unroll 8
        for (std::size_t j = 0; j < w; ++j)
            if (first + j < period) {
                low = V::min_first(rows[j], low);
                high = V::max_first(rows[j], high);
                nan_here = V::either(nan_here, V::is_nan(rows[j]));
            }
        if (first > 0) {
            V::storeu(destination + first - w, low);
            V::storeu(destination + segment + first - w, high);
        }
    }
    lane_behind<V>(destination, segment, chunks);

    for (std::size_t k = 0; k < blocks; ++k) {
        const double *here_block = source + k * period;
        const double *next = here_block + period;
        double *out = destination + k * period;
        // Where block k+1's outputs go; the last block's next is not made.
        double *next_out = k + 1 < blocks ? out + period : nullptr;
        vec p_low = V::set1(plus_inf), p_high = V::set1(-plus_inf);
        mask nan_next = none;
        // A chunk of `here` elements (full: here is w).
        const auto chunk = [&]<bool full>(std::size_t first, std::size_t here) {
            vec x[w], y[w], s_low[w], s_high[w], o[w];
            lane_chunk<V>(here_block, segment, first, x);
            lane_chunk<V>(next, segment, first, y);
            vec low = first + w < period ? V::loadu(out + first) : V::set1(seed_low);
            vec high = first + w < period ? V::loadu(out + segment + first) : V::set1(seed_high);
#pragma GCC unroll 8
            for (std::size_t i = 0; i < w; ++i) {
                const std::size_t j = w - 1 - i;
                s_low[j] = s_high[j] = V::zero();
                if (!full && j >= here)
                    continue;
                low = V::min_first(low, x[j]);
                high = V::max_first(high, x[j]);
                s_low[j] = low;
                s_high[j] = high;
            }
            vec c_low = V::set1(plus_inf), c_high = V::set1(-plus_inf);
#pragma GCC unroll 8
            for (std::size_t j = 0; j < w; ++j) {
                o[j] = V::zero();
                if (!full && j >= here)
                    continue;
                o[j] = stoch_value<V>(x[j], V::min_first(p_low, s_low[j]), V::max_first(p_high, s_high[j]),
                                      guarded);
                p_low = V::min_first(y[j], p_low);
                p_high = V::max_first(y[j], p_high);
                c_low = V::min_first(y[j], c_low);
                c_high = V::max_first(y[j], c_high);
                nan_next = V::either(nan_next, V::is_nan(y[j]));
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
            if (next_out != nullptr && first > 0) {
                V::storeu(next_out + first - w, c_low);
                V::storeu(next_out + segment + first - w, c_high);
            }
        };
        std::size_t first = 0;
        for (; first + w <= period; first += w)
            chunk.template operator()<true>(first, w);
        if (first < period)
            chunk.template operator()<false>(first, period - first);
        if (next_out != nullptr)
            lane_behind<V>(next_out, segment, chunks);
        const mask redo = V::either(nan_here, nan_next);
        if (V::any(redo)) {
            double flagged[w];
            V::storeu(flagged, V::blend(redo, V::set1(1.0), V::zero()));
            for (std::size_t l = 0; l < w; ++l)
                if (flagged[l] != 0.0)
                    running_extremes_blocks(here_block + l * segment, out + l * segment, period, period, guarded);
        }
        nan_here = nan_next;
    }
}

// Lanes for the bulk where the destination is apart from the source (a lane
// writes positions that another lane still reads, and the lanes keep their
// extremes in the destination), one block at a time for the rest.
void running_extremes_kernel(const double *source, double *destination, std::size_t count,
                             std::size_t period, bool guarded)
{
    constexpr std::size_t w = vec_ops::width;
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
                if (guarded)
                    running_extremes_lanes<vec_ops, true>(source, destination, period, blocks);
                else
                    running_extremes_lanes<vec_ops, false>(source, destination, period, blocks);
                done = w * blocks * period;
            }
        }
    }
    running_extremes_blocks(source + done, destination + done, count - done, period, guarded);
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

// One double at a time, with the vector operations' exact rules; included by
// every per-level file ahead of its vector operations.

struct scalar_ops {
    using vec = double;
    static constexpr std::size_t width = 1;

    // Moves as raw bits: a signalling NaN keeps its payload.
    [[gnu::always_inline]] static vec loadu(const double *at)
    {
        double v;
        __builtin_memcpy(&v, at, sizeof v);
        return v;
    }
    [[gnu::always_inline]] static void storeu(double *at, vec v) { __builtin_memcpy(at, &v, sizeof v); }
    [[gnu::always_inline]] static vec set1(double v) { return v; }
    // Smoothing sums can meet two NaNs: the running sum's stays first.
    [[gnu::always_inline]] static vec add(vec a, vec b) { return add_nan_first(a, b); }
    [[gnu::always_inline]] static vec sub(vec a, vec b) { return a - b; }
    [[gnu::always_inline]] static vec mul(vec a, vec b) { return a * b; }
    [[gnu::always_inline]] static vec div(vec a, vec b) { return a / b; }
    // The scan's two tests.
    [[gnu::always_inline]] static vec low_step(vec low, vec v) { return v >= low ? low : v; }
    [[gnu::always_inline]] static vec high_step(vec high, vec v) { return v > high ? v : high; }
    // a unless b is strictly lower / higher: the minsd / maxsd rule.
#if defined(__SSE2__)
    [[gnu::always_inline]] static vec min_first(vec a, vec b)
    {
        return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(a), _mm_set_sd(b)));
    }
    [[gnu::always_inline]] static vec max_first(vec a, vec b)
    {
        return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(a), _mm_set_sd(b)));
    }
#else
    [[gnu::always_inline]] static vec min_first(vec a, vec b) { return a < b ? a : b; }
    [[gnu::always_inline]] static vec max_first(vec a, vec b) { return a > b ? a : b; }
#endif
    [[gnu::always_inline]] static vec select_positive(vec range, vec value, vec copy)
    {
        return range > 0.0 ? value : copy;
    }
};

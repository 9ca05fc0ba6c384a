// The template search's pre-filter (search/window_prefilter.h), written once
// over the vocabulary of the level that includes it (levels/
// level_kernels.inl): template columns across the lanes, rows added four at
// a time, each partial sum a lower bound of the whole window's; with
// AVX-512, windows eight at a time, their sums compared with the limit
// together.

// Brings the first row of the window `ahead` start rows on into the caches:
// most windows are rejected on their first rows, so a scan reads about one
// new matrix row per window, and the matrix is usually far larger than the
// caches.
inline void prefetch_window_ahead(const prefilter_window &w, std::int64_t s, std::int64_t last)
{
    constexpr std::int64_t ahead = 32;
    if (s + ahead <= last) {
        const double *row = w.matrix + (static_cast<std::ptrdiff_t>(s + ahead) * w.row_stride + w.column_offset);
        prefetch_line(row);
        prefetch_line(row + (w.cols - 1));
    }
}

// The same for the `count` windows from s on, at once.
inline void prefetch_batch_ahead(const prefilter_window &w, std::int64_t s, std::int64_t last, std::int64_t count)
{
    constexpr std::int64_t ahead = 32;
    if (s + ahead + count - 1 <= last) {
        const double *row = w.matrix + (static_cast<std::ptrdiff_t>(s + ahead) * w.row_stride + w.column_offset);
        for (std::int64_t l = 0; l < count; ++l, row += w.row_stride) {
            prefetch_line(row);
            prefetch_line(row + (w.cols - 1));
        }
    }
}

// Weighted d^2 over one template row, across the lanes.
template <class V, prefilter_weights Weights>
inline typename V::vec prefilter_row_sum(const prefilter_window &w, const double *cells, std::int32_t j,
                                         bool has_tail, typename V::tail tail)
{
    constexpr std::int32_t lanes = static_cast<std::int32_t>(V::width);
    const double *templ = w.template_data + std::ptrdiff_t{j} * w.cols;
    typename V::vec sum = V::zero();
    std::int32_t k = 0;
    for (; k + lanes <= w.cols; k += lanes) {
        const typename V::vec d = V::sub(V::loadu(cells + k), V::loadu(templ + k));
        typename V::vec term = V::mul(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = V::mul(term, V::loadu(w.weight + k));
        sum = V::add(sum, term);
    }
    if (has_tail) {
        // Lanes past the last column are neither read nor counted: both
        // sides hold 0 there.
        const typename V::vec d = V::sub(V::load_tail(cells + k, tail), V::load_tail(templ + k, tail));
        typename V::vec term = V::mul(d, d);
        if constexpr (Weights == prefilter_weights::per_column)
            term = V::mul(term, V::load_tail(w.weight + k, tail));
        sum = V::add(sum, term);
    }
    if constexpr (Weights == prefilter_weights::per_row)
        sum = V::mul(sum, V::set1(w.weight[j]));
    return sum;
}

// Whether the window may beat the best.
template <class V, prefilter_weights Weights>
bool prefilter_window_passes(const prefilter_window &w, const double *cells, bool has_tail,
                             typename V::tail tail, double limit)
{
    typename V::vec acc = V::zero();
    const std::ptrdiff_t stride = w.row_stride;
    std::int32_t j = 0;
    for (; j + 4 <= w.rows; j += 4) {
        const typename V::vec t0 = prefilter_row_sum<V, Weights>(w, cells + j * stride, j, has_tail, tail);
        const typename V::vec t1 =
            prefilter_row_sum<V, Weights>(w, cells + (j + 1) * stride, j + 1, has_tail, tail);
        const typename V::vec t2 =
            prefilter_row_sum<V, Weights>(w, cells + (j + 2) * stride, j + 2, has_tail, tail);
        const typename V::vec t3 =
            prefilter_row_sum<V, Weights>(w, cells + (j + 3) * stride, j + 3, has_tail, tail);
        acc = V::add(acc, V::add(V::add(t0, t1), V::add(t2, t3)));
        if (!prefilter_partial_passes(V::horizontal_sum(acc), limit))
            return false;
    }
    for (; j < w.rows; ++j)
        acc = V::add(acc, prefilter_row_sum<V, Weights>(w, cells + j * stride, j, has_tail, tail));
    return prefilter_passes(V::horizontal_sum(acc), limit);
}

// A template no wider than one vector: one masked vector per row, the
// column weights loaded once.
template <class V, prefilter_weights Weights>
inline typename V::vec prefilter_narrow_row(const double *cells, const double *templ, const double *row_weight,
                                            typename V::tail mask, typename V::vec column_weight)
{
    const typename V::vec d = V::sub(V::load_tail(cells, mask), V::load_tail(templ, mask));
    typename V::vec term = V::mul(d, d);
    if constexpr (Weights == prefilter_weights::per_column)
        term = V::mul(term, column_weight);
    if constexpr (Weights == prefilter_weights::per_row)
        term = V::mul(term, V::set1(*row_weight));
    return term;
}

template <class V, prefilter_weights Weights>
bool prefilter_narrow_window_passes(const prefilter_window &w, const double *cells, typename V::tail mask,
                                    typename V::vec column_weight, double limit)
{
    typename V::vec acc = V::zero();
    const double *templ = w.template_data;
    const double *row_weight = w.weight;
    const std::ptrdiff_t stride = w.row_stride, width = w.cols;
    std::int32_t j = 0;
    for (; j + 4 <= w.rows; j += 4) {
        const typename V::vec t0 = prefilter_narrow_row<V, Weights>(cells, templ, row_weight, mask, column_weight);
        const typename V::vec t1 = prefilter_narrow_row<V, Weights>(cells + stride, templ + width,
                                                                    row_weight + 1, mask, column_weight);
        const typename V::vec t2 = prefilter_narrow_row<V, Weights>(cells + 2 * stride, templ + 2 * width,
                                                                    row_weight + 2, mask, column_weight);
        const typename V::vec t3 = prefilter_narrow_row<V, Weights>(cells + 3 * stride, templ + 3 * width,
                                                                    row_weight + 3, mask, column_weight);
        acc = V::add(acc, V::add(V::add(t0, t1), V::add(t2, t3)));
        cells += 4 * stride;
        templ += 4 * width;
        row_weight += 4;
        if (!prefilter_partial_passes(V::horizontal_sum(acc), limit))
            return false;
    }
    for (; j < w.rows; ++j) {
        acc = V::add(acc, prefilter_narrow_row<V, Weights>(cells, templ, row_weight, mask, column_weight));
        cells += stride;
        templ += width;
        ++row_weight;
    }
    return prefilter_passes(V::horizontal_sum(acc), limit);
}

// Rows added at a time to the sums of `width` windows at once, which are
// then tested together: each a partial sum, a lower bound of the whole.
constexpr std::int32_t prefilter_batch_rows = 4;

// row(0) + .. + row(n-1), n from 1 to prefilter_batch_rows.
template <class V, class Row>
[[gnu::always_inline]] inline typename V::vec prefilter_rows_added(const Row &row, std::int32_t n)
{
    if (n == prefilter_batch_rows)
        return V::add(V::add(row(0), row(1)), V::add(row(2), row(3)));
    typename V::vec sum = row(0);
    for (std::int32_t i = 1; i < n; ++i)
        sum = V::add(sum, row(i));
    return sum;
}

// Rows j .. j+n-1 (n <= prefilter_batch_rows) of `width` windows of
// consecutive start rows from `cells`, one window per lane: each window's
// rows summed across the lanes (row_sums), then each window's lanes added.
template <class V, class RowSums>
[[gnu::always_inline]] inline typename V::vec prefilter_batch_sums(const prefilter_window &w, const double *cells,
                                                                   std::int32_t j, std::int32_t n,
                                                                   const RowSums &row_sums)
{
    typename V::vec sums[V::width];
#pragma GCC unroll 8
    for (std::size_t l = 0; l < V::width; ++l)
        sums[l] = row_sums(cells + static_cast<std::ptrdiff_t>(l) * w.row_stride, j, n);
    return V::lane_sums(sums);
}

// Windows from s on, `width` at a time while a whole batch of them is left
// before last: their sums grown batch rows at a time until every one is
// past the limit (the batch rejected) or whole.  Returns the first window a
// whole sum lets through, or last + 1 with s moved past the batches done.
template <class V, class RowSums>
std::int64_t prefilter_scan_batches(const prefilter_window &w, std::int64_t &s, std::int64_t last, double limit,
                                    const RowSums &row_sums)
{
    constexpr auto lanes = static_cast<std::int64_t>(V::width);
    // Lanes whose sum is at most the limit (below the next double up) or
    // infinite: the ones prefilter_passes() lets through.
    const typename V::vec below = V::set1(prefilter_next_up(limit));
    const typename V::vec greatest = V::set1(0x1.fffffffffffffp+1023);
    const auto some_pass = [&](typename V::vec sums) {
        return V::any(V::either(V::greater(below, sums), V::greater(sums, greatest)));
    };
    for (; last - s >= lanes - 1; s += lanes) {
        prefetch_batch_ahead(w, s, last, lanes);
        const double *cells = w.matrix + (static_cast<std::ptrdiff_t>(s) * w.row_stride + w.column_offset);
        typename V::vec sums = prefilter_batch_sums<V>(w, cells, 0, std::min(w.rows, prefilter_batch_rows), row_sums);
        std::int32_t j = prefilter_batch_rows;
        for (; j < w.rows && some_pass(sums); j += prefilter_batch_rows)
            sums = V::add(sums, prefilter_batch_sums<V>(w, cells, j, std::min(w.rows - j, prefilter_batch_rows),
                                                         row_sums));
        if (j < w.rows || !some_pass(sums))
            continue;
        double sum[V::width];
        V::storeu(sum, sums);
        for (std::int64_t l = 0; l < lanes; ++l)
            if (prefilter_passes(sum[l], limit))
                return s + l;
    }
    return last + 1;
}

// The first window from first .. last the filter cannot reject, or
// last + 1: in batches where the level adds eight windows' lanes at once
// (lane_sums), the windows left one by one through `passes`, the window
// test.  At two or four lanes the transposes would cost more than the
// shared tests save: every window goes one by one.
template <class V, class RowSums, class Passes>
std::int64_t prefilter_scan_windows(const prefilter_window &w, std::int64_t first, std::int64_t last,
                                    double limit, const RowSums &row_sums, const Passes &passes)
{
    std::int64_t s = first;
    if constexpr (requires(const typename V::vec *rows) { V::lane_sums(rows); }) {
        const std::int64_t found = prefilter_scan_batches<V>(w, s, last, limit, row_sums);
        if (found <= last)
            return found;
    }
    for (; s <= last; ++s) {
        prefetch_window_ahead(w, s, last);
        if (passes(w.matrix + (static_cast<std::ptrdiff_t>(s) * w.row_stride + w.column_offset)))
            return s;
    }
    return last + 1;
}

template <class V, prefilter_weights Weights>
std::int64_t prefilter_scan(const prefilter_window &w, std::int64_t first, std::int64_t last, double limit)
{
    using vec = typename V::vec;
    const std::ptrdiff_t stride = w.row_stride, width = w.cols;
    // Masked loads cost next to nothing with mask registers: there a
    // template of up to one vector's width takes the narrow form.
    if constexpr (V::width >= 8) {
        if (w.cols <= static_cast<std::int32_t>(V::width)) {
            const typename V::tail mask = V::tail_of(static_cast<std::size_t>(w.cols));
            vec column_weight = V::zero();
            if constexpr (Weights == prefilter_weights::per_column)
                column_weight = V::load_tail(w.weight, mask);
            const auto row_sums = [&](const double *cells, std::int32_t j, std::int32_t n) {
                const auto row = [&](std::int32_t i) {
                    return prefilter_narrow_row<V, Weights>(cells + (j + i) * stride, w.template_data + (j + i) * width,
                                                            w.weight + (j + i), mask, column_weight);
                };
                return prefilter_rows_added<V>(row, n);
            };
            return prefilter_scan_windows<V>(w, first, last, limit, row_sums, [&](const double *cells) {
                return prefilter_narrow_window_passes<V, Weights>(w, cells, mask, column_weight, limit);
            });
        }
    }
    const std::size_t columns_left = static_cast<std::size_t>(w.cols) % V::width;
    const bool has_tail = columns_left != 0;
    const typename V::tail tail = V::tail_of(columns_left);
    const auto row_sums = [&](const double *cells, std::int32_t j, std::int32_t n) {
        const auto row = [&](std::int32_t i) {
            return prefilter_row_sum<V, Weights>(w, cells + (j + i) * stride, j + i, has_tail, tail);
        };
        return prefilter_rows_added<V>(row, n);
    };
    return prefilter_scan_windows<V>(w, first, last, limit, row_sums, [&](const double *cells) {
        return prefilter_window_passes<V, Weights>(w, cells, has_tail, tail, limit);
    });
}

template <class V>
VELTRUM_LEVEL_ENTRY std::int64_t prefilter_entry(const prefilter_window &w, std::int64_t first,
                                                 std::int64_t last, double limit)
{
    switch (w.weights) {
    case prefilter_weights::per_row:
        return prefilter_scan<V, prefilter_weights::per_row>(w, first, last, limit);
    case prefilter_weights::per_column:
        return prefilter_scan<V, prefilter_weights::per_column>(w, first, last, limit);
    default:
        return prefilter_scan<V, prefilter_weights::none>(w, first, last, limit);
    }
}

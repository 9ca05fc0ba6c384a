// The template search's pre-filter (search/window_prefilter.h), written once
// over the vocabulary of the level that includes it (levels/
// level_kernels.inl): template columns across the lanes, rows added four at
// a time, each partial sum a lower bound of the whole window's.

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

template <class V, prefilter_weights Weights>
std::int64_t prefilter_scan(const prefilter_window &w, std::int64_t first, std::int64_t last, double limit)
{
    const auto cells_of = [&](std::int64_t s) {
        return w.matrix + (static_cast<std::ptrdiff_t>(s) * w.row_stride + w.column_offset);
    };
    // Masked loads cost next to nothing with mask registers: there a
    // template of up to one vector's width takes the narrow form.
    if constexpr (V::width >= 8) {
        if (w.cols <= static_cast<std::int32_t>(V::width)) {
            const typename V::tail mask = V::tail_of(static_cast<std::size_t>(w.cols));
            typename V::vec column_weight = V::zero();
            if constexpr (Weights == prefilter_weights::per_column)
                column_weight = V::load_tail(w.weight, mask);
            for (std::int64_t s = first; s <= last; ++s) {
                prefetch_window_ahead(w, s, last);
                if (prefilter_narrow_window_passes<V, Weights>(w, cells_of(s), mask, column_weight, limit))
                    return s;
            }
            return last + 1;
        }
    }
    const std::size_t columns_left = static_cast<std::size_t>(w.cols) % V::width;
    const bool has_tail = columns_left != 0;
    const typename V::tail tail = V::tail_of(columns_left);
    for (std::int64_t s = first; s <= last; ++s) {
        prefetch_window_ahead(w, s, last);
        if (prefilter_window_passes<V, Weights>(w, cells_of(s), has_tail, tail, limit))
            return s;
    }
    return last + 1;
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

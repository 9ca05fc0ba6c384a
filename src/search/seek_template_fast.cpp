// Template search, fast and exact.  Two ways to skip work without changing
// a bit of the result, both against the extended sum of the best window
// accepted so far (the score is monotone in the sum, so a window whose sum
// reaches the best sum cannot be accepted):
//   - a double-precision SIMD pre-filter rejects windows whose sum is
//     provably no smaller (window_prefilter.h);
//   - the extended sum of any other window stops as soon as its partial sum
//     reaches the best sum (the terms are non-negative, partial sums grow).
// Every accepted window is summed by the extended loop below (either form),
// in the reference order, so its score is the reference's.  While no number
// is best yet (the first window, or after a NaN best) nothing is skipped.
#include <cstddef>
#include <cstdint>

#include "levels/level_kernels.h"
#include "search/cell_terms.h"
#include "search/search.h"
#include "search/window_prefilter.h"

namespace veltrum {

namespace {

struct search_args {
    const double *matrix;
    std::ptrdiff_t row_stride;
    const double *template_data;
    std::int32_t rows;
    std::int32_t cols;
    std::int32_t column_offset;
};

// The window's extended sum in the reference order.  With Abandon, returns
// false as soon as a column leaves the partial sum at or above `bound`.
template <class X, class Term, bool Abandon>
bool exact_sum(const search_args &a, std::int64_t s, X bound, X &result)
{
    X sum = X();
    const double *first_cell =
        a.matrix + (static_cast<std::ptrdiff_t>(s) * a.row_stride + a.column_offset);
    for (std::int32_t k = 0; k < a.cols; ++k) {
        const double *cell = first_cell + k;
        const double *templ = a.template_data + k;
        for (std::int32_t j = 0; j < a.rows; ++j) {
            const X d = load_extended<X>(cell + j * a.row_stride) -
                        load_extended<X>(templ + std::ptrdiff_t{j} * a.cols);
            sum += Term::term(d, j, k, a.rows, a.cols);
        }
        if (Abandon && sum >= bound)
            return false;
    }
    result = sum;
    return true;
}

// Whether every index the fast forms build fits ptrdiff_t: the row part
// s * row_stride, the row step j * row_stride and the cell's full index, for
// every start row from first to last.  On a 32-bit target a huge stride with
// a negative offset that brings the cells back can break that; the reference
// forms each index in 64 bits and takes such calls.
bool indices_fit(std::int64_t first, std::int64_t last, std::int32_t rows, std::int32_t row_stride,
                 std::int32_t column_offset, std::int32_t cols)
{
    const auto magnitude = [](std::int64_t v) { return static_cast<std::uint64_t>(v < 0 ? -v : v); };
    std::uint64_t row = magnitude(first);
    if (magnitude(last + rows - 1) > row)
        row = magnitude(last + rows - 1);
    if (static_cast<std::uint64_t>(rows) > row)
        row = static_cast<std::uint64_t>(rows);
    const std::uint64_t stride = magnitude(row_stride);
    const std::uint64_t reach = magnitude(column_offset) + static_cast<std::uint64_t>(cols);
    const std::uint64_t limit = PTRDIFF_MAX;
    return reach <= limit && (row == 0 || stride <= (limit - reach) / row);
}

// R >= 1, W >= 1 and R * W <= 2^31 - 1 here: the count is positive.
template <class X, class Term>
void search(const search_args &a, std::int64_t first, std::int64_t last, match_list list,
            std::int32_t column_offset, const prefilter_window *window, prefilter_scan_fn prefilter,
            search_tally *tally)
{
    const std::int32_t cells = cell_count(a.rows, a.cols);
    const X count = extend<X>(cells);
    X best = extend<X>(-1.0);
    X best_sum = X();
    double limit = 0.0;
    if (tally)
        tally->windows += last - first + 1;
    for (std::int64_t s = first; s <= last; ++s) {
        X sum;
        const bool bounded = best >= X();
        if (bounded && prefilter) {
            s = prefilter(*window, s, last, limit);
            if (s > last)
                break;
        }
        if (tally)
            ++tally->extended_sums;
        if (bounded) {
            if (!exact_sum<X, Term, true>(a, s, best_sum, sum))
                continue;
        } else {
            exact_sum<X, Term, false>(a, s, X(), sum);
        }
        const X score = extended_sqrt(sum / count);
        if (accepts(best, score)) {
            best = score;
            best_sum = sum;
            limit = prefilter_limit(round_to_double(sum), cells);
            push_match(list, position_code(s, column_offset), round_to_double(best));
        }
    }
}

// One search per weighting mode, in the extended form X.
template <class X>
void search_in(std::uint32_t mode, const search_args &a, std::int64_t first, std::int64_t last,
               match_list list, std::int32_t column_offset, const prefilter_window *window,
               prefilter_scan_fn prefilter, search_tally *tally)
{
    with_cell_term(mode, [&](auto term) {
        search<X, decltype(term)>(a, first, last, list, column_offset, window, prefilter, tally);
    });
}

} // namespace

void seek_template_fast(const double *matrix, std::int32_t matrix_rows, std::int32_t row_stride,
                        const double *template_data, std::int32_t template_rows,
                        std::int32_t template_cols, match_list list, std::int32_t column_offset,
                        std::int32_t first_row, std::int32_t weighting_mode, simd_level level,
                        extended_form form, search_tally *tally)
{
    if (list.count < 1)
        return;
    const std::int64_t last = std::int64_t{matrix_rows} - template_rows;
    if (first_row > last)
        return;
    // Empty templates, counts that are not positive, and indices beyond
    // ptrdiff_t: the reference.
    if (template_rows < 1 || template_cols < 1 ||
        std::int64_t{template_rows} * template_cols > std::int64_t{INT32_MAX} ||
        !indices_fit(first_row, last, template_rows, row_stride, column_offset, template_cols)) {
        seek_template_reference(matrix, matrix_rows, row_stride, template_data, template_rows,
                                template_cols, list, column_offset, first_row, weighting_mode, form);
        return;
    }
    const search_args a{matrix, row_stride, template_data, template_rows, template_cols, column_offset};
    const std::uint32_t mode = applied_weighting(weighting_mode);

    // Weight factors of the pre-filter, exact in double (at most 2^16).
    double weight[prefilter_max_rows > prefilter_max_cols ? prefilter_max_rows : prefilter_max_cols];
    prefilter_window window{matrix, row_stride, column_offset, template_data, template_rows,
                            template_cols, prefilter_weights::none, weight};
    prefilter_scan_fn prefilter = kernels_for(level).prefilter;
    if (template_rows > prefilter_max_rows || template_cols > prefilter_max_cols)
        prefilter = nullptr;
    // A weight that changes along the band is the pre-filter's per column,
    // any other per row.
    if (const weighting_rule &rule = weighting_modes[mode]; prefilter && rule.weighted()) {
        if (rule.by(weight_factor::band_left)) {
            window.weights = prefilter_weights::per_column;
            for (std::int32_t k = 0; k < template_cols; ++k) weight[k] = cell_weight(rule, 0, k, template_rows, template_cols);
        } else {
            window.weights = prefilter_weights::per_row;
            for (std::int32_t j = 0; j < template_rows; ++j) weight[j] = cell_weight(rule, j, 0, template_rows, template_cols);
        }
    }

#if VELTRUM_HAS_X87
    if (form == extended_form::x87) {
        search_in<long double>(mode, a, first_row, last, list, column_offset, &window, prefilter, tally);
        return;
    }
#else
    (void)form;
#endif
    search_in<extended80>(mode, a, first_row, last, list, column_offset, &window, prefilter, tally);
}

} // namespace veltrum

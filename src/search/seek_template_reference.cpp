// Template search, written plainly: one loop nest per weighting mode, every
// window summed afresh in extended precision (X: either form), columns
// outer, rows inner.
#include "search/search.h"

#include <cstddef>

#include "search/cell_terms.h"

namespace veltrum {

namespace {

// Tries each start row from first_row to last_row and sums every window in full. It pushes a match
// whenever accepts() lets the score in.
template <class X, class Term>
void search(const double *matrix, std::int32_t matrix_rows, std::int32_t row_stride,
            const double *template_data, std::int32_t rows, std::int32_t cols,
            match_list list, std::int32_t column_offset, std::int32_t first_row)
{
    // cell_count wraps R * W to 32 bits, so zero, negative or wrapped counts reach this division
    // as they stand.
    const X count = extend<X>(cell_count(rows, cols));
    // Worked in 64 bits so the subtraction cannot overflow. For example, 10 matrix rows and 3
    // template rows give start rows up to 7; first_row above last_row tries nothing.
    const std::int64_t last_row = std::int64_t{matrix_rows} - rows;
    // A best of -1 lets accepts() take the first window whatever its score.
    X best = extend<X>(-1.0);
    for (std::int64_t s = first_row; s <= last_row; ++s) {
        X sum = X();
        // Columns outer, rows inner: the order the fast exact_sum repeats, so both round every
        // partial sum the same way.
        for (std::int32_t k = 0; k < cols; ++k) {
            for (std::int32_t j = 0; j < rows; ++j) {
                // In 64 bits: on a 32-bit target the row's part alone may
                // overflow where a negative column_offset brings the cell back.
                const std::ptrdiff_t cell =
                    static_cast<std::ptrdiff_t>((s + j) * row_stride + column_offset + k);
                const X d = load_extended<X>(matrix + cell) -
                            load_extended<X>(template_data + std::ptrdiff_t{j} * cols + k);
                sum += Term::term(d, j, k, rows, cols);
            }
        }
        // For example, a sum of 8 over 2 cells scores sqrt(4) = 2.
        const X score = extended_sqrt(sum / count);
        if (accepts(best, score)) {
            best = score;
            // The score is rounded to double once, at push time only. Comparisons keep the
            // extended value.
            push_match(list, position_code(s, column_offset), round_to_double(best));
        }
    }
}

// One search per weighting mode, in the extended form X.
template <class X>
void search_in(const double *matrix, std::int32_t matrix_rows, std::int32_t row_stride,
               const double *template_data, std::int32_t template_rows, std::int32_t template_cols,
               match_list list, std::int32_t column_offset, std::int32_t first_row,
               std::int32_t weighting_mode)
{
    // Cast to unsigned so that a negative mode, like one past the table, is mode 0.
    with_cell_term(static_cast<std::uint32_t>(weighting_mode), [&](auto term) {
        search<X, decltype(term)>(matrix, matrix_rows, row_stride, template_data, template_rows,
                                  template_cols, list, column_offset, first_row);
    });
}

} // namespace

void seek_template_reference(const double *matrix, std::int32_t matrix_rows,
                             std::int32_t row_stride, const double *template_data,
                             std::int32_t template_rows, std::int32_t template_cols,
                             match_list list, std::int32_t column_offset,
                             std::int32_t first_row, std::int32_t weighting_mode,
                             extended_form form)
{
    // With no slot to push into, nothing is searched.
    if (list.count < 1)
        return;
#if VELTRUM_HAS_X87
    // Only where the unit exists; elsewhere the form argument is ignored.
    if (form == extended_form::x87) {
        search_in<long double>(matrix, matrix_rows, row_stride, template_data, template_rows,
                               template_cols, list, column_offset, first_row, weighting_mode);
        return;
    }
#else
    (void)form;
#endif
    search_in<extended80>(matrix, matrix_rows, row_stride, template_data, template_rows,
                          template_cols, list, column_offset, first_row, weighting_mode);
}

} // namespace veltrum

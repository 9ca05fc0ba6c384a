// Template search, written plainly: one loop nest per weighting mode, every
// window summed afresh in extended precision (X: either form), columns
// outer, rows inner.
#include "search/search.h"

#include <cstddef>

#include "search/cell_terms.h"

namespace veltrum {

namespace {

template <class X, class Term>
void search(const double *matrix, std::int32_t matrixRows, std::int32_t rowStride,
            const double *templateData, std::int32_t rows, std::int32_t cols,
            match_list list, std::int32_t columnOffset, std::int32_t firstRow)
{
    const X count = extend<X>(cell_count(rows, cols));
    const std::int64_t last_row = std::int64_t{matrixRows} - rows;
    X best = extend<X>(-1.0);
    for (std::int64_t s = firstRow; s <= last_row; ++s) {
        X sum = X();
        for (std::int32_t k = 0; k < cols; ++k) {
            for (std::int32_t j = 0; j < rows; ++j) {
                // In 64 bits: on a 32-bit target the row's part alone may
                // overflow where a negative columnOffset brings the cell back.
                const std::ptrdiff_t cell =
                    static_cast<std::ptrdiff_t>((s + j) * rowStride + columnOffset + k);
                const X d = load_extended<X>(matrix + cell) -
                            load_extended<X>(templateData + std::ptrdiff_t{j} * cols + k);
                sum += Term::term(d, j, k, rows, cols);
            }
        }
        const X score = extended_sqrt(sum / count);
        if (accepts(best, score)) {
            best = score;
            push_match(list, position_code(s, columnOffset), round_to_double(best));
        }
    }
}

// One search per weighting mode, in the extended form X.
template <class X>
void search_in(const double *matrix, std::int32_t matrixRows, std::int32_t rowStride,
               const double *templateData, std::int32_t templateRows, std::int32_t templateCols,
               match_list list, std::int32_t columnOffset, std::int32_t firstRow,
               std::int32_t weightingMode)
{
    with_cell_term(static_cast<std::uint32_t>(weightingMode), [&](auto term) {
        search<X, decltype(term)>(matrix, matrixRows, rowStride, templateData, templateRows,
                                  templateCols, list, columnOffset, firstRow);
    });
}

} // namespace

void seek_template_reference(const double *matrix, std::int32_t matrixRows,
                             std::int32_t rowStride, const double *templateData,
                             std::int32_t templateRows, std::int32_t templateCols,
                             match_list list, std::int32_t columnOffset,
                             std::int32_t firstRow, std::int32_t weightingMode,
                             extended_form form)
{
    if (list.count < 1)
        return;
#if VELTRUM_HAS_X87
    if (form == extended_form::x87) {
        search_in<long double>(matrix, matrixRows, rowStride, templateData, templateRows,
                               templateCols, list, columnOffset, firstRow, weightingMode);
        return;
    }
#else
    (void)form;
#endif
    search_in<extended80>(matrix, matrixRows, rowStride, templateData, templateRows,
                          templateCols, list, columnOffset, firstRow, weightingMode);
}

} // namespace veltrum

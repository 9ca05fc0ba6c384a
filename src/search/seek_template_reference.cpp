// Template search, written plainly: one loop nest per weighting mode, every
// window summed afresh in x87 extended precision, columns outer, rows inner.
#include "search/search.h"

#include <cstddef>

#include "search/cell_terms.h"

namespace veltrum {

namespace {

template <class Term>
void search(const double *matrix, std::int32_t matrixRows, std::int32_t rowStride,
            const double *templateData, std::int32_t rows, std::int32_t cols,
            match_list list, std::int32_t columnOffset, std::int32_t firstRow)
{
    const long double count = static_cast<long double>(cell_count(rows, cols));
    const std::int64_t last_row = std::int64_t{matrixRows} - rows;
    long double best = -1.0L;
    for (std::int64_t s = firstRow; s <= last_row; ++s) {
        long double sum = 0.0L;
        for (std::int32_t k = 0; k < cols; ++k) {
            for (std::int32_t j = 0; j < rows; ++j) {
                // In 64 bits: on a 32-bit target the row's part alone may
                // overflow where a negative columnOffset brings the cell back.
                const std::ptrdiff_t cell =
                    static_cast<std::ptrdiff_t>((s + j) * rowStride + columnOffset + k);
                const long double d = static_cast<long double>(matrix[cell]) -
                                      static_cast<long double>(templateData[std::ptrdiff_t{j} * cols + k]);
                sum += Term::term(d, j, k, rows, cols);
            }
        }
        const long double score = __builtin_sqrtl(sum / count);
        if (accepts(best, score)) {
            best = score;
            push_match(list, position_code(s, columnOffset), best);
        }
    }
}

} // namespace

void seek_template_reference(const double *matrix, std::int32_t matrixRows,
                             std::int32_t rowStride, const double *templateData,
                             std::int32_t templateRows, std::int32_t templateCols,
                             match_list list, std::int32_t columnOffset,
                             std::int32_t firstRow, std::int32_t weightingMode)
{
    if (list.count < 1)
        return;
    switch (static_cast<std::uint32_t>(weightingMode)) {
    case 1:
        search<newest_rows_term>(matrix, matrixRows, rowStride, templateData, templateRows,
                                   templateCols, list, columnOffset, firstRow);
        break;
    case 2:
        search<row_count_term>(matrix, matrixRows, rowStride, templateData, templateRows,
                                 templateCols, list, columnOffset, firstRow);
        break;
    case 3:
        search<first_columns_term>(matrix, matrixRows, rowStride, templateData, templateRows,
                                     templateCols, list, columnOffset, firstRow);
        break;
    case 4:
        search<rows_by_columns_term>(matrix, matrixRows, rowStride, templateData, templateRows,
                                       templateCols, list, columnOffset, firstRow);
        break;
    default:
        search<plain_term>(matrix, matrixRows, rowStride, templateData, templateRows,
                             templateCols, list, columnOffset, firstRow);
        break;
    }
}

} // namespace veltrum

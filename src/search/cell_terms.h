// The weighted term of one cell under each weighting mode: the squared
// difference times the first factor, then times the second, each product
// rounded to extended precision in that order.  The factors are whole
// numbers, exact in either extended form.
#ifndef VELTRUM_CELL_TERMS_H
#define VELTRUM_CELL_TERMS_H

#include <cstdint>

#include "search/extended_arith.h"

namespace veltrum {

struct plain_term {
    template <class X>
    static X term(X d, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
    {
        return d * d;
    }
};
struct newest_rows_term {
    template <class X>
    static X term(X d, std::int32_t j, std::int32_t, std::int32_t rows, std::int32_t)
    {
        const X factor = extend<X>(rows - j);
        return d * d * factor * factor;
    }
};
struct row_count_term {
    template <class X>
    static X term(X d, std::int32_t, std::int32_t, std::int32_t rows, std::int32_t)
    {
        const X factor = extend<X>(rows);
        return d * d * factor * factor;
    }
};
struct first_columns_term {
    template <class X>
    static X term(X d, std::int32_t, std::int32_t k, std::int32_t, std::int32_t cols)
    {
        const X factor = extend<X>(cols - k);
        return d * d * factor * factor;
    }
};
struct rows_by_columns_term {
    template <class X>
    static X term(X d, std::int32_t, std::int32_t k, std::int32_t rows, std::int32_t cols)
    {
        return d * d * extend<X>(rows) * extend<X>(cols - k);
    }
};

// Calls f(term) with the cell term of a weighting mode, compared unsigned:
// any value other than 1 to 4 is mode 0.
template <class F>
void with_cell_term(std::uint32_t mode, F &&f)
{
    switch (mode) {
    case 1: f(newest_rows_term{}); break;
    case 2: f(row_count_term{}); break;
    case 3: f(first_columns_term{}); break;
    case 4: f(rows_by_columns_term{}); break;
    default: f(plain_term{}); break;
    }
}

} // namespace veltrum

#endif

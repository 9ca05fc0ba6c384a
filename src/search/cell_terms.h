// The weighted term of one cell under each weighting mode: the squared
// difference times the first factor, then times the second, each product
// rounded to extended precision in that order.  The factors are whole
// numbers, exact in long double.
#ifndef VELTRUM_CELL_TERMS_H
#define VELTRUM_CELL_TERMS_H

#include <cstdint>

namespace veltrum {

struct plain_term {
    static long double term(long double d, std::int32_t, std::int32_t, std::int32_t, std::int32_t)
    {
        return d * d;
    }
};
struct newest_rows_term {
    static long double term(long double d, std::int32_t j, std::int32_t, std::int32_t rows, std::int32_t)
    {
        const long double factor = static_cast<long double>(rows - j);
        return d * d * factor * factor;
    }
};
struct row_count_term {
    static long double term(long double d, std::int32_t, std::int32_t, std::int32_t rows, std::int32_t)
    {
        const long double factor = static_cast<long double>(rows);
        return d * d * factor * factor;
    }
};
struct first_columns_term {
    static long double term(long double d, std::int32_t, std::int32_t k, std::int32_t, std::int32_t cols)
    {
        const long double factor = static_cast<long double>(cols - k);
        return d * d * factor * factor;
    }
};
struct rows_by_columns_term {
    static long double term(long double d, std::int32_t, std::int32_t k, std::int32_t rows, std::int32_t cols)
    {
        return d * d * static_cast<long double>(rows) * static_cast<long double>(cols - k);
    }
};

} // namespace veltrum

#endif

// The weighted term of one cell under each weighting mode: the squared
// difference times the first factor, then times the second, each product
// rounded to extended precision in that order.  The factors are whole
// numbers, exact in either extended form; the modes are the table's.
#ifndef VELTRUM_CELL_TERMS_H
#define VELTRUM_CELL_TERMS_H

#include <cstdint>

#include "search/extended_arith.h"
#include "veltrum/weighting.h"

namespace veltrum {

// The term of weighting mode `mode` (veltrum/weighting.h): a factor of 1
// is no multiplication at all, a factor squared is extended once.
template <std::uint32_t mode>
struct weighted_term {
    static constexpr weighting_rule rule = weighting_modes[mode];

    template <class X>
    static X term(X d, std::int32_t j, std::int32_t k, std::int32_t rows, std::int32_t cols)
    {
        X t = d * d;
        if constexpr (rule.first != weight_factor::one) {
            const X first = extend<X>(factor_value(rule.first, j, k, rows, cols));
            t = t * first;
            if constexpr (rule.second == rule.first)
                t = t * first;
            else if constexpr (rule.second != weight_factor::one)
                t = t * extend<X>(factor_value(rule.second, j, k, rows, cols));
        }
        return t;
    }
};

// Calls f(term) with the cell term of a weighting mode, compared unsigned:
// any value past the table is mode 0.
template <class F>
void with_cell_term(std::uint32_t mode, F &&f)
{
    static_assert(weighting_mode_count == 5, "a case per mode");
    switch (mode) {
    case 1: f(weighted_term<1>{}); break;
    case 2: f(weighted_term<2>{}); break;
    case 3: f(weighted_term<3>{}); break;
    case 4: f(weighted_term<4>{}); break;
    default: f(weighted_term<0>{}); break;
    }
}

} // namespace veltrum

#endif

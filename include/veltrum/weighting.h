/* veltrum/weighting.h -- SeekTemplate's weighting modes, written once (C++).
 *
 * The weight of the cell j rows back (0 the newest) and k columns into the
 * band of an R-row, W-column window is the product of two whole-number
 * factors.  The library's search multiplies the squared difference by the
 * first factor, then by the second, each product rounded to its extended
 * precision in that order; the pre-filter and the engine's estimates use the
 * product of the two as one double (exact: both below 2^16).  Every reader
 * of a mode (the library's search and its pre-filter, the engine's
 * estimates, the program's words and range check) takes it from this table.
 */
#ifndef VELTRUM_WEIGHTING_H
#define VELTRUM_WEIGHTING_H

#include <cstdint>

namespace veltrum {

enum class weight_factor : unsigned char {
    one,       // 1
    rows,      // R
    rows_back, // R - j
    band_left, // W - k
};

struct weighting_rule {
    weight_factor first, second;
    const char *words; // what it means, for help texts and charts

    // Whether a factor is f; whether any cell weighs other than 1.
    constexpr bool by(weight_factor f) const { return first == f || second == f; }
    constexpr bool weighted() const { return first != weight_factor::one || second != weight_factor::one; }
};

inline constexpr weighting_rule weighting_modes[] = {
    {weight_factor::one, weight_factor::one, "plain root-mean-square difference, every cell alike"},
    {weight_factor::rows_back, weight_factor::rows_back, "newest days count most (weight (R-j)^2, j days back)"},
    {weight_factor::rows, weight_factor::rows, "every cell weighted R^2 (plain ranking, scores R times larger)"},
    {weight_factor::band_left, weight_factor::band_left,
     "shortest periods count most (weight (W-k)^2, k pairs into the band)"},
    {weight_factor::rows, weight_factor::band_left,
     "shortest periods count more (weight R(W-k), k pairs into the band)"},
};
inline constexpr std::uint32_t weighting_mode_count = sizeof weighting_modes / sizeof weighting_modes[0];

// The mode SeekTemplate applies for `mode`, compared unsigned: any value
// past the table is mode 0.
constexpr std::uint32_t applied_weighting(std::int32_t mode)
{
    return static_cast<std::uint32_t>(mode) < weighting_mode_count ? static_cast<std::uint32_t>(mode) : 0u;
}

// A factor's value at the cell j rows back, k columns into the band.
constexpr std::int32_t factor_value(weight_factor f, std::int32_t j, std::int32_t k, std::int32_t rows,
                                    std::int32_t columns)
{
    switch (f) {
    case weight_factor::rows: return rows;
    case weight_factor::rows_back: return rows - j;
    case weight_factor::band_left: return columns - k;
    default: return 1;
    }
}

// The cell's weight as one double: the two factors' product.
constexpr double cell_weight(const weighting_rule &m, std::int32_t j, std::int32_t k, std::int32_t rows,
                             std::int32_t columns)
{
    return double(factor_value(m.first, j, k, rows, columns)) * double(factor_value(m.second, j, k, rows, columns));
}

} // namespace veltrum

#endif

// Internal entry points of the template search.
#ifndef VELTRUM_SEARCH_H
#define VELTRUM_SEARCH_H

#include <cstdint>

#include "common/simd_level.h"
#include "search/extended_arith.h"

namespace veltrum {

// The match list that a search pushes its improvements onto.
struct match_list {
    std::int32_t *codes;
    double *scores;
    std::int32_t count;
};

// What a fast search did, for measuring it: windows tried, and how many of
// them the extended sum was started for.
struct search_tally {
    std::int64_t windows = 0;
    std::int64_t extended_sums = 0;
};

// Straightforward form: the oracle for every faster path.  `form` picks the
// extended arithmetic (the x87 one only where the unit exists; elsewhere
// every form is the software one).
void seek_template_reference(const double *matrix, std::int32_t matrix_rows,
                             std::int32_t row_stride, const double *template_data,
                             std::int32_t template_rows, std::int32_t template_cols,
                             match_list list, std::int32_t column_offset,
                             std::int32_t first_row, std::int32_t weighting_mode,
                             extended_form form = default_extended_form);

// Exact fast form: the same match list as the reference on every input.
// `level` caps the instruction set used (the exported routine passes the
// detected level; tests force each level in turn); `tally`, when given,
// counts the work.
void seek_template_fast(const double *matrix, std::int32_t matrix_rows, std::int32_t row_stride,
                        const double *template_data, std::int32_t template_rows,
                        std::int32_t template_cols, match_list list, std::int32_t column_offset,
                        std::int32_t first_row, std::int32_t weighting_mode, simd_level level,
                        extended_form form = default_extended_form, search_tally *tally = nullptr);

// Shifts the list one slot towards its end (the last entry falls off, scores
// move as raw bits) and writes the new entry into slot 0.
void push_match(match_list list, std::int32_t code, double score);

// s * 65536 + column_offset in 32-bit two's complement, wrapping.
inline std::int32_t position_code(std::int64_t start_row, std::int32_t column_offset)
{
    const std::uint32_t code = static_cast<std::uint32_t>(start_row) * 65536u +
                               static_cast<std::uint32_t>(column_offset);
    return static_cast<std::int32_t>(code);
}

// R * W as a signed 32-bit product, wrapping.
inline std::int32_t cell_count(std::int32_t template_rows, std::int32_t template_cols)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(template_rows) *
                                     static_cast<std::uint32_t>(template_cols));
}

// The first window is always taken, later ones only when strictly better; a
// NaN best lets the next window in, a NaN score passes only after -1 or NaN.
template <class X>
bool accepts(X best, X score)
{
    return best > score || !(best >= X());
}

} // namespace veltrum

#endif

// The road of a typical search, end to end: a stochastic matrix from a real
// daily price series, a template cut out of it, and a search over every
// column offset into one match list.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/guarded.h"
#include "support/sample_data.h"
#include "veltrum.h"

#ifndef VELTRUM_DATA_DIR
#error "VELTRUM_DATA_DIR names the directory of the sample data"
#endif

namespace {

using veltrum_test::guarded;

// Matrix of DATA_fill and the template cut from it.
constexpr int32_t rows = 2000;
constexpr int32_t columns = 12;
constexpr int32_t stoch_period = 5, stoch_step = 3;   // 5 .. 38
constexpr int32_t smooth_period = 3, smooth_step = 2; // 3 .. 25
constexpr int32_t template_rows = 20, template_cols = 4;
constexpr int32_t template_row = 700, template_offset = 5;
constexpr int32_t offsets = columns - template_cols + 1;
constexpr int32_t start_rows = rows - template_rows + 1;
// Room for every window of every offset: nothing falls off the list.
constexpr int32_t match_count = offsets * start_rows;
constexpr int32_t no_code = -1; // no position code of this search is negative

TEST(SearchRoad, TemplateCutFromTheMatrixIsFoundAtItsOwnRowAndOffset)
{
    const std::vector<double> source = veltrum_test::wti_series();
    ASSERT_FALSE(source.empty()) << "cannot read " << VELTRUM_DATA_DIR << "/wti-daily.csv";
    const int32_t scratch = smooth_period + (columns - 1) * smooth_step + rows;
    const int32_t largest_stoch = stoch_period + (columns - 1) * stoch_step;
    ASSERT_GE(source.size(), static_cast<std::size_t>(scratch + largest_stoch - 1));

    guarded<double> matrix(static_cast<std::size_t>(rows) * columns);
    DATA_fill(matrix.data(), rows, columns, source.data(), 0, stoch_period, stoch_step, smooth_period,
              smooth_step);
    ASSERT_TRUE(matrix.intact());
    // Prices within the seeds and no flat window: every value a percentage.
    for (std::size_t i = 0; i < matrix.size(); ++i)
        ASSERT_TRUE(matrix[i] >= 0.0 && matrix[i] <= 100.0) << "element " << i << " is " << matrix[i];

    guarded<double> templ(static_cast<std::size_t>(template_rows) * template_cols);
    for (int32_t j = 0; j < template_rows; ++j)
        for (int32_t k = 0; k < template_cols; ++k)
            templ[static_cast<std::size_t>(j * template_cols + k)] =
                matrix[static_cast<std::size_t>((template_row + j) * columns + template_offset + k)];

    guarded<int32_t> codes(match_count, no_code);
    guarded<double> scores(match_count, veltrum_test::guard_value());
    std::vector<int32_t> pushed(offsets); // entries pushed by the call for each offset
    int32_t filled = 0;
    for (int32_t offset = 0; offset < offsets; ++offset) {
        SeekTemplate(matrix.data(), rows, columns, templ.data(), template_rows, template_cols,
                     codes.data(), scores.data(), match_count, offset, 0, 0);
        int32_t now = 0;
        while (now < match_count && codes[static_cast<std::size_t>(now)] != no_code)
            ++now;
        pushed[static_cast<std::size_t>(offset)] = now - filled;
        ASSERT_GE(now - filled, 1) << "offset " << offset << ": the first window is always pushed";
        filled = now;
    }
    ASSERT_TRUE(codes.intact());
    ASSERT_TRUE(scores.intact());

    // The list holds, newest first, the trail of the last offset, then that
    // of the one before, and so on.
    int32_t zero_scores = 0;
    std::size_t slot = 0;
    for (int32_t offset = offsets - 1; offset >= 0; --offset) {
        const std::size_t first = slot;
        for (int32_t n = 0; n < pushed[static_cast<std::size_t>(offset)]; ++n, ++slot) {
            const int32_t code = codes[slot];
            const int32_t row = code >> 16;
            EXPECT_EQ(code & 0xffff, offset) << "slot " << slot << " pushed by the call for offset " << offset;
            EXPECT_TRUE(row >= 0 && row < start_rows) << "slot " << slot << ": row " << row << " not searched";
            if (slot > first) {
                // Newer entries of one call: later start rows, scores not larger.
                EXPECT_LT(row, codes[slot - 1] >> 16) << "slot " << slot;
                EXPECT_GE(scores[slot], scores[slot - 1]) << "slot " << slot;
            }
            if (scores[slot] == 0.0) {
                ++zero_scores;
                EXPECT_EQ(slot, first) << "a perfect match is the call's last acceptance";
                EXPECT_EQ(offset, template_offset);
                EXPECT_EQ(row, template_row);
                EXPECT_SAME_BITS(scores[slot], 0.0);
            }
        }
    }
    EXPECT_EQ(zero_scores, 1);
    for (; slot < static_cast<std::size_t>(match_count); ++slot)
        ASSERT_EQ(codes[slot], no_code) << "slot " << slot << " written beyond the pushes";
}

} // namespace

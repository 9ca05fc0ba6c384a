// Template search: the match list it leaves, bit for bit.  Every case runs on
// the exported routine and on the reference form.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "search/search.h"
#include "support/guarded.h"
#include "veltrum.h"

namespace {

using veltrum_test::bits;
using veltrum_test::guarded;
using veltrum_test::inf_value;
using veltrum_test::nan_value;

// The exported routine, and the reference in each extended form this
// platform has (the x87 one only on x86).
enum class impl { exported, reference_x87, reference_software };
#if VELTRUM_HAS_X87
const impl both_impls[] = {impl::exported, impl::reference_x87, impl::reference_software};
#else
const impl both_impls[] = {impl::exported, impl::reference_software};
#endif

const char *impl_name(impl which)
{
    static const char *const names[] = {"exported", "reference x87", "reference software"};
    return names[static_cast<int>(which)];
}

struct search_input {
    std::vector<double> matrix;
    int32_t matrixRows;
    int32_t rowStride;
    std::vector<double> templ;
    int32_t templateRows;
    int32_t templateCols;
    int32_t columnOffset;
    int32_t firstRow;
};

struct match_state {
    std::vector<int32_t> codes;
    std::vector<double> scores;
};

// Runs one search on guarded copies of everything: the match list must stay
// inside its slots and the matrix and template must come back unchanged.
// matrix_base is the element that the matrix argument points at.
match_state run(impl which, const search_input &in, const match_state &before, int32_t mode,
                int32_t matchCount, std::size_t matrix_base = 0)
{
    guarded<double> matrix(in.matrix.size());
    for (std::size_t i = 0; i < in.matrix.size(); ++i)
        matrix[i] = in.matrix[i];
    guarded<double> templ(in.templ.size());
    for (std::size_t i = 0; i < in.templ.size(); ++i)
        templ[i] = in.templ[i];
    guarded<int32_t> codes(before.codes.size());
    guarded<double> scores(before.scores.size());
    for (std::size_t i = 0; i < before.codes.size(); ++i) {
        codes[i] = before.codes[i];
        scores[i] = before.scores[i];
    }
    const double *matrix_arg = matrix.data() + matrix_base;
    if (which == impl::exported)
        SeekTemplate(matrix_arg, in.matrixRows, in.rowStride, templ.data(), in.templateRows,
                     in.templateCols, codes.data(), scores.data(), matchCount, in.columnOffset,
                     in.firstRow, mode);
    else
        veltrum::seek_template_reference(matrix_arg, in.matrixRows, in.rowStride, templ.data(),
                                         in.templateRows, in.templateCols,
                                         {codes.data(), scores.data(), matchCount}, in.columnOffset,
                                         in.firstRow, mode,
                                         which == impl::reference_x87 ? veltrum::extended_form::x87
                                                                      : veltrum::extended_form::software);
    EXPECT_TRUE(codes.intact()) << impl_name(which);
    EXPECT_TRUE(scores.intact()) << impl_name(which);
    EXPECT_TRUE(matrix.intact());
    EXPECT_TRUE(templ.intact());
    for (std::size_t i = 0; i < in.matrix.size(); ++i)
        EXPECT_EQ(bits(matrix[i]), bits(in.matrix[i])) << "matrix written at " << i;
    for (std::size_t i = 0; i < in.templ.size(); ++i)
        EXPECT_EQ(bits(templ[i]), bits(in.templ[i])) << "template written at " << i;
    return {codes.values(), scores.values()};
}

void expect_list(const match_state &actual, const match_state &expected, const char *which)
{
    ASSERT_EQ(actual.codes.size(), expected.codes.size());
    for (std::size_t i = 0; i < expected.codes.size(); ++i) {
        EXPECT_EQ(actual.codes[i], expected.codes[i]) << which << " code slot " << i;
        EXPECT_SAME_BITS(actual.scores[i], expected.scores[i]) << which << " score slot " << i;
    }
}

void expect_same_list(const match_state &actual, const match_state &expected, const char *which)
{
    ASSERT_EQ(actual.codes.size(), expected.codes.size());
    for (std::size_t i = 0; i < expected.codes.size(); ++i) {
        EXPECT_EQ(actual.codes[i], expected.codes[i]) << which << " code slot " << i;
        EXPECT_EQ(bits(actual.scores[i]), bits(expected.scores[i])) << which << " score slot " << i;
    }
}

// sqrt(sum / cells) in extended precision, rounded once to double.
double score_of(double sum, double cells)
{
    return sqrt(veltrum::extended80(sum) / veltrum::extended80(cells)).to_double();
}

constexpr int32_t code(int32_t row, int32_t offset) { return row * 65536 + offset; }

// The worked example: column 1 of a 5 x 2 matrix holds 50, 40, 20, 30, 30;
// template 30 over 20; offset 1; list 111/1.5, 222/2.5, 333/3.5.
const search_input worked{{-1, 50, -1, 40, -1, 20, -1, 30, -1, 30}, 5, 2, {30, 20}, 2, 1, 1, 0};
const match_state worked_list{{111, 222, 333}, {1.5, 2.5, 3.5}};

// R = 2, W = 2 over columns 1-2 of a 5 x 3 matrix, template all zero, so the
// differences are the matrix cells; windows 0..3.
//   window 0: d(0,0) = 1, d(1,1) = 1     window 1: d(0,1) = 1
//   window 2: d(1,1) = 0.5               window 3: d(0,1) = 0.5, d(1,0) = 0.5
// Mode 3 weights (W-k)^2: column 0 4, column 1 1; sums 5, 1, 0.25, 1.25.
// Mode 4 weights R*(W-k): column 0 4, column 1 2; sums 6, 2, 0.5, 1.5.
// Mode 0 sums 2, 1, 0.25, 0.5.
const search_input column_weighted{
    {-7, 1, 0, -7, 0, 1, -7, 0, 0, -7, 0, 0.5, -7, 0.5, 0}, 5, 3, {0, 0, 0, 0}, 2, 2, 1, 0};
const match_state four_slots{{7, 8, 9, 10}, {0.25, 0.5, 0.75, 1.0}};

struct list_case {
    const char *name;
    const search_input *input;
    const match_state *before;
    int32_t mode;
    match_state expected;
};

class MatchList : public ::testing::TestWithParam<list_case> {};

TEST_P(MatchList, HoldsTheExpectedEntries)
{
    const list_case &c = GetParam();
    for (impl which : both_impls) {
        const match_state after =
            run(which, *c.input, *c.before, c.mode, static_cast<int32_t>(c.before->codes.size()));
        expect_list(after, c.expected, impl_name(which));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Weightings, MatchList,
    ::testing::Values(
        list_case{"worked_mode0", &worked, &worked_list, 0,
                  {{code(1, 1), code(0, 1), 111}, {score_of(100.0, 2), score_of(800.0, 2), 1.5}}},
        list_case{"worked_mode1", &worked, &worked_list, 1,
                  {{code(3, 1), code(1, 1), code(0, 1)},
                   {score_of(100.0, 2), score_of(400.0, 2), score_of(2000.0, 2)}}},
        list_case{"worked_mode2", &worked, &worked_list, 2,
                  {{code(1, 1), code(0, 1), 111}, {score_of(400.0, 2), score_of(3200.0, 2), 1.5}}},
        list_case{"columns_mode0", &column_weighted, &four_slots, 0,
                  {{code(2, 1), code(1, 1), code(0, 1), 7},
                   {score_of(0.25, 4), score_of(1.0, 4), score_of(2.0, 4), 0.25}}},
        list_case{"columns_mode3", &column_weighted, &four_slots, 3,
                  {{code(2, 1), code(1, 1), code(0, 1), 7},
                   {score_of(0.25, 4), score_of(1.0, 4), score_of(5.0, 4), 0.25}}},
        list_case{"columns_mode4", &column_weighted, &four_slots, 4,
                  {{code(2, 1), code(1, 1), code(0, 1), 7},
                   {score_of(0.5, 4), score_of(2.0, 4), score_of(6.0, 4), 0.25}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SeekTemplate, ModesOutsideZeroToFourArePlain)
{
    for (const search_input *in : {&worked, &column_weighted}) {
        const match_state &before = in == &worked ? worked_list : four_slots;
        const auto count = static_cast<int32_t>(before.codes.size());
        for (impl which : both_impls) {
            const match_state plain = run(which, *in, before, 0, count);
            for (int32_t mode : {-1, 5, INT32_MIN, INT32_MAX, 65536 + 1})
                expect_same_list(run(which, *in, before, mode, count), plain, impl_name(which));
        }
    }
}

// One column of values laid under a 1 x 1 template of 0: each window's score
// is the absolute value of its cell.
search_input single_cells(std::vector<double> column)
{
    const auto rows = static_cast<int32_t>(column.size());
    return {std::move(column), rows, 1, {0.0}, 1, 1, 0, 0};
}

struct cells_case {
    const char *name;
    std::vector<double> column;
    int32_t firstRow;
    match_state before;
    match_state expected;
};

const double signalling_nan = veltrum_test::from_bits(0x7ff4000000000123ULL);

class SingleCells : public ::testing::TestWithParam<cells_case> {};

TEST_P(SingleCells, PushesTheImprovements)
{
    const cells_case &c = GetParam();
    search_input in = single_cells(c.column);
    in.firstRow = c.firstRow;
    // Expected entries name start rows; the negative codes are the markers
    // that stood in the list before the call.
    match_state expected = c.expected;
    for (int32_t &entry : expected.codes)
        entry = entry >= 0 ? code(entry, 0) : entry;
    for (impl which : both_impls) {
        const match_state after = run(which, in, c.before, 0, static_cast<int32_t>(c.before.codes.size()));
        expect_list(after, expected, impl_name(which));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Acceptance, SingleCells,
    ::testing::Values(
        // Equal scores: the earliest row stays.
        // The list moves raw bits: a signalling NaN stays signalling.
        cells_case{"ties_keep_earliest", {3, 2, -2, 2, 3}, 0, {{-5, -6, -7}, {signalling_nan, 9, 9}},
                   {{1, 0, -5}, {2, 3, signalling_nan}}},
        // A NaN first window lets the next one in, until a number is pushed;
        // then NaN windows are passed over.
        cells_case{"nan_first_windows",
                   {nan_value, nan_value, 5, nan_value, 3, 4, nan_value},
                   0,
                   {{-1, -2, -3, -4, -5}, {1, 2, 3, 4, 5}},
                   {{4, 2, 1, 0, -1}, {3, 5, nan_value, nan_value, 1}}},
        cells_case{"nan_later_window_skipped", {4, nan_value, 1}, 0, {{-1, -2, -3}, {1, 2, 3}},
                   {{2, 0, -1}, {1, 4, 1}}},
        // An infinite score is taken only first or after a NaN best.
        cells_case{"infinity_first", {-inf_value, inf_value, 7, nan_value, inf_value, 6}, 0,
                   {{-1, -2, -3, -4}, {1, 2, 3, 4}}, {{5, 2, 0, -1}, {6, 7, inf_value, 1}}},
        cells_case{"infinity_after_nan", {nan_value, inf_value, 7, inf_value, 6}, 0,
                   {{-1, -2, -3, -4, -5}, {1, 2, 3, 4, 5}}, {{4, 2, 1, 0, -1}, {6, 7, inf_value, nan_value, 1}}},
        // -0.0 in a cell scores +0.
        cells_case{"negative_zero", {1, -0.0, 0.0}, 0, {{-1, -2, -3}, {1, 2, 3}}, {{1, 0, -1}, {0.0, 1, 1}}},
        // The last start row alone: pushed, however bad against the list.
        cells_case{"last_row_only", {9, 9, 8}, 2, {{-1, -2}, {0.0, 0.5}}, {{2, -1}, {8, 0.0}}},
        // Empty ranges leave the list as it was.
        cells_case{"first_row_past_end", {1, 2, 3}, 3, {{-1, -2}, {0.5, nan_value}}, {{-1, -2}, {0.5, nan_value}}},
        cells_case{"first_row_far_past_end", {1, 2, 3}, INT32_MAX, {{-1}, {0.5}}, {{-1}, {0.5}}},
        // More acceptances than slots: only the last ones stay.
        cells_case{"one_slot", {4, 3, 2, 1}, 0, {{-1}, {0.5}}, {{3}, {1}}},
        cells_case{"three_slots_four_pushes", {4, 3, 2, 1}, 0, {{-1, -2, -3}, {0.5, 0.5, 0.5}},
                   {{3, 2, 1}, {1, 2, 3}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SeekTemplate, FewerRowsThanTheTemplateDoNothing)
{
    const search_input in{{1, 2, 3}, 3, 1, {0, 0, 0, 0}, 4, 1, 0, 0};
    const match_state before{{-1, -2}, {0.5, 0.75}};
    for (impl which : both_impls)
        expect_same_list(run(which, in, before, 0, 2), before, impl_name(which));
}

TEST(SeekTemplate, NoSlotsWritesNothing)
{
    const match_state before{{-1, -2}, {0.5, 0.75}};
    for (int32_t count : {0, -1, INT32_MIN})
        for (impl which : both_impls)
            expect_same_list(run(which, worked, before, 0, count), before, impl_name(which));
}

// A signalling NaN in a cell is made quiet when it enters extended
// precision, before it meets the other cell's NaN: then the larger payload
// wins, whichever of the two was signalling.
TEST(SeekTemplate, SignallingNaNIsQuietBeforeItMeetsAnother)
{
    struct nan_case {
        std::uint64_t cell, templ, score;
    };
    const nan_case table[] = {
        {0xffffff0000000000ULL, 0xfff7ffffffffff00ULL, 0xffffffffffffff00ULL}, // the template's wins
        {0x7ff4000000000001ULL, 0x7ff8000000000002ULL, 0x7ffc000000000001ULL}, // the cell's wins
    };
    for (const nan_case &t : table) {
        const search_input in{{veltrum_test::from_bits(t.cell)}, 1, 1, {veltrum_test::from_bits(t.templ)}, 1, 1, 0, 0};
        for (impl which : both_impls)
            expect_same_list(run(which, in, {{-1}, {1}}, 0, 1), {{0}, {veltrum_test::from_bits(t.score)}},
                             impl_name(which));
    }
}

// Scores that differ only beyond double precision are still told apart:
// window 1 sums (1 - 2^-60)^2, just under window 0's 1 + 2^-120.
TEST(SeekTemplate, ComparesInExtendedPrecision)
{
    const double eps = std::ldexp(1.0, -60);
    const search_input in{{0, 1, 1, 0}, 2, 2, {eps, 0}, 1, 2, 0, 0};
    using veltrum::extended80;
    const extended80 zero, one(1.0), two(2.0), e(eps);
    const extended80 sum0 = (zero - e) * (zero - e) + one;
    const extended80 sum1 = (one - e) * (one - e) + zero;
    const extended80 score0 = sqrt(sum0 / two), score1 = sqrt(sum1 / two);
    ASSERT_LT(score1, score0);
    ASSERT_EQ(score1.to_double(), score0.to_double());
    const match_state before{{-1, -2, -3}, {1, 2, 3}};
    for (impl which : both_impls)
        expect_list(run(which, in, before, 0, 3),
                    {{code(1, 0), code(0, 0), -1}, {score1.to_double(), score0.to_double(), 1}},
                    impl_name(which));
}

// No rows or no columns: no cell is read, every score is 0 / 0.
TEST(SeekTemplate, EmptyTemplatePushesEveryRowWithNaN)
{
    const search_input no_rows{{1, 2, 3}, 3, 1, {}, 0, 1, 0, 0};
    const search_input no_cols{{1, 2, 3}, 3, 1, {}, 2, 0, 0, 0};
    const match_state before{{-1, -2, -3, -4, -5}, {1, 2, 3, 4, 5}};
    for (impl which : both_impls) {
        expect_list(run(which, no_rows, before, 0, 5),
                    {{code(3, 0), code(2, 0), code(1, 0), 0, -1}, {nan_value, nan_value, nan_value, nan_value, 1}},
                    impl_name(which));
        expect_list(run(which, no_cols, before, 1, 5),
                    {{code(1, 0), 0, -1, -2, -3}, {nan_value, nan_value, 1, 2, 3}},
                    impl_name(which));
    }
}

// s * 65536 + columnOffset in 32 bits: the offset carries or borrows into
// the row field and the code wraps.
struct code_case {
    const char *name;
    std::size_t cells;      // matrix doubles, stride 1, template 1 x 1
    std::size_t base;       // element the matrix argument points at
    int32_t firstRow;
    int32_t columnOffset;
    int32_t expected;
};

class PositionCode : public ::testing::TestWithParam<code_case> {};

TEST_P(PositionCode, WrapsIn32Bits)
{
    const code_case &c = GetParam();
    const search_input in{std::vector<double>(c.cells, 2.0), c.firstRow + 1, 1, {0.0}, 1, 1,
                          c.columnOffset, c.firstRow};
    for (impl which : both_impls)
        expect_list(run(which, in, {{-1, -2}, {1, 2}}, 0, 2, c.base), {{c.expected, -1}, {2.0, 1}},
                    impl_name(which));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PositionCode,
    ::testing::Values(code_case{"row3_offset1", 8, 0, 3, 1, 3 * 65536 + 1},
                      code_case{"offset_65536_carries", 65537, 0, 0, 65536, 65536},
                      code_case{"row1_offset0", 2, 0, 1, 0, 65536},
                      code_case{"negative_offset_borrows", 2, 1, 0, -1, -1},
                      code_case{"row_32768_wraps", 32769, 0, 32768, 0, INT32_MIN},
                      code_case{"row_65537_back_to_minus_one", 1, 0, 65537, -65537, -1}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

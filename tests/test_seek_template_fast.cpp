// Fast template search against the reference form: the same match list, bit
// for bit, at every instruction-set level this machine runs and in both
// extended forms (software and, on x86, x87), on hostile data.  The oracle
// is the reference in the first form: the x87 unit where there is one.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/simd_level.h"
#include "search/search.h"
#include "support/guarded.h"
#include "support/hostile.h"
#include "support/levels.h"
#include "veltrum.h"

namespace {

using veltrum::simd_level;
using veltrum_test::testable_levels;
using veltrum_test::bits;
using veltrum_test::from_bits;
using veltrum_test::guarded;
using veltrum_test::hostile;

struct search_case {
    std::vector<double> matrix;
    int32_t matrixRows;
    int32_t rowStride;
    std::vector<double> templ;
    int32_t templateRows;
    int32_t templateCols;
    int32_t columnOffset;
    int32_t firstRow;
    int32_t mode;
    std::vector<int32_t> codes;   // the list before the call
    std::vector<double> scores;
};

std::string describe(const search_case &c, simd_level level, veltrum::extended_form form)
{
    return veltrum_test::form_name(form) + ", level " + veltrum_test::level_name(level) + ", rows " + std::to_string(c.matrixRows) +
           ", stride " + std::to_string(c.rowStride) + ", R " + std::to_string(c.templateRows) + ", W " +
           std::to_string(c.templateCols) + ", offset " + std::to_string(c.columnOffset) + ", first " +
           std::to_string(c.firstRow) + ", mode " + std::to_string(c.mode) + ", slots " +
           std::to_string(c.codes.size());
}

// Runs the reference, then the reference in the other form and the fast form
// at each level in each form, on the same list.
void expect_fast_matches_reference(const search_case &c)
{
    const auto slots = static_cast<int32_t>(c.codes.size());
    auto run = [&](bool fast, simd_level level, veltrum::extended_form form, guarded<int32_t> &codes,
                   guarded<double> &scores) {
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            codes[i] = c.codes[i];
            scores[i] = c.scores[i];
        }
        const veltrum::match_list list{codes.data(), scores.data(), slots};
        if (fast)
            veltrum::seek_template_fast(c.matrix.data(), c.matrixRows, c.rowStride, c.templ.data(),
                                        c.templateRows, c.templateCols, list, c.columnOffset, c.firstRow,
                                        c.mode, level, form);
        else
            veltrum::seek_template_reference(c.matrix.data(), c.matrixRows, c.rowStride, c.templ.data(),
                                             c.templateRows, c.templateCols, list, c.columnOffset,
                                             c.firstRow, c.mode, form);
    };
    const auto forms = veltrum_test::testable_extended_forms();
    guarded<int32_t> want_codes(c.codes.size());
    guarded<double> want_scores(c.scores.size());
    run(false, simd_level::scalar, forms[0], want_codes, want_scores);
    auto expect_same = [&](bool fast, simd_level level, veltrum::extended_form form) {
        guarded<int32_t> codes(c.codes.size());
        guarded<double> scores(c.scores.size());
        run(fast, level, form, codes, scores);
        const std::string what = (fast ? "fast, " : "reference, ") + describe(c, level, form);
        ASSERT_TRUE(codes.intact()) << what;
        ASSERT_TRUE(scores.intact()) << what;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            ASSERT_EQ(codes[i], want_codes[i]) << "slot " << i << ", " << what;
            ASSERT_EQ(bits(scores[i]), bits(want_scores[i])) << "slot " << i << ", " << what;
        }
    };
    for (veltrum::extended_form form : forms) {
        if (form != forms[0])
            expect_same(false, simd_level::scalar, form);
        for (simd_level level : testable_levels())
            expect_same(true, level, form);
    }
}

const double qnan_payload = from_bits(0x7ff80000000badadULL);
const double inf = std::numeric_limits<double>::infinity();

// A matrix shaped like a stochastic one (a wandering 0..100 level per
// column), with flat stretches, repeated rows and a dose of hostile cells.
search_case random_case(hostile &d, int hostile_percent)
{
    search_case c;
    c.templateRows = 1 + d.below(d.chance(10) ? 30 : 8);
    c.templateCols = 1 + d.below(d.chance(10) ? 20 : 10);
    c.rowStride = c.templateCols + d.below(6);
    c.columnOffset = d.below(c.rowStride - c.templateCols + 1);
    c.matrixRows = c.templateRows + d.below(120);
    c.matrix.resize(static_cast<std::size_t>(c.matrixRows) * static_cast<std::size_t>(c.rowStride));
    double level = 50.0;
    for (int32_t r = 0; r < c.matrixRows; ++r) {
        double *row = c.matrix.data() + static_cast<std::ptrdiff_t>(r) * c.rowStride;
        if (r > 0 && d.chance(15)) { // a repeated row: ties
            for (int32_t x = 0; x < c.rowStride; ++x)
                row[x] = row[x - c.rowStride];
            continue;
        }
        level += (d.unit() - 0.5) * 20.0;
        for (int32_t x = 0; x < c.rowStride; ++x) {
            if (d.chance(hostile_percent))
                row[x] = d.special();
            else if (d.chance(10))
                row[x] = 50.0; // flat
            else
                row[x] = level + (d.unit() - 0.5) * 10.0;
        }
    }
    // The template: a block of the matrix, nudged by an ulp here and there
    // (near-ties), by a little noise, or left exact (a zero score).
    const int32_t source_row = d.below(c.matrixRows - c.templateRows + 1);
    const int noise = d.below(3);
    for (int32_t j = 0; j < c.templateRows; ++j)
        for (int32_t k = 0; k < c.templateCols; ++k) {
            double v = c.matrix[static_cast<std::size_t>((source_row + j) * c.rowStride + c.columnOffset + k)];
            if (noise == 1 && d.chance(30))
                v = std::nextafter(v, d.chance(50) ? inf : -inf);
            else if (noise == 2)
                v += (d.unit() - 0.5) * 0.01;
            if (d.chance(hostile_percent / 2))
                v = d.special();
            c.templ.push_back(v);
        }
    static const int32_t modes[] = {0, 1, 2, 3, 4, -1, 5, INT32_MIN};
    c.mode = modes[d.below(8)];
    const int32_t last = c.matrixRows - c.templateRows;
    c.firstRow = d.chance(5) ? last + 1 + d.below(3) : d.below(last + 1);
    const int32_t slots = 1 + d.below(4);
    for (int32_t i = 0; i < slots; ++i) {
        c.codes.push_back(-1 - i);
        c.scores.push_back(d.chance(20) ? qnan_payload : 0.5 * i);
    }
    return c;
}

struct profile {
    const char *name;
    int hostile_percent;
    std::uint64_t seed;
};

class FastSearch : public ::testing::TestWithParam<profile> {};

TEST_P(FastSearch, MatchesReferenceOnRandomInputs)
{
    hostile d(GetParam().seed);
    for (int trial = 0; trial < 1500; ++trial) {
        expect_fast_matches_reference(random_case(d, GetParam().hostile_percent));
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FastSearch,
                         ::testing::Values(profile{"clean", 0, 1}, profile{"sprinkled", 1, 2},
                                           profile{"hostile", 8, 3}, profile{"mostly_hostile", 40, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

// Many windows within an ulp or two of one another: the pre-filter must send
// every one it cannot separate from the best to the exact path.
TEST(FastSearch, NearTiesAreDecidedExactly)
{
    hostile d(5);
    for (int trial = 0; trial < 300; ++trial) {
        search_case c;
        c.templateRows = 1 + d.below(6);
        c.templateCols = 1 + d.below(9);
        c.rowStride = c.templateCols;
        c.columnOffset = 0;
        c.matrixRows = c.templateRows + 60;
        const double base = d.chance(50) ? 1.0 : 37.25;
        for (int32_t j = 0; j < c.templateRows * c.templateCols; ++j)
            c.templ.push_back(base + j);
        for (int32_t r = 0; r < c.matrixRows; ++r)
            for (int32_t k = 0; k < c.rowStride; ++k) {
                double v = base + (r % c.templateRows) * c.templateCols + k + 1.0;
                for (int steps = d.below(3); steps > 0; --steps)
                    v = std::nextafter(v, d.chance(50) ? inf : -inf);
                c.matrix.push_back(v);
            }
        c.firstRow = 0;
        c.mode = d.below(5);
        c.codes = {-1, -2, -3, -4};
        c.scores = {0, 0, 0, 0};
        expect_fast_matches_reference(c);
        if (HasFatalFailure())
            return;
    }
}

// Long windows over a long, smoothly wandering matrix, as the analog search
// meets them: the pre-filter takes windows eight at a time (AVX-512) and
// grows their sums four rows at a time, so the best window lands at every
// place in a batch, templates narrower and wider than a vector, rows left
// over past the last whole group of four, and hostile cells here and there.
TEST(FastSearch, LongWindowsOverALongMatrix)
{
    hostile d(7);
    // R, W, row stride
    const int32_t shapes[][3] = {{20, 8, 16}, {21, 8, 8}, {18, 5, 9}, {13, 12, 16}, {7, 17, 20}};
    for (const auto &shape : shapes)
        for (int trial = 0; trial < 8; ++trial) {
            search_case c;
            c.templateRows = shape[0];
            c.templateCols = shape[1];
            c.rowStride = shape[2];
            c.columnOffset = d.below(c.rowStride - c.templateCols + 1);
            c.matrixRows = 500 + d.below(40);
            std::vector<double> level(static_cast<std::size_t>(c.rowStride), 50.0);
            for (int32_t r = 0; r < c.matrixRows; ++r)
                for (int32_t x = 0; x < c.rowStride; ++x) {
                    level[x] += (d.unit() - 0.5) * 8.0;
                    c.matrix.push_back(d.chance(trial) ? d.special() : level[x]);
                }
            const int32_t source_row = d.below(c.matrixRows - c.templateRows + 1);
            for (int32_t j = 0; j < c.templateRows; ++j)
                for (int32_t k = 0; k < c.templateCols; ++k)
                    c.templ.push_back(c.matrix[static_cast<std::size_t>((source_row + j) * c.rowStride + c.columnOffset + k)] +
                                      (trial % 2 == 0 ? 0.0 : (d.unit() - 0.5) * 2.0));
            c.firstRow = d.below(8);
            c.mode = trial % 5;
            c.codes = {-1, -2, -3};
            c.scores = {0, 0, 0};
            expect_fast_matches_reference(c);
            if (HasFatalFailure())
                return;
        }
}

// Templates past the pre-filter's limits, and empty or negative ones whose
// count is not positive.
TEST(FastSearch, UnusualTemplateShapesMatchReference)
{
    hostile d(6);
    const int32_t shapes[][2] = {{257, 2}, {3, 257}, {0, 3}, {3, 0}, {-1, 2}, {-3, -2}, {2, -1}, {0, 0}};
    for (const auto &shape : shapes) {
        search_case c;
        c.templateRows = shape[0];
        c.templateCols = shape[1];
        const int32_t cols = c.templateCols > 0 ? c.templateCols : 1;
        c.rowStride = cols + 1;
        c.columnOffset = 1;
        c.matrixRows = (c.templateRows > 0 ? c.templateRows : 0) + 40;
        for (int32_t i = 0; i < c.matrixRows * c.rowStride; ++i)
            c.matrix.push_back(d.unit() * 100.0);
        const int32_t cells = c.templateRows > 0 && c.templateCols > 0 ? c.templateRows * c.templateCols : 0;
        for (int32_t i = 0; i < cells; ++i)
            c.templ.push_back(d.unit() * 100.0);
        c.firstRow = 0;
        for (int32_t mode : {0, 1, 3, 4}) {
            c.mode = mode;
            c.codes = {-1, -2, -3};
            c.scores = {1, 2, 3};
            expect_fast_matches_reference(c);
        }
    }
}

// A huge stride whose row part a negative offset brings back: the cell of
// row 32768 lies at 32768 * 65536 + (INT32_MIN + 3) = 3.  On a 32-bit
// target the row part alone overflows ptrdiff_t.
TEST(FastSearch, IndexBroughtBackByANegativeOffset)
{
    search_case c;
    c.matrix = {10.0, 20.0, 30.0, 40.0};
    c.matrixRows = 32769;
    c.rowStride = 65536;
    c.templ = {35.0};
    c.templateRows = 1;
    c.templateCols = 1;
    c.columnOffset = INT32_MIN + 3;
    c.firstRow = 32768;
    c.mode = 0;
    c.codes = {-1, -2};
    c.scores = {1, 2};
    expect_fast_matches_reference(c);

    guarded<int32_t> codes(1);
    guarded<double> scores(1);
    SeekTemplate(c.matrix.data(), c.matrixRows, c.rowStride, c.templ.data(), 1, 1, codes.data(),
                 scores.data(), 1, c.columnOffset, c.firstRow, 0);
    EXPECT_EQ(codes[0], 3); // the code wraps the same way: 2^31 + INT32_MIN + 3
    EXPECT_EQ(bits(scores[0]), bits(5.0));
}

} // namespace

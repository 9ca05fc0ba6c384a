// SeekTemplate against its reference form, and where the x87 unit is the
// reference's arithmetic, the search in the software extended form against
// it too (the exported routine's form when the build selects it).  The matrix pointer is placed so
// that the covered cells land in a small buffer whatever the start row, row
// stride (negative and 0 too) and column offset: start rows and offsets past
// 32767 and 65535 make the position codes wrap.  Every cell of the buffer that
// no window covers stays poisoned.
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz_input.h"
#include "search/search.h"
#include "veltrum.h"

namespace {

constexpr std::int32_t shape_specials[] = {0, -1, 1, -2};
constexpr std::int32_t window_specials[] = {0, -1, 1, -100, 200};
constexpr std::int32_t first_row_specials[] = {32767,  32768,          65535,
                                               65536,  -1,             -5,
                                               100000, INT32_MAX - 80, INT32_MIN + 10,
                                               1 << 24};
constexpr std::int32_t stride_specials[] = {0, -1, 1, 1000, -1000, 65536};
constexpr std::int32_t offset_specials[] = {65535,     65536,      65537,  -1,
                                            -7,        1 << 20,    -(1 << 20), 0x7fff0000,
                                            INT32_MIN + 3};
constexpr std::int32_t count_specials[] = {0, -1, INT32_MIN, 1};
constexpr std::int32_t modes[] = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5, -1, INT32_MIN, 65537, 259, 6};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veltrum_fuzz;
    reader in(data, size);
    const std::int32_t templateRows = in.integer(-1, 12, shape_specials);
    const std::int32_t templateCols = in.integer(-1, 20, shape_specials);
    const std::int32_t windows = in.integer(-1, 64, window_specials);
    const std::int32_t firstRow = in.integer(0, 9, first_row_specials);
    const std::int32_t rowStride = in.integer(-3, 12, stride_specials);
    const std::int32_t columnOffset = in.integer(0, 9, offset_specials);
    const std::int32_t matchCount = in.integer(-1, 6, count_specials);
    const std::int32_t weightingMode = modes[in.byte() % 16];
    const std::uint8_t layout = in.byte();

    // Start rows firstRow .. firstRow + windows - 1.
    const std::int64_t rows64 = std::int64_t{firstRow} + templateRows + windows - 1;
    if (rows64 < INT32_MIN || rows64 > INT32_MAX)
        return 0;
    const std::int32_t matrixRows = static_cast<std::int32_t>(rows64);

    // The span of matrix indices that the windows cover.
    const bool reads = templateRows >= 1 && templateCols >= 1 && windows >= 1;
    std::int64_t lowest = 0, highest = -1;
    if (reads) {
        const std::int64_t top = std::int64_t{firstRow} * rowStride;
        const std::int64_t bottom = (std::int64_t{firstRow} + windows + templateRows - 2) * rowStride;
        lowest = (top < bottom ? top : bottom) + columnOffset;
        highest = (top < bottom ? bottom : top) + columnOffset + templateCols - 1;
        if (highest - lowest + 1 > max_elements)
            return 0;
        // Cells a caller can address: within 2^26 elements of the matrix
        // pointer on a 32-bit target, 2^40 on a 64-bit one (the row's part of
        // an index may still pass 32 bits before columnOffset brings it back).
        const std::int64_t reach = std::int64_t{1} << (sizeof(void *) == 4 ? 26 : 40);
        if (lowest < -reach || highest > reach)
            return 0;
    }
    const std::size_t span = static_cast<std::size_t>(highest - lowest + 1);
    std::vector<bool> covered(span, false);
    if (reads)
        for (std::int64_t s = firstRow; s < std::int64_t{firstRow} + windows; ++s)
            for (std::int64_t j = 0; j < templateRows; ++j)
                for (std::int64_t k = 0; k < templateCols; ++k)
                    covered[static_cast<std::size_t>((s + j) * rowStride + columnOffset + k - lowest)] = true;

    guarded<double> matrix(span, layout);
    double previous = 0.0;
    for (std::size_t i = 0; i < span; ++i)
        if (covered[i])
            previous = matrix[i] = in.hostile(previous);
    const std::size_t cells =
        reads ? static_cast<std::size_t>(templateRows) * static_cast<std::size_t>(templateCols) : 0;
    guarded<double> templ(cells, layout >> 3);
    in.fill(templ.data(), templ.size());
    const std::size_t slots = matchCount > 0 ? static_cast<std::size_t>(matchCount) : 0;
    guarded<std::int32_t> codes(slots, layout >> 5);
    for (std::size_t i = 0; i < slots; ++i)
        codes[i] = static_cast<std::int32_t>(in.u32());
    guarded<double> scores(slots, layout >> 6);
    in.fill(scores.data(), scores.size());

    guarded<double> matrix_ref = matrix;
    guarded<double> templ_ref = templ;
    guarded<std::int32_t> codes_ref = codes;
    guarded<double> scores_ref = scores;
    guarded<std::int32_t> codes_soft = codes;
    guarded<double> scores_soft = scores;
    for (guarded<double> *m : {&matrix, &matrix_ref}) {
        m->arm(0, 0);
        for (std::size_t i = 0; i < span; ++i)
            if (covered[i])
                m->open(i);
    }
    templ.arm();
    templ_ref.arm();
    codes.arm();
    codes_ref.arm();
    scores.arm();
    scores_ref.arm();
    codes_soft.arm();
    scores_soft.arm();

    // The address of matrix element 0, which may lie far outside the buffer;
    // formed in integers since only the covered cells are ever dereferenced.
    // It must be an address, though: a caller's matrix cannot wrap around the
    // address space (a 32-bit one easily could here).
    const auto origin_address = [lowest](guarded<double> &m) {
        return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(m.data())) -
               lowest * static_cast<std::int64_t>(sizeof(double));
    };
    for (guarded<double> *m : {&matrix, &matrix_ref}) {
        const std::int64_t address = origin_address(*m);
        if (address <= 0 ||
            static_cast<std::uint64_t>(address) > std::numeric_limits<std::uintptr_t>::max())
            return 0;
    }
    const auto origin = [&origin_address](guarded<double> &m) {
        return reinterpret_cast<const double *>(static_cast<std::uintptr_t>(origin_address(m)));
    };
    SeekTemplate(origin(matrix), matrixRows, rowStride, templ.data(), templateRows, templateCols,
                 codes.data(), scores.data(), matchCount, columnOffset, firstRow, weightingMode);
    veltrum::seek_template_reference(origin(matrix_ref), matrixRows, rowStride, templ_ref.data(),
                                     templateRows, templateCols,
                                     {codes_ref.data(), scores_ref.data(), matchCount},
                                     columnOffset, firstRow, weightingMode,
                                     veltrum::extended_form::x87);
    veltrum::seek_template_fast(origin(matrix), matrixRows, rowStride, templ.data(), templateRows,
                                templateCols, {codes_soft.data(), scores_soft.data(), matchCount},
                                columnOffset, firstRow, weightingMode, veltrum::detected_simd_level(),
                                veltrum::extended_form::software);
    expect_same("SeekTemplate", "matchCodes", codes, codes_ref);
    expect_same("software search", "matchCodes", codes_soft, codes_ref);
    expect_same("software search", "matchScores", scores_soft, scores_ref);
    expect_same("SeekTemplate", "matchScores", scores, scores_ref);
    expect_same("SeekTemplate", "matrix", matrix, matrix_ref);
    expect_same("SeekTemplate", "templateData", templ, templ_ref);
    return 0;
}

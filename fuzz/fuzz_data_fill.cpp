// DATA_fill against its reference form: any periods and steps, including
// negative ones and those the call must refuse (matrix left untouched).
#include <cstdlib>

#include "fuzz_input.h"
#include "stochastic/stochastic.h"
#include "veltrum.h"

namespace {

// Chosen by input bytes 0xF0 and up: zero, negative and INT32_MIN sizes that the call must refuse,
// beside ordinary ones.
constexpr std::int32_t rows_specials[] = {0, -1, INT32_MIN, 1, 100, 257};
constexpr std::int32_t columns_specials[] = {0, -1, INT32_MIN, 1, 7, 8, 9, 17};
// INT32_MIN and INT32_MAX push the period and step arithmetic to the ends of 32-bit range.
constexpr std::int32_t period_specials[] = {INT32_MIN, INT32_MIN + 1, -100, 0, 1, INT32_MAX, 64, 100};
constexpr std::int32_t step_specials[] = {INT32_MIN, INT32_MAX, -1, 0, 1, -100, 16};

// These are handed to the reference form, so it takes its scratch from malloc and free.
void *scratch_alloc(std::size_t bytes) { return std::malloc(bytes); }
void scratch_free(void *block) { std::free(block); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veltrum_fuzz;
    reader in(data, size);
    const std::int32_t rows = in.integer(-1, 40, rows_specials);
    const std::int32_t columns = in.integer(-1, 6, columns_specials);
    const std::int32_t stochPeriod = in.integer(-3, 30, period_specials);
    const std::int32_t stochStep = in.integer(-3, 6, step_specials);
    const std::int32_t smoothPeriod = in.integer(-3, 16, period_specials);
    const std::int32_t smoothStep = in.integer(-3, 5, step_specials);
    // This value goes to DATA_fill alone, so whatever it holds, both arrays must still match the
    // reference's.
    const std::int32_t reserved = static_cast<std::int32_t>(in.u32());
    const std::uint8_t layout = in.byte();

    // The source the call reads: L + Pmax - 1 elements (L when every period
    // is 0 or less), nothing when the call must refuse.
    std::size_t scratch = 0;
    std::int64_t read = 0;
    // When the call must refuse, this returns false and read stays 0, so the source array is
    // empty.
    if (veltrum::data_fill_scratch_length(rows, columns, smoothPeriod, smoothStep, &scratch)) {
        if (static_cast<std::int64_t>(scratch) > max_elements)
            return 0;
        // Periods are linear in the column: the largest is at either end.
        const std::int64_t first = stochPeriod;
        // Done in 64 bits so extreme periods and steps cannot overflow. For example, period 5,
        // four columns and step -2 give first 5 and last -1, so widest is 5 and read is scratch +
        // 4.
        const std::int64_t last = first + std::int64_t{columns - 1} * stochStep;
        const std::int64_t widest = first > last ? first : last;
        read = static_cast<std::int64_t>(scratch) + (widest > 0 ? widest - 1 : 0);
    }
    // The product is 0 unless rows and columns are both positive, so a refused shape gets an empty
    // matrix.
    const std::int64_t cells = rows > 0 && columns > 0 ? std::int64_t{rows} * columns : 0;
    if (read > max_elements || cells > max_elements)
        return 0;

    // The low layout bits set the source's leading guard length, and layout >> 3 sets the
    // matrix's, so both starts vary in alignment.
    guarded<double> source(static_cast<std::size_t>(read), layout);
    in.fill(source.data(), source.size());
    guarded<double> matrix(static_cast<std::size_t>(cells), layout >> 3);
    in.fill(matrix.data(), matrix.size());

    // The copies are taken before arming, so both runs start from identical contents and
    // sentinels.
    guarded<double> source_ref = source;
    guarded<double> matrix_ref = matrix;
    source.arm();
    source_ref.arm();
    matrix.arm();
    matrix_ref.arm();
    DATA_fill(matrix.data(), rows, columns, source.data(), reserved, stochPeriod, stochStep,
              smoothPeriod, smoothStep);
    veltrum::data_fill_reference(matrix_ref.data(), rows, columns, source_ref.data(), stochPeriod,
                                 stochStep, smoothPeriod, smoothStep, scratch_alloc, scratch_free);
    // The source is compared too, because the call must leave its input untouched.
    expect_same("DATA_fill", "source", source, source_ref);
    expect_same("DATA_fill", "matrix", matrix, matrix_ref);
    return 0;
}

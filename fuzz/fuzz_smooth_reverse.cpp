// SmoothReverseOnArray against its reference form, both directions, any
// period (whole, fractional, 0, negative, NaN, infinite, subnormal).
#include "filters/filters.h"
#include "fuzz_input.h"
#include "veltrum.h"

namespace {

// Negative counts and INT32_MIN are legal here: the routine must touch nothing for a count of 0 or
// less.
constexpr std::int32_t count_specials[] = {0, 1, -1, INT32_MIN, 2, 300, 1029};
constexpr std::int32_t ascending_values[] = {0, 0, 0, 1, 1, -1, INT32_MIN, 2};
constexpr double period_values[] = {2.0, 3.0, 1.0, 2.5, 10.0, 0.0, -1.0, 0.5, 14.0, 1e-300};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veltrum_fuzz;
    reader in(data, size);
    const std::int32_t count = in.integer(-2, 100, count_specials);
    const std::uint8_t period_form = in.byte();
    // Bytes below 0xC0 pick one of the ten fixed periods by remainder (3 gives 2.5); higher bytes
    // take the period from reader::hostile.
    const double period =
        period_form < 0xC0 ? period_values[period_form % 10] : in.hostile(period_values[0]);
    // Three of the eight entries are 0, so 3 in 8 byte values run the descending pass.
    const std::int32_t ascending = ascending_values[in.byte() % 8];
    const std::uint8_t layout = in.byte();

    // A count of 0 or less gives an empty buffer, but the raw count still reaches both routines.
    guarded<double> series(count > 0 ? static_cast<std::size_t>(count) : 0, layout);
    in.fill(series.data(), series.size());
    // The copy is taken before arming, so both runs start from the same bits.
    guarded<double> series_ref = series;
    series.arm();
    series_ref.arm();
    SmoothReverseOnArray(series.data(), count, period, ascending);
    veltrum::smooth_reverse_reference(series_ref.data(), count, period, ascending);
    expect_same("SmoothReverseOnArray", "series", series, series_ref);
    return 0;
}

// StochMainOnArrray against its reference form, separate arrays or in place.
#include "fuzz_input.h"
#include "stochastic/stochastic.h"
#include "veltrum.h"

namespace {

constexpr std::int32_t count_specials[] = {0, -1, INT32_MIN, 1, 300, 1025};
// Long periods too, for scans that change method past some length.
constexpr std::int32_t period_specials[] = {0, -1, INT32_MIN, INT32_MIN + 1, 1, 2, 64, 100, 257, 1000};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veltrum_fuzz;
    reader in(data, size);
    const std::int32_t count = in.integer(-2, 80, count_specials);
    const std::int32_t period = in.integer(-2, 40, period_specials);
    // The header says `reserved` is never read, so its value must not change the result.
    const std::int32_t reserved = static_cast<std::int32_t>(in.u32());
    const std::uint8_t layout = in.byte();
    // Bit 0 picks in-place; the source and destination guard layouts come from `layout` shifted by
    // 1 and by 4.
    const bool in_place = layout & 1;

    const std::int64_t positions = count > 0 ? count : 0;
    // For a positive period each position's window runs period - 1 elements past the last
    // position. Count 3 with period 3 reads 5 source elements. It is computed in 64 bits so the
    // extreme periods cannot wrap.
    const std::int64_t read = positions == 0 ? 0 : period > 0 ? positions + period - 1 : positions;
    // Inputs whose source would exceed max_elements are dropped, not truncated.
    if (read > max_elements)
        return 0;

    guarded<double> source(static_cast<std::size_t>(read), layout >> 1);
    in.fill(source.data(), source.size());
    guarded<double> destination(static_cast<std::size_t>(positions), layout >> 4);
    in.fill(destination.data(), destination.size());

    guarded<double> source_ref = source;
    guarded<double> destination_ref = destination;
    source.arm();
    source_ref.arm();
    destination.arm();
    destination_ref.arm();
    // In place, the destination buffers are passed nowhere, yet they are still compared below, so
    // they must stay untouched.
    if (in_place) {
        StochMainOnArrray(source.data(), source.data(), count, period, reserved);
        veltrum::stoch_main_reference(source_ref.data(), source_ref.data(), count, period);
    } else {
        StochMainOnArrray(source.data(), destination.data(), count, period, reserved);
        veltrum::stoch_main_reference(source_ref.data(), destination_ref.data(), count, period);
    }
    // Both arrays are checked, so a write past the source window or into the wrong array shows up.
    expect_same("StochMainOnArrray", "source", source, source_ref);
    expect_same("StochMainOnArrray", "destination", destination, destination_ref);
    return 0;
}

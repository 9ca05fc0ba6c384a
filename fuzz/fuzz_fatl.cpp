// Fatl against its reference form: the result, separate arrays or in place,
// and the query that touches nothing.
#include "filters/filters.h"
#include "fuzz_input.h"
#include "veltrum.h"

namespace {

// The values 12, 13 and 14 straddle the 13 at which filtering starts.
constexpr std::int32_t count_specials[] = {12, 13, 14, 0, -1, INT32_MIN, 11, 300, 1037};
// Only a query may pass counts far beyond the arrays: it reads nothing.
constexpr std::int32_t query_count_specials[] = {INT32_MAX, INT32_MIN, 0, -12, 12, 1 << 30};
// Half of the selector bytes give query 0, so most runs filter.
constexpr std::int32_t query_values[] = {0, 0, 0, 0, 1, -1, INT32_MIN, 2};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace veltrum_fuzz;
    reader in(data, size);
    const std::int32_t query = query_values[in.byte() % 8];
    // A nonzero query reads nothing, so it may take counts far beyond any array.
    const std::int32_t count =
        query != 0 ? in.integer(-3, 100, query_count_specials) : in.integer(-3, 100, count_specials);
    const std::uint8_t layout = in.byte();
    const bool in_place = layout & 1;

    // Reads source[0 .. count-2], writes destination[0 .. count-13].
    const bool filters = query == 0 && count >= 13;
    // For example, count 13 reads 12 source elements and writes 1.
    const std::size_t read = filters ? static_cast<std::size_t>(count) - 1 : 0;
    const std::size_t written = filters ? static_cast<std::size_t>(count) - 12 : 0;

    guarded<double> source(read, layout >> 1);
    in.fill(source.data(), source.size());
    guarded<double> destination(written, layout >> 4);
    in.fill(destination.data(), destination.size());

    guarded<double> source_ref = source;
    guarded<double> destination_ref = destination;
    source.arm();
    source_ref.arm();
    destination.arm();
    destination_ref.arm();
    std::int32_t result = 0, expected = 0;
    // In place, one array serves as both source and destination in each run. The separate
    // destination arrays stay untouched and are still checked.
    if (in_place) {
        result = Fatl(source.data(), source.data(), count, query);
        expected = veltrum::fatl_reference(source_ref.data(), source_ref.data(), count, query);
    } else {
        result = Fatl(source.data(), destination.data(), count, query);
        expected = veltrum::fatl_reference(source_ref.data(), destination_ref.data(), count, query);
    }
    // The results are reported as their 32-bit patterns.
    if (result != expected)
        fail("Fatl", "result", 0, static_cast<std::uint32_t>(result),
             static_cast<std::uint32_t>(expected));
    // The source is compared as well, since the in-place runs write into it.
    expect_same("Fatl", "source", source, source_ref);
    expect_same("Fatl", "destination", destination, destination_ref);
    return 0;
}

// Every routine from several threads at once: each thread repeats all five on
// its own output arrays, reading source series that all threads share, and
// must get the sequential results bit for bit.  The tsan preset runs this
// under ThreadSanitizer.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "support/guarded.h"
#include "support/hostile.h"
#include "support/threads.h"
#include "veltrum.h"

namespace {

struct shared_inputs {
    std::vector<double> series = veltrum_test::hostile(7).series(1200);
    std::vector<double> oscillator = veltrum_test::hostile(11).series(1200);
    std::vector<double> matrix;
    std::vector<double> templ = veltrum_test::hostile(13).series(8 * 3);
    static constexpr int32_t rows = 240, columns = 6;
    static constexpr int32_t template_rows = 8, template_cols = 3, slots = 6;

    shared_inputs()
    {
        // A smoothed stochastic matrix of tame prices, so the search sees
        // real scores as well as the NaN of the hostile template cells.
        std::vector<double> tame(400);
        for (std::size_t i = 0; i < tame.size(); ++i)
            tame[i] = 40.0 + static_cast<double>((i * 37) % 23);
        matrix.resize(std::size_t{rows} * columns);
        DATA_fill(matrix.data(), rows, columns, tame.data(), 0, 5, 2, 3, 1);
        for (std::size_t i = 0; i < templ.size(); i += 5)
            templ[i] = matrix[i * 3 + 17];
    }
};

// Everything one round of the five routines writes, as raw bits.
std::vector<std::uint64_t> one_round(const shared_inputs &in)
{
    std::vector<double> out;
    auto keep = [&out](const std::vector<double> &v) { out.insert(out.end(), v.begin(), v.end()); };

    std::vector<double> oscillated(1000);
    StochMainOnArrray(in.series.data(), oscillated.data(), 1000, 14, 0);
    keep(oscillated);

    std::vector<double> filled(std::size_t{40} * 6);
    DATA_fill(filled.data(), 40, 6, in.series.data(), 0, 4, 3, 2, 2);
    keep(filled);

    std::vector<double> filtered(1200 - 12);
    out.push_back(Fatl(in.oscillator.data(), filtered.data(), 1200, 0));
    keep(filtered);
    std::vector<double> in_place = in.oscillator;
    Fatl(in_place.data(), in_place.data(), 1200, 0);
    keep(in_place);

    for (int32_t ascending : {0, 1}) {
        std::vector<double> smoothed = in.oscillator;
        SmoothReverseOnArray(smoothed.data(), 1200, 3.5, ascending);
        keep(smoothed);
    }

    for (int32_t mode = 0; mode <= 5; ++mode) {
        std::vector<int32_t> codes(shared_inputs::slots, -1);
        std::vector<double> scores(shared_inputs::slots, -1.0);
        for (int32_t offset = 0; offset + shared_inputs::template_cols <= shared_inputs::columns;
             ++offset)
            SeekTemplate(in.matrix.data(), shared_inputs::rows, shared_inputs::columns,
                         in.templ.data(), shared_inputs::template_rows,
                         shared_inputs::template_cols, codes.data(), scores.data(),
                         shared_inputs::slots, offset, 0, mode);
        keep(scores);
        for (int32_t c : codes)
            out.push_back(c);
    }

    std::vector<std::uint64_t> bits(out.size());
    std::memcpy(bits.data(), out.data(), out.size() * sizeof(double));
    return bits;
}

TEST(Threads, EveryRoutineAtOnceMatchesSequentialResults)
{
    const shared_inputs inputs;
    const std::vector<std::uint64_t> expected = one_round(inputs);
    ASSERT_EQ(one_round(inputs), expected) << "a repeated call differs";

    constexpr int thread_count = 8;
    constexpr int rounds = 100;
    std::atomic<int> ready{0};
    std::vector<int> mismatches(thread_count, 0);
    std::vector<std::function<void()>> jobs;
    for (int t = 0; t < thread_count; ++t)
        jobs.emplace_back([&, t] {
            // Start together, so the calls overlap from the first round.
            ready.fetch_add(1);
            while (ready.load() < thread_count) {
            }
            for (int r = 0; r < rounds; ++r)
                if (one_round(inputs) != expected)
                    ++mismatches[t];
        });
    ASSERT_TRUE(veltrum_test::run_on_threads(jobs));
    for (int t = 0; t < thread_count; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace

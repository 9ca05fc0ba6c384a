// Template search: a 20 x 8 template, cut from a known row of a smoothed
// stochastic matrix plus a little noise, searched at every column offset
// 0..24 of 32; and on the sample WTI series, its newest 20 rows of the first
// band searched over the older history.  Each variant first proves its match lists equal to the
// reference's on the same data, then is timed.
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/simd_level.h"
#include "support/sample_data.h"
#include "search/search.h"
#include "veltrum.h"

namespace {

using veltrum::simd_level;

// The x87 form where there is a unit; elsewhere every form is the software one.
constexpr veltrum::extended_form x87_form = veltrum::extended_form::x87;

constexpr int32_t columns = 32;
constexpr int32_t template_rows = 20;
constexpr int32_t template_cols = 8;
constexpr int32_t last_offset = columns - template_cols; // offsets 0 .. 24
constexpr int32_t slots = 8;

struct workload {
    std::vector<double> matrix;
    int32_t rows = 0;
    std::vector<double> templ;
    int32_t first_row = 0;
};

// Rows of the matrix of periods 5 + 2j, 3 + j that a series of `length`
// values can fill: the last column reads 3 + 31 + 67 - 1 values past a row.
constexpr int32_t source_reach = 3 + 31 + 5 + 2 * 31 - 1;

// Stochastic periods 5 + 2j, smoothing periods 3 + j over a seeded random walk.
const workload &matrix_workload(int32_t rows)
{
    static std::map<int32_t, workload> cache;
    workload &w = cache[rows];
    if (!w.matrix.empty())
        return w;
    std::mt19937_64 engine(20260101u + static_cast<std::uint64_t>(rows));
    auto unit = [&] { return static_cast<double>(engine() >> 11) * 0x1p-53; };
    const std::size_t length = static_cast<std::size_t>(rows) + source_reach;
    std::vector<double> prices(length);
    double price = 100.0;
    for (double &p : prices) {
        price += unit() - 0.5;
        p = price;
    }
    w.rows = rows;
    w.matrix.assign(static_cast<std::size_t>(rows) * columns, 0.0);
    DATA_fill(w.matrix.data(), rows, columns, prices.data(), 0, 5, 2, 3, 1);
    const int32_t known_row = rows / 3, known_offset = 12;
    for (int32_t j = 0; j < template_rows; ++j)
        for (int32_t k = 0; k < template_cols; ++k)
            w.templ.push_back(w.matrix[static_cast<std::size_t>((known_row + j) * columns + known_offset + k)] +
                              (unit() - 0.5) * 0.5);
    return w;
}

// The sample series: today's 20 rows of band 0 as the template, the search
// from row 20 on (past the template itself).
const workload &wti_workload()
{
    static workload w;
    if (!w.matrix.empty())
        return w;
    const std::vector<double> prices = veltrum_test::wti_series();
    w.rows = static_cast<int32_t>(prices.size()) - source_reach;
    w.matrix.assign(static_cast<std::size_t>(w.rows) * columns, 0.0);
    DATA_fill(w.matrix.data(), w.rows, columns, prices.data(), 0, 5, 2, 3, 1);
    for (int32_t j = 0; j < template_rows; ++j)
        for (int32_t k = 0; k < template_cols; ++k)
            w.templ.push_back(w.matrix[static_cast<std::size_t>(j * columns + k)]);
    w.first_row = template_rows;
    return w;
}

const workload &workload_of(int32_t rows) { return rows == 0 ? wti_workload() : matrix_workload(rows); }

struct match_lists {
    std::vector<int32_t> codes;
    std::vector<double> scores;
    bool operator==(const match_lists &other) const
    {
        return codes == other.codes &&
               std::memcmp(scores.data(), other.scores.data(), scores.size() * sizeof(double)) == 0;
    }
};

// The exported routine, a forced level (x87 form), and the software extended
// form: its reference and its fast path at this CPU's level.
enum class variant { reference, exported, level, reference_software, software };

// One search per column offset, all pushing onto one list; returns the list
// after each call.  A tally, when given, counts the windows and the extended
// sums of the fast paths.
match_lists search_all_offsets(const workload &w, int32_t mode, variant which, simd_level level,
                               veltrum::search_tally *tally = nullptr)
{
    std::vector<int32_t> codes(slots, -1);
    std::vector<double> scores(slots, 0.0);
    match_lists trail;
    for (int32_t offset = 0; offset <= last_offset; ++offset) {
        const veltrum::match_list list{codes.data(), scores.data(), slots};
        switch (which) {
        case variant::reference:
        case variant::reference_software:
            veltrum::seek_template_reference(w.matrix.data(), w.rows, columns, w.templ.data(), template_rows,
                                             template_cols, list, offset, w.first_row, mode,
                                             which == variant::reference ? x87_form : veltrum::extended_form::software);
            break;
        case variant::exported:
            SeekTemplate(w.matrix.data(), w.rows, columns, w.templ.data(), template_rows, template_cols,
                         codes.data(), scores.data(), slots, offset, w.first_row, mode);
            break;
        case variant::level:
        case variant::software:
            veltrum::seek_template_fast(w.matrix.data(), w.rows, columns, w.templ.data(), template_rows,
                                        template_cols, list, offset, w.first_row, mode, level,
                                        which == variant::level ? x87_form : veltrum::extended_form::software,
                                        tally);
            break;
        }
        trail.codes.insert(trail.codes.end(), codes.begin(), codes.end());
        trail.scores.insert(trail.scores.end(), scores.begin(), scores.end());
    }
    return trail;
}

const match_lists &reference_lists(int32_t rows, int32_t mode)
{
    static std::map<std::pair<int32_t, int32_t>, match_lists> cache;
    const auto key = std::make_pair(rows, mode);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, search_all_offsets(workload_of(rows), mode, variant::reference,
                                                      simd_level::scalar))
                    .first;
    return found->second;
}

void bench_search(benchmark::State &state, int32_t rows, int32_t mode, variant which, simd_level level)
{
    const workload &w = workload_of(rows);
    if (which != variant::reference &&
        !(search_all_offsets(w, mode, which, level) == reference_lists(rows, mode))) {
        state.SkipWithError("fast path differs from the reference");
        return;
    }
    for (auto _ : state) {
        match_lists lists = search_all_offsets(w, mode, which, level);
        benchmark::DoNotOptimize(lists.codes.data());
    }
    // The share of windows whose extended sum the fast path started.
    if (which == variant::level || which == variant::software) {
        veltrum::search_tally tally;
        search_all_offsets(w, mode, which, level, &tally);
        state.counters["extended_share"] =
            static_cast<double>(tally.extended_sums) / static_cast<double>(tally.windows);
    }
    state.SetItemsProcessed(state.iterations() * (last_offset + 1) *
                            static_cast<std::int64_t>(w.rows - template_rows + 1 - w.first_row));
}

// The memory floor: copying the cells the searches read, the band of every
// column offset from every row, into a buffer of 256 rows that stays in the
// cache (the searches write nothing but their lists).
void bench_search_floor(benchmark::State &state, int32_t rows)
{
    const workload &w = workload_of(rows);
    constexpr std::size_t ring = 256;
    std::vector<double> band(ring * template_cols);
    for (auto _ : state) {
        for (int32_t offset = 0; offset <= last_offset; ++offset) {
            for (int32_t r = w.first_row; r < w.rows; ++r)
                std::memcpy(band.data() + static_cast<std::size_t>(r) % ring * template_cols,
                            w.matrix.data() + static_cast<std::size_t>(r) * columns + offset,
                            template_cols * sizeof(double));
            benchmark::DoNotOptimize(band.data());
            benchmark::ClobberMemory();
        }
    }
}

[[maybe_unused]] const bool registered = [] {
    static const char *const level_names[] = {"abandon", "sse2", "avx2", "avx512"};
    // rows 0 stands for the sample series.
    for (int32_t rows : {100000, 200000, 0})
        for (int32_t mode : {0, 1}) {
            const std::string workload_name =
                (rows == 0 ? "search_wti_" + std::to_string(wti_workload().rows) : "search_" + std::to_string(rows)) +
                "x32_R20_W8_mode" + std::to_string(mode);
            benchmark::RegisterBenchmark((workload_name + "/reference").c_str(), bench_search, rows, mode,
                                         variant::reference, simd_level::scalar)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((workload_name + "/fast").c_str(), bench_search, rows, mode,
                                         variant::exported, simd_level::scalar)
                ->Unit(benchmark::kMillisecond);
            for (int level = 0; level <= static_cast<int>(veltrum::detected_simd_level()); ++level)
                benchmark::RegisterBenchmark((workload_name + "/" + level_names[level]).c_str(), bench_search,
                                             rows, mode, variant::level, static_cast<simd_level>(level))
                    ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((workload_name + "/reference_software").c_str(), bench_search, rows,
                                         mode, variant::reference_software, simd_level::scalar)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((workload_name + "/software").c_str(), bench_search, rows, mode,
                                         variant::software, veltrum::detected_simd_level())
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((workload_name + "/floor").c_str(), bench_search_floor, rows)
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();

} // namespace

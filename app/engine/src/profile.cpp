// The distance profile: every eligible window's score in every band, each
// scored alone by the library as the search scores it, so that an analog's
// score can be read against all of them.
//
// The report needs only figures over it (how many windows have a score, the
// median, where each analog's score stands), so by default the windows are
// scored in double arithmetic, which comes within a known fraction of the
// library's extended sums, and only the windows too close to a figure's
// boundary to tell are scored again by the library: the same figures as
// over every window scored by it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "parallel.h"
#include "search.h"
#include "stats.h"
#include "veltrum.h"

namespace veltrum::detail {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t stretch = 2048; // windows per part: their rows made once for all of them

// The template of a plan: the newest R rows of its band, row by row.
std::vector<double> band_template(const row_source &rows, const search_plan &p, std::vector<double> &scratch)
{
    const double *newest = rows.get(0, p.window, scratch);
    const auto t = static_cast<std::size_t>(p.template_band * p.columns_per_pair);
    const auto band_columns = static_cast<std::size_t>(p.width * p.columns_per_pair);
    std::vector<double> tmpl;
    for (std::size_t j = 0; j < static_cast<std::size_t>(p.window); ++j)
        for (std::size_t k = 0; k < band_columns; ++k)
            tmpl.push_back(newest[j * static_cast<std::size_t>(rows.columns) + t + k]);
    return tmpl;
}

// Windows per offset, and offsets.
std::size_t windows_of(const row_source &rows, const search_plan &p)
{
    return static_cast<std::size_t>(std::max(0, rows.rows - p.window - p.first_row + 1));
}
int offsets_of(const row_source &rows, const search_plan &p)
{
    return std::max(0, rows.columns / p.columns_per_pair - p.width + 1);
}

// Calls score(cells, from, to, scores, count, worker) for every stretch of
// windows from .. to-1, `cells` their rows from the first one's, a stretch
// at a time on every processor, into offset-major scores (count windows per
// offset).
template <class Score>
void every_window(const row_source &rows, const search_plan &p, unsigned workers, double *scores, const Score &score)
{
    const std::size_t count = windows_of(rows, p);
    std::vector<std::vector<double>> scratch(workers);
    parallel_for(
        (count + stretch - 1) / stretch,
        [&](std::size_t part, std::size_t worker) {
            const std::size_t from = part * stretch, to = std::min(count, from + stretch);
            const double *cells = rows.get(p.first_row + static_cast<int>(from),
                                           static_cast<int>(to - from) + p.window - 1, scratch[worker]);
            score(cells, from, to, scores, count, worker);
        },
        [](std::size_t) {}, workers);
}

using four = double __attribute__((vector_size(32)));

// The weighted sums of eight windows of consecutive start rows at once:
// `columns` points at the band's first column of the stretch, transposed
// (column c's rows at columns + c * height), from the first window's row;
// the template and the weights are column by column too (k * R + j).
[[gnu::always_inline]] inline void eight_sums_body(const double *columns, std::size_t height, const double *tmpl,
                                                   const double *weight, std::size_t R, std::size_t C, double *sums)
{
    // Windows 0-3 and 4-7, rows in pairs: four sums, four additions at once
    // rather than one after another.
    four a0 = {}, a1 = {}, b0 = {}, b1 = {};
    for (std::size_t k = 0; k < C; ++k) {
        const double *column = columns + k * height, *t = tmpl + k * R, *w = weight + k * R;
        for (std::size_t j = 0; j < R; ++j) {
            four first, second;
            std::memcpy(&first, column + j, sizeof first);
            std::memcpy(&second, column + j + 4, sizeof second);
            const four d = first - t[j], e = second - t[j];
            if (j % 2 == 0) {
                a0 += d * d * w[j];
                b0 += e * e * w[j];
            } else {
                a1 += d * d * w[j];
                b1 += e * e * w[j];
            }
        }
    }
    const four low = a0 + a1, high = b0 + b1;
    std::memcpy(sums, &low, sizeof low);
    std::memcpy(sums + 4, &high, sizeof high);
}

// The body compiled for the widest vectors the processor has, chosen when
// called rather than by an ifunc, whose resolver runs before a sanitizer's
// runtime is ready.
using eight_sums_form = void (*)(const double *, std::size_t, const double *, const double *, std::size_t,
                                 std::size_t, double *);
void eight_sums_plain(const double *c, std::size_t h, const double *t, const double *w, std::size_t R,
                      std::size_t C, double *sums)
{
    eight_sums_body(c, h, t, w, R, C, sums);
}
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
[[gnu::target("avx2")]] void eight_sums_avx2(const double *c, std::size_t h, const double *t, const double *w,
                                             std::size_t R, std::size_t C, double *sums)
{
    eight_sums_body(c, h, t, w, R, C, sums);
}
[[gnu::target("avx512f")]] void eight_sums_avx512(const double *c, std::size_t h, const double *t, const double *w,
                                                  std::size_t R, std::size_t C, double *sums)
{
    eight_sums_body(c, h, t, w, R, C, sums);
}
#endif

eight_sums_form widest_eight_sums()
{
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
    if (__builtin_cpu_supports("avx512f")) return eight_sums_avx512;
    if (__builtin_cpu_supports("avx2")) return eight_sums_avx2;
#endif
    return eight_sums_plain;
}

} // namespace

std::size_t numbers_in(std::span<const double> scores)
{
    return static_cast<std::size_t>(std::count_if(scores.begin(), scores.end(), [](double x) { return !std::isnan(x); }));
}

double window_score(const double *cells, int columns, const double *tmpl, const search_plan &p, int offset)
{
    std::int32_t code = -1;
    double score = nan;
    SeekTemplate(cells, p.window, columns, tmpl, p.window, p.width * p.columns_per_pair, &code, &score, 1,
                 offset * p.columns_per_pair, 0, p.weighting);
    return score;
}

std::vector<double> score_profile(const row_source &rows, const search_plan &p)
{
    std::vector<double> scratch;
    const std::vector<double> tmpl = band_template(rows, p, scratch);
    const int offsets = offsets_of(rows, p);
    const auto stride = static_cast<std::size_t>(rows.columns);
    std::vector<double> profile(static_cast<std::size_t>(offsets) * windows_of(rows, p));
    every_window(rows, p, worker_count(p.threads), profile.data(),
                 [&](const double *cells, std::size_t from, std::size_t to, double *scores, std::size_t count,
                     std::size_t) {
        for (std::size_t i = from; i < to; ++i)
            for (int offset = 0; offset < offsets; ++offset)
                scores[static_cast<std::size_t>(offset) * count + i] =
                    window_score(cells + (i - from) * stride, rows.columns, tmpl.data(), p, offset);
    });
    return profile;
}

// Each cell's term as the library weighs it (cell_terms: d * d times the
// mode's factors), summed per offset in double arithmetic in any order: the
// sum of n non-negative terms, each within a few roundings of the
// library's, is within (n + 4) units of the last place of the exact sum,
// as the library's extended sum is, and the score (the root of the sum over
// n, rounded) within half that again.  NaN exactly where the library's is:
// a term is NaN only from a NaN cell or template value (or infinity less
// infinity), in either arithmetic, and no term is negative.
estimated_windows approximate_profile(const row_source &rows, const search_plan &p, double *scores)
{
    std::vector<double> scratch;
    const std::vector<double> tmpl = band_template(rows, p, scratch);
    const auto R = static_cast<std::size_t>(p.window), C = static_cast<std::size_t>(p.width * p.columns_per_pair);
    // Column by column, as the eight sums read them.
    const eight_sums_form eight_sums = widest_eight_sums();
    std::vector<double> by_column(tmpl.size()), weight(tmpl.size());
    for (std::size_t j = 0; j < R; ++j)
        for (std::size_t k = 0; k < C; ++k) {
            const double r = double(R), f = double(C - k), g = double(R - j);
            by_column[k * R + j] = tmpl[j * C + k];
            weight[k * R + j] = p.weighting == 1 ? g * g : p.weighting == 2 ? r * r
                              : p.weighting == 3 ? f * f : p.weighting == 4 ? r * f : 1.0;
        }
    const double cells_per_window = double(R) * double(C);
    const auto columns = static_cast<std::size_t>(rows.columns), step = static_cast<std::size_t>(p.columns_per_pair);
    const auto offsets = static_cast<std::size_t>(offsets_of(rows, p));
    const unsigned workers = worker_count(p.threads);
    std::vector<std::vector<double>> transposed(workers);
    std::vector<estimated_windows> seen(workers);
    every_window(rows, p, workers, scores,
                 [&](const double *cells, std::size_t from, std::size_t to, double *out, std::size_t count,
                     std::size_t worker) {
        // Column by column, so that eight windows' cells lie side by side;
        // rows past the stretch (read by its last eight) are zero.
        const std::size_t windows = to - from, height = windows + R - 1 + 8;
        std::vector<double> &t = transposed[worker];
        t.assign(columns * height, 0.0);
        for (std::size_t r = 0; r + 8 < height; ++r)
            for (std::size_t c = 0; c < columns; ++c) t[c * height + r] = cells[r * columns + c];
        double sums[8];
        for (std::size_t o = 0; o < offsets; ++o)
            for (std::size_t i = 0; i < windows; i += 8) {
                eight_sums(t.data() + o * step * height + i, height, by_column.data(), weight.data(), R, C, sums);
                for (std::size_t q = 0; q < 8 && i + q < windows; ++q) {
                    const double score = std::sqrt(sums[q] / cells_per_window);
                    out[o * count + from + i + q] = score;
                    seen[worker].numbers += !std::isnan(score);
                    seen[worker].infinite = seen[worker].infinite || std::isinf(score);
                }
            }
    });
    estimated_windows all;
    for (const estimated_windows &w : seen) {
        all.numbers += w.numbers;
        all.infinite = all.infinite || w.infinite;
    }
    return all;
}

double profile_slack(const search_plan &p)
{
    // Twice the bound above, in units of 2^-53, and room for the terms that
    // fall below the smallest double (counted apart, as an absolute slack).
    const double terms = double(p.window) * double(p.width) * double(p.columns_per_pair);
    return (terms + 16) * 0x1p-51;
}

profile_figures figures_of(std::span<const double> scores, std::size_t numbers, double slack,
                           const std::function<double(std::size_t)> &exact, std::span<const double> analog_scores)
{
    // Every library score lies in [low(x), high(x)] for its estimate x (the
    // estimate itself when slack is 0); both bounds grow with x.
    const auto low = [&](double x) { return slack > 0 ? x - (x * slack + 1e-140) : x; };
    const auto high = [&](double x) { return slack > 0 ? x + (x * slack + 1e-140) : x; };
    profile_figures f;
    f.percentiles.assign(analog_scores.size(), nan);
    const std::size_t n = scores.size();
    const std::size_t parts = std::clamp<std::size_t>(n >> 16, 1, worker_count()); // 65536 windows a part at least
    const auto each = [&](std::size_t part, auto &&visit) {
        for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i)
            if (!std::isnan(scores[i])) visit(i, scores[i]);
    };
    // The estimates around the median.
    f.scored = numbers;
    if (f.scored == 0) return f;
    const double at = 0.5 * static_cast<double>(f.scored - 1);
    const auto lo = static_cast<std::size_t>(at), hi = std::min(lo + 1, f.scored - 1);
    double a_lo, a_hi;
    ranked_pair(scores, lo, hi, a_lo, a_hi);
    // The scores at ranks lo and hi lie in [low(a_lo), high(a_hi)]: every
    // window that may score there is scored by the library; those surely
    // below are only counted.
    const double from = low(a_lo), to = high(a_hi);
    // Each analog's count of windows at or below its score, likewise: the
    // windows whose bounds straddle a score are scored by the library.
    std::vector<double> marks(analog_scores.begin(), analog_scores.end());
    std::sort(marks.begin(), marks.end());
    const auto first_at_least = [&](double x) {
        return static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), x) - marks.begin());
    };
    const double last_mark = marks.empty() ? -std::numeric_limits<double>::infinity() : marks.back();
    std::vector<std::size_t> below(parts, 0);
    std::vector<std::vector<std::size_t>> unsure(parts), near_marks(parts);
    std::vector<std::vector<std::size_t>> at_mark(parts, std::vector<std::size_t>(marks.size() + 1, 0));
    parallel_for(parts, [&](std::size_t part) {
        each(part, [&](std::size_t i, double x) {
            const double l = low(x), h = high(x);
            if (h < from) ++below[part];
            else if (l <= to) unsure[part].push_back(i);
            if (l > last_mark) { // above every mark: the common case, the analogs being the best
                ++at_mark[part][marks.size()];
                return;
            }
            const std::size_t m = first_at_least(h); // marks at or above h count this window
            if (m > 0 && marks[m - 1] >= l) near_marks[part].push_back(i); // a mark in [l, h)
            else ++at_mark[part][m];
        });
    });
    std::vector<double> ranked;
    std::size_t surely_below = 0;
    for (std::size_t part = 0; part < parts; ++part) {
        surely_below += below[part];
        for (std::size_t i : unsure[part]) ranked.push_back(exact(i));
    }
    std::sort(ranked.begin(), ranked.end());
    const double e_lo = ranked[lo - surely_below], e_hi = ranked[hi - surely_below];
    f.median = hi == lo ? e_lo : e_lo + (e_hi - e_lo) * (at - static_cast<double>(lo));
    std::vector<std::size_t> at_or_below(marks.size() + 1, 0);
    for (std::size_t part = 0; part < parts; ++part) {
        for (std::size_t m = 0; m <= marks.size(); ++m) at_or_below[m] += at_mark[part][m];
        for (std::size_t i : near_marks[part]) ++at_or_below[first_at_least(exact(i))];
    }
    for (std::size_t m = 1; m <= marks.size(); ++m) at_or_below[m] += at_or_below[m - 1];
    // A window counts for every mark at or above its score: marks from its
    // index on, so the count at a mark is the prefix through that mark.
    for (std::size_t a = 0; a < analog_scores.size(); ++a) {
        const auto m = static_cast<std::size_t>(std::upper_bound(marks.begin(), marks.end(), analog_scores[a]) - marks.begin());
        f.percentiles[a] = 100.0 * static_cast<double>(at_or_below[m - 1]) / static_cast<double>(f.scored);
    }
    return f;
}

profile_figures profile_over(const row_source &rows, const search_plan &p,
                             std::span<const double> analog_scores, bool keep, std::vector<double> &profile)
{
    if (!keep) {
        // Written first by the threads that estimate them, on huge pages.
        const cell_buffer estimate(static_cast<std::size_t>(offsets_of(rows, p)) * windows_of(rows, p));
        const estimated_windows seen = approximate_profile(rows, p, estimate.data());
        // No slack bounds an infinite estimate: then every window by the library.
        if (!seen.infinite) {
            std::vector<double> scratch;
            const std::vector<double> tmpl = band_template(rows, p, scratch);
            const std::size_t count = windows_of(rows, p);
            const auto exact = [&](std::size_t i) {
                return window_score(rows.get(p.first_row + static_cast<int>(i % count), p.window, scratch),
                                    rows.columns, tmpl.data(), p, static_cast<int>(i / count));
            };
            profile.clear();
            return figures_of({estimate.data(), estimate.size()}, seen.numbers, profile_slack(p), exact, analog_scores);
        }
    }
    profile = score_profile(rows, p);
    profile_figures f = figures_of(profile, numbers_in(profile), 0, [&](std::size_t i) { return profile[i]; },
                                   analog_scores);
    if (!keep) profile.clear();
    return f;
}

} // namespace veltrum::detail

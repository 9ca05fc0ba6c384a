// The distance profile: every eligible window's score in every band, each
// scored alone by the library as the search scores it, so that an analog's
// score can be read against all of them.
//
// The report needs only figures over it (how many windows have a score, the
// median, where each analog's score stands), so by default the windows are
// scored in double arithmetic, which comes within a known fraction of the
// library's extended sums, and only the windows too close to a figure's
// boundary to tell are scored again by the library: the same figures as
// over every window scored by it.  The estimates are counted as they are
// made, against the analogs' scores and against a guess of the median's
// neighbourhood from a sample, and kept only within that guess; when the
// guess misses, every estimate is held and its median found.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>

#include "run/pages.h"
#include "profile/profile_tally.h"
#include "profile/profile.h"
#include "search/search.h"
#include "report/stats.h"
#include "veltrum.h"

namespace veltrum::detail {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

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
    const std::size_t count = windows_of(rows, p);
    std::vector<double> profile(static_cast<std::size_t>(offsets) * count);
    every_window(rows, p, [&](const double *cells, std::size_t from, std::size_t to, std::size_t) {
        for (std::size_t i = from; i < to; ++i)
            for (int offset = 0; offset < offsets; ++offset)
                profile[static_cast<std::size_t>(offset) * count + i] =
                    window_score(cells + (i - from) * stride, rows.columns, tmpl.data(), p, offset);
    });
    return profile;
}

estimated_windows approximate_profile(const row_source &rows, const search_plan &p, double *scores)
{
    std::vector<figure_tally> tallies;
    estimate_every_window(rows, p, scores, nullptr, tallies);
    estimated_windows all;
    for (const figure_tally &t : tallies) {
        all.numbers += t.numbers;
        all.infinite = all.infinite || t.infinite;
    }
    return all;
}

double profile_slack(const search_plan &p)
{
    // Twice the bound of the estimates' sums (profile_estimates.cpp), in
    // units of 2^-53, and room for the terms that fall below the smallest
    // double (counted apart, as an absolute slack).
    const double terms = double(p.window) * double(p.width) * double(p.columns_per_pair);
    return (terms + 16) * 0x1p-51;
}

figure_bounds::figure_bounds(double slack_, median_guess guess, std::span<const double> analog_scores)
    : slack(slack_), guess_low(guess.low), guess_high(guess.high),
      from(guess.low == -infinity ? -infinity : low(guess.low)), to(guess.high == infinity ? infinity : high(guess.high)),
      marks(analog_scores.begin(), analog_scores.end()), bucket_scale(double(buckets) / (to - from))
{
    if (!std::isfinite(bucket_scale)) bucket_scale = 0;
    std::sort(marks.begin(), marks.end());
    last_mark = marks.empty() ? -infinity : marks.back();
}

std::size_t figure_bounds::first_at_least(double x) const
{
    return static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), x) - marks.begin());
}

namespace {

// Calls work(t, part) for each worker's tally, at once when they keep many.
template <class Work>
void each_tally(std::span<const figure_tally> parts, thread_pool &pool, const Work &work)
{
    std::size_t kept = 0;
    for (const figure_tally &t : parts) kept += t.kept;
    thread_pool &team = kept < (std::size_t{1} << 16) ? thread_pool::calling_thread() : pool;
    team.run(0, parts.size(), [&](std::size_t part) { work(parts[part], part); });
}

// The kept windows in buckets lowest .. highest, and how many lie in the
// buckets below.
struct gathered_windows {
    std::size_t lowest, highest, before;
    std::vector<near_window> windows;
};

gathered_windows gather(const figure_bounds &b, std::span<const figure_tally> parts, std::span<const std::size_t> count,
                        std::size_t lowest, std::size_t highest, thread_pool &pool)
{
    gathered_windows g{lowest, highest, 0, {}};
    for (std::size_t k = 0; k < lowest; ++k) g.before += count[k];
    std::vector<std::vector<near_window>> found(parts.size());
    each_tally(parts, pool, [&](const figure_tally &t, std::size_t part) {
        for (const near_window &w : t.kept_windows())
            if (const std::size_t k = b.bucket(w.estimate); k >= lowest && k <= highest) found[part].push_back(w);
    });
    for (const std::vector<near_window> &f : found) g.windows.insert(g.windows.end(), f.begin(), f.end());
    return g;
}

} // namespace

std::optional<profile_figures> settle_figures(const figure_bounds &b, std::span<const figure_tally> parts,
                                              const std::function<double(std::size_t)> &exact,
                                              std::span<const double> analog_scores, thread_pool &pool)
{
    profile_figures f;
    f.percentiles.assign(analog_scores.size(), nan);
    std::size_t under = 0, through = 0, below = 0;
    for (const figure_tally &t : parts) {
        f.scored += t.numbers;
        under += t.under;
        through += t.through;
        below += t.below;
    }
    if (f.scored == 0) return f;
    const double at = 0.5 * static_cast<double>(f.scored - 1);
    const auto lo = static_cast<std::size_t>(at), hi = std::min(lo + 1, f.scored - 1);
    // The estimates at ranks lo and hi lie within the guess, and so among
    // the windows kept: those below are only counted.
    if (under > lo || through <= hi) return std::nullopt;
    std::size_t kept = 0;
    for (const figure_tally &t : parts) kept += t.kept;
    if (lo < below || hi - below >= kept) return std::nullopt;
    // The kept windows in the buckets of ranks lo and hi and two more either
    // side: those below are only counted.
    std::vector<std::size_t> count(figure_bounds::buckets, 0);
    for (const figure_tally &t : parts)
        for (std::size_t k = 0; k < t.near_count.size(); ++k) count[k] += t.near_count[k];
    const std::size_t r = lo - below, s = hi - below;
    std::size_t first = 0, before = 0;
    while (before + count[first] <= r) before += count[first++];
    std::size_t last = first;
    for (std::size_t through = before + count[first]; through <= s;) through += count[++last];
    gathered_windows g = gather(b, parts, count, first - std::min<std::size_t>(first, 2),
                                std::min(figure_bounds::buckets - 1, last + 2), pool);
    // Their estimates of ranks lo and hi.  No estimate is NaN or -0, so
    // their order by value is its order.
    std::vector<double> estimates(g.windows.size());
    std::transform(g.windows.begin(), g.windows.end(), estimates.begin(), [](const near_window &w) { return w.estimate; });
    const auto at_lo = estimates.begin() + static_cast<std::ptrdiff_t>(r - g.before);
    std::nth_element(estimates.begin(), at_lo, estimates.end());
    const double a_lo = *at_lo, a_hi = hi == lo ? a_lo : *std::min_element(at_lo + 1, estimates.end());
    // The scores at ranks lo and hi lie in [low(a_lo), high(a_hi)]: every
    // window that may score there is scored by the library; those surely
    // below are only counted.  A window of a bucket below that of a value
    // surely below lies surely below too, and one of a bucket above that
    // of a value surely above surely above: the windows gathered suffice
    // unless the buckets are narrower than the bounds.
    const double from = b.low(a_lo), to = b.high(a_hi);
    double under_from = b.low(b.low(from)), over_to = b.high(b.high(to));
    if (under_from == from) under_from = std::nextafter(from, -infinity);
    if (over_to == to) over_to = std::nextafter(to, infinity);
    if (!(b.high(under_from) < from) || !(b.low(over_to) > to) || b.bucket(under_from) < g.lowest ||
        b.bucket(over_to) > g.highest)
        g = gather(b, parts, count, 0, figure_bounds::buckets - 1, pool);
    below += g.before;
    std::vector<double> ranked;
    for (const auto &[i, x] : g.windows) {
        if (b.high(x) < from) ++below;
        else if (b.low(x) <= to) ranked.push_back(exact(i));
    }
    std::sort(ranked.begin(), ranked.end());
    const double e_lo = ranked[lo - below], e_hi = ranked[hi - below];
    f.median = hi == lo ? e_lo : between(e_lo, e_hi, at, lo);
    // Each analog's count of windows at or below its score, likewise: the
    // windows whose bounds straddle a score are scored by the library.
    std::vector<std::size_t> at_or_below(b.marks.size() + 1, 0);
    for (const figure_tally &t : parts) {
        for (std::size_t m = 0; m <= b.marks.size(); ++m) at_or_below[m] += t.at_mark[m];
        for (std::size_t i : t.near_marks) ++at_or_below[b.first_at_least(exact(i))];
    }
    for (std::size_t m = 1; m <= b.marks.size(); ++m) at_or_below[m] += at_or_below[m - 1];
    // A window counts for every mark at or above its score: marks from its
    // index on, so the count at a mark is the prefix through that mark.
    for (std::size_t a = 0; a < analog_scores.size(); ++a) {
        const auto m = static_cast<std::size_t>(std::upper_bound(b.marks.begin(), b.marks.end(), analog_scores[a]) -
                                                b.marks.begin());
        f.percentiles[a] = 100.0 * static_cast<double>(at_or_below[m - 1]) / static_cast<double>(f.scored);
    }
    return f;
}

profile_figures figures_of(std::span<const double> scores, std::size_t numbers, double slack,
                           const std::function<double(std::size_t)> &exact, std::span<const double> analog_scores,
                           thread_pool &pool)
{
    if (numbers == 0) return *settle_figures(figure_bounds(slack, {0, 0}, analog_scores), {}, exact, analog_scores, pool);
    // The estimates around the median, then every window counted against
    // them.
    const double at = 0.5 * static_cast<double>(numbers - 1);
    const auto lo = static_cast<std::size_t>(at), hi = std::min(lo + 1, numbers - 1);
    double a_lo, a_hi;
    ranked_pair(scores, lo, hi, a_lo, a_hi, pool);
    const figure_bounds b(slack, {a_lo, a_hi}, analog_scores);
    const std::size_t n = scores.size();
    const std::size_t parts = std::clamp<std::size_t>(n >> 16, 1, pool.size()); // 65536 windows a part at least
    std::vector<figure_tally> tallies(parts, figure_tally(b.marks.size()));
    pool.run(0, parts, [&](std::size_t part) {
        for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) tallies[part].add(b, i, scores[i]);
    });
    return settle_figures(b, tallies, exact, analog_scores, pool).value(); // the guess is the order statistics themselves
}

// The library's score of window i of the profile, on the calling thread.
std::function<double(std::size_t)> library_scores(const row_source &rows, const search_plan &p)
{
    std::vector<double> scratch;
    std::vector<double> tmpl = band_template(rows, p, scratch);
    return [&rows, p, tmpl = std::move(tmpl), count = windows_of(rows, p), scratch](std::size_t i) mutable {
        return window_score(rows.get(p.first_row + static_cast<int>(i % count), p.window, scratch), rows.columns,
                            tmpl.data(), p, static_cast<int>(i / count));
    };
}

// The guess reaches 2% of the sample either side of its median.
median_guess guess_median(const row_source &rows, const search_plan &p)
{
    window_sample sample(rows, p);
    return guess_median(sample);
}

median_guess guess_median(window_sample &taken)
{
    constexpr median_guess everything{-infinity, infinity};
    const std::span<const double> sample = taken.estimates();
    // Without branches, eight apart: NaN and infinity compare false.
    std::size_t counted[8] = {};
    double lowest[8], highest[8];
    std::fill_n(lowest, 8, infinity);
    std::fill_n(highest, 8, -infinity);
    for (std::size_t i = 0; i < sample.size(); i += 8)
        for (std::size_t q = 0; q < 8 && i + q < sample.size(); ++q) {
            const double x = sample[i + q];
            counted[q] += x == x;
            lowest[q] = x < lowest[q] ? x : lowest[q];
            highest[q] = x > highest[q] && x < infinity ? x : highest[q];
        }
    const std::size_t numbers = std::accumulate(counted, counted + 8, std::size_t{0});
    const double least = *std::min_element(lowest, lowest + 8), most = *std::max_element(highest, highest + 8);
    if (numbers < 1024 || least == infinity) return everything;
    // Its ranks middle - margin and middle + margin, to the edges of the
    // narrow buckets of values they lie in (a guess need not be an
    // estimate): counted rather than selected.  Infinities in the last.
    constexpr std::size_t buckets = 1 << 13;
    const double scale = static_cast<double>(buckets) / (most - least);
    if (!std::isfinite(scale)) return {least, most};
    std::vector<std::size_t> count(buckets, 0);
    for (double x : sample)
        if (!std::isnan(x)) ++count[x < most ? std::min(buckets - 1, static_cast<std::size_t>((x - least) * scale)) : buckets - 1];
    const std::size_t margin = numbers / 50, middle = numbers / 2;
    std::size_t k = 0, through = count[0];
    while (through <= middle - margin) through += count[++k];
    const double low = least + static_cast<double>(k) / scale;
    while (through <= middle + margin) through += count[++k];
    return {low, std::min(most, least + static_cast<double>(k + 1) / scale)};
}

std::optional<profile_figures> estimated_figures(const row_source &rows, const search_plan &p,
                                                 std::span<const double> analog_scores, median_guess guess,
                                                 bool &infinite)
{
    const figure_bounds b(profile_slack(p), guess, analog_scores);
    std::vector<figure_tally> tallies;
    estimate_every_window(rows, p, nullptr, &b, tallies);
    infinite = std::any_of(tallies.begin(), tallies.end(), [](const figure_tally &t) { return t.infinite; });
    if (infinite) return std::nullopt;
    return settle_figures(b, tallies, library_scores(rows, p), analog_scores, p.team());
}

profile_figures profile_over(const row_source &rows, const search_plan &p,
                             std::span<const double> analog_scores, bool keep, std::vector<double> &profile,
                             window_sample *sample)
{
    if (!keep) {
        // Counted as they are estimated, the order statistics around the
        // median guessed from a sample of the windows.
        bool infinite = false;
        const median_guess guess = sample ? guess_median(*sample) : guess_median(rows, p);
        if (auto f = estimated_figures(rows, p, analog_scores, guess, infinite)) {
            profile.clear();
            return std::move(*f);
        }
        // The guess missed: the estimates held, and their order statistics
        // found.  No slack bounds an infinite estimate: then every window by
        // the library.
        if (!infinite) {
            const cell_buffer estimate(static_cast<std::size_t>(offsets_of(rows, p)) * windows_of(rows, p));
            const estimated_windows seen = approximate_profile(rows, p, estimate.data());
            profile.clear();
            return figures_of({estimate.data(), estimate.size()}, seen.numbers, profile_slack(p),
                              library_scores(rows, p), analog_scores, p.team());
        }
    }
    profile = score_profile(rows, p);
    profile_figures f = figures_of(profile, numbers_in(profile), 0, [&](std::size_t i) { return profile[i]; },
                                   analog_scores, p.team());
    if (!keep) profile.clear();
    return f;
}

} // namespace veltrum::detail

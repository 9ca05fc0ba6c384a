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
#include <optional>

#include "parallel.h"
#include "profile_tally.h"
#include "search.h"
#include "stats.h"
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
    every_window(rows, p, worker_count(p.threads), [&](const double *cells, std::size_t from, std::size_t to, std::size_t) {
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
      marks(analog_scores.begin(), analog_scores.end())
{
    std::sort(marks.begin(), marks.end());
    last_mark = marks.empty() ? -infinity : marks.back();
}

std::size_t figure_bounds::first_at_least(double x) const
{
    return static_cast<std::size_t>(std::lower_bound(marks.begin(), marks.end(), x) - marks.begin());
}

std::optional<profile_figures> settle_figures(const figure_bounds &b, std::span<const figure_tally> parts,
                                              const std::function<double(std::size_t)> &exact,
                                              std::span<const double> analog_scores)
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
    for (const figure_tally &t : parts) kept += t.near_median.size();
    if (lo < below || hi - below >= kept) return std::nullopt;
    // Selected here rather than by ranked_pair: the kept estimates lie
    // within a few of its buckets, which it would copy twice more.  No
    // estimate is NaN or -0, so their order by value is its order.
    std::vector<double> near;
    near.reserve(kept);
    for (const figure_tally &t : parts)
        for (const auto &[i, x] : t.near_median) near.push_back(x);
    const auto at_lo = near.begin() + static_cast<std::ptrdiff_t>(lo - below);
    std::nth_element(near.begin(), at_lo, near.end());
    const double a_lo = *at_lo, a_hi = hi == lo ? a_lo : *std::min_element(at_lo + 1, near.end());
    // The scores at ranks lo and hi lie in [low(a_lo), high(a_hi)]: every
    // window that may score there is scored by the library; those surely
    // below are only counted.
    const double from = b.low(a_lo), to = b.high(a_hi);
    std::vector<double> ranked;
    for (const figure_tally &t : parts)
        for (const auto &[i, x] : t.near_median) {
            if (b.high(x) < from) ++below;
            else if (b.low(x) <= to) ranked.push_back(exact(i));
        }
    std::sort(ranked.begin(), ranked.end());
    const double e_lo = ranked[lo - below], e_hi = ranked[hi - below];
    f.median = hi == lo ? e_lo : e_lo + (e_hi - e_lo) * (at - static_cast<double>(lo));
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
                           const std::function<double(std::size_t)> &exact, std::span<const double> analog_scores)
{
    if (numbers == 0) return *settle_figures(figure_bounds(slack, {0, 0}, analog_scores), {}, exact, analog_scores);
    // The estimates around the median, then every window counted against
    // them.
    const double at = 0.5 * static_cast<double>(numbers - 1);
    const auto lo = static_cast<std::size_t>(at), hi = std::min(lo + 1, numbers - 1);
    double a_lo, a_hi;
    ranked_pair(scores, lo, hi, a_lo, a_hi);
    const figure_bounds b(slack, {a_lo, a_hi}, analog_scores);
    const std::size_t n = scores.size();
    const std::size_t parts = std::clamp<std::size_t>(n >> 16, 1, worker_count()); // 65536 windows a part at least
    std::vector<figure_tally> tallies(parts, figure_tally(b.marks.size()));
    parallel_for(parts, [&](std::size_t part) {
        for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) tallies[part].add(b, i, scores[i]);
    });
    return settle_figures(b, tallies, exact, analog_scores).value(); // the guess is the order statistics themselves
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
    const std::span<double> all = taken.estimates();
    const std::span<double> sample(all.begin(), std::remove_if(all.begin(), all.end(), [](double x) { return std::isnan(x); }));
    if (sample.size() < 1024) return everything;
    const std::size_t margin = sample.size() / 50, middle = sample.size() / 2;
    // The higher rank selected among those past the lower one only.
    const auto low = sample.begin() + static_cast<std::ptrdiff_t>(middle - margin),
               high = sample.begin() + static_cast<std::ptrdiff_t>(middle + margin);
    std::nth_element(sample.begin(), low, sample.end());
    std::nth_element(low + 1, high, sample.end());
    return {*low, *high};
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
    return settle_figures(b, tallies, library_scores(rows, p), analog_scores);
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
                              library_scores(rows, p), analog_scores);
        }
    }
    profile = score_profile(rows, p);
    profile_figures f = figures_of(profile, numbers_in(profile), 0, [&](std::size_t i) { return profile[i]; },
                                   analog_scores);
    if (!keep) profile.clear();
    return f;
}

} // namespace veltrum::detail

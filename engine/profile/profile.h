// The distance profile: every eligible window scored against the template,
// and the figures the report gives over it (the count, the median, each
// analog's percentile), estimated in double arithmetic and settled by the
// library where an estimate cannot tell.
#ifndef VELTRUM_ENGINE_PROFILE_H
#define VELTRUM_ENGINE_PROFILE_H

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "search/search.h"

namespace veltrum::detail {

// Every window's score alone (start rows p.first_row .. rows - R at each
// column offset, offset by offset): what the search compares.
std::vector<double> score_profile(const row_source &rows, const search_plan &p);

// The library's score of the window whose first row's cells are `cells`, at
// one column offset, against the template `tmpl` (R rows of the band).
double window_score(const double *cells, int columns, const double *tmpl, const search_plan &p, int offset);

// The same windows scored in double arithmetic, faster, into `scores` (as
// score_profile orders them): within profile_slack(p) of the library's
// score relatively (and 1e-140 absolutely), NaN exactly where it is NaN.
struct estimated_windows {
    std::size_t numbers = 0; // estimates that are not NaN
    bool infinite = false;   // an estimate is infinite
};
estimated_windows approximate_profile(const row_source &rows, const search_plan &p, double *scores);
double profile_slack(const search_plan &p);
std::size_t numbers_in(std::span<const double> scores); // not NaN

// Figures over the library's scores of a profile, from `scores` within
// `slack` of them (0: the library's own), `numbers` of them not NaN;
// exact(i) gives the library's score of window i where an estimate cannot
// tell.
struct profile_figures {
    std::size_t scored = 0;                                  // windows with a score
    double median = std::numeric_limits<double>::quiet_NaN(); // of their scores
    std::vector<double> percentiles; // per analog score: percent of them at or below it
};
profile_figures figures_of(std::span<const double> scores, std::size_t numbers, double slack,
                           const std::function<double(std::size_t)> &exact,
                           std::span<const double> analog_scores, thread_pool &pool);

// The figures from every window's estimate counted as it is made, the
// estimates' order statistics around their median guessed to lie in
// [low, high]: none when the guess misses them, or when an estimate is
// infinite (`infinite` then set).  The guess from a sample of the windows'
// estimates (the whole line when they are few).
struct median_guess {
    double low, high;
};
// The sample: estimates of runs of eight windows of consecutive start rows
// spread evenly over them (NaN included), each estimated from rows made for
// another purpose where they are handed over whole (take), the rest made
// here (estimates, once).
class window_sample {
public:
    window_sample(const row_source &rows, const search_plan &p);
    ~window_sample();
    window_sample(const window_sample &) = delete;
    window_sample &operator=(const window_sample &) = delete;
    // As rows_seen: the runs among those windows estimated.
    void take(const double *cells, int lo, int hi, std::size_t worker);
    std::span<double> estimates(); // held by the sample

private:
    struct state;
    std::unique_ptr<state> s_;
};
median_guess guess_median(const row_source &rows, const search_plan &p);
median_guess guess_median(window_sample &sample);
std::optional<profile_figures> estimated_figures(const row_source &rows, const search_plan &p,
                                                 std::span<const double> analog_scores, median_guess guess,
                                                 bool &infinite);

// The figures of the profile over `rows` for the analogs' scores: estimated
// and settled by the library where they cannot tell, or, when `keep`, every
// window scored by the library into `profile`.
// `sample`, when given, the guess's sample, partly taken already.
profile_figures profile_over(const row_source &rows, const search_plan &p,
                             std::span<const double> analog_scores, bool keep, std::vector<double> &profile,
                             window_sample *sample = nullptr);

} // namespace veltrum::detail

#endif

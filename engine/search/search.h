// The greedy top-K search over a stochastic matrix (internal to the engine;
// its tests compare it with scoring every window alone).
#ifndef VELTRUM_ENGINE_SEARCH_H
#define VELTRUM_ENGINE_SEARCH_H

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "veltrum/thread_pool.h"
#include "veltrum/engine.h"

namespace veltrum::detail {

struct matrix_view {
    const double *cells; // row-major, row 0 newest
    int rows;
    int columns;
};

struct search_plan {
    int window;          // R
    int width;           // W
    int count;           // K
    int template_band;
    int weighting;
    int first_row;       // least start row a window may use
    int exclude;         // chosen windows' start rows differ by at least this
    // Matrix columns per period pair: 2 when a volatility column stands
    // beside each stochastic one.  Width, template band and the bands found
    // count pairs; a band starts at column band * columns_per_pair.
    int columns_per_pair = 1;
    // The run's team the search and its statistics share out over (none:
    // the calling thread alone).  The matches are the same on any team.
    thread_pool *pool = nullptr;

    thread_pool &team() const { return pool ? *pool : thread_pool::calling_thread(); }
};

struct match {
    int start_row;       // newest row of the window (rows start_row .. start_row + R - 1)
    int band;            // period pair where its band starts
    double score;
};

// The rows of a matrix as the search reads them: from one held in memory,
// or made on demand.  get() may be called from several threads at once,
// each with its own scratch.
struct row_source {
    int rows;
    int columns;
    row_source(int rows_, int columns_);
    virtual ~row_source();
    row_source(const row_source &) = delete;
    row_source &operator=(const row_source &) = delete;
    // Rows first .. first + count - 1, row-major; in `scratch` if made.
    virtual const double *get(int first, int count, std::vector<double> &scratch) const = 0;
    // Doubles of room make() needs for `count` rows: 0 when the rows are
    // held (get() then copies nothing, and make() is not called).
    virtual std::size_t room_for(int) const { return 0; }
    // The same rows as get(), made into `room` (room_for(count) doubles,
    // not cleared first): room the caller keeps, e.g. on huge pages.
    virtual const double *make(int, int, double *) const { return nullptr; }
    // The same rows for worker `worker` (of any team), made into
    // room of that worker's own which the source keeps and renews only when
    // too small: every stage of a job over the source (the search, the
    // sample, the statistics) writes into the same pages, so that the
    // system clears them once.  Valid until the worker's next call; each
    // worker's calls from one thread at a time.
    const double *rows_for(int first, int count, std::size_t worker) const;

private:
    struct worker_room;
    mutable std::mutex rooms_lock_; // held only to find or add a worker's room
    mutable std::vector<std::unique_ptr<worker_room>> rooms_;
};

// Rows of a matrix held in memory.
struct held_rows : row_source {
    const double *cells;
    explicit held_rows(const matrix_view &m) : row_source(m.rows, m.columns), cells(m.cells) {}
    const double *get(int first, int, std::vector<double> &) const override
    {
        return cells + static_cast<std::size_t>(first) * static_cast<std::size_t>(columns);
    }
};

std::uint64_t windows_per_sweep(const matrix_view &m, const search_plan &p);

// Up to p.count best windows, best first, whose start rows are at least
// p.first_row and at least p.exclude apart.  The template is the newest R
// rows of the template band.
std::vector<match> find_matches(const matrix_view &m, const search_plan &p,
                                progress_sink *progress);
// `seen`, when given, is called with each stretch of rows the first sweep
// makes: the windows with start rows lo .. hi, `cells` their rows from row
// lo on, on worker `worker` of p.team(), from several
// threads at once.
using rows_seen = std::function<void(const double *cells, int lo, int hi, std::size_t worker)>;
std::vector<match> find_matches(const row_source &rows, const search_plan &p,
                                progress_sink *progress, const rows_seen &seen = {});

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

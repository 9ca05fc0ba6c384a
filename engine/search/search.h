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

} // namespace veltrum::detail

#endif

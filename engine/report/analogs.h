// The steps of the analog report (internal to the engine), so that a
// walk-forward can build the matrix once and answer as of each bar on it.
#ifndef VELTRUM_ENGINE_ANALOGS_H
#define VELTRUM_ENGINE_ANALOGS_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "veltrum/thread_pool.h"
#include "input/timestamp.h"
#include "report/walk_moves.h"
#include "search/walk_search.h"
#include "veltrum/engine.h"

namespace veltrum::detail {

// A series' timestamps as the engine reads them: the moment of each row,
// and its text as the caller wrote it or, without that, written from the
// moment in `form`, only where a report shows it.
struct stamps {
    std::span<const std::int64_t> seconds;
    std::span<const std::string> written; // empty: text from `seconds`
    int form = 0;

    std::size_t size() const { return seconds.size(); }
    std::string text(std::size_t row) const
    {
        return written.empty() ? moment_text(seconds[row], form) : written[row];
    }
    // The rows from `row` on.
    stamps from(std::size_t row) const
    {
        return {seconds.subspan(row), written.empty() ? written : written.subspan(row), form};
    }
};

// Throws unless the dates and values are as find_analogs takes them; the
// moment of each timestamp, and whether any is not at midnight.  Checked on
// the workers of `pool`.
std::vector<std::int64_t> check_series(std::span<const std::string> dates,
                                       std::span<const double> values, bool &intraday, thread_pool &pool);
// The same for moments; whether any is not at midnight.
bool check_series(const timeline &dates, std::span<const double> values, thread_pool &pool);

// The last moment a timestamp covers (a date alone: its whole day).
std::int64_t last_moment(const std::string &when);

// Throws, naming the newest, unless every price is above zero (log returns).
void check_prices_above_zero(const stamps &dates, std::span<const double> values);

// The similarity's matrix columns (none for shape or returns), and the matrix itself:
// every column looks back only, so the rows from an as-of bar on are that
// bar's own matrix.
int matrix_columns(const analog_settings &settings);
void fill_matrix(double *cells, std::span<const double> values, const analog_settings &settings,
                 thread_pool &pool);

// The matrix rows of a series of n values; throws when they are too few
// for one window past the template and the longest horizon.
long matrix_rows(const analog_settings &settings, long n, bool intraday);

// What a walk-forward makes once for all its bars, each bar's report then
// the same in less time: the band sums of the whole matrix, which bound the
// search, and the whole series' moves at each horizon sorted, which give
// the base rate; `row` the bar's row of the whole series (its matrix the
// rows from there on).
struct walk_aids {
    const band_sums *sums = nullptr;
    const std::vector<sorted_moves> *moves = nullptr;
    std::size_t row = 0;
};

// The report on `dates` and `values` (already cut at the as-of bar) given
// their matrix, held whole: matrix_rows(settings, values.size()) rows, row 0
// newest; the analogs and the summary as find_analogs gives them (without
// the score's baseline), the search on up to `threads` threads (0: every
// processor), with a walk-forward's aids where given.
analog_report report_over_matrix(const stamps &dates,
                                 std::span<const double> values, const analog_settings &settings,
                                 bool intraday, const double *cells, int threads, const walk_aids &aids = {});

// The search's plan for the settings (exclusion resolved), shared out over
// `pool` (none: the calling thread alone).
search_plan plan_of(const analog_settings &settings, thread_pool *pool);

} // namespace veltrum::detail

#endif

// Historical analogs: the windows of a price history whose stochastic
// matrix looks most like the newest one.
#ifndef VELTRUM_TOOL_ANALOGS_H
#define VELTRUM_TOOL_ANALOGS_H

#include <cstdint>
#include <vector>

namespace tool {

// Period pairs of the stochastic matrix: column j uses the stochastic period
// stoch_period + j * stoch_step and the smoothing period smooth_period +
// j * smooth_step.
struct period_pairs {
    int columns = 16;
    int stoch_period = 5;
    int stoch_step = 5;
    int smooth_period = 3;
    int smooth_step = 0;

    int stoch(int column) const { return stoch_period + column * stoch_step; }
    int smooth(int column) const { return smooth_period + column * smooth_step; }
    // Matrix rows that a series of `length` values fills completely (may be <= 0).
    long rows_for(long length) const;
};

struct stochastic_matrix {
    period_pairs pairs;
    int rows = 0;
    std::vector<double> cells; // row-major, rows x pairs.columns, row 0 newest
};

stochastic_matrix build_matrix(const std::vector<double> &newest_first, const period_pairs &pairs);

struct search_settings {
    int window = 20;        // R: days in the template and in every analog
    int width = 8;          // W: period pairs in a band
    int count = 5;          // K: analogs wanted
    int horizon = 20;       // H: days followed after each analog
    int template_band = 0;  // column offset of the template's band
    int weighting = 0;      // the search's weighting mode
};

struct analog {
    int start_row;    // newest row of the window (window rows start_row .. start_row + R - 1)
    int band;         // column offset where it matched
    double score;
};

// The first start row a historical window may use: past the template and
// with `horizon` newer days to follow it.
inline int first_candidate_row(const search_settings &s)
{
    return s.window > s.horizon ? s.window : s.horizon;
}

// Up to settings.count best windows, best first, overlapping neither the
// template nor each other.  `advance` (may be empty) is told of every
// window searched; the total is about windows_per_sweep() plus a little.
struct progress_sink {
    virtual void advance(std::uint64_t windows) = 0;
    virtual ~progress_sink() = default;
};
std::uint64_t windows_per_sweep(const stochastic_matrix &m, const search_settings &s);
std::vector<analog> find_analogs(const stochastic_matrix &m, const search_settings &s,
                                 progress_sink *progress);

} // namespace tool

#endif

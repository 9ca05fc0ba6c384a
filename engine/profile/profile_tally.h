// The score profile's figures counted window by window as the windows are
// scored, and the windows' estimates in double arithmetic (internal to the
// profile).
#ifndef VELTRUM_ENGINE_PROFILE_TALLY_H
#define VELTRUM_ENGINE_PROFILE_TALLY_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "run/pages.h"
#include "veltrum/thread_pool.h"
#include "profile/profile.h"
#include "search/search.h"

namespace veltrum::detail {

// The template of a plan: the newest R rows of its band, row by row.
std::vector<double> band_template(const row_source &rows, const search_plan &p, std::vector<double> &scratch);

// Windows per offset, and offsets.
inline std::size_t windows_of(const row_source &rows, const search_plan &p)
{
    return static_cast<std::size_t>(std::max(0, rows.rows - p.window - p.first_row + 1));
}
inline int offsets_of(const row_source &rows, const search_plan &p)
{
    return std::max(0, rows.columns / p.columns_per_pair - p.width + 1);
}

// Calls score(cells, from, to, worker) for every stretch of windows from ..
// to-1, `cells` their rows from the first one's, a stretch at a time on
// the workers of p.team().
template <class Score>
void every_window(const row_source &rows, const search_plan &p, const Score &score)
{
    constexpr std::size_t stretch = 2048; // windows per part: their rows made once for all of them
    const std::size_t count = windows_of(rows, p);
    p.team().run(0, (count + stretch - 1) / stretch, [&](std::size_t part, std::size_t worker) {
        const std::size_t from = part * stretch, to = std::min(count, from + stretch);
        const double *cells = rows.rows_for(p.first_row + static_cast<int>(from),
                                            static_cast<int>(to - from) + p.window - 1, worker);
        score(cells, from, to, worker);
    });
}

// What the figures need to know of every window, each window's score known
// within `slack` (relatively, and 1e-140 absolutely; 0: exactly), and the
// two order statistics around the estimates' median guessed to lie in
// [guess_low, guess_high].
struct figure_bounds {
    double slack;
    double guess_low, guess_high;
    double from, to;           // the guess's bounds: low(guess_low), high(guess_high)
    std::vector<double> marks; // the analogs' scores, ascending
    double last_mark;          // the greatest of them (-infinity: none)
    // The windows near the guess are counted in buckets of their estimates
    // over [from, to], so that the median's few are found without sorting.
    static constexpr std::size_t buckets = 8192;
    double bucket_scale;       // buckets per unit (0: one bucket, the bounds not finite)

    figure_bounds(double slack, median_guess guess, std::span<const double> analog_scores);
    // Every score lies in [low(x), high(x)] for its estimate x; both bounds
    // grow with x.
    double low(double x) const { return slack > 0 ? x - (x * slack + 1e-140) : x; }
    double high(double x) const { return slack > 0 ? x + (x * slack + 1e-140) : x; }
    std::size_t first_at_least(double x) const;
    // The bucket of estimate x (not NaN): grows with x.
    std::size_t bucket(double x) const
    {
        const double at = (x - from) * bucket_scale;
        return at > 0 ? static_cast<std::size_t>(std::min(at, double(buckets - 1))) : 0;
    }
};

// Leaves what resize() adds unwritten, for arrays written before they are
// read.
template <class T>
struct unwritten : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = unwritten<U>;
    };
    unwritten() = default;
    template <class U>
    unwritten(const unwritten<U> &) noexcept {}
    template <class U>
    void construct(U *at) noexcept { ::new (static_cast<void *>(at)) U; }
    template <class U, class... A>
    void construct(U *at, A &&...a) { ::new (static_cast<void *>(at)) U(std::forward<A>(a)...); }
};

// A window whose bounds may reach the guess's.
struct near_window {
    std::size_t window;
    double estimate;
};

// The counts of one worker's windows.  Windows whose bounds lie below the
// guess's are only counted, those that may reach it kept; each window is
// counted at the first mark that surely counts it, or kept when a mark lies
// within its bounds.
struct alignas(64) figure_tally {
    std::size_t numbers = 0;    // estimates that are not NaN
    bool infinite = false;      // an estimate is infinite
    std::size_t under = 0;      // estimates below guess_low
    std::size_t through = 0;    // estimates at or below guess_high
    std::size_t below = 0;      // windows surely scoring below the guess's bounds
    std::size_t kept = 0;       // windows near the guess: near_median's first `kept`
    std::vector<near_window, unwritten<near_window>> near_median; // written past `kept` eight at a time, so longer
    std::vector<std::size_t> near_count;  // the kept windows per bucket (none until one is kept)
    std::vector<std::size_t> at_mark;     // per first mark counting them
    std::vector<std::size_t> near_marks;  // windows a mark falls within

    explicit figure_tally(std::size_t marks) : at_mark(marks + 1, 0) {}
    // Room for eight more near windows.
    near_window *near_end()
    {
        if (near_median.size() < kept + 8) near_median.resize(std::max<std::size_t>(1024, 2 * near_median.size()));
        return near_median.data() + kept;
    }
    std::span<const near_window> kept_windows() const { return {near_median.data(), kept}; }
    void count_near(std::size_t bucket)
    {
        if (near_count.empty()) near_count.assign(figure_bounds::buckets, 0);
        ++near_count[bucket];
    }
    // Window i, lying within [l, h], at or below the last mark.
    void add_marked(const figure_bounds &b, std::size_t i, double l, double h)
    {
        const std::size_t m = b.first_at_least(h); // marks at or above h count this window
        if (m > 0 && b.marks[m - 1] >= l) near_marks.push_back(i); // a mark in [l, h)
        else ++at_mark[m];
    }
    // Window i with estimate x, whole.
    void add(const figure_bounds &b, std::size_t i, double x)
    {
        if (std::isnan(x)) return;
        const double l = b.low(x), h = b.high(x);
        ++numbers;
        infinite = infinite || std::isinf(x);
        under += x < b.guess_low;
        through += x <= b.guess_high;
        below += h < b.from;
        if (h >= b.from && l <= b.to) {
            *near_end() = {i, x};
            ++kept;
            count_near(b.bucket(x));
        }
        if (l > b.last_mark) ++at_mark[b.marks.size()]; // above every mark: the common case, the analogs being the best
        else add_marked(b, i, l, h);
    }
};

// The figures from the workers' tallies, the library's score of window i
// being exact(i) where the bounds cannot tell; none when the guess missed
// the order statistics around the median.  The tallies are gone through on
// `pool` when they keep many windows.
std::optional<profile_figures> settle_figures(const figure_bounds &b, std::span<const figure_tally> parts,
                                              const std::function<double(std::size_t)> &exact,
                                              std::span<const double> analog_scores, thread_pool &pool);

// Every window estimated (within profile_slack(p)), a stretch at a time on
// the workers of p.team(), into `scores` (offset-major, when not null) and, when
// `bounds`, into one tally per worker (`tallies`, sized by this).  With
// both, the estimates are those the tally's counts stand for: where the
// windows are sieved in single precision, as the sieve's second pass makes
// them for every window.
void estimate_every_window(const row_source &rows, const search_plan &p, double *scores, const figure_bounds *bounds,
                           std::vector<figure_tally> &tallies);

} // namespace veltrum::detail

#endif

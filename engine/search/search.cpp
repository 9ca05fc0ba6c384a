// Top-K analog search on top of SeekTemplate.
//
// SeekTemplate keeps a trail of improvements, not a ranking: after a call,
// slot 0 of a one-slot match list holds the best window of the rows searched
// (the earliest start row among equal scores; NaN scores only when nothing
// else is there).  The K best non-overlapping windows are found greedily --
// the best window, then the best one not overlapping it, and so on -- and
// every greedy step needs the best window among the start rows still
// allowed.  Searching all of them again for each step would cost K sweeps
// of the history; instead:
//
//   - the candidate start rows are cut into blocks; for every column offset
//     and block one call (match list of one slot) gives the block's best
//     window.  This first sweep is the bulk of the work, shared out over the
//     processors; it hands the library long row ranges, where its fast
//     paths do best (each call costs about as much as a few hundred windows
//     to set up), so blocks are as long as the searches again allow;
//   - each step takes the least score over all (offset, block) bests;
//   - choosing a window at row s rules out the start rows s-E+1 .. s+E-1 in
//     every offset (E the exclusion distance, R by default: no shared day,
//     whatever the period band); only the (offset, block) pairs whose best
//     lies in that range are searched again, over their rows still allowed
//     (at most two runs of rows each).  A block whose best is still allowed
//     keeps it: it was the best (and the earliest of equal scores) of more
//     rows than remain.
//
// So the result is exactly the greedy choice over all windows, whatever the
// blocks' length, at the cost of one sweep plus at most K * offsets * (a few
// blocks): blocks of rows / (8K) rows (256 to 16384, and short enough for
// four parts per processor) keep the searches again within a quarter of the
// sweep.  Scores are compared as
// the doubles the match list holds; ties go to the newer start row, then the
// lower offset.
#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "run/pages.h"
#include "veltrum/thread_pool.h"
#include "veltrum.h"

namespace veltrum::detail {

std::uint64_t windows_per_sweep(const matrix_view &m, const search_plan &p)
{
    const long rows = std::max(0L, static_cast<long>(m.rows) - p.window - p.first_row + 1);
    const long offsets = std::max(0, m.columns / p.columns_per_pair - p.width + 1);
    return static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(offsets);
}

namespace {

struct block_best {
    double score = std::numeric_limits<double>::quiet_NaN(); // NaN: nothing usable
    int row = -1;
};

class greedy_search {
public:
    greedy_search(const row_source &src, const search_plan &s, progress_sink *progress, const rows_seen &seen)
        : src_(src), s_(s), progress_(progress), seen_(seen), first_(s.first_row),
          last_(src.rows - s.window), offsets_(src.columns / s.columns_per_pair - s.width + 1),
          band_columns_(s.width * s.columns_per_pair), workers_(s.team().size())
    {
        const double *rows = src.rows_for(0, s.window, 0);
        const auto t = static_cast<std::size_t>(s.template_band * s.columns_per_pair);
        for (int j = 0; j < s.window; ++j)
            for (int k = 0; k < band_columns_; ++k)
                template_.push_back(rows[static_cast<std::size_t>(j) * src.columns + t + k]);
        const long per_block = std::min(static_cast<long>(src.rows) / (8L * s.count),
                                        static_cast<long>(src.rows) / (4L * static_cast<long>(workers_)));
        block_rows_ = static_cast<int>(std::clamp(per_block, 256L, 16384L));
        blocks_ = last_ >= first_ ? (last_ - first_) / block_rows_ + 1 : 0;
        best_.resize(static_cast<std::size_t>(blocks_) * std::max(0, offsets_));
    }

    std::vector<match> run()
    {
        sweep();
        std::vector<match> found;
        while (static_cast<int>(found.size()) < s_.count) {
            const match *pick = nullptr;
            match candidate{};
            for (int offset = 0; offset < offsets_; ++offset)
                for (int b = 0; b < blocks_; ++b) {
                    const block_best &e = best(offset, b);
                    if (std::isnan(e.score)) continue;
                    const match a{e.row, offset, e.score};
                    if (!pick || a.score < candidate.score ||
                        (a.score == candidate.score && a.start_row < candidate.start_row)) {
                        candidate = a;
                        pick = &candidate;
                    }
                }
            if (!pick) break;
            found.push_back(candidate);
            exclude(candidate.start_row);
        }
        return found;
    }

private:
    const row_source &src_;
    const search_plan &s_;
    progress_sink *progress_;
    const rows_seen &seen_;
    int first_, last_, offsets_, band_columns_;
    unsigned workers_;
    int block_rows_ = 256, blocks_ = 0;
    std::vector<double> template_;
    std::set<int> chosen_; // start rows chosen so far
    std::vector<block_best> best_;

    block_best &best(int offset, int block)
    {
        return best_[static_cast<std::size_t>(offset) * blocks_ + block];
    }

    // Best window with start rows a .. b (all allowed) at one offset, `rows`
    // holding row a on.  The matrix is passed from row a on, so position
    // codes hold small relative rows whatever the length of the history.
    block_best search_run(int offset, int a, int b, const double *rows)
    {
        std::int32_t code = -1;
        double score = std::numeric_limits<double>::quiet_NaN();
        const int column = offset * s_.columns_per_pair;
        SeekTemplate(rows, b - a + s_.window, src_.columns, template_.data(), s_.window, band_columns_,
                     &code, &score, 1, column, 0, s_.weighting);
        const auto relative = (static_cast<std::uint32_t>(code) - static_cast<std::uint32_t>(column)) >> 16;
        return {score, a + static_cast<int>(relative)};
    }

    // Blocks first .. last at every offset, from one stretch of rows, then
    // shown to seen_.
    std::uint64_t search_blocks(int first, int last, std::size_t worker)
    {
        const int lo = first_ + first * block_rows_;
        const int hi = std::min(last_, first_ + (last + 1) * block_rows_ - 1);
        const double *rows = src_.rows_for(lo, hi - lo + s_.window, worker);
        std::uint64_t searched = 0;
        for (int offset = 0; offset < offsets_; ++offset)
            for (int b = first; b <= last; ++b) searched += search_block(offset, b, rows, lo);
        if (seen_) seen_(rows, lo, hi, worker);
        return searched;
    }

    // Every block once, in parts of at least 2048 rows (rows made on demand
    // come a part at a time), each part writing only its own bests; the
    // caller's thread tells the progress.
    void sweep()
    {
        const int per_part = std::max(1, 2048 / block_rows_);
        const auto parts = static_cast<std::size_t>((blocks_ + per_part - 1) / per_part);
        std::atomic<std::uint64_t> searched{0};
        std::uint64_t told = 0;
        s_.team().run(
            0, parts,
            [&](std::size_t part, std::size_t worker) {
                const int first = static_cast<int>(part) * per_part;
                searched += search_blocks(first, std::min(blocks_, first + per_part) - 1, worker);
            },
            [&](std::size_t) {
                if (!progress_) return;
                const std::uint64_t now = searched.load();
                progress_->advance(now - told);
                told = now;
            });
        if (progress_) progress_->advance(searched.load() - told);
    }

    // The block's best window over its start rows still allowed, `rows`
    // holding row `rows_from` on; returns the windows searched.
    std::uint64_t search_block(int offset, int block, const double *rows, int rows_from)
    {
        const int lo = first_ + block * block_rows_;
        const int hi = std::min(last_, lo + block_rows_ - 1);
        const auto stride = static_cast<std::size_t>(src_.columns);
        block_best result;
        std::uint64_t searched = 0;
        allowed_runs(lo, hi, [&](int a, int b) {
            const block_best run =
                search_run(offset, a, b, rows + static_cast<std::size_t>(a - rows_from) * stride);
            searched += static_cast<std::uint64_t>(b - a + 1);
            // Runs come newest first, so a tie keeps the earlier one.
            if (!std::isnan(run.score) && (std::isnan(result.score) || run.score < result.score))
                result = run;
        });
        best(offset, block) = result;
        return searched;
    }

    // The runs a .. b of start rows in lo .. hi that no chosen window rules
    // out, newest first.
    template <class Run>
    void allowed_runs(int lo, int hi, const Run &run) const
    {
        int a = lo;
        for (auto c = chosen_.lower_bound(lo - s_.exclude + 1); c != chosen_.end() && *c - s_.exclude + 1 <= hi; ++c) {
            if (*c - s_.exclude + 1 > a) run(a, *c - s_.exclude);
            a = std::max(a, *c + s_.exclude);
        }
        if (a <= hi) run(a, hi);
    }

    void exclude(int row)
    {
        const int lo = std::max(first_, row - s_.exclude + 1);
        const int hi = std::min(last_, row + s_.exclude - 1);
        chosen_.insert(row);
        std::uint64_t searched = 0;
        const auto lost = [&](int offset, int b) {
            const int best_row = best(offset, b).row;
            return best_row >= lo && best_row <= hi;
        };
        for (int b = (lo - first_) / block_rows_; b <= (hi - first_) / block_rows_; ++b) {
            int offset = 0;
            while (offset < offsets_ && !lost(offset, b)) ++offset;
            if (offset == offsets_) continue;
            const int from = first_ + b * block_rows_;
            const int to = std::min(last_, from + block_rows_ - 1);
            const double *rows = src_.rows_for(from, to - from + s_.window, 0);
            for (; offset < offsets_; ++offset)
                if (lost(offset, b)) searched += search_block(offset, b, rows, from);
        }
        if (progress_) progress_->advance(searched);
    }
};

} // namespace

// Room of a worker's own: on huge pages where the source makes its rows
// (a stretch's 2 MiB of fresh small pages would fault page by page), else
// get()'s vector.
struct row_source::worker_room {
    std::vector<double> cells;
    std::unique_ptr<cell_buffer> room;
};

row_source::row_source(int rows_, int columns_) : rows(rows_), columns(columns_) {}

row_source::~row_source() = default;

const double *row_source::rows_for(int first, int count, std::size_t worker) const
{
    worker_room *room;
    {
        const std::lock_guard<std::mutex> hold(rooms_lock_);
        if (rooms_.size() <= worker) rooms_.resize(worker + 1);
        if (!rooms_[worker]) rooms_[worker] = std::make_unique<worker_room>();
        room = rooms_[worker].get();
    }
    worker_room &w = *room;
    const std::size_t need = room_for(count);
    if (need == 0) return get(first, count, w.cells);
    if (!w.room || w.room->size() < need) w.room = std::make_unique<cell_buffer>(need);
    return make(first, count, w.room->data());
}

std::vector<match> find_matches(const row_source &rows, const search_plan &p,
                                progress_sink *progress, const rows_seen &seen)
{
    return greedy_search(rows, p, progress, seen).run();
}

std::vector<match> find_matches(const matrix_view &m, const search_plan &p,
                                progress_sink *progress)
{
    return find_matches(held_rows(m), p, progress);
}

} // namespace veltrum::detail

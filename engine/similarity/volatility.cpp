// The volatility columns of the `stoch+vol` similarity.
//
// The stochastic matrix says where a price stood within its recent ranges,
// not how wide they were.  Beside stochastic column j (period p) goes the
// percentile rank of the p-day realised volatility, on the same 0..100 scale:
//
//   change on day t   r_t = ln(P_t / P_{t-1}), the log price change;
//   volatility        sqrt(sum of r^2 over the p changes ending on day t / p),
//                     ranked by the sum itself (the same order, without
//                     the rounding of the root);
//   rank on day t     100 (less + (equal - 1) / 2) / (count - 1) among the
//                     `count` days from the first with a volatility up to t
//                     (day t included), `less` of them lower, `equal` equal
//                     (t itself counted); 50 on the first such day.
//
// Everything looks back only: the value on day t uses prices up to t, so a
// file cut at any day (or --as-of) gives its days the same values.  A change
// from or to a price at or below zero has no logarithm; it counts as an
// unbounded change (the limit of ln(P_t / P_{t-1}) as a price falls to zero),
// so every window holding one has infinite volatility, ranked above every
// finite one and tied with the others.  The ratio is taken on the series
// scaled by the matrix's power of two, so the series times 2^k gives the
// same bits.
#include "similarity/volatility.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "matrix/matrix.h"

namespace veltrum::detail {

namespace {

// Squared log change into each day from the day before (newest first; the
// oldest day has none).
std::vector<double> squared_changes(std::span<const double> newest_first)
{
    const int k = scale_exponent(newest_first);
    std::vector<double> out(newest_first.empty() ? 0 : newest_first.size() - 1);
    for (std::size_t t = 0; t < out.size(); ++t) {
        const double now = std::ldexp(newest_first[t], k), before = std::ldexp(newest_first[t + 1], k);
        if (now > 0 && before > 0) {
            const double r = std::log(now / before);
            out[t] = r * r;
        } else {
            out[t] = std::numeric_limits<double>::infinity();
        }
    }
    return out;
}

// The ranks of one stochastic period after another over one series.  The
// buffers are kept from period to period: fresh pages cost more than the
// work done in them.
class volatility_ranker {
public:
    explicit volatility_ranker(std::span<const double> newest_first)
        : squares_(squared_changes(newest_first)) {}

    // The ranks of the newest `rows` days.
    const std::vector<double> &ranks(int period, std::size_t rows)
    {
        sum_windows(static_cast<std::size_t>(period));
        const std::size_t days = sum_.size();
        // Each day's place among the distinct sums.
        sorted_.resize(days);
        for (std::size_t t = 0; t < days; ++t) sorted_[t] = {sum_[t], static_cast<std::uint32_t>(t)};
        std::sort(sorted_.begin(), sorted_.end());
        place_.resize(days);
        if (days > 0) place_[sorted_[0].second] = 0;
        for (std::size_t i = 1; i < days; ++i)
            place_[sorted_[i].second] =
                place_[sorted_[i - 1].second] + (sorted_[i].first != sorted_[i - 1].first);

        // Counts so far by place: a Fenwick tree for those below, a plain count at each.
        tree_.assign(days + 1, 0);
        at_.assign(days, 0);
        rank_.resize(rows);
        std::size_t count = 0;
        for (std::size_t t = days; t-- > 0;) { // oldest first
            const std::uint32_t p = place_[t];
            ++at_[p];
            for (std::size_t i = p + 1; i <= days; i += i & (~i + 1)) ++tree_[i];
            ++count;
            if (t >= rows) continue;
            std::size_t less = 0;
            for (std::size_t i = p; i > 0; i -= i & (~i + 1)) less += tree_[i];
            rank_[t] = count == 1 ? 50.0
                                  : 100.0 * static_cast<double>(2 * less + at_[p] - 1) /
                                        static_cast<double>(2 * (count - 1));
        }
        return rank_;
    }

private:
    std::vector<double> squares_, sum_, rank_;
    std::vector<std::pair<double, std::uint32_t>> sorted_;
    std::vector<std::uint32_t> place_, tree_, at_; // find_analogs keeps days within 32 bits

    // sum_[t]: the squares t .. t + p - 1, added oldest first.  Summed offset
    // by offset over a stretch of windows at a time: the same additions in
    // the same order for each window as one window at a time, but
    // independent windows side by side.
    void sum_windows(std::size_t p)
    {
        constexpr std::size_t stretch = 2048;
        const std::size_t days = squares_.size() + 1 > p ? squares_.size() + 1 - p : 0;
        sum_.assign(days, 0.0);
        for (std::size_t first = 0; first < days; first += stretch) {
            const std::size_t last = std::min(days, first + stretch);
            for (std::size_t offset = p; offset-- > 0;)
                for (std::size_t t = first; t < last; ++t) sum_[t] += squares_[t + offset];
        }
    }
};

} // namespace

std::vector<double> volatility_ranks(std::span<const double> newest_first, int period,
                                     std::size_t rows)
{
    return volatility_ranker(newest_first).ranks(period, rows);
}

void fill_stoch_vol_matrix(double *cells, std::span<const double> newest_first,
                           const period_pairs &pairs, double vol_weight, thread_pool &pool)
{
    const auto rows = static_cast<std::size_t>(pairs.rows_for(static_cast<long>(newest_first.size())));
    const auto columns = static_cast<std::size_t>(pairs.columns);
    fill_stochastic_matrix(cells, newest_first, pairs, pool);
    // Stochastic cell c moves to wide cell 2c (row r, column j to row r,
    // column 2j), last cell first: none is overwritten before it moves.
    const double stoch_factor = std::sqrt(2 * (1 - vol_weight));
    for (std::size_t cell = rows * columns; cell-- > 0;) cells[2 * cell] = cells[cell] * stoch_factor;
    // The periods on the pool's workers, a column at a time to whichever
    // is free (disjoint cells), each worker with a ranker of its own.
    const double vol_factor = std::sqrt(2 * vol_weight);
    std::vector<std::optional<volatility_ranker>> rankers(pool.size());
    pool.run(0, columns, [&](std::size_t j, std::size_t worker) {
        if (!rankers[worker]) rankers[worker].emplace(newest_first);
        const std::vector<double> &rank = rankers[worker]->ranks(pairs.stoch(static_cast<int>(j)), rows);
        for (std::size_t r = 0; r < rows; ++r) cells[r * 2 * columns + 2 * j + 1] = rank[r] * vol_factor;
    });
}

} // namespace veltrum::detail

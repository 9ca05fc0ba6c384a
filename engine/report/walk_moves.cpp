// The base rate as of any bar from the series' moves sorted once: the
// quartiles read the order statistics of the moves whose exit is at the bar
// or older by one scan of the sorted moves, counting only those, instead of
// a selection over a copy of them for every bar.  Each order statistic is
// the same value as describe_moves selects; equal values have equal bits
// but for the zeros' signs, so a series whose moves hold -0.0 is not
// answered here.  The quartiles are read from the order statistics at lo
// and lo + 1 by the same rule as describe_moves (between).
#include "report/walk_moves.h"
#include "report/stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace veltrum::detail {

namespace {

// The quartiles of the values in `sorted` whose exit row is at least t,
// `count` of them.
void quartiles_from(const std::vector<std::pair<double, std::uint32_t>> &sorted, std::size_t t, std::size_t count,
                    double &q1, double &median, double &q3)
{
    if (count == 0) return; // NaN
    double at[3];
    std::array<std::size_t, 6> ranks{};
    for (std::size_t q = 0; q < 3; ++q) {
        at[q] = 0.25 * static_cast<double>(q + 1) * static_cast<double>(count - 1);
        ranks[2 * q] = static_cast<std::size_t>(at[q]);
        ranks[2 * q + 1] = std::min(ranks[2 * q] + 1, count - 1);
    }
    // Few values put ranks out of order (the median's above the upper
    // quartile's first): each rank is looked for at every value.
    std::array<double, 6> found{};
    const std::size_t last = *std::max_element(ranks.begin(), ranks.end());
    std::size_t seen = 0;
    for (const auto &[value, row] : sorted) {
        if (row < t) continue;
        for (std::size_t q = 0; q < 6; ++q)
            if (ranks[q] == seen) found[q] = value;
        if (seen++ == last) break;
    }
    double *out[3] = {&q1, &median, &q3};
    for (std::size_t q = 0; q < 3; ++q) {
        const double a = found[2 * q], b = found[2 * q + 1];
        *out[q] = ranks[2 * q] + 1 >= count ? a : between(a, b, at[q], ranks[2 * q]);
    }
}

} // namespace

sorted_moves::sorted_moves(std::span<const double> values, int horizon)
{
    const auto h = static_cast<std::size_t>(horizon);
    moves_ = values.size() > h ? values.size() - h : 0;
    usable_ = values.size() < std::numeric_limits<std::uint32_t>::max();
    rose_.assign(moves_ + 1, 0);
    positive_.assign(moves_ + 1, 0);
    for (std::size_t r = moves_; r-- > 0;) {
        const double exit = values[r], entry = values[r + h];
        const double change = exit - entry;
        rose_[r] = rose_[r + 1] + (exit > entry);
        positive_[r] = positive_[r + 1] + (entry > 0);
        change_.emplace_back(change, static_cast<std::uint32_t>(r));
        usable_ = usable_ && !(change == 0 && std::signbit(change));
        if (entry > 0) {
            const double percent = (exit - entry) / entry * 100;
            percent_.emplace_back(percent, static_cast<std::uint32_t>(r));
            usable_ = usable_ && !std::isnan(percent) && !(percent == 0 && std::signbit(percent));
        }
    }
    const auto by_value = [](const auto &a, const auto &b) { return a.first < b.first; };
    std::sort(change_.begin(), change_.end(), by_value);
    std::sort(percent_.begin(), percent_.end(), by_value);
}

move_stats sorted_moves::as_of(std::size_t t) const
{
    move_stats s;
    if (t >= moves_) return s;
    s.count = moves_ - t;
    s.rose = rose_[t];
    s.percent_count = positive_[t];
    quartiles_from(change_, t, s.count, s.q1, s.median, s.q3);
    quartiles_from(percent_, t, s.percent_count, s.percent_q1, s.percent_median, s.percent_q3);
    return s;
}

} // namespace veltrum::detail

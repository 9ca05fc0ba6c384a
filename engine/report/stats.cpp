// Order statistics: quantiles for the chart, quartiles of forward moves.
#include "report/stats.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "veltrum/thread_pool.h"

namespace veltrum {

using detail::between;

double detail::quantile(std::vector<double> &v, double p)
{
    const double at = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double a = v[lo];
    if (lo + 1 >= v.size()) return a;
    const double b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
    return detail::between(a, b, at, lo);
}

double detail::between(double a, double b, double at, std::size_t lo)
{
    const double fraction = at - static_cast<double>(lo);
    if (fraction != 0.5) return a + (b - a) * fraction;
    // Halfway: the mean, rounded once; a + (b - a) / 2 rounds twice where a
    // and b differ in sign.  A sum past the largest double is halved first.
    // Zeros come out +0, as off halfway: which zero a selection meets first
    // is not fixed.
    const double sum = a + b;
    return (std::isinf(sum) && std::isfinite(a) && std::isfinite(b) ? a / 2 + b / 2 : sum / 2) + 0.0;
}

namespace {

// An unsigned key in the order of the doubles (NaN-free; -0 just below +0).
std::uint64_t order_key(double x)
{
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// The values of ranks (ascending) in the order of each kind of numbers
// value(0)[k] .. value(n - 1)[k] (NaN left out), on the pool's workers: one
// pass counts the values in 65536 buckets per kind by their keys' top bits,
// a second gathers the buckets holding the ranks, which are then selected
// within.  Equal values other than zeros have equal keys, so each rank's
// value is the one a selection over all of them gives.  The values are made
// as they are read: a list of them is never written.
template <std::size_t kinds, std::size_t count, class Values>
void order_statistics(std::size_t n, const Values &value, const std::array<std::array<std::size_t, count>, kinds> &ranks,
                      std::array<std::array<double, count>, kinds> &out, thread_pool &pool)
{
    constexpr int bits = 16;
    constexpr std::size_t buckets = std::size_t{1} << bits;
    constexpr std::uint8_t none = 0xff; // a bucket not gathered
    const std::size_t parts = pool.size();
    const auto bucket = [](double x) { return static_cast<std::size_t>(order_key(x) >> (64 - bits)); };
    const auto each = [&](std::size_t p, auto &&f) {
        for (std::size_t i = n * p / parts; i < n * (p + 1) / parts; ++i) {
            const std::array<double, kinds> x = value(i);
            for (std::size_t k = 0; k < kinds; ++k)
                if (!std::isnan(x[k])) f(k, x[k]);
        }
    };
    // Each part's counts cleared by the thread that fills them: the fresh
    // pages are cleared on every processor at once.
    std::vector<std::vector<std::uint32_t>> counts(parts);
    pool.run(0, parts, [&](std::size_t p) {
        counts[p].assign(kinds * buckets, 0);
        std::uint32_t *c = counts[p].data();
        each(p, [&](std::size_t k, double x) { ++c[k * buckets + bucket(x)]; });
    });
    // Each rank's bucket (as its index among the gathered ones) and its rank within it.
    std::size_t where[kinds][count], within[kinds][count];
    std::vector<std::uint8_t> slot(kinds * buckets, none);
    std::size_t gathered = 0;
    for (std::size_t k = 0; k < kinds; ++k) {
        std::fill_n(where[k], count, std::size_t{none});
        std::size_t below = 0, next = 0;
        for (std::size_t b = k * buckets; b < (k + 1) * buckets && next < count; ++b) {
            std::size_t in = 0;
            for (std::size_t p = 0; p < parts; ++p) in += counts[p][b];
            for (; next < count && ranks[k][next] < below + in; ++next) {
                if (slot[b] == none) slot[b] = static_cast<std::uint8_t>(gathered++);
                where[k][next] = slot[b];
                within[k][next] = ranks[k][next] - below;
            }
            below += in;
        }
    }
    std::vector<std::vector<std::vector<double>>> pieces(parts, std::vector<std::vector<double>>(gathered));
    pool.run(0, parts, [&](std::size_t p) {
        each(p, [&](std::size_t k, double x) {
            const std::uint8_t s = slot[k * buckets + bucket(x)];
            if (s != none) pieces[p][s].push_back(x);
        });
    });
    for (std::size_t g = 0; g < gathered; ++g) {
        std::vector<double> items;
        for (std::size_t p = 0; p < parts; ++p) items.insert(items.end(), pieces[p][g].begin(), pieces[p][g].end());
        for (std::size_t k = 0; k < kinds; ++k)
            for (std::size_t r = 0; r < count; ++r) {
                if (where[k][r] != g) continue;
                const auto at = items.begin() + static_cast<std::ptrdiff_t>(within[k][r]);
                std::nth_element(items.begin(), at, items.end());
                out[k][r] = *at;
            }
    }
}

// Past this many values, order statistics are found by counting on every
// processor rather than by selection over a copy.
constexpr std::size_t many = std::size_t{1} << 16;

// The ranks the quartiles of `numbers` values read, and the quartiles
// from the values found at them.
struct quartile_ranks {
    double at[3];
    std::array<std::size_t, 6> ranks;

    explicit quartile_ranks(std::size_t numbers)
    {
        for (std::size_t q = 0; q < 3; ++q) {
            at[q] = 0.25 * static_cast<double>(q + 1) * static_cast<double>(numbers - 1);
            ranks[2 * q] = static_cast<std::size_t>(at[q]);
            ranks[2 * q + 1] = ranks[2 * q] + 1;
        }
    }
    void read(const std::array<double, 6> &found, double &q1, double &median, double &q3) const
    {
        q1 = between(found[0], found[1], at[0], ranks[0]);
        median = between(found[2], found[3], at[1], ranks[2]);
        q3 = between(found[4], found[5], at[2], ranks[4]);
    }
};

// quartiles() of value(i) for the `numbers` rows i below n that are
// kept(i); where value(i) is NaN, kept(i) is false.
template <class Value, class Kept>
void quartiles_of(std::size_t n, std::size_t numbers, const Value &value, const Kept &kept, double &q1,
                  double &median, double &q3, thread_pool &pool)
{
    if (numbers < many) { // few: selected in a list of them
        std::vector<double> list;
        list.reserve(numbers);
        for (std::size_t i = 0; i < n; ++i)
            if (kept(i)) list.push_back(value(i));
        detail::quartiles(list, q1, median, q3, pool);
        return;
    }
    const quartile_ranks q(numbers);
    std::array<std::array<double, 6>, 1> found{}; // each rank lies below the count: every one is found
    order_statistics(n, [&](std::size_t i) { return std::array<double, 1>{value(i)}; },
                     std::array<std::array<std::size_t, 6>, 1>{q.ranks}, found, pool);
    q.read(found[0], q1, median, q3);
}

} // namespace

void detail::ranked_pair(std::span<const double> v, std::size_t first, std::size_t second, double &at_first,
                         double &at_second, thread_pool &pool)
{
    const std::size_t ranks[] = {first, second};
    double found[2];
    if (v.size() < many) { // few: selected on this thread
        std::vector<double> numbers;
        for (double x : v)
            if (!std::isnan(x)) numbers.push_back(x);
        for (std::size_t r = 0; r < 2; ++r) {
            std::nth_element(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(ranks[r]), numbers.end());
            found[r] = numbers[ranks[r]];
        }
    } else {
        std::array<std::array<double, 2>, 1> both;
        order_statistics(v.size(), [v](std::size_t i) { return std::array<double, 1>{v[i]}; },
                         std::array<std::array<std::size_t, 2>, 1>{{{first, second}}}, both, pool);
        std::copy_n(both[0].begin(), 2, found);
    }
    at_first = found[0];
    at_second = found[1];
}

void detail::quartiles(std::span<double> v, double &q1, double &median, double &q3, thread_pool &pool)
{
    const std::size_t n = v.size();
    if (n < 8) { // positions may meet: one at a time
        if (n == 0) return; // NaN
        std::vector<double> copy(v.begin(), v.end());
        q1 = quantile(copy, 0.25);
        median = quantile(copy, 0.5);
        q3 = quantile(copy, 0.75);
        return;
    }
    if (n >= many) {
        quartiles_of(n, n, [v](std::size_t i) { return v[i]; }, [](std::size_t) { return true; }, q1, median, q3, pool);
        return;
    }
    // From n = 8 on, lo1 < lo2 < lo3 < n - 1.
    const double at1 = 0.25 * static_cast<double>(n - 1), at2 = 0.5 * static_cast<double>(n - 1),
                 at3 = 0.75 * static_cast<double>(n - 1);
    const auto lo1 = static_cast<std::size_t>(at1), lo2 = static_cast<std::size_t>(at2),
               lo3 = static_cast<std::size_t>(at3);
    const auto it = [&](std::size_t i) { return v.begin() + static_cast<std::ptrdiff_t>(i); };
    std::nth_element(it(0), it(lo2), it(n));
    std::nth_element(it(0), it(lo1), it(lo2));
    std::nth_element(it(lo2 + 1), it(lo3), it(n));
    // The next order statistic after each: the least of the part between
    // it and the next selected position (everything past that is greater).
    const double b1 = lo1 + 1 < lo2 ? *std::min_element(it(lo1 + 1), it(lo2)) : v[lo2];
    const double b2 = *std::min_element(it(lo2 + 1), it(lo3 + 1));
    const double b3 = *std::min_element(it(lo3 + 1), it(n));
    q1 = between(v[lo1], b1, at1, lo1);
    median = between(v[lo2], b2, at2, lo2);
    q3 = between(v[lo3], b3, at3, lo3);
}

move_stats detail::describe_moves(std::span<const double> entries, std::span<const double> exits, thread_pool &pool)
{
    move_stats s;
    const std::size_t n = entries.size();
    // The moves are made as the quartiles read them: the change, and the
    // percent where the entry is above zero (NaN, left out, elsewhere).
    const auto change = [&](std::size_t i) { return exits[i] - entries[i]; };
    const auto every = [](std::size_t) { return true; };
    const auto positive_entry = [&](std::size_t i) { return entries[i] > 0; };
    const auto percent = [&](std::size_t i) {
        return positive_entry(i) ? (exits[i] - entries[i]) / entries[i] * 100 : move_stats::nan;
    };
    const std::size_t parts = n < many ? 1 : pool.size();
    std::vector<std::size_t> rose(parts), positive(parts);
    pool.run(0, parts, [&](std::size_t part) {
        std::size_t up = 0, above = 0;
        for (std::size_t i = n * part / parts; i < n * (part + 1) / parts; ++i) {
            up += exits[i] > entries[i];
            above += positive_entry(i);
        }
        rose[part] = up;
        positive[part] = above;
    });
    for (std::size_t part = 0; part < parts; ++part) {
        s.rose += rose[part];
        s.percent_count += positive[part];
    }
    s.count = n;
    if (n >= many && s.percent_count >= many) { // both counted in the same passes
        const quartile_ranks c(n), p(s.percent_count);
        std::array<std::array<double, 6>, 2> found{};
        order_statistics(n, [&](std::size_t i) { return std::array{change(i), percent(i)}; },
                         std::array<std::array<std::size_t, 6>, 2>{c.ranks, p.ranks}, found, pool);
        c.read(found[0], s.q1, s.median, s.q3);
        p.read(found[1], s.percent_q1, s.percent_median, s.percent_q3);
        return s;
    }
    quartiles_of(n, n, change, every, s.q1, s.median, s.q3, pool);
    quartiles_of(n, s.percent_count, percent, positive_entry, s.percent_q1, s.percent_median, s.percent_q3, pool);
    return s;
}

move_stats describe_moves(std::span<const double> entries, std::span<const double> exits)
{
    thread_pool pool;
    return detail::describe_moves(entries, exits, pool);
}

} // namespace veltrum

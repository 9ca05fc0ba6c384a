// The walk-forward's search as of one bar, from bounds on every window's
// score.
//
// The bounds.  A window's sum is S = sum_j g_j sum_k h_k x_jk^2 (x the cell
// less the template's, g and h the mode's row and column factors).  By
// Cauchy and Schwarz sum_k h_k x_k^2 >= (sum_k h_k x_k)^2 / H, H = sum_k h_k,
// and sum_k h_k x_jk is the band's weighted row sum less the template row's:
// the rows' bound, R differences a window instead of R W products, from sums
// made once a walk.  Again, rows j in groups of e (e = 5 where it divides R):
// sum_(j in group) g_j Y_j^2 >= min g (sum Y_j)^2 / e, and sum Y_j is a sum
// of e row sums less the template's: the groups' bound, R / e terms.  The
// cells' bound is S itself in double arithmetic.  Each is worked out only
// where the one before leaves room for a pick.
//
// Their errors.  A sum of n products in double arithmetic is within
// (n+4) 2^-52 of the magnitudes it adds, so each difference of sums is shrunk
// towards zero by that much (of the greatest sum of magnitudes and the
// template's) first.  A bound's own sum of non-negative terms then errs by
// less than 2^-38 of itself for the rows and groups (R + 4 roundings, R at
// most 10000), within the margin below, and by less than 2^-24 for the
// cells (R W + 4, at most 2^28), which that bound takes off.  The library's
// score s (sums of at most 2^28 terms in extended precision, rounded once)
// has s^2 R W >= S (1 - 2^-36).  So a window whose bound exceeds
// c^2 R W (1 + 2^-30) + 2^-1000 scores more than c, strictly.  A band with a NaN cell has a NaN sum, and the window a NaN
// score, which the search never picks; an infinite cell would make a NaN
// from two infinities, so the bounds are used only without them.
//
// The search.  Start rows are cut into segments of 64 within find_matches'
// blocks; each segment's least bound at each offset is known.  The greedy
// choice -- the least score, then the newest start row, then the lowest
// offset, among windows still allowed -- is made from the segments searched
// by the library so far, and a segment is bounded closer, then searched (as
// find_matches searches a block: each run of rows still allowed in one
// call), whenever its bound does not rule out that it holds a better window
// than the best found.  A segment whose best is ruled out by a choice is
// searched again.  One call of the library keeps the least score in
// extended precision, so among windows whose doubles are equal it may
// prefer another than a call over other rows would: where two searched
// runs at one offset give equal scores, the bound gives up and the caller
// searches as find_matches does.  Otherwise the least double is one
// window's, whatever rows a call covers, and the choice is find_matches'.
#include "search/walk_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

#include "run/pages.h"
#include "veltrum.h"

namespace veltrum::detail {

namespace {

constexpr int segment_rows = 64;
constexpr double infinity = std::numeric_limits<double>::infinity();

double row_factor(const search_plan &p, int j)
{
    const double r = p.window, g = p.window - j;
    return p.weighting == 1 ? g * g : p.weighting == 2 ? r * r : p.weighting == 4 ? r : 1.0;
}

double column_factor(const search_plan &p, int k)
{
    const double f = p.width * p.columns_per_pair - k;
    return p.weighting == 3 ? f * f : p.weighting == 4 ? f : 1.0;
}

int offsets_in(const matrix_view &m, const search_plan &p)
{
    return std::max(0, m.columns / p.columns_per_pair - p.width + 1);
}

using eight = double __attribute__((vector_size(64)));

[[gnu::always_inline]] inline void load8(eight &v, const double *x) { std::memcpy(&v, x, sizeof v); }

// The bounds of `count` windows of consecutive start rows at one offset,
// into `bounds` (room for count rounded up to eight), and the least of
// them: term q reads the sums a[q][i] of window i (and seven past the
// last), less b[q], shrunk by err[q] and weighted by w[q].  Eight windows
// at once, every term on them before the next eight.
[[gnu::always_inline]] inline double least_bound_body(const double *const *a, int count, const double *b,
                                                     const double *err, const double *w, std::size_t terms,
                                                     double *bounds)
{
    const eight zero = {};
    for (int first = 0; first < count; first += 8) {
        eight sum = {};
        for (std::size_t q = 0; q < terms; ++q) {
            eight y;
            load8(y, a[q] + first);
            y -= b[q];
            eight z = (y < 0 ? -y : y) - err[q];
            z = z > 0 ? z : zero;
            sum += w[q] * (z * z) + (y - y); // y - y: NaN for a NaN sum, else 0
        }
        std::memcpy(bounds + first, &sum, sizeof sum);
    }
    double least = infinity;
    for (int i = 0; i < count; ++i)
        if (bounds[i] < least) least = bounds[i]; // NaN: never picked
    return least;
}

// The sums of the windows `which` (start rows counted from the first's)
// worked out from their cells into `sums`: `cells` the band's first column
// of the first window's first row, `tmpl` and `weight` the template's cells
// and their weights row by row (R x C); NaN where a cell is NaN.  Eight
// columns of a row at once, four windows side by side, so that the
// additions do not wait on each other; the order of a sum of non-negative
// terms changes nothing of its bound.
[[gnu::always_inline]] inline void window_sums_body(const double *cells, std::size_t stride, const int *which,
                                                   int count, const double *tmpl, const double *weight, int R,
                                                   int C, double *sums)
{
    constexpr int side = 4;
    const int whole = C / 8 * 8;
    for (int first = 0; first < count; first += side) {
        const double *at[side];
        for (int i = 0; i < side; ++i)
            at[i] = cells + static_cast<std::size_t>(which[std::min(first + i, count - 1)]) * stride;
        eight acc[side] = {};
        double tail[side] = {};
        for (int j = 0; j < R; ++j) {
            const double *t = tmpl + j * C, *w = weight + j * C;
            const std::size_t row = static_cast<std::size_t>(j) * stride;
            for (int k = 0; k < whole; k += 8) {
                eight tv, wv, d;
                load8(tv, t + k);
                load8(wv, w + k);
                for (int i = 0; i < side; ++i) {
                    load8(d, at[i] + row + static_cast<std::size_t>(k));
                    d -= tv;
                    acc[i] += wv * (d * d);
                }
            }
            for (int k = whole; k < C; ++k)
                for (int i = 0; i < side; ++i) {
                    const double d = at[i][row + static_cast<std::size_t>(k)] - t[k];
                    tail[i] += w[k] * (d * d);
                }
        }
        for (int i = 0; i < side && first + i < count; ++i) {
            double sum = tail[i];
            for (int q = 0; q < 8; ++q) sum += acc[i][q];
            sums[first + i] = sum;
        }
    }
}

// Each of the two at the widest vectors the processor has, chosen when it
// is called (the project's dispatch policy: src/levels/level_table.cpp);
// 64-bit Linux only, where the stack keeps the alignment wide spills need.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define VELTRUM_WALK_WIDE 1
[[gnu::target("avx512f")]] double least_bound_avx512(const double *const *a, int count, const double *b,
                                                     const double *err, const double *w, std::size_t terms,
                                                     double *bounds)
{
    return least_bound_body(a, count, b, err, w, terms, bounds);
}
[[gnu::target("avx2")]] double least_bound_avx2(const double *const *a, int count, const double *b,
                                                const double *err, const double *w, std::size_t terms,
                                                double *bounds)
{
    return least_bound_body(a, count, b, err, w, terms, bounds);
}
[[gnu::target("avx512f")]] void window_sums_avx512(const double *cells, std::size_t stride, const int *which,
                                                   int count, const double *tmpl, const double *weight, int R,
                                                   int C, double *sums)
{
    window_sums_body(cells, stride, which, count, tmpl, weight, R, C, sums);
}
[[gnu::target("avx2")]] void window_sums_avx2(const double *cells, std::size_t stride, const int *which,
                                              int count, const double *tmpl, const double *weight, int R, int C,
                                              double *sums)
{
    window_sums_body(cells, stride, which, count, tmpl, weight, R, C, sums);
}
#endif

double least_bound(const double *const *a, int count, const double *b, const double *err, const double *w,
                   std::size_t terms, double *bounds)
{
#ifdef VELTRUM_WALK_WIDE
    if (__builtin_cpu_supports("avx512f")) return least_bound_avx512(a, count, b, err, w, terms, bounds);
    if (__builtin_cpu_supports("avx2")) return least_bound_avx2(a, count, b, err, w, terms, bounds);
#endif
    return least_bound_body(a, count, b, err, w, terms, bounds);
}

void window_sums(const double *cells, std::size_t stride, const int *which, int count, const double *tmpl,
                 const double *weight, int R, int C, double *sums)
{
#ifdef VELTRUM_WALK_WIDE
    if (__builtin_cpu_supports("avx512f")) return window_sums_avx512(cells, stride, which, count, tmpl, weight, R, C, sums);
    if (__builtin_cpu_supports("avx2")) return window_sums_avx2(cells, stride, which, count, tmpl, weight, R, C, sums);
#endif
    window_sums_body(cells, stride, which, count, tmpl, weight, R, C, sums);
}

struct segment_best {
    double score = std::numeric_limits<double>::quiet_NaN(); // NaN: nothing usable
    int row = -1;
    bool searched = false;
};

class bounded_search {
public:
    bounded_search(const matrix_view &m, const search_plan &p, const band_sums &sums, std::size_t first_row)
        : m_(m), p_(p), first_(p.first_row), last_(m.rows - p.window), offsets_(offsets_in(m, p)),
          band_columns_(p.width * p.columns_per_pair), sums_(sums), first_row_(first_row)
    {
        const int R = p.window;
        for (int j = 0; j < R; ++j)
            for (int k = 0; k < band_columns_; ++k)
                template_.push_back(m.cells[static_cast<std::size_t>(j) * static_cast<std::size_t>(m.columns) +
                                            static_cast<std::size_t>(p.template_band * p.columns_per_pair + k)]);
        // Segments lie within find_matches' blocks: a call there never
        // covers two of its blocks.
        const long per_block = std::min(static_cast<long>(m.rows) / (8L * p.count),
                                        static_cast<long>(m.rows) / (4L * static_cast<long>(p.team().size())));
        const int block_rows = static_cast<int>(std::clamp(per_block, 256L, 16384L));
        for (int block = first_; block <= last_; block += block_rows)
            for (int lo = block; lo <= std::min(last_, block + block_rows - 1); lo += segment_rows)
                segment_first_.push_back(lo);
        segments_ = static_cast<int>(segment_first_.size());
        segment_first_.push_back(last_ + 1);
        best_.resize(static_cast<std::size_t>(segments_) * static_cast<std::size_t>(offsets_));
        for (int j = 0; j < p.window; ++j)
            for (int k = 0; k < band_columns_; ++k) weight_.push_back(row_factor(p, j) * column_factor(p, k));
        bound_segments();
    }

    std::optional<std::vector<match>> run()
    {
        std::vector<match> found;
        while (static_cast<int>(found.size()) < p_.count) {
            std::optional<match> pick = least_searched();
            for (;;) {
                while (!heap_.empty() && best_[heap_.front().segment].searched) pop();
                if (heap_.empty() || (pick && beyond(pick->score, heap_.front().least))) break;
                const segment_bound top = pop();
                if (top.level < 2) { // bounded closer before the library searches
                    const double least = top.level == 0 ? rows_bound(top.segment) : cells_bound(top.segment, pick);
                    if (least < infinity) push({least, top.segment, top.level + 1});
                    continue;
                }
                if (!search(top.segment)) return std::nullopt;
                const segment_best &b = best_[top.segment];
                const match m{b.row, static_cast<int>(top.segment) / segments_, b.score};
                if (!std::isnan(b.score) && (!pick || before(m, *pick))) pick = m;
            }
            if (!pick) break;
            for (std::size_t i : searched_)
                if (static_cast<int>(i) / segments_ == pick->band && best_[i].row != pick->start_row &&
                    best_[i].score == pick->score)
                    return std::nullopt;
            found.push_back(*pick);
            if (!exclude(pick->start_row)) return std::nullopt;
        }
        return found;
    }

private:
    const matrix_view &m_;
    const search_plan &p_;
    int first_, last_, offsets_, band_columns_, segments_ = 0;
    std::vector<double> template_;
    std::vector<int> segment_first_; // each segment's first start row, then last_ + 1
    std::vector<segment_best> best_;         // offset * segments + segment
    // The segments not yet searched by their least bound: a heap, least first.
    struct segment_bound {
        double least;
        std::size_t segment;
        int level; // 0 the groups' bound, 1 the rows', 2 the cells'
        bool operator<(const segment_bound &o) const { return least > o.least; }
    };
    std::vector<segment_bound> heap_;
    const band_sums &sums_;
    std::size_t first_row_;
    struct bound_terms {
        std::vector<double> b, err, w; // the template's sums, their slack, the weights
    } rows_, groups_;
    int group_ = 1;
    std::vector<double> grouped_;
    std::vector<const double *> starts_;
    double bounds_[segment_rows]; // each window's bound, of the segment bounded last
    std::vector<double> weight_; // each template cell's weight, row by row
    std::vector<std::size_t> searched_;
    std::set<int> chosen_;

    static bool before(const match &a, const match &b)
    {
        return a.score < b.score || (a.score == b.score && (a.start_row < b.start_row ||
                                                            (a.start_row == b.start_row && a.band < b.band)));
    }

    // Every window whose bound is `bound` scores more than `score`.
    bool beyond(double score, double bound) const
    {
        const double cells = double(p_.window) * double(band_columns_);
        return score * score * cells * (1 + 0x1p-30) + 0x1p-1000 < bound;
    }

    // The template's row sums and the terms of the rows' and the groups'
    // bounds; every segment's groups' bound (rows' where groups are rows).
    void bound_segments()
    {
        const int R = p_.window, C = band_columns_;
        group_ = R % 5 == 0 ? 5 : 1;
        double H = 0;
        for (int k = 0; k < C; ++k) H += column_factor(p_, k);
        std::vector<double> magnitude(static_cast<std::size_t>(R));
        for (int j = 0; j < R; ++j) {
            double sum = 0;
            for (int k = 0; k < C; ++k) {
                const double t = template_[static_cast<std::size_t>(j * C + k)];
                sum += column_factor(p_, k) * t;
                magnitude[static_cast<std::size_t>(j)] += column_factor(p_, k) * std::fabs(t);
            }
            rows_.b.push_back(sum);
            rows_.err.push_back((C + 4) * 0x1p-52 * (sums_.greatest + magnitude[static_cast<std::size_t>(j)]));
            rows_.w.push_back(row_factor(p_, j) / H);
        }
        for (int q = 0; q * group_ < R; ++q) {
            double sum = 0, size = 0, least_factor = infinity;
            for (int j = q * group_; j < (q + 1) * group_; ++j) {
                sum += rows_.b[static_cast<std::size_t>(j)];
                size += sums_.greatest + magnitude[static_cast<std::size_t>(j)];
                least_factor = std::min(least_factor, row_factor(p_, j));
            }
            groups_.b.push_back(sum);
            groups_.err.push_back((C + group_ + 4) * 0x1p-52 * size);
            groups_.w.push_back(least_factor / (H * group_));
        }
        const int level = group_ > 1 ? 0 : 1;
        for (std::size_t i = 0; i < best_.size(); ++i) {
            const double least = level == 0 ? groups_bound(i) : rows_bound(i);
            if (least < infinity) heap_.push_back({least, i, level});
        }
        std::make_heap(heap_.begin(), heap_.end());
    }

    int offset_of(std::size_t i) const { return static_cast<int>(i / static_cast<std::size_t>(segments_)); }
    int first_of(std::size_t i) const { return segment_first_[i % static_cast<std::size_t>(segments_)]; }
    int last_of(std::size_t i) const { return segment_first_[i % static_cast<std::size_t>(segments_) + 1] - 1; }

    // The row sums of segment i's windows, from its first start row on.
    const double *row_sums(std::size_t i) const
    {
        return sums_.of(offset_of(i)) + first_row_ + static_cast<std::size_t>(first_of(i));
    }

    double rows_bound(std::size_t i)
    {
        const double *a = row_sums(i);
        const std::size_t terms = rows_.b.size();
        starts_.resize(terms);
        for (std::size_t j = 0; j < terms; ++j) starts_[j] = a + j;
        return least_bound(starts_.data(), last_of(i) - first_of(i) + 1, rows_.b.data(), rows_.err.data(),
                           rows_.w.data(), terms, bounds_);
    }

    double groups_bound(std::size_t i)
    {
        const double *a = row_sums(i);
        const int count = last_of(i) - first_of(i) + 1;
        const std::size_t terms = groups_.b.size();
        // Each group's sums of row sums, for every window's first row on.
        const auto length = static_cast<std::size_t>(count) + (terms - 1) * static_cast<std::size_t>(group_);
        grouped_.assign(length + 8, 0.0); // and the eight least_bound may read past
        for (int j = 0; j < group_; ++j)
            for (std::size_t r = 0; r < length; ++r) grouped_[r] += a[r + static_cast<std::size_t>(j)];
        starts_.resize(terms);
        for (std::size_t q = 0; q < terms; ++q) starts_[q] = grouped_.data() + q * static_cast<std::size_t>(group_);
        return least_bound(starts_.data(), count, groups_.b.data(), groups_.err.data(), groups_.w.data(), terms,
                           bounds_);
    }

    segment_bound pop()
    {
        std::pop_heap(heap_.begin(), heap_.end());
        const segment_bound b = heap_.back();
        heap_.pop_back();
        return b;
    }

    void push(const segment_bound &b)
    {
        heap_.push_back(b);
        std::push_heap(heap_.begin(), heap_.end());
    }

    // The least of the segment's windows' bounds, the rows' bound made
    // closer from the cells for each window whose rows' bound leaves room
    // for a better one than `pick` (the cells' sum less its rounding).
    double cells_bound(std::size_t i, const std::optional<match> &pick)
    {
        rows_bound(i);
        const int count = last_of(i) - first_of(i) + 1;
        int open = 0, which[segment_rows];
        for (int w = 0; w < count; ++w)
            if (!pick || !beyond(pick->score, bounds_[w])) which[open++] = w;
        double sums[segment_rows];
        const auto stride = static_cast<std::size_t>(m_.columns);
        window_sums(m_.cells + static_cast<std::size_t>(first_of(i)) * stride +
                        static_cast<std::size_t>(offset_of(i) * p_.columns_per_pair),
                    stride, which, open, template_.data(), weight_.data(), p_.window, band_columns_, sums);
        for (int w = 0; w < open; ++w) bounds_[which[w]] = sums[w] * (1 - 0x1p-24);
        double least = infinity;
        for (int w = 0; w < count; ++w)
            if (bounds_[w] < least) least = bounds_[w]; // NaN: never picked
        return least;
    }

    std::optional<match> least_searched() const
    {
        std::optional<match> least;
        for (std::size_t i : searched_) {
            const segment_best &b = best_[i];
            const match m{b.row, static_cast<int>(i) / segments_, b.score};
            if (!std::isnan(b.score) && (!least || before(m, *least))) least = m;
        }
        return least;
    }

    // The segment's best window over its start rows still allowed, each run
    // in one call, runs newest first; false where two runs tie.
    bool search(std::size_t i)
    {
        const int offset = static_cast<int>(i) / segments_;
        const auto s = i % static_cast<std::size_t>(segments_);
        const int lo = segment_first_[s], hi = segment_first_[s + 1] - 1;
        const int column = offset * p_.columns_per_pair;
        segment_best result;
        bool tied = false;
        int a = lo;
        const auto run = [&](int from, int to) {
            std::int32_t code = -1;
            double score = std::numeric_limits<double>::quiet_NaN();
            SeekTemplate(m_.cells + static_cast<std::size_t>(from) * static_cast<std::size_t>(m_.columns),
                         to - from + p_.window, m_.columns, template_.data(), p_.window, band_columns_, &code,
                         &score, 1, column, 0, p_.weighting);
            if (std::isnan(score)) return;
            const auto relative = (static_cast<std::uint32_t>(code) - static_cast<std::uint32_t>(column)) >> 16;
            tied = tied || score == result.score;
            if (std::isnan(result.score) || score < result.score) result = {score, from + static_cast<int>(relative)};
        };
        for (auto c = chosen_.lower_bound(lo - p_.exclude + 1); c != chosen_.end() && *c - p_.exclude + 1 <= hi; ++c) {
            if (*c - p_.exclude + 1 > a) run(a, *c - p_.exclude);
            a = std::max(a, *c + p_.exclude);
        }
        if (a <= hi) run(a, hi);
        result.searched = true;
        if (!best_[i].searched) searched_.push_back(i);
        best_[i] = result;
        return !tied;
    }

    // Rules out the start rows within the exclusion distance of `row`; the
    // searched segments whose best is among them searched again.
    bool exclude(int row)
    {
        chosen_.insert(row);
        for (std::size_t i : std::vector<std::size_t>(searched_)) {
            const int best = best_[i].row;
            if (best >= 0 && best > row - p_.exclude && best < row + p_.exclude && !search(i)) return false;
        }
        return true;
    }
};

} // namespace

band_sums sum_bands(const matrix_view &m, const search_plan &p)
{
    band_sums out;
    out.rows = m.rows;
    out.offsets = offsets_in(m, p);
    out.usable = true;
    const int C = p.width * p.columns_per_pair;
    // Eight more: least_bound reads up to seven past a window's sums.
    out.sums.resize(static_cast<std::size_t>(out.offsets) * static_cast<std::size_t>(m.rows) + 8);
    for (int r = 0; r < m.rows; ++r) {
        const double *row = m.cells + static_cast<std::size_t>(r) * static_cast<std::size_t>(m.columns);
        for (int c = 0; c < m.columns; ++c) out.usable = out.usable && !std::isinf(row[c]);
        for (int offset = 0; offset < out.offsets; ++offset) {
            const double *band = row + offset * p.columns_per_pair;
            double sum = 0, magnitude = 0;
            for (int k = 0; k < C; ++k) {
                sum += column_factor(p, k) * band[k];
                if (!std::isnan(band[k])) magnitude += column_factor(p, k) * std::fabs(band[k]);
            }
            out.sums[static_cast<std::size_t>(offset) * static_cast<std::size_t>(m.rows) + static_cast<std::size_t>(r)] = sum;
            out.greatest = std::max(out.greatest, magnitude);
        }
    }
    out.usable = out.usable && std::isfinite(out.greatest);
    return out;
}

std::optional<std::vector<match>> find_matches_bounded(const matrix_view &m, const search_plan &p,
                                                       const band_sums &sums, std::size_t first_row)
{
    if (!sums.usable || offsets_in(m, p) != sums.offsets ||
        first_row + static_cast<std::size_t>(m.rows) != static_cast<std::size_t>(sums.rows))
        return std::nullopt;
    return bounded_search(m, p, sums, first_row).run();
}

} // namespace veltrum::detail

// The walk-forward's search as of one bar, from a bound on every window's
// score.
//
// The bound.  A window's sum is S = sum_j g_j sum_k h_k x_jk^2 (x the cell
// less the template's, g and h the mode's row and column factors), and by
// Cauchy and Schwarz sum_k h_k x_k^2 >= (sum_k h_k x_k)^2 / H, H = sum_k h_k.
// sum_k h_k x_jk is the band's weighted row sum less the template row's: R
// differences a window instead of R * W products, from sums made once a
// walk.  Worked in double arithmetic each sum is within (W+4) 2^-52 of the
// magnitudes it adds (the greatest row's and the template row's), so each
// difference is shrunk towards zero by that much first; the bound's own
// sum of R + 4 roundings of non-negative terms then errs by less than
// 2^-38 of itself.  The library's score s (sums of at most 2^28 terms in
// extended precision, rounded once) has s^2 R W >= S (1 - 2^-36).  So a
// window whose bound exceeds c^2 R W (1 + 2^-30) + 2^-1000 scores more than
// c, strictly.  A band with a NaN cell has a NaN sum, and the window a NaN
// score, which the search never picks; an infinite cell would make a NaN
// from two infinities, so the bound is used only without them.
//
// The search.  Start rows are cut into segments of 64; each segment's least
// bound at each offset is known.  The greedy choice -- the least score,
// then the newest start row, then the lowest offset, among windows still
// allowed -- is made from the segments searched by the library so far, and
// a segment is searched (as find_matches searches a block: each run of rows
// still allowed in one call) whenever its bound does not rule out that it
// holds a better window than the best found.  A segment whose best is ruled
// out by a choice is searched again.  One call of the library keeps the
// least score in extended precision, so among windows whose doubles are
// equal it may prefer another than a call over other rows would: where two
// searched runs at one offset give equal scores, the bound gives up and the
// caller searches as find_matches does.  Otherwise the least double is one
// window's, whatever rows a call covers, and the choice is find_matches'.
#include "walk_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

#include "parallel.h"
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

// The columns of a band in `groups` runs of consecutive columns (fewer
// when the band is narrower): each run's weighted sum gives one term of the
// bound, so more runs bound tighter.
constexpr int groups = 1;

int group_of(int k, int C) { return k * std::min(groups, C) / C; }

// The least bound of `count` windows of consecutive start rows at one
// offset: term q reads the sums a[q][i] of window i, less b[q], shrunk by
// err[q] and weighted by w[q].
#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
[[gnu::target_clones("avx512f", "avx2", "default")]]
#endif
double least_bound(const double *const *a, int count, const double *b, const double *err, const double *w,
                   std::size_t terms)
{
    double sum[segment_rows] = {};
    for (std::size_t q = 0; q < terms; ++q) {
        const double *x = a[q];
        for (int i = 0; i < count; ++i) {
            const double y = x[i] - b[q];
            double z = std::fabs(y) - err[q];
            z = z > 0 ? z : 0;
            sum[i] += w[q] * (z * z) + (y - y); // y - y: NaN for a NaN sum, else 0
        }
    }
    double least = infinity;
    for (int i = 0; i < count; ++i)
        if (sum[i] < least) least = sum[i]; // NaN: never picked
    return least;
}

// The least sum of `count` windows of consecutive start rows worked out
// from their cells, `cells` the band's first column of the first window's
// first row, `tmpl` and `weight` the template's cells and their weights
// row by row (R x C); NaN where a cell is NaN.  Eight columns of a row at
// once, four windows side by side, so that the additions do not wait on
// each other; the order of a sum of non-negative terms changes nothing of
// its bound.
using eight = double __attribute__((vector_size(64)));

[[gnu::always_inline]] inline void load8(eight &v, const double *x) { std::memcpy(&v, x, sizeof v); }

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
[[gnu::target_clones("avx512f", "avx2", "default")]]
#endif
double least_sum(const double *cells, std::size_t stride, int count, const double *tmpl, const double *weight,
                 int R, int C)
{
    constexpr int side = 4;
    const int whole = C / 8 * 8;
    double least = infinity;
    for (int first = 0; first < count; first += side) {
        eight acc[side] = {};
        double tail[side] = {};
        for (int j = 0; j < R; ++j) {
            const double *t = tmpl + j * C, *w = weight + j * C;
            for (int k = 0; k < whole; k += 8) {
                eight tv, wv, d;
                load8(tv, t + k);
                load8(wv, w + k);
                for (int i = 0; i < side; ++i) {
                    load8(d, cells + static_cast<std::size_t>(std::min(first + i, count - 1) + j) * stride + k);
                    d -= tv;
                    acc[i] += wv * (d * d);
                }
            }
            for (int k = whole; k < C; ++k)
                for (int i = 0; i < side; ++i) {
                    const double d = cells[static_cast<std::size_t>(std::min(first + i, count - 1) + j) * stride + k] - t[k];
                    tail[i] += w[k] * (d * d);
                }
        }
        for (int i = 0; i < side; ++i) {
            double sum = tail[i];
            for (int q = 0; q < 8; ++q) sum += acc[i][q];
            if (sum < least) least = sum; // NaN: never picked
        }
    }
    return least;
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
          band_columns_(p.width * p.columns_per_pair)
    {
        const int R = p.window;
        for (int j = 0; j < R; ++j)
            for (int k = 0; k < band_columns_; ++k)
                template_.push_back(m.cells[static_cast<std::size_t>(j) * static_cast<std::size_t>(m.columns) +
                                            static_cast<std::size_t>(p.template_band * p.columns_per_pair + k)]);
        // Segments lie within find_matches' blocks: a call there never
        // covers two of its blocks.
        const long per_block = std::min(static_cast<long>(m.rows) / (8L * p.count),
                                        static_cast<long>(m.rows) / (4L * static_cast<long>(worker_count(p.threads))));
        const int block_rows = static_cast<int>(std::clamp(per_block, 256L, 16384L));
        for (int block = first_; block <= last_; block += block_rows)
            for (int lo = block; lo <= std::min(last_, block + block_rows - 1); lo += segment_rows)
                segment_first_.push_back(lo);
        segments_ = static_cast<int>(segment_first_.size());
        segment_first_.push_back(last_ + 1);
        best_.resize(static_cast<std::size_t>(segments_) * static_cast<std::size_t>(offsets_));
        for (int j = 0; j < p.window; ++j)
            for (int k = 0; k < band_columns_; ++k) weight_.push_back(row_factor(p, j) * column_factor(p, k));
        bound_segments(sums, first_row);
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
                if (!top.from_cells) { // bounded closer from the cells before the library searches
                    const double sum = cells_bound(top.segment);
                    if (sum < infinity) push({sum, top.segment, true});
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
        bool from_cells; // else from the band sums
        bool operator<(const segment_bound &o) const { return least > o.least; }
    };
    std::vector<segment_bound> heap_;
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

    void bound_segments(const band_sums &sums, std::size_t first_row)
    {
        const int R = p_.window, C = band_columns_, G = std::min(groups, C);
        const auto terms = static_cast<std::size_t>(R * G);
        std::vector<double> b(terms), err(terms), w(terms), weight(static_cast<std::size_t>(G));
        std::vector<double> magnitude(terms);
        for (int k = 0; k < C; ++k) weight[static_cast<std::size_t>(group_of(k, C))] += column_factor(p_, k);
        for (int j = 0; j < R; ++j)
            for (int k = 0; k < C; ++k) {
                const double t = template_[static_cast<std::size_t>(j * C + k)];
                const auto q = static_cast<std::size_t>(j * G + group_of(k, C));
                b[q] += column_factor(p_, k) * t;
                magnitude[q] += column_factor(p_, k) * std::fabs(t);
            }
        for (std::size_t q = 0; q < terms; ++q) {
            err[q] = (C + 4) * 0x1p-52 * (sums.greatest + magnitude[q]);
            w[q] = row_factor(p_, static_cast<int>(q) / G) / weight[q % static_cast<std::size_t>(G)];
        }
        std::vector<const double *> a(terms);
        for (int offset = 0; offset < offsets_; ++offset)
            for (int s = 0; s < segments_; ++s) {
                const int lo = segment_first_[static_cast<std::size_t>(s)];
                const int hi = segment_first_[static_cast<std::size_t>(s) + 1] - 1;
                for (std::size_t q = 0; q < terms; ++q)
                    a[q] = sums.of(offset, static_cast<int>(q) % G) + first_row + static_cast<std::size_t>(lo) +
                           q / static_cast<std::size_t>(G);
                const double least = least_bound(a.data(), hi - lo + 1, b.data(), err.data(), w.data(), terms);
                if (least < infinity) heap_.push_back({least, static_cast<std::size_t>(offset * segments_ + s), false});
            }
        std::make_heap(heap_.begin(), heap_.end());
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

    // The least sum of the segment's windows from their cells, less its
    // rounding: R W terms, each within four roundings, summed.
    double cells_bound(std::size_t i)
    {
        const int offset = static_cast<int>(i) / segments_;
        const auto s = i % static_cast<std::size_t>(segments_);
        const int lo = segment_first_[s], hi = segment_first_[s + 1] - 1;
        const auto stride = static_cast<std::size_t>(m_.columns);
        const double least = least_sum(m_.cells + static_cast<std::size_t>(lo) * stride +
                                           static_cast<std::size_t>(offset * p_.columns_per_pair),
                                       stride, hi - lo + 1, template_.data(), weight_.data(), p_.window, band_columns_);
        const double terms = double(p_.window) * double(band_columns_);
        return least * (1 - (terms + 8) * 0x1p-53);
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
    const int C = p.width * p.columns_per_pair;
    out.groups = std::min(groups, C);
    out.usable = true;
    out.sums.resize(static_cast<std::size_t>(out.offsets * out.groups) * static_cast<std::size_t>(m.rows));
    std::vector<double> sum(static_cast<std::size_t>(out.groups)), magnitude(sum.size());
    for (int r = 0; r < m.rows; ++r) {
        const double *row = m.cells + static_cast<std::size_t>(r) * static_cast<std::size_t>(m.columns);
        for (int c = 0; c < m.columns; ++c) out.usable = out.usable && !std::isinf(row[c]);
        for (int offset = 0; offset < out.offsets; ++offset) {
            const double *band = row + offset * p.columns_per_pair;
            std::fill(sum.begin(), sum.end(), 0.0);
            std::fill(magnitude.begin(), magnitude.end(), 0.0);
            for (int k = 0; k < C; ++k) {
                const auto g = static_cast<std::size_t>(group_of(k, C));
                sum[g] += column_factor(p, k) * band[k];
                if (!std::isnan(band[k])) magnitude[g] += column_factor(p, k) * std::fabs(band[k]);
            }
            for (int g = 0; g < out.groups; ++g) {
                out.sums[static_cast<std::size_t>(offset * out.groups + g) * static_cast<std::size_t>(m.rows) +
                         static_cast<std::size_t>(r)] = sum[static_cast<std::size_t>(g)];
                out.greatest = std::max(out.greatest, magnitude[static_cast<std::size_t>(g)]);
            }
        }
    }
    out.usable = out.usable && std::isfinite(out.greatest);
    return out;
}

std::optional<std::vector<match>> find_matches_bounded(const matrix_view &m, const search_plan &p,
                                                       const band_sums &sums, std::size_t first_row)
{
    if (!sums.usable || offsets_in(m, p) != sums.offsets ||
        sums.groups != std::min(groups, p.width * p.columns_per_pair) ||
        first_row + static_cast<std::size_t>(m.rows) != static_cast<std::size_t>(sums.rows))
        return std::nullopt;
    return bounded_search(m, p, sums, first_row).run();
}

} // namespace veltrum::detail

// The C interface of the walk-forward: the engine's evaluation kept behind
// a handle, copied out into the caller's arrays (declared in
// veltrum_analogs.h).
#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "veltrum_analogs.h"
#include "veltrum/engine.h"
#include "c_interface.h"

struct veltrum_evaluation {
    // Owns the engine's report; each accessor below only reads it, so the handle stays unchanged
    // from creation to veltrum_analogs_evaluation_free.
    veltrum::evaluation_report report;
};

namespace {

using veltrum_c::copy_stats;
using veltrum_c::copy_text;

void copy_figure(const veltrum::skill_figure &f, veltrum_skill_figure &out)
{
    // The flags become 0 or 1 for C, and the trailing {} zero-fills the verdict buffer before
    // copy_text writes into it.
    out = {f.analogs, f.base, f.difference, f.low, f.high, f.higher_is_better ? 1 : 0,
           f.against_zero ? 1 : 0, {}};
    copy_text(out.verdict, sizeof out.verdict, f.verdict().c_str());
}

} // namespace

extern "C" veltrum_evaluation *veltrum_analogs_evaluate(const char *dates, size_t date_width,
                                                        const double *values, int64_t length,
                                                        const veltrum_evaluation_settings *c,
                                                        char *error, size_t error_size)
{
    // Stays null unless the lambda reaches the assignment at the end, so a null return means no
    // report was built.
    veltrum_evaluation *e = nullptr;
    veltrum_c::guarded(
        [&] {
            const std::vector<std::string> day = veltrum_c::dates_of(dates, date_width, length);
            const std::vector<double> price(values, values + length);
            veltrum::evaluation_settings s;
            s.analogs = veltrum_c::engine_settings(c->analogs);
            // A null from or to bound becomes the empty string rather than being dereferenced.
            s.from = c->from ? c->from : "";
            s.to = c->to ? c->to : "";
            s.step = c->step;
            s.resamples = c->resamples;
            s.seed = c->seed;
            s.cost_bps = c->cost_bps;
            s.threads = c->threads;
            // The report is moved into a new heap handle that the caller must release with
            // veltrum_analogs_evaluation_free.
            e = new veltrum_evaluation{veltrum::evaluate(day, price, s)};
        },
        error, error_size);
    return e;
}

// The counts the caller needs to size the arrays passed to veltrum_analogs_evaluation_bars and
// veltrum_analogs_evaluation_skill: bars, horizons, and the largest analog-row count of any bar.
extern "C" void veltrum_analogs_evaluation_sizes(const veltrum_evaluation *e, int64_t *bars,
                                                 int32_t *horizons, int32_t *most_analogs)
{
    const auto &r = e->report;
    *bars = static_cast<int64_t>(r.bars.size());
    *horizons = static_cast<int32_t>(r.skill.size());
    std::size_t most = 0;
    for (const auto &b : r.bars) most = std::max(most, b.analog_rows.size());
    *most_analogs = static_cast<int32_t>(most);
}

extern "C" void veltrum_analogs_evaluation_bars(const veltrum_evaluation *e, int64_t *row,
                                                int32_t *skipped, int64_t *analog_rows,
                                                veltrum_move_stats *analogs, veltrum_move_stats *base,
                                                int32_t *known, double *change, double *percent)
{
    const auto &r = e->report;
    // The same widest analog count as the sizes call, so the row stride here matches what the
    // caller allocated.
    std::size_t most = 0;
    for (const auto &b : r.bars) most = std::max(most, b.analog_rows.size());
    const std::size_t h = r.skill.size();
    // Arrays are row-major: row, skipped and the skip flag take one entry per bar, analog_rows
    // takes bars × most, and the per-horizon arrays take bars × horizons.
    for (std::size_t i = 0; i < r.bars.size(); ++i) {
        const auto &b = r.bars[i];
        row[i] = static_cast<int64_t>(b.row);
        skipped[i] = b.skipped.empty() ? 0 : 1;
        // Shorter bars are padded with -1; for example, with bars of 2, 5 and 4 analog rows, most
        // is 5 and bar 0 fills slots 2 to 4 with -1.
        for (std::size_t k = 0; k < most; ++k)
            analog_rows[i * most + k] = k < b.analog_rows.size() ? static_cast<int64_t>(b.analog_rows[k]) : -1;
        for (std::size_t j = 0; j < h; ++j) {
            // Reads the first h horizons of every bar, h being the skill count, so each bar must
            // hold at least that many.
            const auto &bh = b.horizons[j];
            copy_stats(bh.forecast.analogs, analogs[i * h + j]);
            copy_stats(bh.forecast.base, base[i * h + j]);
            known[i * h + j] = bh.known ? 1 : 0;
            change[i * h + j] = bh.change;
            percent[i * h + j] = bh.percent;
        }
    }
}

extern "C" void veltrum_analogs_evaluation_skip_reason(const veltrum_evaluation *e, int64_t bar,
                                                       char *text, size_t text_size)
{
    // bar is not range-checked; it must lie below the bar count from the sizes call.
    copy_text(text, text_size, e->report.bars[static_cast<std::size_t>(bar)].skipped.c_str());
}

extern "C" void veltrum_analogs_evaluation_skill(const veltrum_evaluation *e, veltrum_skill *skill)
{
    const auto &r = e->report;
    for (std::size_t j = 0; j < r.skill.size(); ++j) {
        const auto &k = r.skill[j];
        veltrum_skill &out = skill[j];
        out.horizon = k.horizon;
        out.bars = static_cast<int64_t>(k.bars);
        out.block = static_cast<int64_t>(k.block);
        out.effective = k.effective;
        // Figures go in a fixed order: hit rate, Brier, MAE, rank correlation.
        copy_figure(k.hit_rate, out.figures[0]);
        copy_figure(k.brier, out.figures[1]);
        copy_figure(k.mae, out.figures[2]);
        copy_figure(k.rank_correlation, out.figures[3]);
    }
}

extern "C" void veltrum_analogs_evaluation_verdicts(const veltrum_evaluation *e,
                                                    veltrum_horizon_verdict *verdicts,
                                                    veltrum_yardstick_figure *yardsticks,
                                                    veltrum_trading_figure *trading)
{
    // y and t run on across all verdicts, so the yardstick and trading arrays are filled back to
    // back and must hold the totals over every horizon.
    std::size_t y = 0, t = 0;
    for (const veltrum::horizon_verdict &v : e->report.verdicts) {
        // The verdict's index in the report is recovered by pointer difference, so the verdicts
        // array matches the report's order.
        veltrum_horizon_verdict &out = verdicts[&v - e->report.verdicts.data()];
        out.horizon = v.horizon;
        copy_text(out.verdict, sizeof out.verdict, v.verdict.c_str());
        copy_text(out.adjusted, sizeof out.adjusted, v.adjusted.c_str());
        for (const veltrum::yardstick_skill &k : v.yardsticks) {
            veltrum_yardstick_figure &f = yardsticks[y++];
            f.horizon = v.horizon;
            copy_text(f.yardstick, sizeof f.yardstick, veltrum::yardstick_name(k.which));
            copy_figure(k.rank_correlation, f.rank_correlation);
            // Overwrites the verdict that copy_figure just wrote with one stated against this
            // yardstick's name.
            copy_text(f.rank_correlation.verdict, sizeof f.rank_correlation.verdict,
                      k.rank_correlation.verdict_against(veltrum::yardstick_name(k.which)).c_str());
            f.p = k.p_value, f.adjusted_p = k.adjusted_p;
        }
        for (const veltrum::trading_figures &r : v.trading) {
            veltrum_trading_figure &f = trading[t++];
            f.horizon = v.horizon;
            copy_text(f.rule, sizeof f.rule, r.rule.c_str());
            f.annual_return = r.annual_return, f.volatility = r.volatility, f.sharpe = r.sharpe;
            f.sharpe_low = r.sharpe_low, f.sharpe_high = r.sharpe_high, f.max_drawdown = r.max_drawdown;
            f.turnover = r.turnover, f.deflated_sharpe = r.deflated_sharpe;
        }
    }
}

extern "C" void veltrum_analogs_evaluation_free(veltrum_evaluation *e)
{
    // Deleting null is a no-op, so a failed evaluate's result may be passed here.
    delete e;
}

// The C interface of the analog engine: the engine's report kept behind a
// handle, copied out into the caller's arrays.
#include "veltrum_analogs.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "veltrum/engine.h"
#include "c_interface.h"

// The handle wraps the engine's report. It is created with new in veltrum_analogs_find and
// released only by veltrum_analogs_free.
struct veltrum_analog_report {
    veltrum::analog_report report;
};

// Created by veltrum_analogs_read and released only by veltrum_analogs_file_free.
struct veltrum_price_file {
    veltrum::series series;
};

namespace {

using veltrum_c::copy_stats;
using veltrum_c::copy_text;
using veltrum_c::engine_settings;
using veltrum_c::guarded;

// Bytes of each timestamp's text: every one is written in the same form.
std::size_t date_width_of(const veltrum::timeline &dates)
{
    // The width comes from the first timestamp's text. An empty timeline gives 0, so no date bytes
    // are written.
    return dates.empty() ? 0 : dates.text(0).size();
}

} // namespace

extern "C" int32_t veltrum_analogs_check(const veltrum_analog_settings *settings, char *error,
                                         size_t error_size)
{
    // Builds the settings by the same conversion that veltrum_analogs_find uses, so a setting that
    // passes here converts the same way there.
    return guarded([&] { engine_settings(*settings).check(); }, error, error_size) ? 1 : 0;
}

extern "C" veltrum_analog_report *veltrum_analogs_find(const char *dates, size_t date_width,
                                                       const double *values, int64_t length,
                                                       const veltrum_analog_settings *settings,
                                                       char *error, size_t error_size)
{
    // r stays null unless find_analogs returns, because new runs last; any throw leaves the caller
    // with null and the message.
    veltrum_analog_report *r = nullptr;
    guarded(
        [&] {
            // dates_of runs first, so a negative length throws before the values range is built
            // from it.
            const std::vector<std::string> day = veltrum_c::dates_of(dates, date_width, length);
            const std::vector<double> price(values, values + length);
            auto report = veltrum::find_analogs(day, price, engine_settings(*settings));
            r = new veltrum_analog_report{std::move(report)};
        },
        error, error_size);
    return r;
}

extern "C" void veltrum_analogs_sizes(const veltrum_analog_report *r, veltrum_analog_sizes *out)
{
    const veltrum::analog_report &rep = r->report;
    const auto &h = rep.settings.horizons;
    out->days = static_cast<int64_t>(rep.days);
    out->windows = static_cast<int64_t>(rep.windows);
    out->bands = rep.bands;
    out->scale_exponent = rep.scale_exponent;
    out->analogs = static_cast<int32_t>(rep.analogs.size());
    out->horizons = static_cast<int32_t>(h.size());
    // The path runs from the window's first day through the longest horizon. For example, window
    // 20 with horizons {5, 10} gives 30.
    out->path_length = rep.settings.window + *std::max_element(h.begin(), h.end());
    out->exclude = rep.settings.exclude;
    out->windows_scored = static_cast<int64_t>(rep.windows_scored);
    out->profile_rows = static_cast<int64_t>(rep.profile_ends.size());
}

extern "C" void veltrum_analogs_table(const veltrum_analog_report *r, int64_t *row, int32_t *band,
                                      double *score, double *entry, double *exit, double *change,
                                      double *percent, double *path)
{
    // m and p run across all analogs, so each analog's moves and path follow the earlier analogs'
    // entries end to end. With two horizons, analog 1's exits land at indexes 2 and 3. The
    // counters advance even when an array is null, so any array may be skipped.
    std::size_t m = 0, p = 0;
    for (std::size_t i = 0; i < r->report.analogs.size(); ++i) {
        const veltrum::analog &a = r->report.analogs[i];
        if (row) row[i] = static_cast<int64_t>(a.row);
        if (band) band[i] = a.band;
        if (score) score[i] = a.score;
        if (entry) entry[i] = a.entry;
        for (const veltrum::forward_move &f : a.moves) {
            if (exit) exit[m] = f.exit;
            if (change) change[m] = f.change;
            if (percent) percent[m] = f.percent;
            ++m;
        }
        for (double v : a.path) {
            if (path) path[p] = v;
            ++p;
        }
    }
}

extern "C" void veltrum_analogs_summary(const veltrum_analog_report *r, int32_t *horizon,
                                        veltrum_move_stats *analogs, veltrum_move_stats *base)
{
    // One entry per summary horizon, in the report's order; each output is filled only when its
    // pointer is given.
    for (std::size_t i = 0; i < r->report.summary.size(); ++i) {
        const veltrum::horizon_summary &s = r->report.summary[i];
        if (horizon) horizon[i] = s.horizon;
        if (analogs) copy_stats(s.analogs, analogs[i]);
        if (base) copy_stats(s.base, base[i]);
    }
}

extern "C" void veltrum_analogs_scores(const veltrum_analog_report *r, double *percentile,
                                       double *median_score)
{
    // A null percentile stops the loop at once.
    for (std::size_t i = 0; percentile && i < r->report.analogs.size(); ++i)
        percentile[i] = r->report.analogs[i].percentile;
    if (median_score) *median_score = r->report.median_score;
}

extern "C" void veltrum_analogs_profile(const veltrum_analog_report *r, double *scores, int64_t *end_row)
{
    const veltrum::analog_report &rep = r->report;
    // Copies every band's scores in one run; the caller sizes the array as bands x profile_rows.
    if (scores) std::copy(rep.profile.begin(), rep.profile.end(), scores);
    // The windows end on consecutive rows from the first eligible one.
    const std::size_t first = rep.profile_ends.empty()
                                  ? 0
                                  : static_cast<std::size_t>(std::max(rep.settings.window,
                                                                      *std::max_element(rep.settings.horizons.begin(),
                                                                                        rep.settings.horizons.end())));
    for (std::size_t i = 0; end_row && i < rep.profile_ends.size(); ++i) end_row[i] = static_cast<int64_t>(first + i);
}

extern "C" void veltrum_analogs_free(veltrum_analog_report *r)
{
    // Deleting a null handle does nothing.
    delete r;
}

extern "C" veltrum_price_file *veltrum_analogs_read(const char *path, const char *column,
                                                   int64_t *length, size_t *date_width,
                                                   char *error, size_t error_size)
{
    veltrum_price_file *f = nullptr;
    guarded(
        [&] {
            // As `veltrum analogs` reads its input: dates required, values finite.
            auto s = veltrum::read_series(path, {column ? column : "", true, false});
            *length = static_cast<int64_t>(s.values.size());
            *date_width = date_width_of(s.dates);
            f = new veltrum_price_file{std::move(s)};
        },
        error, error_size);
    return f;
}

extern "C" void veltrum_analogs_file_series(const veltrum_price_file *f, char *dates,
                                            double *values, char *column, size_t column_size)
{
    const veltrum::series &s = f->series;
    // The width is recomputed the same way veltrum_analogs_read reported it, so the caller's
    // fields match. Each field is zeroed before its date is copied in, so shorter dates come out
    // NUL-padded.
    const std::size_t width = date_width_of(s.dates);
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        if (dates) {
            const std::string date = s.dates.text(i);
            std::memset(dates + width * i, 0, width);
            std::memcpy(dates + width * i, date.data(), date.size());
        }
        if (values) values[i] = s.values[i];
    }
    // copy_text skips a null column buffer and cuts the name to column_size-1 bytes.
    copy_text(column, column_size, s.column.c_str());
}

extern "C" void veltrum_analogs_file_free(veltrum_price_file *f)
{
    // Ends the file's handle; a null one is ignored by delete.
    delete f;
}

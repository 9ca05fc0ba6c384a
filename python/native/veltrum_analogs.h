/* veltrum_analogs.h -- the analog engine of the veltrum program behind a C
 * interface, for hosts that cannot call C++ (the Python package).
 *
 * One call runs the whole search and keeps its report in a handle; the
 * other calls copy parts of the report into arrays the caller sizes from
 * veltrum_analogs_sizes, and free the handle.  Series are newest first, as
 * the library takes them.  No exception crosses this interface: a failure
 * returns a null handle and a one-line message.
 */
#ifndef VELTRUM_ANALOGS_H
#define VELTRUM_ANALOGS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define VELTRUM_ANALOGS_EXPORT __declspec(dllexport)
#else
#  define VELTRUM_ANALOGS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The settings of `veltrum analogs`, field for field. */
typedef struct veltrum_analog_settings {
    int32_t window;         /* R */
    int32_t count;          /* K */
    const int32_t *horizons;
    int32_t horizon_count;
    int32_t width;          /* W */
    int32_t template_band;
    int32_t weighting;
    int32_t exclude;        /* 0: R */
    const char *as_of;      /* YYYY-MM-DD, or NULL / "" for none */
    int32_t columns, stoch_period, stoch_step, smooth_period, smooth_step;
    int32_t similarity;     /* 0 stoch, 1 stoch+vol, 2 shape, 3 returns */
    double vol_weight;      /* stoch+vol: the volatility's share of the squared score */
    int32_t keep_profile;   /* 1: keep every window's score (veltrum_analogs_profile) */
} veltrum_analog_settings;

typedef struct veltrum_analog_report veltrum_analog_report;

/* What the report holds, to size the arrays of the calls below. */
typedef struct veltrum_analog_sizes {
    int64_t days;           /* rows of the series used (after as_of) */
    int64_t windows;        /* windows of one sweep */
    int32_t bands;
    int32_t scale_exponent;
    int32_t analogs;        /* A, best first */
    int32_t horizons;       /* H */
    int32_t path_length;    /* R + the longest horizon */
    int32_t exclude;        /* as used */
    int64_t windows_scored; /* windows of the score's baseline with a score */
    int64_t profile_rows;   /* windows per band kept (0 unless keep_profile) */
} veltrum_analog_sizes;

/* Statistics of one set of forward moves (see veltrum/engine.h). */
typedef struct veltrum_move_stats {
    int64_t count, rose, percent_count;
    double median, q1, q3, percent_median, percent_q1, percent_q3;
} veltrum_move_stats;

/* Checks the settings alone: 1 when they are usable, else 0 with the
 * message (naming the setting) in error[0 .. error_size-1]. */
VELTRUM_ANALOGS_EXPORT int32_t veltrum_analogs_check(const veltrum_analog_settings *settings,
                                                     char *error, size_t error_size);

/* dates: `length` fields of date_width bytes each, newest first, packed,
 * each a date or timestamp as the engine reads them (YYYY-MM-DD, or with
 * HH:MM or HH:MM:SS after a space), padded with NUL bytes when shorter;
 * values: `length` prices, newest first.  Returns the report, or NULL with
 * the message in error[0 .. error_size-1]. */
VELTRUM_ANALOGS_EXPORT veltrum_analog_report *veltrum_analogs_find(
    const char *dates, size_t date_width, const double *values, int64_t length,
    const veltrum_analog_settings *settings, char *error, size_t error_size);

typedef struct veltrum_price_file veltrum_price_file;

/* Reads a CSV file as `veltrum analogs` does: its dates and the column
 * `column` (NULL or "": Price, else Close, else the only value column), every
 * value finite.  Returns the series with its row count in *length and its
 * longest date's bytes in *date_width, or NULL with the program's one-line
 * message (naming the file, and the line where there is one) in error. */
VELTRUM_ANALOGS_EXPORT veltrum_price_file *veltrum_analogs_read(
    const char *path, const char *column, int64_t *length, size_t *date_width, char *error,
    size_t error_size);

/* Copies the series, newest first: `length` dates into fields of
 * date_width bytes (NUL-padded), the prices into values; the name of the
 * column read into column[0 .. column_size-1], terminated.  Any pointer may
 * be NULL. */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_file_series(const veltrum_price_file *file,
                                                        char *dates, double *values,
                                                        char *column, size_t column_size);

VELTRUM_ANALOGS_EXPORT void veltrum_analogs_file_free(veltrum_price_file *file);

VELTRUM_ANALOGS_EXPORT void veltrum_analogs_sizes(const veltrum_analog_report *report,
                                                  veltrum_analog_sizes *sizes);

/* Per analog a (A entries each; H or path_length per analog, row-major):
 * row (newest day, newest-first row of the series used), band, score, entry
 * price; per horizon the exit price, change and percent; the prices from
 * its first day on.  Any pointer may be NULL. */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_table(
    const veltrum_analog_report *report, int64_t *row, int32_t *band, double *score,
    double *entry, double *exit, double *change, double *percent, double *path);

/* Per horizon (H entries): the horizon, the analogs' moves, every day's. */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_summary(
    const veltrum_analog_report *report, int32_t *horizon, veltrum_move_stats *analogs,
    veltrum_move_stats *base);

/* The score's baseline: per analog (A) the percent of scored windows at or
 * below its score, and the median score of every window.  Any pointer may
 * be NULL. */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_scores(const veltrum_analog_report *report,
                                                   double *percentile, double *median_score);

/* The profile kept with keep_profile: per band (bands x profile_rows,
 * row-major), each window's score newest first, NaN where it has none;
 * each window's last row (newest-first row of the series used). */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_profile(const veltrum_analog_report *report,
                                                    double *scores, int64_t *end_row);

VELTRUM_ANALOGS_EXPORT void veltrum_analogs_free(veltrum_analog_report *report);

/* The walk-forward of `veltrum evaluate`: the analogs as of every bar of a
 * range, scored beside the base rate. */
typedef struct veltrum_evaluation_settings {
    veltrum_analog_settings analogs; /* as_of must be NULL or "" */
    const char *from, *to;           /* dates or timestamps, or NULL / "" for the whole range */
    int32_t step, resamples, threads; /* threads 0: every core */
    uint64_t seed;
    double cost_bps;                 /* the trading rules' cost per side */
} veltrum_evaluation_settings;

typedef struct veltrum_evaluation veltrum_evaluation;

/* A figure beside the base rate (the rank correlation: against zero). */
typedef struct veltrum_skill_figure {
    double analogs, base, difference, low, high; /* 95% interval of the difference */
    int32_t higher_is_better, against_zero;
    char verdict[48];
} veltrum_skill_figure;

/* One horizon: figures hit rate, Brier score, mean absolute error, rank correlation. */
typedef struct veltrum_skill {
    int32_t horizon;
    int64_t bars, block;
    double effective;
    veltrum_skill_figure figures[4];
} veltrum_skill;

/* Same inputs as veltrum_analogs_find; NULL with the message on failure. */
VELTRUM_ANALOGS_EXPORT veltrum_evaluation *veltrum_analogs_evaluate(
    const char *dates, size_t date_width, const double *values, int64_t length,
    const veltrum_evaluation_settings *settings, char *error, size_t error_size);

/* B as-of bars, H horizons, A the most analogs of a bar. */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_evaluation_sizes(const veltrum_evaluation *e,
                                                             int64_t *bars, int32_t *horizons,
                                                             int32_t *most_analogs);

/* Per bar (B): its row (newest first), 1 when skipped (a flat template),
 * its analogs' last rows (B x A, -1 past its count); per bar and horizon
 * (B x H): the analogs' and the base rate's statistics, 1 when the outcome
 * is known, its change and percent. */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_evaluation_bars(
    const veltrum_evaluation *e, int64_t *row, int32_t *skipped, int64_t *analog_rows,
    veltrum_move_stats *analogs, veltrum_move_stats *base, int32_t *known, double *change,
    double *percent);

/* Why bar b (as veltrum_analogs_evaluation_bars orders them) was skipped,
 * the engine's one line, into text[0 .. text_size-1]; "" when it was not. */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_evaluation_skip_reason(const veltrum_evaluation *e,
                                                                   int64_t bar, char *text,
                                                                   size_t text_size);

/* Per horizon (H). */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_evaluation_skill(const veltrum_evaluation *e,
                                                             veltrum_skill *skill);

/* The analogs' rank correlation against one yardstick's (H x 5, in the
 * program's order), with its two-sided bootstrap p and Holm's adjustment. */
typedef struct veltrum_yardstick_figure {
    int32_t horizon;
    char yardstick[32];
    veltrum_skill_figure rank_correlation;
    double p, adjusted_p;
} veltrum_yardstick_figure;

/* A trading rule's figures (H x 7, in the program's order). */
typedef struct veltrum_trading_figure {
    int32_t horizon;
    char rule[48];
    double annual_return, volatility, sharpe, sharpe_low, sharpe_high, max_drawdown, turnover,
        deflated_sharpe;
} veltrum_trading_figure;

/* A horizon's verdict against every yardstick, before and after Holm's adjustment. */
typedef struct veltrum_horizon_verdict {
    int32_t horizon;
    char verdict[96], adjusted[96];
} veltrum_horizon_verdict;

/* Per horizon (H), each horizon's yardsticks (H x 5) and rules (H x 7). */
VELTRUM_ANALOGS_EXPORT void veltrum_analogs_evaluation_verdicts(const veltrum_evaluation *e,
                                                                veltrum_horizon_verdict *verdicts,
                                                                veltrum_yardstick_figure *yardsticks,
                                                                veltrum_trading_figure *trading);

VELTRUM_ANALOGS_EXPORT void veltrum_analogs_evaluation_free(veltrum_evaluation *e);

#ifdef __cplusplus
}
#endif

#endif

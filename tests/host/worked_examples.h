/* The worked examples of every routine, printed as raw bits so that two
 * builds (or two days) can be compared byte for byte. */
#ifndef VELTRUM_WORKED_EXAMPLES_H
#define VELTRUM_WORKED_EXAMPLES_H

#include <stdio.h>

#include "veltrum.h"

typedef void(VELTRUM_CALL *seek_template_fn)(const double *, int32_t, int32_t, const double *,
                                              int32_t, int32_t, int32_t *, double *, int32_t,
                                              int32_t, int32_t, int32_t);
typedef void(VELTRUM_CALL *stoch_main_fn)(const double *, double *, int32_t, int32_t, int32_t);
typedef int32_t(VELTRUM_CALL *fatl_fn)(const double *, double *, int32_t, int32_t);
typedef void(VELTRUM_CALL *smooth_reverse_fn)(double *, int32_t, double, int32_t);
typedef void(VELTRUM_CALL *data_fill_fn)(double *, int32_t, int32_t, const double *, int32_t,
                                          int32_t, int32_t, int32_t, int32_t);

struct veltrum_api {
    seek_template_fn seek_template;
    stoch_main_fn stoch_main;
    fatl_fn fatl;
    smooth_reverse_fn smooth_reverse;
    data_fill_fn data_fill;
};

/* Runs every worked example through `api` and prints one line per output
 * value: "<example> <index> <16 hex digits>".  Expects round to nearest and
 * the x87 unit at 64-bit precision. */
void print_worked_examples(FILE *out, const struct veltrum_api *api);

#endif

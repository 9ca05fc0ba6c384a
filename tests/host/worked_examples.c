/*
 * Runs each library routine through the function table on fixed inputs and prints every output
 * double as its raw 64-bit pattern, so two runs can be compared byte for byte.
 * print_worked_examples calls the five examples in a fixed order. Each example builds its own
 * inputs on the stack, so no state passes between them.
 */
#include "worked_examples.h"

#include <inttypes.h>
#include <string.h>

/* memcpy reads the double's bits without breaking aliasing rules, and %016 pads to 16 hex digits,
   so 1.0 prints as 3ff0000000000000. */
static void print_double(FILE *out, const char *name, int index, double value)
{
    uint64_t u;
    memcpy(&u, &value, sizeof u);
    fprintf(out, "%s %d %016" PRIx64 "\n", name, index, u);
}

static void print_doubles(FILE *out, const char *name, const double *values, int count)
{
    for (int i = 0; i < count; ++i)
        print_double(out, name, i, values[i]);
}

static void stoch_main_example(FILE *out, const struct veltrum_api *api)
{
    const double source[5] = {3, 1, 4, 1, 5};
    double destination[3] = {0, 0, 0};
    api->stoch_main(source, destination, 3, 3, 0);
    print_doubles(out, "stoch_main", destination, 3);
}

static void seek_template_example(FILE *out, const struct veltrum_api *api)
{
    /* Column 1 holds 50, 40, 20, 30, 30; column 0 is never read. */
    const double matrix[10] = {-1, 50, -1, 40, -1, 20, -1, 30, -1, 30};
    const double templ[2] = {30, 20};
    for (int32_t mode = 0; mode <= 2; ++mode) {
        /* Refilled for each mode, so a slot the routine leaves alone shows its sentinel rather
           than the previous mode's result. */
        int32_t codes[3] = {111, 222, 333};
        double scores[3] = {1.5, 2.5, 3.5};
        char name[32];
        api->seek_template(matrix, 5, 2, templ, 2, 1, codes, scores, 3, 1, 0, mode);
        for (int i = 0; i < 3; ++i)
            fprintf(out, "seek_template_mode%d_code %d %" PRId32 "\n", (int)mode, i, codes[i]);
        snprintf(name, sizeof name, "seek_template_mode%d_score", (int)mode);
        print_doubles(out, name, scores, 3);
    }
}

static void data_fill_example(FILE *out, const struct veltrum_api *api)
{
    const double source[8] = {10, 12, 11, 14, 13, 9, 15, 16};
    double matrix[4] = {0, 0, 0, 0};
    api->data_fill(matrix, 2, 2, source, 0, 2, 1, 2, 1);
    print_doubles(out, "data_fill", matrix, 4);
}

static void fatl_example(FILE *out, const struct veltrum_api *api)
{
    double source[40] = {0};
    double destination[40];
    source[20] = 100.0;
    /* Preset to -1 so that any element the routine does not write stays visible in the output. */
    for (int i = 0; i < 40; ++i)
        destination[i] = -1.0;
    /* The query call comes first; the Windows host expects 12 from it and 40 - 12 = 28 from the
       full call. */
    fprintf(out, "fatl_query 0 %" PRId32 "\n", api->fatl(source, destination, 40, 1));
    fprintf(out, "fatl_result 0 %" PRId32 "\n", api->fatl(source, destination, 40, 0));
    print_doubles(out, "fatl_impulse", destination, 40);
}

static void smooth_reverse_example(FILE *out, const struct veltrum_api *api)
{
    /* The pairs share inputs, so each period runs once with the last argument 0 and once with 1. */
    double a[3] = {4, 2, 0}, b[3] = {4, 2, 0}, c[3] = {10, 0, 0}, d[3] = {10, 0, 0};
    api->smooth_reverse(a, 3, 2.0, 0);
    api->smooth_reverse(b, 3, 2.0, 1);
    api->smooth_reverse(c, 3, 2.5, 0);
    api->smooth_reverse(d, 3, 2.5, 1);
    print_doubles(out, "smooth_period2_descending", a, 3);
    print_doubles(out, "smooth_period2_ascending", b, 3);
    print_doubles(out, "smooth_period2.5_descending", c, 3);
    print_doubles(out, "smooth_period2.5_ascending", d, 3);
}

void print_worked_examples(FILE *out, const struct veltrum_api *api)
{
    stoch_main_example(out, api);
    seek_template_example(out, api);
    data_fill_example(out, api);
    fatl_example(out, api);
    smooth_reverse_example(out, api);
}

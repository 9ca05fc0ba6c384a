/* Times one library call from C on a series read from a file, for the
 * Python package's call-overhead figures (bench_calls.py runs it).
 *
 *   call_timing FILE ROUTINE ITERATIONS BATCHES
 *
 * FILE holds raw doubles, newest first.  ROUTINE: stoch14, fatl, smooth3 or
 * matrix (16 pairs 5/5, 3/0).  Prints the best batch's seconds per call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "veltrum.h"

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: call_timing FILE ROUTINE ITERATIONS BATCHES\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "call_timing: cannot open %s\n", argv[1]);
        return 2;
    }
    fseek(f, 0, SEEK_END);
    const size_t n = (size_t)ftell(f) / sizeof(double);
    rewind(f);
    double *source = malloc(n * sizeof(double));
    double *out = malloc(n * 16 * sizeof(double));
    if (!source || !out || fread(source, sizeof(double), n, f) != n) {
        fprintf(stderr, "call_timing: cannot read %s\n", argv[1]);
        return 2;
    }
    fclose(f);
    const char *routine = argv[2];
    const long iterations = atol(argv[3]), batches = atol(argv[4]);
    const int32_t count = (int32_t)n;
    double best = 1e300;
    for (long b = 0; b < batches; ++b) {
        const double start = now();
        for (long i = 0; i < iterations; ++i) {
            if (!strcmp(routine, "stoch14"))
                StochMainOnArrray(source, out, count - 13, 14, 0);
            else if (!strcmp(routine, "fatl"))
                Fatl(source, out, count, 0);
            else if (!strcmp(routine, "smooth3"))
                SmoothReverseOnArray(out, count, 3.0, 0);
            else if (!strcmp(routine, "matrix"))
                DATA_fill(out, count - 82, 16, source, 0, 5, 5, 3, 0);
            else {
                fprintf(stderr, "call_timing: unknown routine %s\n", routine);
                return 2;
            }
        }
        const double per_call = (now() - start) / (double)iterations;
        if (per_call < best) best = per_call;
    }
    printf("%.9g\n", best);
    return 0;
}

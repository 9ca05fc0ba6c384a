/* Times one library call from C on a series read from a file, for the
 * Python package's call-overhead figures (bench_calls.py runs it).
 *
 *   call_timing FILE ROUTINE ITERATIONS BATCHES [new]
 *
 * FILE holds raw doubles, newest first.  ROUTINE: stoch14, fatl, smooth3 or
 * matrix (16 pairs 5/5, 3/0).  Every call writes into one result array made
 * beforehand; with `new`, into a new one, made and freed around each call
 * as numpy makes an array (malloc, huge pages advised from 4 MiB; smooth3
 * first copies the series into it, as its pass works in place).  Prints the
 * best batch's seconds per call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "veltrum.h"

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double *new_result(size_t doubles)
{
    double *p = malloc(doubles * sizeof(double));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const size_t bytes = doubles * sizeof(double);
    if (p && bytes >= ((size_t)1 << 22)) {
        const size_t offset = 4096 - (size_t)p % 4096;
        madvise((char *)p + offset, bytes - offset, MADV_HUGEPAGE);
    }
#endif
    return p;
}

int main(int argc, char **argv)
{
    if (argc != 5 && !(argc == 6 && !strcmp(argv[5], "new"))) {
        fprintf(stderr, "usage: call_timing FILE ROUTINE ITERATIONS BATCHES [new]\n");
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
    const int fresh = argc == 6;
    const size_t result_doubles = strcmp(routine, "matrix") ? n : (n - 82) * 16;
    const long iterations = atol(argv[3]), batches = atol(argv[4]);
    const int32_t count = (int32_t)n;
    double best = 1e300;
    for (long b = 0; b < batches; ++b) {
        const double start = now();
        for (long i = 0; i < iterations; ++i) {
            double *result = out;
            if (fresh && !(result = new_result(result_doubles))) {
                fprintf(stderr, "call_timing: out of memory\n");
                return 2;
            }
            if (!strcmp(routine, "stoch14"))
                StochMainOnArrray(source, result, count - 13, 14, 0);
            else if (!strcmp(routine, "fatl"))
                Fatl(source, result, count, 0);
            else if (!strcmp(routine, "smooth3")) {
                if (fresh) memcpy(result, source, n * sizeof(double));
                SmoothReverseOnArray(result, count, 3.0, 0);
            } else if (!strcmp(routine, "matrix"))
                DATA_fill(result, count - 82, 16, source, 0, 5, 5, 3, 0);
            else {
                fprintf(stderr, "call_timing: unknown routine %s\n", routine);
                return 2;
            }
            if (fresh) free(result);
        }
        const double per_call = (now() - start) / (double)iterations;
        if (per_call < best) best = per_call;
    }
    printf("%.9g\n", best);
    return 0;
}

/* A program built against an installed Veltrum: links the shared library (on
 * Windows through its import library) and checks three routines. */
#include <math.h>
#include <stdio.h>

#include <veltrum.h>

int main(void)
{
    int failures = 0;

    /* Template search: the rows 50, 40, 20, 30, 30 of column 1 against the
     * template 30, 20; the list held 111, 222, 333 before the call. */
    const double matrix[10] = {0, 50, 0, 40, 0, 20, 0, 30, 0, 30};
    const double pattern[2] = {30, 20};
    int32_t codes[3] = {111, 222, 333};
    double scores[3] = {1.5, 2.5, 3.5};
    SeekTemplate(matrix, 5, 2, pattern, 2, 1, codes, scores, 3, 1, 0, 0);
    if (codes[0] != 65537 || codes[1] != 1 || codes[2] != 111 || scores[0] != sqrt(50.0) ||
        scores[1] != 20.0 || scores[2] != 1.5) {
        printf("SeekTemplate: %d %d %d %.17g %.17g %.17g\n", (int)codes[0], (int)codes[1],
               (int)codes[2], scores[0], scores[1], scores[2]);
        ++failures;
    }

    const double source[3] = {2, 1, 3};
    double oscillator[1] = {-1};
    StochMainOnArrray(source, oscillator, 1, 3, 0);
    if (oscillator[0] != 50.0) {
        printf("StochMainOnArrray: %.17g\n", oscillator[0]);
        ++failures;
    }

    if (Fatl(NULL, NULL, 0, 1) != 12) {
        printf("Fatl lookback\n");
        ++failures;
    }

    puts(failures ? "consumer: FAILED" : "consumer: ok");
    return failures != 0;
}

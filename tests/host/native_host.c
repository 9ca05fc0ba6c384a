/* Prints the worked examples through the shared library, linked as a host
 * would link it. */
#include "worked_examples.h"

int main(void)
{
    const struct veltrum_api api = {SeekTemplate, StochMainOnArrray, Fatl, SmoothReverseOnArray,
                                    DATA_fill};
    print_worked_examples(stdout, &api);
    return 0;
}

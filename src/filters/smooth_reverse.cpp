// Exported one-pole smoothing pass.  The plain loop is also the fast form:
// each step depends on the one before through a multiply and an add
// (descending) or a multiply, a division and an add (ascending), and that
// chain is the whole cost.  The step's own division is already off the chain
// (the processor runs it ahead); forming the quotients in vectors ahead of
// the chain measured 0.96x to 1.03x of this loop.
#include "veltrum.h"

#include "filters/filters.h"

extern "C" VELTRUM_EXPORT void VELTRUM_CALL SmoothReverseOnArray(double *series, int32_t count,
                                                                 double period, int32_t ascending)
{
    veltrum::smooth_reverse_reference(series, count, period, ascending);
}

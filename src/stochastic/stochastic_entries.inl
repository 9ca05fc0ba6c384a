// Entry points of one vector level's kernels, included by that level's file
// after the kernels, inside its target region.  On 32-bit x86 each entry
// realigns the stack (the caller may have left it at 4 bytes) before any
// vector register is spilled.
#if defined(__i386__)
#define VELTRUM_ENTRY __attribute__((force_align_arg_pointer))
#else
#define VELTRUM_ENTRY
#endif

VELTRUM_ENTRY void scan_entry(const double *source, double *destination, std::size_t count,
                              std::ptrdiff_t period, bool guarded)
{
    scan_kernel(source, destination, count, period, guarded);
}
VELTRUM_ENTRY void herk_entry(const double *source, double *destination, std::size_t count,
                              std::size_t period, bool guarded)
{
    herk_kernel(source, destination, count, period, guarded);
}
VELTRUM_ENTRY void nested_raw_entry(const double *source, std::size_t count, std::int64_t first,
                                    std::int64_t step, std::size_t columns, double *raw,
                                    std::size_t stride)
{
    nested_raw_kernel(source, count, first, step, columns, raw, stride);
}
VELTRUM_ENTRY void smooth_entry(double *values, std::size_t rows, std::int64_t smooth)
{
    smooth_kernel(values, rows, smooth);
}

#undef VELTRUM_ENTRY

// Twelve-tap filter blocks (filters/fatl_fast.cpp), written once over the
// vocabulary of the level that includes them (levels/level_kernels.inl):
// fatl_ways vectors of neighbouring positions side by side, so that their
// twelve-add chains overlap, each lane adding its taps in the fixed order
// with a separate multiply and add, then clamping as the plain loop does.

template <class V>
VELTRUM_LEVEL_ENTRY void fatl_blocks_entry(const double *source, double *destination, std::size_t positions)
{
    constexpr std::size_t lanes = V::width, block = fatl_ways * lanes;
    std::size_t p = positions;
    for (; p % block != 0; --p)
        destination[p - 1] = fatl_position(source, p - 1);
    const typename V::vec hundred = V::set1(100.0);
    const typename V::vec zero = V::zero();
    while (p != 0) {
        p -= block;
        typename V::vec sum[fatl_ways];
#pragma GCC unroll 4
        for (std::size_t w = 0; w < fatl_ways; ++w)
            sum[w] = zero;
#pragma GCC unroll 12
        for (std::size_t j = 0; j < 12; ++j) {
            const typename V::vec c = V::set1(fatl_coefficients[j]);
#pragma GCC unroll 4
            for (std::size_t w = 0; w < fatl_ways; ++w)
                sum[w] = V::add(sum[w], V::mul(c, V::loadu(source + p + w * lanes + j)));
        }
        // Above 100 becomes 100, then anything not >= 0 (NaN too) +0.0.
#pragma GCC unroll 4
        for (std::size_t w = 0; w < fatl_ways; ++w) {
            typename V::vec v = V::blend(V::greater(sum[w], hundred), hundred, sum[w]);
            v = V::blend(V::not_greater_equal(v, zero), zero, v);
            V::storeu(destination + p + w * lanes, v);
        }
    }
}

// Every routine on seeded hostile data, its outputs folded into one digest
// per routine and compared with the digest recorded on x86-64: every build,
// on every processor, must give the same bits.  The one allowance is the
// sign of a NaN that an invalid operation in double arithmetic made (0/0,
// inf - inf: negative on x86, positive on ARM), so a NaN without payload is
// folded without its sign.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/bits.h"
#include "support/hostile.h"
#include "veltrum.h"

namespace {

using veltrum_test::bits;
using veltrum_test::hostile;

// Folds a stream of 64-bit words into one running 64-bit value; the order of additions matters, so
// each test must add its outputs in a fixed order.
class digest {
public:
    void add(std::uint64_t word)
    {
        // Each word goes in byte by byte, lowest byte first: the byte is xored into the value and
        // the result is multiplied, wrapping modulo 2^64.
        for (int i = 0; i < 8; ++i)
            value_ = (value_ ^ ((word >> (8 * i)) & 0xff)) * 0x100000001b3u;
    }
    void add(double v)
    {
        std::uint64_t u = bits(v);
        // Clearing the sign bit before comparing catches the payload-free quiet NaN of either
        // sign, so 0xfff8000000000000 is folded as 0x7ff8000000000000; NaNs with a payload keep
        // all their bits, sign included.
        if ((u & 0x7fffffffffffffffu) == 0x7ff8000000000000u)
            u = 0x7ff8000000000000u;
        add(u);
    }
    void add(const std::vector<double> &values)
    {
        for (double v : values)
            add(v);
    }
    std::uint64_t value() const { return value_; }

private:
    // Starting value of every digest.
    std::uint64_t value_ = 0xcbf29ce484222325u;
};

// Each test folds this many drawn cases; changing it changes every recorded digest.
constexpr int trials = 60;

TEST(SameBitsEverywhere, StochMainOnArrray)
{
    // Each test has its own seed, and its recorded digest depends on the order of every draw from
    // h, so reordering or adding draws needs a new recorded value.
    hostile h(101);
    digest d;
    for (int t = 0; t < trials; ++t) {
        // Zero and a negative period are drawn too, so their outputs are pinned as well.
        static const int32_t periods[] = {1, 2, 3, 5, 14, 40, 0, -3};
        const int32_t period = periods[h.below(8)];
        const std::vector<double> source = h.series(300);
        std::vector<double> destination(250, 0.0);
        StochMainOnArrray(source.data(), destination.data(), 250, period, 0);
        d.add(destination);
    }
    // On failure the actual digest is printed in hex, ready to be recorded.
    EXPECT_EQ(d.value(), 0xc9059dff595274f4u) << std::hex << d.value();
}

TEST(SameBitsEverywhere, DATA_fill)
{
    hostile h(102);
    digest d;
    for (int t = 0; t < trials; ++t) {
        const int32_t rows = 40 + h.below(40), columns = 1 + h.below(6);
        const int32_t stoch = 1 + h.below(12), stoch_step = h.below(4), smooth = 1 + h.below(5),
                      smooth_step = h.below(3);
        const std::vector<double> source = h.series(static_cast<std::size_t>(rows + 80));
        std::vector<double> matrix(static_cast<std::size_t>(rows * columns), 0.0);
        DATA_fill(matrix.data(), rows, columns, source.data(), 0, stoch, stoch_step, smooth, smooth_step);
        d.add(matrix);
    }
    EXPECT_EQ(d.value(), 0x5b6003339fa1fc35u) << std::hex << d.value();
}

TEST(SameBitsEverywhere, SeekTemplate)
{
    hostile h(103);
    digest d;
    for (int t = 0; t < trials; ++t) {
        const int32_t rows = 3 + h.below(4), cols = 1 + h.below(5), stride = cols + h.below(3);
        const int32_t matrix_rows = rows + 60 + h.below(60);
        std::vector<double> matrix(static_cast<std::size_t>(matrix_rows * stride));
        for (double &v : matrix)
            v = h.next(4);
        std::vector<double> templ(static_cast<std::size_t>(rows * cols));
        for (double &v : templ)
            v = h.next(4);
        std::vector<int32_t> codes(4, -1);
        std::vector<double> scores(4, 0.0);
        const int32_t first_row = h.below(3), mode = h.below(6);
        // The column offset is stride - cols, the rightmost placement at which the template's
        // columns still end within a row.
        SeekTemplate(matrix.data(), matrix_rows, stride, templ.data(), rows, cols, codes.data(), scores.data(), 4,
                     stride - cols, first_row, mode);
        // Going through uint32 keeps a negative code from sign-extending: -1 folds as
        // 0x00000000ffffffff, not as all ones.
        for (int32_t c : codes)
            d.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(c)));
        d.add(scores);
    }
    EXPECT_EQ(d.value(), 0xc72bf4036feeac33u) << std::hex << d.value();
}

TEST(SameBitsEverywhere, Fatl)
{
    hostile h(104);
    digest d;
    for (int t = 0; t < trials; ++t) {
        const std::vector<double> source = h.series(200);
        std::vector<double> destination(200, 0.0);
        Fatl(source.data(), destination.data(), 200, 0);
        d.add(destination);
    }
    EXPECT_EQ(d.value(), 0xe53bcdb8d3bf60adu) << std::hex << d.value();
}

TEST(SameBitsEverywhere, SmoothReverseOnArray)
{
    hostile h(105);
    digest d;
    for (int t = 0; t < trials; ++t) {
        static const double periods[] = {1.0, 2.0, 3.5, 14.0, 0.5, -2.0};
        std::vector<double> series = h.series(150);
        const double period = periods[h.below(6)];
        // Drawn as 0 or 1, so both directions are covered.
        const int32_t ascending = h.below(2);
        SmoothReverseOnArray(series.data(), 150, period, ascending);
        d.add(series);
    }
    EXPECT_EQ(d.value(), 0xa76c35953dce8963u) << std::hex << d.value();
}

} // namespace

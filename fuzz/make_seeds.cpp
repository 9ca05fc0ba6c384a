// Writes the seed corpus of every fuzz target: the worked examples and a few
// edge cases, encoded in the byte format that fuzz_input.h decodes.
// Usage: make_seeds <directory>; creates <directory>/<target>/<seed>.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz_input.h"

namespace {

class seed {
public:
    // A value of reader::integer(lo, hi, ...) in its plain range.
    seed &integer(std::int32_t v, std::int32_t lo)
    {
        if (v - lo < 0 || v - lo >= 0xF0) {
            std::fprintf(stderr, "seed value %d out of range\n", v);
            std::exit(1);
        }
        return byte(static_cast<std::uint8_t>(v - lo));
    }
    seed &byte(std::uint8_t b)
    {
        bytes_.push_back(b);
        return *this;
    }
    seed &u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            byte(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    seed &values(std::initializer_list<double> list)
    {
        for (double v : list) {
            byte(veltrum_fuzz::kind_literal);
            const std::uint64_t u = veltrum_fuzz::bits(v);
            for (int i = 0; i < 8; ++i)
                byte(static_cast<std::uint8_t>(u >> (8 * i)));
        }
        return *this;
    }
    seed &zeros(int n)
    {
        for (int i = 0; i < n; ++i)
            values({0.0});
        return *this;
    }
    const std::vector<std::uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

std::string root;

void write(const char *target, const char *name, const seed &s)
{
    const std::string dir = root + "/" + target;
    mkdir(root.c_str(), 0777);
    mkdir(dir.c_str(), 0777);
    const std::string path = dir + "/" + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(s.bytes().data(), 1, s.bytes().size(), f) != s.bytes().size() ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

void stoch_main_seeds()
{
    // count, period, reserved, layout (bit 0: in place), source, destination.
    write("stoch_main", "worked_example",
          seed().integer(3, -2).integer(3, -2).u32(0).byte(0).values({3, 1, 4, 1, 5}).zeros(3));
    write("stoch_main", "worked_example_in_place",
          seed().integer(3, -2).integer(3, -2).u32(7).byte(1).values({3, 1, 4, 1, 5}).zeros(3));
    write("stoch_main", "seeds_and_nan",
          seed().integer(4, -2).integer(4, -2).u32(0).byte(0)
              .values({5, veltrum_fuzz::from_bits(0x7ff4000000000123ULL), 100000.5, 7, -0.0, 1e300, -100000.0})
              .zeros(4));
}

void fatl_seeds()
{
    // query selector (0: filter), count, layout, source, destination.
    seed impulse;
    impulse.byte(0).integer(40, -3).byte(0);
    for (int i = 0; i < 39; ++i)
        impulse.values({i == 20 ? 100.0 : 0.0});
    impulse.zeros(28);
    write("fatl", "impulse", impulse);
    seed constant;
    constant.byte(0).integer(20, -3).byte(1);
    for (int i = 0; i < 19; ++i)
        constant.values({150.0});
    write("fatl", "constant_in_place", constant.zeros(8));
    write("fatl", "query", seed().byte(4).integer(0, -3).byte(0));
}

void smooth_reverse_seeds()
{
    // count, period selector (0: 2.0, 3: 2.5), ascending selector, layout, series.
    write("smooth_reverse", "worked_example_descending",
          seed().integer(3, -2).byte(0).byte(0).byte(0).values({4, 2, 0}));
    write("smooth_reverse", "worked_example_ascending",
          seed().integer(3, -2).byte(0).byte(3).byte(0).values({4, 2, 0}));
    write("smooth_reverse", "fractional_period",
          seed().integer(3, -2).byte(3).byte(0).byte(5).values({10, 0, 0}));
    write("smooth_reverse", "zero_period",
          seed().integer(4, -2).byte(5).byte(3).byte(0).values({1, -0.0, 1e300, 3}));
}

void data_fill_seeds()
{
    // rows, columns, stochPeriod, stochStep, smoothPeriod, smoothStep,
    // reserved, layout, source, matrix.
    write("data_fill", "worked_example",
          seed().integer(2, -1).integer(2, -1).integer(2, -3).integer(1, -3).integer(2, -3)
              .integer(1, -3).u32(0).byte(0)
              .values({10, 12, 11, 14, 13, 9, 15, 16}).zeros(4));
    write("data_fill", "flat_and_empty_windows",
          seed().integer(5, -1).integer(3, -1).integer(0, -3).integer(2, -3).integer(3, -3)
              .integer(0, -3).u32(0xffffffff).byte(3)
              .values({50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50}).zeros(15));
    write("data_fill", "refused_negative_step",
          seed().integer(3, -1).integer(3, -1).integer(2, -3).integer(1, -3).integer(4, -3)
              .integer(-3, -3).u32(0).byte(0).zeros(9));
    // stochStep INT32_MIN: column 1's period -2^31 - 3 is an empty window,
    // not a 32-bit wrap to a long one.
    write("data_fill", "period_below_int32",
          seed().integer(3, -1).integer(3, -1).integer(-3, -3).byte(0xF0).integer(1, -3)
              .integer(1, -3).u32(0).byte(0).values({1, 2, 3, 4, 5, 6}).zeros(9));
}

void seek_template_seeds()
{
    // templateRows, templateCols, windows, firstRow, rowStride, columnOffset,
    // matchCount, mode selector, layout, covered cells, template, codes, scores.
    for (int mode : {0, 1, 2}) {
        seed s;
        s.integer(2, -1).integer(1, -1).integer(4, -1).integer(0, 0).integer(2, -3).integer(1, 0)
            .integer(3, -1).byte(static_cast<std::uint8_t>(mode)).byte(0)
            .values({50, 40, 20, 30, 30}).values({30, 20}).u32(111).u32(222).u32(333)
            .values({1.5, 2.5, 3.5});
        const std::string name = "worked_example_mode_" + std::to_string(mode);
        write("seek_template", name.c_str(), s);
    }
    // Start row 32768 (special 1): position codes wrap past INT32_MAX.
    write("seek_template", "wrapping_codes",
          seed().integer(1, -1).integer(2, -1).integer(3, -1).byte(0xF1).integer(2, -3)
              .integer(0, 0).integer(2, -1).byte(0).byte(0)
              .values({1, 2, 1, 2, 1, 2}).values({1, 2}).u32(0).u32(0).values({0, 0}));
    // Start row 32768, row stride 65536, columnOffset INT32_MIN + 3: the row's
    // part of the index passes 32 bits, the cell is element 3.
    write("seek_template", "compensated_cell_index",
          seed().integer(1, -1).integer(1, -1).integer(1, -1).byte(0xF1).byte(0xF5).byte(0xF8)
              .integer(2, -1).byte(0).byte(0)
              .values({4}).values({1}).u32(0).u32(0).values({0, 0}));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    stoch_main_seeds();
    fatl_seeds();
    smooth_reverse_seeds();
    data_fill_seeds();
    seek_template_seeds();
    return 0;
}

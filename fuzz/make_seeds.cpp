// Writes the seed corpus of every fuzz target: the worked examples and a few
// edge cases, encoded in the byte format that fuzz_input.h decodes.
// Usage: make_seeds <directory>; creates <directory>/<target>/<seed>.
#include <cmath>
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
    seed &text(const std::string &t)
    {
        for (char c : t)
            byte(static_cast<std::uint8_t>(c));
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

// The engine's settings in fuzz_engine's order; `band` and `exclude` are
// raw bytes (0xF0 and up pick a special value).
seed engine_settings(int window, int count, std::initializer_list<int> horizons, int width,
                     std::uint8_t band, int columns, int stoch, int stoch_step, int smooth,
                     int smooth_step, std::uint8_t mode, std::uint8_t as_of, std::uint8_t road = 0)
{
    seed s;
    s.integer(window, 1).integer(count, 1).integer(static_cast<std::int32_t>(horizons.size()), 0);
    for (int h : horizons)
        s.integer(h, 1);
    s.integer(width, 1).byte(band).integer(0, -1).integer(columns, 1).integer(stoch, 1)
        .integer(stoch_step, 0).integer(smooth, 0).integer(smooth_step, 0).integer(0, 0);
    return s.byte(mode).byte(as_of).byte(road);
}

// The road byte: similarity (bits 0-1: stoch, stoch+vol, shape), the
// walk-forward (bit 2), the CSV read from a file (bit 3), 4 KiB at a time
// (bit 4), the volatility's weight in sevenths (bits 5-7).
constexpr std::uint8_t stoch_vol = 1, shape = 2, returns = 3, walk_forward = 4, from_file = 8, by_windows = 16;

seed default_settings(std::uint8_t band, std::uint8_t mode, std::initializer_list<int> horizons = {20},
                      std::uint8_t road = 0)
{
    return engine_settings(20, 5, horizons, 8, band, 16, 5, 5, 3, 0, mode, 5, road);
}

// `rows` rows of a wavy price, one a day or one an hour.
std::string wavy_csv(const char *header, bool hours, int rows = 150)
{
    std::string csv = header;
    for (int i = 0; i < rows; ++i) {
        char row[64];
        const double price = 50 + 10 * std::sin(i * 0.3) + i * 0.01;
        if (hours)
            std::snprintf(row, sizeof row, "2024-%02d-%02d %02d:30,%.2f\n", 3 + i / 224, 1 + i / 8 % 28, 9 + i % 8,
                          price);
        else
            std::snprintf(row, sizeof row, "%d-%02d-%02d,%.2f\n", 2000 + i / 336, 1 + i / 28 % 12, 1 + i % 28, price);
        csv += row;
    }
    return csv;
}

// 400 generated rows spread evenly at random over +/-`magnitude`.
seed spread_rows(seed s, double magnitude)
{
    s.byte(400 % 256).byte(400 / 256);
    std::uint64_t x = 12345;
    for (int i = 0; i < 400; ++i) {
        x = x * 6364136223846793005u + 1442695040888963407u;
        s.values({(static_cast<double>(x >> 11) * 0x1p-52 - 1) * magnitude});
    }
    return s;
}

void engine_seeds()
{
    // Template bands whose sum with the width passes the int range.
    write("engine", "band_int_max", default_settings(0xF2, 0).text(wavy_csv("Date,Price\n", false)));
    write("engine", "band_near_int_max", default_settings(0xF4, 0).text(wavy_csv("Date,Price\n", false)));
    write("engine", "horizon_twice", default_settings(0, 0, {20, 20}).text(wavy_csv("Date,Price\n", false)));
    // Prices a few ulps apart: the chart's grid once never ended.
    write("engine", "ulps_five_rows",
          engine_settings(1, 1, {1}, 1, 0, 1, 2, 0, 1, 0, 0, 0)
              .text("Date,Price\n2020-01-01,1\n2020-01-02,1.0000000000000002\n2020-01-03,1\n"
                    "2020-01-04,1.0000000000000002\n2020-01-05,1\n"));
    seed ulps = default_settings(0, 4);
    ulps.byte(200).byte(0).values({1.0});
    for (int i = 1; i < 200; ++i)
        ulps.byte(i % 2 ? veltrum_fuzz::kind_next_up : veltrum_fuzz::kind_next_down);
    write("engine", "ulps_200_rows", ulps);
    // Moves between prices spread over +/-1.7e308 overflow (the chart's base
    // rate once gave NaN coordinates), and between those over +/-1.7e307
    // nearly do; by each similarity, and walked forward.
    write("engine", "spread_over_max", spread_rows(default_settings(0, 4), 1.7e308));
    write("engine", "spread_near_max", spread_rows(default_settings(0, 4, {5, 20}, stoch_vol), 1.7e307));
    write("engine", "spread_over_max_shape", spread_rows(default_settings(0, 4, {20}, shape), 1.7e308));
    write("engine", "spread_over_max_walk", spread_rows(default_settings(0, 4, {20}, walk_forward), 1.7e308));
    // Names that are not UTF-8: a Latin-1 column and file name.
    write("engine", "latin1_names", default_settings(0, 32).text(wavy_csv("Date,Pr\xe9is\n", false)));
    // Intraday bars, as of one of them and as of its date.
    write("engine", "intraday_as_of", default_settings(0, 1).text(wavy_csv("Timestamp,Close\n", true)));
    write("engine", "intraday_as_of_date", default_settings(0, 3).text(wavy_csv("Datetime,Close\n", true)));
    // The other similarities, the walk-forward, and the file reader (whole,
    // and in windows of 4 KiB across a file of about 10 KiB).
    write("engine", "stoch_vol",
          default_settings(0, 0, {5, 20}, stoch_vol | 3 << 5).text(wavy_csv("Date,Price\n", false)));
    write("engine", "shape", default_settings(0, 1, {20}, shape).text(wavy_csv("Date,Price\n", false)));
    write("engine", "returns", default_settings(0, 1, {20}, returns).text(wavy_csv("Date,Price\n", false)));
    write("engine", "walk_forward",
          default_settings(0, 0, {5}, walk_forward).text(wavy_csv("Date,Price\n", false, 600)));
    write("engine", "walk_forward_shape_intraday",
          default_settings(0, 0x40, {3, 10}, walk_forward | shape).text(wavy_csv("Timestamp,Close\n", true, 600)));
    write("engine", "file", default_settings(0, 32, {20}, from_file).text(wavy_csv("Date,Price\n", false)));
    write("engine", "file_by_windows",
          default_settings(0, 0, {20}, from_file | by_windows).text(wavy_csv("Date,Price\n", false, 600)));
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
    engine_seeds();
    return 0;
}

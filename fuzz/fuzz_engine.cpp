// The engine's whole road from bytes: the CSV reader (from memory, or from a
// file whole or a window at a time), the analog search by each similarity
// with settings drawn from the input (out-of-range bands, widths and periods
// included), the chart and the program's three output formats, or the
// walk-forward evaluation and its chart.  A refusal (veltrum::input_error)
// is a fine answer; any other exception, a crash, a hang, JSON that does not
// parse back or an SVG that is not well-formed UTF-8 XML aborts.
//
// Input: the settings (reader::integer each), a mode byte, an as-of byte, a
// road byte, then either the CSV text itself (the rest of the input) or,
// with mode bit 2, rows built from hostile doubles: prices equal, a few ulps
// apart, huge, tiny.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "input/csv_rows.h"
#include "fuzz_input.h"
#include "output.h"
#include "veltrum/engine.h"

namespace {

constexpr std::int32_t size_specials[] = {0,          -1,    INT32_MAX, INT32_MIN, 2147483641,
                                          2147483640, 10000, 10001,     100000,    100001,
                                          4096,       4097,  1000000,   -2,        65536, 1};

[[noreturn]] void invalid(const char *what, const std::string &text)
{
    std::fprintf(stderr, "fuzz_engine: %s:\n%.2000s\n", what, text.c_str());
    std::abort();
}

// Length of the well-formed UTF-8 sequence at `i`, 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                          : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned next = static_cast<unsigned char>(text[i + k]);
        const unsigned lo = k > 1 ? 0x80 : c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = k > 1 ? 0xBF : c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
        if (next < lo || next > hi) return 0;
    }
    return n;
}

// Well-formed enough for any XML parser: UTF-8 throughout, no control
// character but newlines, markup characters only as markup (every '<' opens
// a tag that a '>' closes, every '&' starts one of the four entities used),
// and attribute values free of NaN and infinities.
void check_svg(const std::string &svg)
{
    bool in_tag = false, in_value = false;
    std::size_t value_start = 0;
    for (std::size_t i = 0; i < svg.size();) {
        const std::size_t n = utf8_length(svg, i);
        if (n == 0) invalid("SVG not UTF-8", svg);
        const char c = svg[i];
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n') invalid("SVG control character", svg);
        if (c == '&') {
            const std::string_view at = std::string_view(svg).substr(i);
            if (at.rfind("&amp;", 0) && at.rfind("&lt;", 0) && at.rfind("&gt;", 0) && at.rfind("&quot;", 0))
                invalid("SVG bare '&'", svg);
        } else if (in_value) {
            if (c == '<') invalid("SVG '<' in an attribute", svg);
            if (c == '"') {
                const std::string value = svg.substr(value_start, i - value_start);
                if (value.find("nan") != std::string::npos || value.find("inf") != std::string::npos)
                    invalid("SVG attribute not a number", value);
                in_value = false;
            }
        } else if (in_tag) {
            if (c == '<') invalid("SVG '<' in a tag", svg);
            if (c == '"') in_value = true, value_start = i + 1;
            if (c == '>') in_tag = false;
        } else {
            if (c == '>') invalid("SVG bare '>'", svg);
            if (c == '<') in_tag = true;
        }
        i += n;
    }
    if (in_tag || svg.rfind("<svg ", 0) != 0 || svg.find("</svg>\n") != svg.size() - 7)
        invalid("SVG not one closed element", svg);
}

// Rows of hostile prices with timestamps: one a day, or one a minute
// (mode bit 3), newest first when mode bit 4 is set.
std::string generated_csv(veltrum_fuzz::reader &in, std::uint8_t mode)
{
    const std::size_t rows = in.u16() % 600;
    const bool minutes = mode & 8, newest_first = mode & 16;
    std::string csv = "Date,Price\n";
    double previous = 1.0;
    for (std::size_t i = 0; i < rows; ++i) {
        previous = in.hostile(previous);
        const std::size_t k = newest_first ? rows - 1 - i : i;
        const std::size_t day = minutes ? k / 1440 : k;
        csv += fmt::format("{:04}-{:02}-{:02}", 1900 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
        if (minutes) csv += fmt::format(" {:02}:{:02}", k / 60 % 24, k % 60);
        csv += fmt::format(",{}\n", previous);
    }
    return csv;
}

// The road byte: which similarity, whether the walk-forward runs instead of
// one search, and how the CSV is read.
struct road {
    explicit road(std::uint8_t b) : bits(b) {}
    veltrum::similarity similarity() const
    {
        constexpr veltrum::similarity by_bits[] = {veltrum::similarity::stoch, veltrum::similarity::stoch_vol,
                                                   veltrum::similarity::shape, veltrum::similarity::returns};
        return by_bits[bits & 3];
    }
    bool evaluate() const { return bits & 4; }
    bool from_file() const { return bits & 8; }
    bool by_windows() const { return bits & 16; } // from_file: 4 KiB at a time
    double vol_weight() const { return (bits >> 5) / 7.0; }

    std::uint8_t bits;
};

// Rows from memory, or from a file of this process (removed once read).
veltrum::series read_prices(const std::string &csv, const std::string &name, road r)
{
    const veltrum::read_options options{.need_dates = true};
    if (!r.from_file()) {
        std::istringstream text(csv);
        return veltrum::read_series(text, name, options);
    }
    const std::string path =
        (std::filesystem::temp_directory_path() / fmt::format("fuzz_engine.{}.{}", getpid(), name)).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << csv;
    struct removed_at_end {
        const std::string &path;
        ~removed_at_end()
        {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } file{path};
    return r.by_windows() ? veltrum::detail::read_file(path, name, options, 4096)
                          : veltrum::read_series(path, options);
}

void check_json(const std::string &json)
{
    try {
        (void)nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception &e) {
        invalid(e.what(), json);
    }
}

// One search, as of a row's timestamp or its date alone (the end of that
// day), and every output of it.
void search(const veltrum::series &prices, veltrum::analog_settings s, std::uint8_t mode, std::uint8_t as_of)
{
    if (mode & 1) {
        s.as_of = prices.dates.text(as_of % prices.dates.size());
        if (mode & 2) s.as_of.resize(10);
    }
    const veltrum::analog_report r = veltrum::find_analogs(prices.dates, prices.values, s);
    check_svg(veltrum::render_chart(r, prices.file, prices.column, prices.file + ", column " + prices.column));
    const app::source from = app::source_of(prices);
    app::table(from, r);
    app::csv(r);
    check_json(app::json(from, r));
}

// The walk-forward over the newest bars (at most 48 as-of bars, each
// `step`-th, from mode bits 6-7), on one thread, with the fewest resamples
// allowed.
void walk_forward(const veltrum::series &prices, const veltrum::analog_settings &s, std::uint8_t mode,
                  std::uint8_t as_of)
{
    veltrum::evaluation_settings e;
    e.analogs = s;
    e.from = prices.dates.text(std::min<std::size_t>(as_of % 48, prices.dates.size() - 1));
    e.step = 1 + (mode >> 6);
    e.resamples = 100;
    e.threads = 1;
    const veltrum::evaluation_report r = veltrum::evaluate(prices.dates, prices.values, e);
    check_svg(veltrum::render_evaluation_chart(r, prices.file, prices.file + ", column " + prices.column));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    veltrum_fuzz::reader in(data, size);
    veltrum::analog_settings s;
    s.window = in.integer(1, 40, size_specials);
    s.count = in.integer(1, 12, size_specials);
    s.horizons.clear();
    for (int h = in.integer(0, 3); h > 0; --h) s.horizons.push_back(in.integer(1, 40, size_specials));
    s.width = in.integer(1, 8, size_specials);
    s.template_band = in.integer(0, 8, size_specials);
    s.weighting = in.integer(-1, 5);
    s.pairs.columns = in.integer(1, 16, size_specials);
    s.pairs.stoch_period = in.integer(1, 20, size_specials);
    s.pairs.stoch_step = in.integer(0, 6, size_specials);
    s.pairs.smooth_period = in.integer(0, 6, size_specials);
    s.pairs.smooth_step = in.integer(0, 3, size_specials);
    s.exclude = in.integer(0, 40, size_specials);
    const std::uint8_t mode = in.byte();
    const std::uint8_t as_of = in.byte();
    const road way(in.byte());
    s.similarity = way.similarity();
    s.vol_weight = way.vol_weight();
    const std::string name = mode & 32 ? "caf\xe9.csv" : "prices.csv";
    const std::string csv = mode & 4 ? generated_csv(in, mode) : std::string(in.rest());

    try {
        const veltrum::series prices = read_prices(csv, name, way);
        if (way.evaluate())
            walk_forward(prices, s, mode, as_of);
        else
            search(prices, s, mode, as_of);
    } catch (const veltrum::input_error &) {
        // A refusal with its one line.
    }
    return 0;
}

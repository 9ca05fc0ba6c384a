/*
 * Turns one analog search report into a table for people, CSV and JSON, and gives the path and
 * file helpers the commands share. The table reads the report through price_decimals, price and
 * change_text, so every price and change in it uses the precision the template's prices set. Every
 * JSON output goes through settings_json and stats_json, so settings and statistics are named
 * alike wherever they appear, and json_text renders the finished document. write_file is the one
 * writer here and throws veltrum::input_error when the text cannot be written.
 */
#include "output.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "console.h"

namespace app {
namespace {

using veltrum::analog_report;
using veltrum::move_stats;

// Decimals enough for four significant digits of the series' prices.
int price_decimals(const analog_report &r)
{
    double greatest = 0;
    for (double p : r.template_path) greatest = std::max(greatest, std::fabs(p));
    // An empty or all-zero template path has no scale to go by, so two decimals are used.
    if (greatest == 0) return 2;
    // floor(log10) of the greatest absolute price is its power of ten, and 3 minus it leaves four
    // significant digits: 1234.5 has power 3 and gets 0 decimals, 0.0456 has power -2 and gets 5.
    // The clamp keeps the result between 0 and 12.
    return std::clamp(3 - static_cast<int>(std::floor(std::log10(greatest))), 0, 12);
}

std::string price(double value, int decimals)
{
    // Past 8 decimals, or at magnitudes of 1e15 and above where fixed notation runs long, five
    // significant digits in general form are printed instead; a price of 1.23456e-7 prints as
    // 1.2346e-07.
    return decimals > 8 || std::fabs(value) >= 1e15 ? fmt::format("{:.5g}", value)
                                                    : fmt::format("{:.{}f}", value, decimals);
}

// A change or percentage with its sign; one that rounds to zero is "+0.0".
std::string change_text(double value, int decimals)
{
    // Adding 0.0 turns a negative zero into a positive one, so a change that is zero prints with
    // "+" in the general form too.
    return decimals > 8 ? fmt::format("{:+.4g}", value + 0.0) : veltrum::signed_fixed(value, decimals);
}

// "price" for a column named as a price is, "value" for any other (an
// index, a rate).
const char *value_word(const source &from)
{
    return from.priced ? "price" : "value";
}

std::string move_cell(const veltrum::forward_move &m, int decimals, bool percent)
{
    // Percent moves always take one decimal, whatever the prices' decimals; changes follow the
    // prices.
    return percent ? veltrum::signed_fixed(m.percent, 1) + "%" : change_text(m.change, decimals);
}

// "-3.4%  (-8.8% .. -1.3%)  1 of 5 rose": in percent when `percent` (over
// the moves from a price above zero), otherwise in the series' units.
std::string stats_text(const move_stats &s, int decimals, bool percent, bool whole_history,
                       bool intraday, bool priced)
{
    // A statistic over no moves prints "none" rather than medians and quartiles of nothing.
    if (s.count == 0) return "none";
    const auto figure = [&](double value) {
        return percent ? veltrum::signed_fixed(value, 1) + "%" : change_text(value, decimals);
    };
    const std::string figures =
        percent ? fmt::format("{}  ({} .. {})", figure(s.percent_median), figure(s.percent_q1),
                              figure(s.percent_q3))
                : fmt::format("{}  ({} .. {})", figure(s.median), figure(s.q1), figure(s.q3));
    // For the whole history the share that rose is a rounded percentage, so 312 of 520 prints "60%
    // of 520 rose"; for the few analogs the plain count reads better, as in "1 of 5 rose".
    const std::string rose = whole_history
        ? fmt::format("{:.0f}% of {} rose", 100.0 * static_cast<double>(s.rose) / static_cast<double>(s.count), s.count)
        : fmt::format("{} of {} rose", s.rose, s.count);
    // The note appears only when some moves were left out of the percent figures because they did
    // not start above zero, and it says how many were kept.
    const std::string note = percent && s.percent_count < s.count
        ? fmt::format("; percent over the {} {} above zero", veltrum::steps_text(s.percent_count, intraday),
                      priced ? "priced" : "with a value")
        : "";
    return figures + "  " + rose + note;
}

} // namespace

source source_of(const veltrum::series &s)
{
    // Whether the figures are called prices comes from the column's name through named_as_price,
    // not from its values.
    return {s.file, s.column, s.other_prices, veltrum::named_as_price(s.column)};
}

std::string column_text(const source &from)
{
    std::string others;
    // The other columns are joined with ", ", so Open and High give "Open, High"; with none, only
    // the column is named.
    for (const std::string &name : from.other_prices) others += (others.empty() ? "" : ", ") + name;
    return others.empty() ? "column " + from.column
                          : fmt::format("column {} (the default; --column for {})", from.column, others);
}

nlohmann::ordered_json stats_json(const move_stats &s)
{
    return {{"count", s.count},
            {"rose", s.rose},
            {"change", {{"median", s.median}, {"q1", s.q1}, {"q3", s.q3}}},
            {"percent",
             {{"count", s.percent_count},
              {"median", s.percent_median},
              {"q1", s.percent_q1},
              {"q3", s.percent_q3}}}};
}

namespace {

// The band an analog matched in; shape and returns have none.
std::string periods_text(const veltrum::analog_settings &s, int band)
{
    // Only similarities with period bands have a band to name; the others print "-" so the column
    // keeps its place.
    return veltrum::has_period_bands(s.similarity) ? veltrum::band_text(s.pairs, band, s.width) : "-";
}

// What the template is compared on.
std::string template_text(const veltrum::analog_settings &s)
{
    using veltrum::similarity;
    if (s.similarity == similarity::shape) return "shape of the prices (z-normalised)";
    if (s.similarity == similarity::returns) return "log price path relative to its last price";
    // Any similarity other than shape and returns is described by its template band's periods;
    // those other than stoch add the volatility weight as well.
    const std::string periods = fmt::format("periods {} (stochastic/smoothing)",
                                            veltrum::band_text(s.pairs, s.template_band, s.width));
    if (s.similarity == similarity::stoch) return periods;
    return fmt::format("{} with volatility ranks, volatility weight {:g}", periods, s.vol_weight);
}

} // namespace

std::string table(const source &from, const analog_report &r)
{
    const auto &s = r.settings;
    // The decimals come from the template's prices alone and then serve every analog's entry, exit
    // and change.
    const int decimals = price_decimals(r);
    const auto steps = [&](std::size_t n) { return veltrum::steps_text(n, r.intraday); };
    const auto window = static_cast<std::size_t>(s.window);
    // Moves in percent only when every analog starts above zero, so that
    // one column and the summary's two lines use one unit.
    const bool percent = std::all_of(r.analogs.begin(), r.analogs.end(),
                                     [](const veltrum::analog &a) { return a.entry > 0; });
    std::string text;
    auto out = std::back_inserter(text);
    fmt::format_to(out, "{}, {}: {}, {} .. {}{}\n", from.file, column_text(from), steps(r.days),
                   r.first_date, r.last_date, s.as_of.empty() ? "" : fmt::format(" (as of {})", s.as_of));
    // A window of one step reads "the bar" or "the day" rather than a count of one.
    fmt::format_to(out, "now: {} {} .. {}, {}\n",
                   window == 1 ? std::string(r.intraday ? "the bar" : "the day")
                               : fmt::format("the {}", steps(window)),
                   r.template_start, r.last_date, template_text(s));
    const std::string best = r.analogs.size() == 1 ? "best" : fmt::format("{} best", r.analogs.size());
    if (!veltrum::has_period_bands(s.similarity))
        fmt::format_to(out, "searched {} windows; the {} that ", r.windows, best);
    else
        fmt::format_to(out, "searched {} windows in {}; the {} that ", r.windows,
                       veltrum::count_text(static_cast<std::size_t>(r.bands), "period band", "period bands"), best);
    // When the exclusion equals the window, analogs overlap neither now nor each other; a
    // different exclusion only keeps them off now's bars and their starts that many steps apart.
    if (s.exclude == s.window)
        fmt::format_to(out, "overlap{} neither now nor each other:\n\n", r.analogs.size() == 1 ? "s" : "");
    else
        fmt::format_to(out, "overlap{} no {} of now and start at least {} apart:\n\n",
                       r.analogs.size() == 1 ? "s" : "", r.intraday ? "bar" : "day",
                       steps(static_cast<std::size_t>(s.exclude)));
    // Timestamps all have one form, so one width.
    const std::size_t stamp = r.last_date.size();
    const auto ahead = [&](int h) {
        return r.intraday ? steps(static_cast<std::size_t>(h)) : fmt::format("{}d", h);
    };
    // Each horizon column is at least 9 wide and 5 wider than its label, room for "next " before
    // it; daily labels such as "20d" keep the width at 9.
    std::size_t cell = 9;
    for (int h : s.horizons) cell = std::max(cell, ahead(h).size() + 5);
    fmt::format_to(out, "rank  {:<{}}  {:<{}}  periods      score  pctile", "from", stamp, "to", stamp);
    for (int h : s.horizons) fmt::format_to(out, "  {:>{}}", "next " + ahead(h), cell);
    // The last column pairs each analog's entry with the exit of its last move, while its header
    // names the last horizon; rows therefore assume every analog has at least one move and that
    // moves follow the horizons' order.
    fmt::format_to(out, "  {} -> {} later\n", value_word(from), ahead(s.horizons.back()));
    for (const auto &a : r.analogs) {
        fmt::format_to(out, "{:>4}  {}  {}  {:<11} {:6.2f}  {:6.3f}", a.rank, a.start_date, a.end_date,
                       periods_text(s, a.band), a.score, a.percentile);
        for (const auto &m : a.moves) fmt::format_to(out, "  {:>{}}", move_cell(m, decimals, percent), cell);
        fmt::format_to(out, "  ({} -> {})\n", price(a.entry, decimals), price(a.moves.back().exit, decimals));
    }
    // With no analogs the baseline and the summary are left out, but the header rows above are
    // already written.
    if (r.analogs.empty()) {
        fmt::format_to(out, "no analog found\n");
        return text;
    }
    fmt::format_to(out,
                   "\nscores of all {} windows of every band: median {:.2f}; pctile: the percent "
                   "at or below the analog's\n",
                   r.windows_scored, r.median_score);
    fmt::format_to(out, "\nafter {}, beside every {} of the history with a known outcome "
                        "(median, quartiles):\n",
                   r.analogs.size() == 1 ? std::string("this analog")
                                         : fmt::format("these {} analogs", r.analogs.size()),
                   r.intraday ? "bar" : "day");
    // Each horizon takes two lines, the analogs' moves and the whole history's, in one unit so
    // they compare directly.
    for (const auto &h : r.summary) {
        fmt::format_to(out, "{:>8}  analogs  {}\n", steps(static_cast<std::size_t>(h.horizon)),
                       stats_text(h.analogs, decimals, percent, false, r.intraday, from.priced));
        fmt::format_to(out, "{:>8}  history  {}\n", "",
                       stats_text(h.base, decimals, percent, true, r.intraday, from.priced));
    }
    return text;
}

std::string csv(const analog_report &r)
{
    // Values are written unrounded, so a program reading the CSV gets the engine's full figures
    // rather than the table's decimals.
    std::string text = "rank,start_date,end_date,band,periods,score,entry";
    auto out = std::back_inserter(text);
    // Horizons in days (d), or bars (b) for intraday data.
    for (int h : r.settings.horizons)
        fmt::format_to(out, ",date_{0}{1},exit_{0}{1},change_{0}{1},percent_{0}{1}", h,
                       r.intraday ? 'b' : 'd');
    text += ",percentile,median_score\n";
    for (const auto &a : r.analogs) {
        fmt::format_to(out, "{},{},{},{},{},{},{}", a.rank, a.start_date, a.end_date, a.band,
                       periods_text(r.settings, a.band), a.score, a.entry);
        for (const auto &m : a.moves)
            fmt::format_to(out, ",{},{},{},{}", m.date, m.exit, m.change,
                           std::isnan(m.percent) ? std::string() : fmt::format("{}", m.percent));
        // The median score is the same for every analog and is repeated on each row so that every
        // row stands alone.
        fmt::format_to(out, ",{},{}\n", a.percentile, r.median_score);
    }
    return text;
}

std::string profile_csv(const analog_report &r)
{
    const auto &s = r.settings;
    // profile holds one block of `rows` scores per band: band b's score for end i is at b * rows +
    // i, so with 100 ends band 2's sixth end is at 205.
    const std::size_t rows = r.profile_ends.size();
    std::string text = "end_date";
    auto out = std::back_inserter(text);
    // A column per band; shape has no band: its one column is named for it.
    for (int band = 0; band < r.bands; ++band)
        fmt::format_to(out, ",{}", s.similarity == veltrum::similarity::shape ? "shape"
                                                                             : veltrum::band_text(s.pairs, band, s.width));
    text += '\n';
    // The test `i-- > 0` checks before it decrements, so the unsigned index never wraps below
    // zero; with no ends only the header is written.
    for (std::size_t i = rows; i-- > 0;) { // oldest first
        text += r.profile_ends[i];
        for (std::size_t band = 0; band < static_cast<std::size_t>(r.bands); ++band) {
            const double score = r.profile[band * rows + i];
            // A NaN score still writes its comma, so the row keeps one field per band and the
            // columns stay aligned.
            text += std::isnan(score) ? std::string(",") : fmt::format(",{}", score);
        }
        text += '\n';
    }
    return text;
}

std::string json(const source &from, const analog_report &r)
{
    const auto &s = r.settings;
    const auto &p = s.pairs;
    const auto periods = [&](int band, int width) {
        // Shape and returns have no periods, so they get null rather than an empty object.
        if (!veltrum::has_period_bands(s.similarity)) return nlohmann::ordered_json();
        // A run of `width` bands starting at `band` spans band to band + width - 1: band 3 with
        // width 2 reports the stochastic and smoothing periods of bands 3 and 4.
        return nlohmann::ordered_json{
            {"stochastic", {p.stoch(band), p.stoch(band + width - 1)}},
            {"smoothing", {p.smooth(band), p.smooth(band + width - 1)}}};
    };
    nlohmann::ordered_json analogs = nlohmann::ordered_json::array();
    for (const auto &a : r.analogs) {
        nlohmann::ordered_json moves = nlohmann::ordered_json::array();
        for (const auto &m : a.moves)
            moves.push_back({{"horizon", m.horizon}, {"date", m.date}, {"exit", m.exit},
                             {"change", m.change}, {"percent", m.percent}});
        analogs.push_back({{"rank", a.rank},
                           {"start_date", a.start_date},
                           {"end_date", a.end_date},
                           {"band", a.band},
                           {"periods", periods(a.band, s.width)},
                           {"score", a.score},
                           {"percentile", a.percentile},
                           {"entry", a.entry},
                           {"moves", moves},
                           {"path", a.path}});
    }
    nlohmann::ordered_json summary = nlohmann::ordered_json::array();
    for (const auto &h : r.summary)
        summary.push_back({{"horizon", h.horizon}, {"analogs", stats_json(h.analogs)},
                           {"base", stats_json(h.base)}});
    // An empty as_of is written as null, so a reader can tell "not set" apart from a date.
    const nlohmann::ordered_json doc = {
        {"query",
         {{"file", from.file},
          {"column", from.column},
          {"bars", r.days},
          {"days", r.days}, // the old name of "bars", kept for files that read it
          {"intraday", r.intraday},
          {"first_date", r.first_date},
          {"last_date", r.last_date},
          {"as_of", s.as_of.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.as_of)},
          {"template",
           {{"start_date", r.template_start},
            {"end_date", r.last_date},
            {"periods", periods(s.template_band, s.width)},
            {"path", r.template_path}}},
          {"settings", settings_json(s, true)},
          {"windows_searched", r.windows},
          {"score_baseline", {{"windows_scored", r.windows_scored}, {"median", r.median_score}}},
          {"bands", r.bands}}},
        {"analogs", analogs},
        {"summary", summary}};
    return json_text(doc);
}

nlohmann::ordered_json settings_json(const veltrum::analog_settings &s, bool described)
{
    const veltrum::period_pairs &p = s.pairs;
    // ordered_json keeps insertion order, so keys appear as assigned here, and each description
    // sits right after the setting it explains.
    nlohmann::ordered_json j = {{"R", s.window},
                                {"K", s.count},
                                {"horizons", s.horizons},
                                {"W", s.width},
                                {"template_band", s.template_band},
                                {"weighting", s.weighting}};
    if (described) j["weighting_description"] = veltrum::weighting_description(s.weighting);
    j["similarity"] = veltrum::similarity_name(s.similarity);
    // The volatility weight only applies to stoch_vol; other similarities get null so the key is
    // always present.
    j["vol_weight"] = s.similarity == veltrum::similarity::stoch_vol ? nlohmann::ordered_json(s.vol_weight)
                                                                     : nlohmann::ordered_json();
    if (described) j["score_description"] = veltrum::score_description(s.similarity, s.weighting);
    j["exclude"] = s.exclude;
    j["columns"] = p.columns;
    j["stoch_period"] = p.stoch_period;
    j["stoch_step"] = p.stoch_step;
    j["smooth_period"] = p.smooth_period;
    j["smooth_step"] = p.smooth_step;
    return j;
}

std::string json_text(const nlohmann::ordered_json &doc)
{
    // Two-space indent, no escaping of non-ASCII characters, and invalid UTF-8 replaced rather
    // than thrown on, so an oddly encoded name cannot stop the output.
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

bool is_input(const std::string &path, const std::string &input)
{
    // equivalent compares the files themselves, so two different paths to one file match; an error
    // such as a missing path gives false through `ec` instead of throwing.
    if (input != "-") {
        std::error_code ec;
        return std::filesystem::equivalent(veltrum::utf8_path(path), veltrum::utf8_path(input), ec);
    }
    // For "-" there is no path to compare, so the decision is left to is_standard_input.
    return is_standard_input(path);
}

std::string utf8_text(const std::u8string &text)
{
    // The bytes are copied unchanged from char8_t to char, so the result is still UTF-8.
    return {text.begin(), text.end()};
}

std::string file_name(const std::string &path)
{
    return utf8_text(veltrum::utf8_path(path).filename().u8string());
}

std::string file_stem(const std::string &path)
{
    return utf8_text(veltrum::utf8_path(path).stem().u8string());
}

void write_file(const std::string &path, const std::string &text, const char *what)
{
    // Binary mode writes the text byte for byte, with no newline translation on systems that would
    // turn "\n" into "\r\n".
    std::ofstream f(veltrum::utf8_path(path), std::ios::binary);
    f << text;
    // Closing before the check makes a failure while flushing the last bytes show in the stream's
    // state, so a short write is reported too.
    f.close();
    if (!f) throw veltrum::input_error(fmt::format("{}: cannot write the {}: {}", path, what, std::strerror(errno)));
}

} // namespace app

// Many markets for `veltrum evaluate`: the files a folder holds, and the
// pooled verdict.  The adjustment itself is the engine's, made once over
// every market's reports so that each adjusted verdict counts them all.
#include "markets.h"
#include "output.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include <fmt/format.h>

namespace app {
namespace {

// A name counts as a folder only when it is not "-" (standard input) and the file system reports a
// directory; any error from the check, such as a missing path, is held in `ec` and gives false
// rather than throwing.
bool is_folder(const std::string &name)
{
    std::error_code ec;
    return name != "-" && std::filesystem::is_directory(veltrum::utf8_path(name), ec);
}

// A verdict is counted by its leading words alone, so any wording after "skill shown" still counts
// as skill.
bool skill_shown(const std::string &verdict) { return verdict.starts_with("skill shown"); }

} // namespace

bool names_a_folder(const std::vector<std::string> &names)
{
    // True as soon as any one name is a folder; an empty list gives false.
    return std::any_of(names.begin(), names.end(), is_folder);
}

std::vector<market_file> market_files(const std::vector<std::string> &names)
{
    std::vector<market_file> files;
    for (const std::string &name : names) {
        // A name that is not a folder passes through unchanged and without an error, even if no
        // such file exists; reading it is left to whoever evaluates the list.
        if (!is_folder(name)) {
            files.push_back({name, ""});
            continue;
        }
        std::vector<std::string> found;
        std::error_code ec, kind; // a file that vanishes while listed is not a folder
        // Each file named as the folder was given, then "/": the same name on
        // every system as when the user names the file.
        const std::string folder = name.ends_with('/') ? name : name + "/";
        // The listing stops at the first error, which leaves `ec` set; `kind` is a separate code
        // so that a failed check on one entry neither ends the loop nor becomes an error for the
        // folder.
        for (std::filesystem::directory_iterator it(veltrum::utf8_path(name), ec), end; !ec && it != end;
             it.increment(ec))
            if (it->path().extension() == ".csv" && !it->is_directory(kind))
                found.push_back(folder + utf8_text(it->path().filename().u8string()));
        // Sorting gives name order whatever order the system lists entries in; it compares the
        // UTF-8 bytes, so "B.csv" comes before "a.csv".
        std::sort(found.begin(), found.end());
        // An error row comes first, and any files found before the listing failed are still added
        // after it; an empty folder gives one error row in place of files.
        if (ec) files.push_back({name, fmt::format("{}: cannot list the folder: {}", name, ec.message())});
        else if (found.empty()) files.push_back({name, fmt::format("{}: no .csv file in the folder", name)});
        for (std::string &path : found) files.push_back({std::move(path), ""});
    }
    return files;
}

// Rows come from the first market's reports, one per report and verdict in that order; every
// market then walks its own reports the same way, so its i-th verdict lands on row i. This relies
// on each market having the same reports and horizons, in the same order, as the first.
std::vector<pooled_row> pool(std::span<const std::span<const veltrum::evaluation_report>> markets)
{
    std::vector<pooled_row> rows;
    // No markets give no rows, and the tables then report zero markets.
    if (markets.empty()) return rows;
    for (const veltrum::evaluation_report &r : markets.front())
        for (const veltrum::horizon_verdict &v : r.verdicts)
            rows.push_back({std::string(veltrum::similarity_name(r.settings.analogs.similarity)), v.horizon});
    for (const auto &reports : markets) {
        std::size_t i = 0;
        for (const veltrum::evaluation_report &r : reports)
            for (const veltrum::horizon_verdict &v : r.verdicts) {
                pooled_row &row = rows[i++];
                // Each bool adds 0 or 1: three markets where two show skill before adjustment and
                // one after give markets 3, shown 2 and shown_adjusted 1.
                row.markets += 1;
                row.shown += skill_shown(v.verdict);
                row.shown_adjusted += skill_shown(v.adjusted);
            }
    }
    return rows;
}

std::string pooled_table(const std::vector<pooled_row> &rows, const veltrum::many_tests &family,
                         std::size_t failed)
{
    // Every row counts the same markets, so the first row's count stands for all; no rows give 0.
    const std::size_t markets = rows.empty() ? 0 : rows.front().markets;
    std::string text = fmt::format(
        "\npooled over {}{}: how many show skill against every yardstick,\n"
        "before and after Holm's (1979) adjustment for the {} made over every market\n",
        veltrum::count_text(markets, "market", "markets"),
        failed > 0 ? fmt::format(" ({} failed)", veltrum::count_text(failed, "file", "files")) : "",
        veltrum::count_text(family.tests, "test", "tests"));
    auto out = std::back_inserter(text);
    fmt::format_to(out, "  {:<12} {:<14} {:>8} {:>12} {:>17}\n", "similarity", "horizon", "markets", "skill shown",
                   "after adjustment");
    for (const pooled_row &row : rows)
        fmt::format_to(out, "  {:<12} {:<14} {:>8} {:>12} {:>17}\n", row.similarity,
                       "next " + veltrum::count_text(static_cast<std::size_t>(row.horizon), "bar", "bars"),
                       row.markets, row.shown, row.shown_adjusted);
    return text;
}

nlohmann::ordered_json pooled_json(const std::vector<pooled_row> &rows, const veltrum::many_tests &family,
                                   std::size_t failed)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const pooled_row &row : rows)
        list.push_back({{"similarity", row.similarity},
                        {"horizon", row.horizon},
                        {"markets", row.markets},
                        {"skill_shown", row.shown},
                        {"skill_shown_adjusted", row.shown_adjusted}});
    return {{"markets", rows.empty() ? 0 : rows.front().markets},
            {"failed", failed},
            {"tests", family.tests},
            {"adjustment", "Holm (1979)"},
            {"reality_check_p", family.reality_check_p},
            {"reality_check_bars", family.common_bars},
            {"horizons", list}};
}

} // namespace app

// `veltrum evaluate` over many markets: the files named, and the verdict
// pooled over every market that was evaluated.
#ifndef VELTRUM_APP_MARKETS_H
#define VELTRUM_APP_MARKETS_H

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "veltrum/engine.h"

namespace app {

// A file to evaluate, or the one line saying why there is none (a folder
// without a .csv file).
struct market_file {
    std::string path, error;
};

// Each name as given, a folder as its *.csv files in name order.
std::vector<market_file> market_files(const std::vector<std::string> &names);
bool names_a_folder(const std::vector<std::string> &names);

// Per similarity and horizon: how many markets show skill against every
// yardstick, before and after the adjustment for every market's tests.
struct pooled_row {
    std::string similarity;
    int horizon = 0;
    std::size_t markets = 0, shown = 0, shown_adjusted = 0;
};
// `markets`: each market's reports, one per similarity, in the same order.
std::vector<pooled_row> pool(std::span<const std::span<const veltrum::evaluation_report>> markets);

std::string pooled_table(const std::vector<pooled_row> &rows, const veltrum::many_tests &family,
                         std::size_t failed);
nlohmann::ordered_json pooled_json(const std::vector<pooled_row> &rows, const veltrum::many_tests &family,
                                   std::size_t failed);

} // namespace app

#endif

// The one loader of the bundled sample series (data/wti-daily.csv, "Date,
// Price" lines oldest first) for the tests and the benchmarks.  Plain C++
// with no test framework, so that any program of the project can use it.
#ifndef VELTRUM_TESTS_SAMPLE_DATA_H
#define VELTRUM_TESTS_SAMPLE_DATA_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace veltrum_test {

// The prices of `path`, newest first; empty when the file cannot be read or
// a line has no price.  A Windows program under wine reads an absolute Unix
// path from the current drive; when that is not the drive of the Unix root,
// Z: is.
inline std::vector<double> prices_newest_first(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "r");
#if defined(_WIN32)
    if (file == nullptr && !path.empty() && path[0] == '/')
        file = std::fopen(("Z:" + path).c_str(), "r");
#endif
    std::vector<double> prices;
    if (file == nullptr)
        return prices;
    char line[256];
    bool header = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        const char *comma = std::strchr(line, ',');
        char *end = nullptr;
        const double price = comma != nullptr ? std::strtod(comma + 1, &end) : 0.0;
        if (comma == nullptr || end == comma + 1) {
            prices.clear();
            break;
        }
        prices.push_back(price);
    }
    std::fclose(file);
    return {prices.rbegin(), prices.rend()};
}

// The daily WTI series of data/, newest first.
inline std::vector<double> wti_series()
{
    return prices_newest_first(std::string(VELTRUM_DATA_DIR) + "/wti-daily.csv");
}

} // namespace veltrum_test

#endif

// The bundled sample price series for the benchmarks.
#ifndef VELTRUM_BENCH_SAMPLE_DATA_H
#define VELTRUM_BENCH_SAMPLE_DATA_H

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Daily WTI prices, newest first (the file is oldest first).
inline std::vector<double> wti_series()
{
    std::string path = __FILE__;
    path = path.substr(0, path.find_last_of("/\\") + 1) + "../data/wti-daily.csv";
    std::ifstream in(path);
    std::vector<double> out;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line)) {
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos && comma + 1 < line.size())
            out.push_back(std::strtod(line.c_str() + comma + 1, nullptr));
    }
    return {out.rbegin(), out.rend()};
}

#endif

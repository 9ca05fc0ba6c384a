// A series' timestamps as the text the engine writes them in, newest first.
#ifndef VELTRUM_TESTS_TIMELINE_TEXT_H
#define VELTRUM_TESTS_TIMELINE_TEXT_H

#include <string>
#include <vector>

#include "veltrum/engine.h"

inline std::vector<std::string> texts(const veltrum::timeline &dates)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < dates.size(); ++i) out.push_back(dates.text(i));
    return out;
}

#endif

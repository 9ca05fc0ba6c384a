// The one-line message of the input_error that `work` throws, or "accepted".
#ifndef VELTRUM_TESTS_ERROR_TEXT_H
#define VELTRUM_TESTS_ERROR_TEXT_H

#include <functional>
#include <string>

#include "veltrum/engine.h"

inline std::string error_of(const std::function<void()> &work)
{
    try {
        work();
    } catch (const veltrum::input_error &e) {
        return e.what();
    }
    return "accepted";
}

#endif

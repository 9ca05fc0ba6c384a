/*
 * Implements the bar. advance adds to the done count and, on a terminal, redraws at most every 100
 * ms once a second has passed; the destructor redraws a bar it ever drew at full and ends its
 * line.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include <fmt/format.h>

namespace app {

progress::progress(std::string label, std::uint64_t total)
    : label_(std::move(label)), total_(total), terminal_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()), last_draw_(start_)
{
}

progress::~progress()
{
    if (drawn_) {
        done_ = total_;
        draw();
        std::fputc('\n', stderr);
    }
}

void progress::advance(std::uint64_t done_units)
{
    done_ += done_units;
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1) || now - last_draw_ < std::chrono::milliseconds(100))
        return;
    last_draw_ = now;
    draw();
}

void progress::draw()
{
    constexpr int width = 40;
    // With a total of zero the share is 1, so the bar shows full instead of dividing by zero.
    const double share = total_ ? std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_)) : 1.0;
    const int filled = static_cast<int>(share * width);
    fmt::print(stderr, "\r{} [{:#<{}}{:-<{}}] {:3.0f}%", label_, "", filled, "", width - filled,
               share * 100);
    std::fflush(stderr);
    drawn_ = true;
}

} // namespace app

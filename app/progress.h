// A progress bar on standard error, drawn only when the work has already
// taken about a second and standard error is a terminal; quick runs and runs
// whose stderr goes to a file or a pipe print nothing.
#ifndef VELTRUM_APP_PROGRESS_H
#define VELTRUM_APP_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace app {

class progress {
public:
    progress(std::string label, std::uint64_t total);
    ~progress();
    progress(const progress &) = delete;
    progress &operator=(const progress &) = delete;

    void advance(std::uint64_t done_units);
    void set_total(std::uint64_t total) { total_ = total; }

private:
    std::string label_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_draw_;
    void draw();
};

} // namespace app

#endif

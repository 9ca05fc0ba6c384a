// The run's team of threads: helpers started once and woken for each run.
#include "veltrum/thread_pool.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sched.h>
#endif

namespace veltrum {

unsigned usable_processors()
{
#ifndef _WIN32
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Helper w (1 and up) takes part in a run when w < wanted; the caller waits
// until `running` of them are back.
struct thread_pool::state {
    std::mutex lock;
    std::condition_variable wake, done;
    const std::function<void(std::size_t)> *work = nullptr;
    std::size_t wanted = 0, running = 0;
    std::uint64_t runs = 0; // handed out so far
    bool stop = false;
    std::vector<std::thread> helpers; // helper w at w - 1

    void serve(std::size_t worker, std::uint64_t seen)
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return stop || runs != seen; });
            if (stop) return;
            seen = runs;
            if (worker >= wanted) continue;
            const std::function<void(std::size_t)> &job = *work;
            hold.unlock();
            job(worker);
            hold.lock();
            if (--running == 0) done.notify_one();
        }
    }
};

thread_pool::thread_pool(unsigned threads)
    : s_(std::make_unique<state>()), size_(threads > 0 ? threads : usable_processors())
{
}

thread_pool::~thread_pool()
{
    {
        const std::lock_guard<std::mutex> hold(s_->lock);
        s_->stop = true;
    }
    s_->wake.notify_all();
    for (std::thread &t : s_->helpers) t.join();
}

thread_pool &thread_pool::calling_thread()
{
    // Never starts a helper: its runs touch no shared state.
    static thread_pool one(1);
    return one;
}

void thread_pool::dispatch(std::size_t workers, const std::function<void(std::size_t)> &work)
{
    state &s = *s_;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        s.work = &work;
        s.wanted = workers;
        s.running = workers - 1;
        ++s.runs;
    }
    s.wake.notify_all();
    // Helpers not started yet join this run as they start, the others
    // already at it meanwhile.
    while (s.helpers.size() + 1 < workers) {
        try {
            s.helpers.emplace_back(&state::serve, &s, s.helpers.size() + 1, s.runs - 1);
        } catch (...) { // no more threads to be had: fewer do it all
            const std::lock_guard<std::mutex> hold(s.lock);
            s.running -= workers - (s.helpers.size() + 1);
            s.wanted = s.helpers.size() + 1;
            break;
        }
    }
    work(0);
    std::unique_lock<std::mutex> hold(s.lock);
    s.done.wait(hold, [&] { return s.running == 0; });
    s.work = nullptr;
}

} // namespace veltrum

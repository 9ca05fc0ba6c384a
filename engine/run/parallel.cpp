#include "run/parallel.h"
#include "veltrum/engine.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace veltrum::detail {

namespace {

thread_local worker_team *own_team = nullptr; // the calling thread's, if any

// run(1) .. run(threads - 1) on threads started for them, run(0) here.
void run_on_new_threads(std::size_t threads, const std::function<void(std::size_t)> &run)
{
    std::vector<std::thread> helpers;
    std::exception_ptr failure;
    try {
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
    } catch (...) { // no more threads to be had: the ones started and the caller do it all
    }
    try {
        run(0);
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::thread &t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace

// Helper w (1 and up) takes part in a job when w < wanted; the owner waits
// until `running` of them are back.
struct worker_team::state {
    std::mutex lock;
    std::condition_variable wake, done;
    const std::function<void(std::size_t)> *job = nullptr;
    std::size_t wanted = 0, running = 0;
    std::uint64_t jobs = 0; // handed out so far
    bool stop = false;
    bool busy = false; // the owner is inside a job (read by the owner only)
    std::vector<std::thread> helpers; // helper w at w - 1

    void serve(std::size_t worker, std::uint64_t seen)
    {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            wake.wait(hold, [&] { return stop || jobs != seen; });
            if (stop) return;
            seen = jobs;
            if (worker >= wanted) continue;
            const std::function<void(std::size_t)> &run = *job;
            hold.unlock();
            run(worker);
            hold.lock();
            if (--running == 0) done.notify_one();
        }
    }
};

worker_team::worker_team() : s_(std::make_unique<state>()), outer_(own_team) { own_team = this; }

worker_team::~worker_team()
{
    {
        const std::lock_guard<std::mutex> hold(s_->lock);
        s_->stop = true;
    }
    s_->wake.notify_all();
    for (std::thread &t : s_->helpers) t.join();
    own_team = outer_;
}

void run_workers(std::size_t threads, const std::function<void(std::size_t)> &run)
{
    worker_team *team = own_team;
    if (threads <= 1 || !team || team->s_->busy) {
        run_on_new_threads(threads, run);
        return;
    }
    worker_team::state &s = *team->s_;
    {
        const std::lock_guard<std::mutex> hold(s.lock);
        s.job = &run;
        s.wanted = threads;
        s.running = threads - 1;
        ++s.jobs;
    }
    s.wake.notify_all();
    // Helpers not started yet join this job as they start, the others
    // already at it meanwhile.
    while (s.helpers.size() + 1 < threads) {
        try {
            s.helpers.emplace_back(&worker_team::state::serve, &s, s.helpers.size() + 1, s.jobs - 1);
        } catch (...) { // no more threads to be had: fewer do it all
            const std::lock_guard<std::mutex> hold(s.lock);
            s.running -= threads - (s.helpers.size() + 1);
            s.wanted = s.helpers.size() + 1;
            break;
        }
    }
    s.busy = true;
    std::exception_ptr failure;
    try {
        run(0);
    } catch (...) {
        failure = std::current_exception();
    }
    s.busy = false;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        s.done.wait(hold, [&] { return s.running == 0; });
        s.job = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace veltrum::detail

void veltrum::for_each_part(std::size_t parts, const std::function<void(std::size_t)> &work)
{
    detail::parallel_for(parts, work);
}

#ifdef _WIN32

namespace veltrum::detail {

// Windows (veltrum.exe): every core, every buffer from the heap, no advice.
unsigned worker_count() { return std::max(1u, std::thread::hardware_concurrency()); }

void advise_huge_pages(const void *, std::size_t) {}

void fault_in(const void *, std::size_t) {}

cell_buffer::cell_buffer(std::size_t count) : count_(count), bytes_(0) { cells_ = new double[count]; }

cell_buffer::~cell_buffer() { delete[] cells_; }

} // namespace veltrum::detail

#else

#include <sched.h>
#include <sys/mman.h>

namespace veltrum::detail {

unsigned worker_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void advise_huge_pages(const void *data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) / huge * huge;
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) / huge * huge;
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data, (void)bytes;
#endif
}

void fault_in(const void *data, std::size_t bytes)
{
    advise_huge_pages(data, bytes);
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto from = reinterpret_cast<std::uintptr_t>(data) / huge * huge;
    const auto to = reinterpret_cast<std::uintptr_t>(data) + bytes;
    if (to <= from) return;
    parallel_for((to - from + huge - 1) / huge, [&](std::size_t slice) {
        // Whole pages only: the first and last slices may share pages with other memory.
        constexpr std::uintptr_t page = 4096;
        const std::uintptr_t begin = std::max(from + slice * huge, (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page);
        const std::uintptr_t end = std::min(from + (slice + 1) * huge, to / page * page);
        if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
    });
#endif
}

// Fresh pages from the system, on huge pages.  Small buffers come from the
// heap.
cell_buffer::cell_buffer(std::size_t count) : count_(count), bytes_(count * sizeof(double))
{
    constexpr std::size_t huge = std::size_t{2} << 20;
    if (bytes_ < huge) {
        cells_ = new double[count];
        bytes_ = 0;
        return;
    }
    // Room to start on a 2 MiB boundary: only whole aligned pages are huge.
    bytes_ = (bytes_ + huge - 1) / huge * huge + huge;
    base_ = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) throw std::bad_alloc();
    const auto start = (reinterpret_cast<std::uintptr_t>(base_) + huge - 1) / huge * huge;
    cells_ = reinterpret_cast<double *>(start);
#ifdef MADV_HUGEPAGE
    // Advice only, over the whole huge pages the cells fill: a tail's few
    // small pages cost less than clearing a whole huge page for them.
    const std::size_t whole = count * sizeof(double) / huge * huge;
    if (whole > 0) madvise(cells_, whole, MADV_HUGEPAGE);
#endif
}

cell_buffer::~cell_buffer()
{
    if (bytes_ == 0) delete[] cells_;
    else munmap(base_, bytes_);
}

} // namespace veltrum::detail

#endif

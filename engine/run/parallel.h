// Disjoint parts of one job on the processors this process may run on
// (internal to the engine; the library itself stays free of threads).
#ifndef VELTRUM_ENGINE_PARALLEL_H
#define VELTRUM_ENGINE_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace veltrum::detail {

// Processors in this process's affinity mask (at least 1).
unsigned worker_count();

// At most `limit` of them (0: no limit).
inline unsigned worker_count(int limit)
{
    const unsigned all = worker_count();
    return limit > 0 ? std::min(all, static_cast<unsigned>(limit)) : all;
}

// Helper threads kept for one job by the thread that makes one: while it
// lives, that thread's parallel_for calls hand their parts to them instead
// of starting threads of their own, which costs a fraction of a millisecond
// a call.  Helpers start when first needed and sleep between calls.  Calls from other threads, and from within a part
// the owner runs, start threads of their own as before.
class worker_team {
public:
    worker_team();
    ~worker_team();
    worker_team(const worker_team &) = delete;
    worker_team &operator=(const worker_team &) = delete;

private:
    friend void run_workers(std::size_t, const std::function<void(std::size_t)> &);
    struct state;
    std::unique_ptr<state> s_;
    worker_team *outer_; // the owner's team before this one
};

// Calls run(worker) once for each worker 0 .. threads-1 (fewer when no more
// threads are to be had), worker 0 on the calling thread, the others on its
// team's helpers or on threads started for the call; returns when all have
// returned.  An exception from run(0) is rethrown once the others are done.
void run_workers(std::size_t threads, const std::function<void(std::size_t)> &run);

// Calls work(part) or work(part, worker) once for every part in
// 0 .. parts-1, each on one of up to `workers` threads (0: worker_count();
// worker 0 the caller's, each worker below that count); the caller calls
// between(parts done) after each of its own parts.  The first exception
// thrown by a part is rethrown here once every thread has stopped.
template <class Work, class Between>
void parallel_for(std::size_t parts, const Work &work, const Between &between, unsigned workers = 0)
{
    std::atomic<std::size_t> next{0}, done{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto run = [&](std::size_t worker) {
        for (std::size_t part; (part = next.fetch_add(1)) < parts && !failed.load();) {
            try {
                if constexpr (std::is_invocable_v<const Work &, std::size_t, std::size_t>)
                    work(part, worker);
                else
                    work(part);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
            const std::size_t finished = done.fetch_add(1) + 1;
            if (worker == 0) between(finished);
        }
    };
    run_workers(std::min<std::size_t>(workers > 0 ? workers : worker_count(), parts), run);
    if (failure) std::rethrow_exception(failure);
}

template <class Work>
void parallel_for(std::size_t parts, const Work &work)
{
    parallel_for(parts, work, [](std::size_t) {});
}

// Asks for huge pages over the whole 2 MiB pages of [data, data + bytes),
// memory about to be touched for the first time: each first touch costs a
// page fault, 512 times fewer on huge pages.  Advice only.
void advise_huge_pages(const void *data, std::size_t bytes);

// Memory about to be written for the first time, reserved but not yet
// touched, faulted in now by every processor at once, a 2 MiB slice each:
// the system clears fresh pages in the thread that first touches them.
// Advice only, as advise_huge_pages (which it gives first).
void fault_in(const void *data, std::size_t bytes);

// Doubles not zero-filled, on huge pages where the system offers them, for
// scratch about to be written whole.
class cell_buffer {
public:
    explicit cell_buffer(std::size_t count);
    ~cell_buffer();
    cell_buffer(const cell_buffer &) = delete;
    cell_buffer &operator=(const cell_buffer &) = delete;
    double *data() const { return cells_; }
    std::size_t size() const { return count_; }

private:
    double *cells_;
    void *base_ = nullptr; // the mapping, when not from the heap
    std::size_t count_, bytes_;
};

} // namespace veltrum::detail

#endif

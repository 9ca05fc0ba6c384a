// The run's team of threads, made once by whoever starts a run and passed
// to every stage that works in parallel: the run context of the engine's
// public interface (the library itself stays free of threads).  Shaped like Highway's
// hwy/contrib/thread_pool/thread_pool.h: run(begin, end, fn(task, worker)).
//
// Every thread the engine starts is a helper of a pool: a pool of N workers
// starts at most N - 1 (the caller is worker 0), and only when a run has
// tasks for them.  A helper that cannot be started (pthread_create fails)
// leaves its tasks to the workers there are: the same calls, fewer threads.
#ifndef VELTRUM_ENGINE_THREAD_POOL_H
#define VELTRUM_ENGINE_THREAD_POOL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace veltrum {

// Processors in this process's affinity mask (at least 1): the one count of
// cores for every stage, so a restricted CPU set bounds them all alike.
unsigned usable_processors();

class thread_pool {
public:
    // Up to `threads` workers in all, the calling thread among them
    // (0: usable_processors()).  Helpers start when a run first needs them,
    // sleep between runs, and stop with the pool.
    explicit thread_pool(unsigned threads = 0);
    ~thread_pool();
    thread_pool(const thread_pool &) = delete;
    thread_pool &operator=(const thread_pool &) = delete;

    // Workers, the caller's thread included: a worker number is below this.
    unsigned size() const { return size_; }

    // A pool of the calling thread alone, for work too small to share out
    // and for callers that run a stage on threads of their own.
    static thread_pool &calling_thread();

    // Calls fn(task, worker), or fn(task), once for every task in
    // begin .. end-1, on up to size() workers, worker 0 the calling thread;
    // the caller calls between(tasks done) after each of its own tasks (the
    // place for progress, which may throw to cancel the run).  The first
    // exception, from a task or from between, stops the handing out of
    // tasks and is rethrown once every worker has stopped.  A run started
    // while the helpers are at another (from within its task, or from
    // another thread) has its tasks on the calling thread alone, as worker 0.
    template <class Fn, class Between>
    void run(std::size_t begin, std::size_t end, const Fn &fn, const Between &between);

    template <class Fn>
    void run(std::size_t begin, std::size_t end, const Fn &fn)
    {
        run(begin, end, fn, [](std::size_t) {});
    }

private:
    // work(worker) on workers 0 .. workers-1 (fewer when no more helpers are
    // to be had); returns when all have returned.  Exceptions are work's to
    // catch.
    void dispatch(std::size_t workers, const std::function<void(std::size_t)> &work);

    struct state;
    std::unique_ptr<state> s_;
    unsigned size_;
    std::atomic<bool> running_{false};
};

template <class Fn, class Between>
void thread_pool::run(std::size_t begin, std::size_t end, const Fn &fn, const Between &between)
{
    if (end <= begin) return;
    std::atomic<std::size_t> next{begin}, done{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    const auto work = [&](std::size_t worker) {
        for (std::size_t task; !failed.load() && (task = next.fetch_add(1)) < end;) {
            try {
                if constexpr (std::is_invocable_v<const Fn &, std::size_t, std::size_t>)
                    fn(task, worker);
                else
                    fn(task);
                const std::size_t finished = done.fetch_add(1) + 1;
                if (worker == 0) between(finished);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
        }
    };
    const std::size_t workers = std::min<std::size_t>(size_, end - begin);
    if (workers <= 1 || running_.exchange(true)) {
        work(0);
    } else {
        dispatch(workers, work);
        running_.store(false);
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace veltrum

#endif

// The run's team: every task once on a worker below its size, helpers kept
// from run to run, a run within a run on the calling thread, and the first
// exception (from a task or from the progress between them) stopping the
// run and coming back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "veltrum/thread_pool.h"

namespace {

using veltrum::thread_pool;

// Tasks begin .. end-1 on `pool`: each once, on a worker below its size;
// the runs nested in some tasks each whole, and on the nesting task's
// thread where the outer run has the helpers.
void expect_every_task_once(thread_pool &pool, std::size_t begin, std::size_t end)
{
    std::vector<std::atomic<int>> seen(end + 1); // the last a guard
    std::atomic<int> inner{0}, above_size{0}, inner_elsewhere{0};
    pool.run(begin, end, [&](std::size_t task, std::size_t worker) {
        ++seen[task];
        above_size += worker >= pool.size();
        if (task % 50 == 0) {
            const std::thread::id here = std::this_thread::get_id();
            pool.run(0, 3, [&](std::size_t, std::size_t w) {
                ++inner;
                inner_elsewhere += std::this_thread::get_id() != here || w >= pool.size();
            });
        }
    });
    for (std::size_t task = 0; task < begin; ++task) ASSERT_EQ(seen[task], 0) << task;
    for (std::size_t task = begin; task < end; ++task) ASSERT_EQ(seen[task], 1) << task;
    EXPECT_EQ(seen[end], 0);
    EXPECT_EQ(above_size, 0);
    std::size_t nesting = 0;
    for (std::size_t task = begin; task < end; ++task) nesting += task % 50 == 0;
    EXPECT_EQ(inner, static_cast<int>(3 * nesting));
    if (pool.size() > 1 && end - begin > 1) {
        EXPECT_EQ(inner_elsewhere, 0);
    }
}

TEST(ThreadPool, EveryTaskOnceRunAfterRun)
{
    const std::pair<std::size_t, std::size_t> runs[] = {{0, 0}, {0, 1}, {5, 7}, {0, 1000}, {3, 3}, {7, 71}, {0, 2000}};
    for (unsigned size : {0u, 1u, 2u, 5u, 64u}) {
        thread_pool pool(size);
        SCOPED_TRACE(::testing::Message() << "size " << pool.size());
        for (int round = 0; round < 10; ++round)
            for (const auto &[begin, end] : runs) expect_every_task_once(pool, begin, end);
    }
}

// The caller's progress between its own tasks counts tasks done, and a
// throw there cancels the run: the tasks in hand finish, no more start.
TEST(ThreadPool, ProgressOnTheCallerAndCancellation)
{
    thread_pool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::size_t last = 0;
    bool elsewhere = false;
    pool.run(0, 500, [](std::size_t) {}, [&](std::size_t done) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        EXPECT_GT(done, last);
        last = done;
    });
    EXPECT_FALSE(elsewhere);
    EXPECT_LE(last, 500u);
    // The helpers' tasks last until the caller cancels after its first,
    // and a millisecond more: longer than the throw takes to be caught.
    std::atomic<int> started{0};
    std::atomic<bool> cancelled{false};
    EXPECT_THROW(pool.run(0, 2000,
                          [&](std::size_t, std::size_t worker) {
                              ++started;
                              if (worker == 0) return;
                              while (!cancelled) std::this_thread::yield();
                              std::this_thread::sleep_for(std::chrono::milliseconds(1));
                          },
                          [&](std::size_t) {
                              cancelled = true;
                              throw std::runtime_error("cancelled");
                          }),
                 std::runtime_error);
    EXPECT_LT(started, 2000);
    expect_every_task_once(pool, 0, 100); // and the team goes on serving
}

// A task's exception comes back to the caller once every worker has
// stopped, and the team goes on serving.
TEST(ThreadPool, PassesOnATasksException)
{
    thread_pool pool;
    for (std::size_t failing : {0u, 1u, 999u}) {
        std::atomic<int> done{0};
        EXPECT_THROW(pool.run(0, 1000,
                              [&](std::size_t task) {
                                  if (task == failing) throw std::runtime_error("task");
                                  ++done;
                              }),
                     std::runtime_error);
        EXPECT_LT(done, 1000);
        expect_every_task_once(pool, 0, 100);
    }
}

} // namespace

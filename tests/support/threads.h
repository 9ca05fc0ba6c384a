// Starting test threads the way hosts do: all at once, optionally with a
// stack of a given size (std::thread cannot set one, and mingw's win32
// thread model has no std::thread).
#ifndef VELTRUM_TESTS_THREADS_H
#define VELTRUM_TESTS_THREADS_H

#include <cstddef>
#include <functional>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <climits>
#  include <pthread.h>
#endif

namespace veltrum_test {

// Runs every job on a thread of its own, all at once, and waits for them;
// stack_bytes > 0 gives each thread a stack of that size (at least the
// system's least, where it has one).  False when a thread did not start
// (the others are still waited for).
inline bool run_on_threads(std::vector<std::function<void()>> &jobs, std::size_t stack_bytes = 0)
{
    bool all_started = true;
#if defined(_WIN32)
    // Windows starts a thread with the x87 precision control at 53 bits; the
    // search is specified at 64.  Like any host, each thread sets the
    // precision it wants (the caller's here): the library never does.
    struct start_info {
        std::function<void()> *job;
        unsigned short x87_control;
    };
    struct trampoline {
        static DWORD WINAPI start(LPVOID parameter)
        {
            const start_info *info = static_cast<const start_info *>(parameter);
#  if defined(__i386__) || defined(__x86_64__)
            asm volatile("fldcw %0" : : "m"(info->x87_control));
#  endif
            (*info->job)();
            return 0;
        }
    };
    unsigned short x87_control = 0;
#  if defined(__i386__) || defined(__x86_64__)
    asm volatile("fnstcw %0" : "=m"(x87_control));
#  endif
    std::vector<start_info> infos;
    for (std::function<void()> &job : jobs)
        infos.push_back({&job, x87_control});
    std::vector<HANDLE> threads;
    for (start_info &info : infos) {
        HANDLE h = CreateThread(nullptr, stack_bytes, trampoline::start, &info,
                                stack_bytes > 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
        if (h == nullptr)
            all_started = false;
        else
            threads.push_back(h);
    }
    if (!threads.empty() && WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE,
                                                   INFINITE) != WAIT_OBJECT_0)
        all_started = false;
    for (HANDLE h : threads)
        CloseHandle(h);
#else
    struct trampoline {
        static void *start(void *parameter)
        {
            (*static_cast<std::function<void()> *>(parameter))();
            return nullptr;
        }
    };
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    const auto least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    if (stack_bytes > 0 && pthread_attr_setstacksize(&attributes, stack_bytes > least ? stack_bytes : least) != 0)
        all_started = false;
    std::vector<pthread_t> threads;
    for (std::function<void()> &job : jobs) {
        pthread_t thread;
        if (all_started && pthread_create(&thread, &attributes, trampoline::start, &job) == 0)
            threads.push_back(thread);
        else
            all_started = false;
    }
    pthread_attr_destroy(&attributes);
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
#endif
    return all_started;
}

} // namespace veltrum_test

#endif

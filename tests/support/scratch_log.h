// Allocator hooks for the smoothed stochastic matrix that record what they
// saw and can refuse.  The hooks are plain function pointers, so the log is
// one object of the test program; each test resets it before a call.
#ifndef VELTRUM_TESTS_SCRATCH_LOG_H
#define VELTRUM_TESTS_SCRATCH_LOG_H

#include <cstddef>
#include <cstdlib>

namespace veltrum_test {

struct scratch_log {
    int allocations = 0;
    int releases = 0;
    std::size_t bytes = 0;
    void *block = nullptr;
    void *released = nullptr;
    bool fail = false;
};

inline scratch_log hooks;

inline void *logging_alloc(std::size_t bytes)
{
    ++hooks.allocations;
    hooks.bytes = bytes;
    hooks.block = hooks.fail ? nullptr : std::malloc(bytes);
    return hooks.block;
}

inline void logging_free(void *block)
{
    ++hooks.releases;
    hooks.released = block;
    std::free(block);
}

} // namespace veltrum_test

#endif

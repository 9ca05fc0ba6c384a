// Memory for the engine's large buffers: huge pages, and fresh pages faulted
// in over the run's threads (internal to the engine).
#ifndef VELTRUM_ENGINE_PAGES_H
#define VELTRUM_ENGINE_PAGES_H

#include <cstddef>

#include "veltrum/thread_pool.h"

namespace veltrum::detail {

// Asks for huge pages over the whole 2 MiB pages of [data, data + bytes),
// memory about to be touched for the first time: each first touch costs a
// page fault, 512 times fewer on huge pages.  Advice only.
void advise_huge_pages(const void *data, std::size_t bytes);

// Memory about to be written for the first time, reserved but not yet
// touched, faulted in now by every processor at once, a 2 MiB slice each:
// the system clears fresh pages in the thread that first touches them.
// Advice only, as advise_huge_pages (which it gives first).
void fault_in(const void *data, std::size_t bytes, thread_pool &pool);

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

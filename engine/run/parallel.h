// Memory for the engine's large buffers, and the file reader's way onto the
// processors (internal to the engine).
#ifndef VELTRUM_ENGINE_PARALLEL_H
#define VELTRUM_ENGINE_PARALLEL_H

#include <cstddef>

#include "veltrum/thread_pool.h"

namespace veltrum::detail {

// For the file reader, which has no run of its own to take a team from:
// every usable processor, helpers started for the one call.
inline unsigned worker_count() { return usable_processors(); }

template <class Work>
void parallel_for(std::size_t parts, const Work &work)
{
    thread_pool pool;
    pool.run(0, parts, work);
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

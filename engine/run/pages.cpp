#include "run/pages.h"
#include "veltrum/engine.h"

#include <algorithm>
#include <cstdint>
#include <new>

#ifdef _WIN32

namespace veltrum::detail {

// Windows (veltrum.exe): every buffer from the heap, no advice.
void advise_huge_pages(const void *, std::size_t) {}

void fault_in(const void *, std::size_t, thread_pool &) {}

cell_buffer::cell_buffer(std::size_t count) : count_(count), bytes_(0) { cells_ = new double[count]; }

cell_buffer::~cell_buffer() { delete[] cells_; }

} // namespace veltrum::detail

#else

#include <sys/mman.h>

namespace veltrum::detail {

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

void fault_in(const void *data, std::size_t bytes, thread_pool &pool)
{
    advise_huge_pages(data, bytes);
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const auto from = reinterpret_cast<std::uintptr_t>(data) / huge * huge;
    const auto to = reinterpret_cast<std::uintptr_t>(data) + bytes;
    if (to <= from) return;
    const auto touch = [&](std::size_t slice) {
        // Whole pages only: the first and last slices may share pages with other memory.
        constexpr std::uintptr_t page = 4096;
        const std::uintptr_t begin = std::max(from + slice * huge, (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page);
        const std::uintptr_t end = std::min(from + (slice + 1) * huge, to / page * page);
        if (end > begin) madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
    };
    const std::size_t slices = (to - from + huge - 1) / huge;
    // Less than a slice's worth on this thread, wherever it lies.
    if (bytes < huge)
        for (std::size_t slice = 0; slice < slices; ++slice) touch(slice);
    else
        pool.run(0, slices, touch);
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

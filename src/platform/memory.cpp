#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace kebro {

void mapForWriting(void* begin, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    // Below a megabyte the faults cost less than the call.
    constexpr std::size_t kWorthIt = std::size_t(1) << 20;
    if (bytes < kWorthIt) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // Whole pages only; the two partly inside the block fault as usual.
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (last <= first) return;
    // Large pages where the kernel has them: a block of a hundred megabytes is then some fifty
    // mappings instead of thirty thousand, and under a hypervisor each small page would still cost
    // a trap on its first write even after being mapped here.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

void* mapBlock(std::size_t bytes) {
    if (bytes == 0) bytes = 1;
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    return block;
}

void unmapBlock(void* block, std::size_t bytes) noexcept {
    if (block != nullptr) munmap(block, bytes == 0 ? 1 : bytes);
}

}  // namespace kebro

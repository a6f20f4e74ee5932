/*
 * Keeps memory out of core dumps at three levels: the whole process, the pages around an existing
 * buffer, or a SecretBytes block with its own mapping. Results of prctl, madvise and mlock do not
 * stop the caller; only a failed mmap throws.
 */
#include "platform/secret_memory.h"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace kebro {

namespace {

std::size_t pageSize() noexcept { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

void keepProcessOutOfCoreDumps() noexcept { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void excludeFromCoreDumps(const void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    const std::size_t page = pageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Rounds outward to page borders, as madvise works on whole pages. With 4096-byte pages, 10
    // bytes at 5000 give 4096 to 8192.
    const std::uintptr_t first = start / page * page;
    const std::uintptr_t last = (start + size + page - 1) / page * page;
    ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTDUMP);
}

SecretBytes::SecretBytes(std::size_t size) : size_(size) {
    const std::size_t page = pageSize();
    // Size 0 still maps one page, so data_ is never null.
    mapped_ = (size == 0 ? 1 : (size + page - 1) / page) * page;
    void* block = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(block);
    ::madvise(block, mapped_, MADV_DONTDUMP);
    locked_ = ::mlock(block, mapped_) == 0;
}

SecretBytes::~SecretBytes() {
    // Wipes the full mapping while it is still locked and mapped; the reverse order would touch
    // released memory.
    explicit_bzero(data_, mapped_);
    if (locked_) ::munlock(data_, mapped_);
    ::munmap(data_, mapped_);
}

void SecretBytes::wipe() noexcept { explicit_bzero(data_, size_); }

}  // namespace kebro

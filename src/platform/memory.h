#pragma once
// Making room for a large list in one go. A block of memory is otherwise mapped one page at a time
// as it is first written, each page a fault into the kernel; for a list of a million rows that is
// some 30,000 faults, which on some machines cost more than filling the list itself.
//
//   std::vector<Row> rows;
//   reserveMapped(rows, expectedCount);   // then push_back as usual
#include <cstddef>
#include <new>
#include <vector>

namespace kebro {

// Asks the kernel to map the whole pages of [begin, begin + bytes) for writing now, in one call.
// Best effort: nothing happens where the kernel cannot, or for a block too small to matter.
void mapForWriting(void* begin, std::size_t bytes) noexcept;

// Reserves room for `count` elements and maps what the elements beyond the current ones will fill.
template <class T, class A>
void reserveMapped(std::vector<T, A>& v, std::size_t count) {
    if (count <= v.size()) return;
    v.reserve(count);
    mapForWriting(v.data() + v.size(), (count - v.size()) * sizeof(T));
}

// A block of its own from the kernel, given back to it when freed; throws std::bad_alloc.
void* mapBlock(std::size_t bytes);
void unmapBlock(void* block, std::size_t bytes) noexcept;

// For a large list that lives briefly, on any thread: the C library keeps a freed block below its
// (rising) threshold for reuse, in the arena of the thread that asked for it, where tens of
// megabytes would then stay with the process.
template <class T>
struct MappedAllocator {
    using value_type = T;
    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(mapBlock(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { unmapBlock(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const MappedAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace kebro

#pragma once
// Making room for a large list in one go. A block of memory is otherwise mapped one page at a time
// as it is first written, each page a fault into the kernel; for a list of a million rows that is
// some 30,000 faults, which on some machines cost more than filling the list itself.
//
//   std::vector<Row> rows;
//   reserveMapped(rows, expectedCount);   // then push_back as usual
#include <cstddef>
#include <vector>

namespace kebro {

// Asks the kernel to map the whole pages of [begin, begin + bytes) for writing now, in one call.
// Best effort: nothing happens where the kernel cannot, or for a block too small to matter.
void mapForWriting(void* begin, std::size_t bytes) noexcept;

// Reserves room for `count` elements and maps what the elements beyond the current ones will fill.
template <class T>
void reserveMapped(std::vector<T>& v, std::size_t count) {
    if (count <= v.size()) return;
    v.reserve(count);
    mapForWriting(v.data() + v.size(), (count - v.size()) * sizeof(T));
}

}  // namespace kebro

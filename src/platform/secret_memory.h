#pragma once
// Keeping secrets (the master password, the books' key) out of core dumps. A crash of a program
// that has the books open would otherwise write them to disk in the clear, where any tool that
// collects crash reports picks them up.
#include <cstddef>

namespace kebro {

// Makes the process non-dumpable: no core file is written when it crashes, and other processes
// of the same user can no longer read its memory. Called once at start, before any secret is read.
void keepProcessOutOfCoreDumps() noexcept;

// Leaves the whole pages holding [data, data + size) out of any core dump of the process, even one
// written while the process is dumpable. The pages stay excluded for the life of the process.
void excludeFromCoreDumps(const void* data, std::size_t size) noexcept;

// A few bytes in pages of their own: locked in memory (never swapped out), left out of core dumps
// and wiped before they are given back. Throws std::bad_alloc when no page can be mapped.
class SecretBytes {
public:
    explicit SecretBytes(std::size_t size);
    ~SecretBytes();
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    // Overwrites the bytes with zeros, in a way the compiler keeps.
    void wipe() noexcept;

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0;
    bool locked_ = false;
};

}  // namespace kebro

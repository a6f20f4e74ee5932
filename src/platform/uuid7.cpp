/*
 * Builds 16-byte identifiers that sort by time: generateUuid7 reads the system clock and ten
 * kernel random bytes and passes both to makeUuid7, whose result depends on its arguments alone.
 */
#include "platform/uuid7.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/error.h"

namespace kebro {

namespace {
void fillRandom(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // One call may deliver fewer bytes than asked, so the loop goes on from the offset
        // reached.
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(std::string("No random bytes for an identifier: ") + std::strerror(errno));
        }
        done += std::size_t(n);
    }
}
}  // namespace

std::string Uuid7::text() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

Uuid7 makeUuid7(std::uint64_t unixMilliseconds, const std::array<std::uint8_t, 10>& random) {
    Uuid7 id;
    // The shifts run 40, 32, 24, 16, 8, 0, which puts the most significant byte first; time bits
    // above the 48th are dropped.
    for (int i = 0; i < 6; ++i) id.bytes[std::size_t(i)] = std::uint8_t(unixMilliseconds >> (8 * (5 - i)));
    std::memcpy(id.bytes.data() + 6, random.data(), random.size());
    // Only the high bits are replaced: 0xAB becomes 0x7B here, and 0xFF becomes 0xBF in byte 8.
    id.bytes[6] = std::uint8_t(0x70 | (id.bytes[6] & 0x0f));
    id.bytes[8] = std::uint8_t(0x80 | (id.bytes[8] & 0x3f));
    return id;
}

Uuid7 generateUuid7() {
    std::array<std::uint8_t, 10> random{};
    fillRandom(random.data(), random.size());
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    return makeUuid7(std::uint64_t(ms), random);
}

}  // namespace kebro

#pragma once
// UUID version 7 (RFC 9562): 48 bits of Unix time in milliseconds, big-endian, then the version,
// the variant and random bits from the kernel's generator. Identifiers made later sort after
// earlier ones by their bytes (within one millisecond their order is random).
#include <array>
#include <cstdint>
#include <string>

namespace kebro {

struct Uuid7 {
    std::array<std::uint8_t, 16> bytes{};

    // Lower-case 8-4-4-4-12 hexadecimal form ("01890a5d-ac96-774b-bcce-b302099a8057").
    std::string text() const;
    bool operator==(const Uuid7&) const = default;
};

// A fresh identifier for the current time. Throws kebro::Error when no random bytes can be had.
Uuid7 generateUuid7();
// The identifier for a given time and ten random bytes, whose version and variant bits are then
// overwritten. For callers that bring their own clock or randomness (tests).
Uuid7 makeUuid7(std::uint64_t unixMilliseconds, const std::array<std::uint8_t, 10>& random);

}  // namespace kebro

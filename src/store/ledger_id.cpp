#include "store/ledger_id.h"

#include <algorithm>

#include "platform/uuid7.h"

namespace kebro::store {

namespace {
std::int64_t bigEndianInt64(const std::uint8_t* bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | bytes[i];
    return static_cast<std::int64_t>(v);
}
}  // namespace

std::string LedgerId::toString() const { return ledgerIdKey(*this); }

LedgerId generateLedgerId() {
    const Uuid7 uuid = generateUuid7();
    return LedgerId{.low = bigEndianInt64(uuid.bytes.data() + 8), .high = bigEndianInt64(uuid.bytes.data())};
}

LedgerId zeroLedgerId() { return LedgerId{}; }

LedgerId ledgerIdFromInt(std::int64_t n) { return LedgerId{.low = n, .high = 0}; }

std::string ledgerIdKey(const LedgerId& id) {
    // A negative low half sign-extends over the whole upper half, which absorbs `high` in the OR.
    if (id.low < 0) return int128Text(id.low);
    // |high × 2^64| ≤ 2^127 fits; the OR with a non-negative low below 2^63 is an addition.
    const __int128 shifted = static_cast<__int128>(id.high) * (static_cast<__int128>(1) << 64);
    return int128Text(shifted + id.low);
}

std::string int128Text(__int128 value) {
    using U = unsigned __int128;
    U magnitude = value < 0 ? U(0) - static_cast<U>(value) : static_cast<U>(value);
    std::string digits;
    do {
        digits.push_back(char('0' + int(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

}  // namespace kebro::store

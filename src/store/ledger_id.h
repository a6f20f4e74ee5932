#pragma once
// The 128-bit identifier of an account or a transfer in the in-memory ledger, held as two signed
// 64-bit halves as the books store them (`tb_account_id_high`/`tb_account_id_low` and the like).
#include <cstdint>
#include <string>

namespace kebro::store {

struct LedgerId {
    std::int64_t low = 0;
    std::int64_t high = 0;

    // The text form, ledgerIdKey(*this).
    std::string toString() const;
    bool operator==(const LedgerId&) const = default;
};

// A new identifier from a fresh version-7 UUID: bytes 0-7 big-endian are `high`, bytes 8-15 `low`.
// The UUID's variant bits make every generated `low` negative.
LedgerId generateLedgerId();
// Both halves 0.
LedgerId zeroLedgerId();
// low = n, high = 0; the root accounts use 1 to 5.
LedgerId ledgerIdFromInt(std::int64_t n);

// high × 2^64 OR low, both read as two's-complement integers of unbounded width, in decimal. With a
// negative `low` every bit above bit 63 is set, so the text is `low` alone and `high` plays no part:
// (0, 3) → "3", (1, 2) → "18446744073709551618", (1, -2) → "-2", (-1, 5) → "-18446744073709551611".
std::string ledgerIdKey(const LedgerId& id);

// Decimal text of a 128-bit integer.
std::string int128Text(__int128 value);

}  // namespace kebro::store

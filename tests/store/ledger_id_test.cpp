/*
 * Checks how a ledger identifier's two signed 64-bit halves become one decimal key, with fixed
 * pairs and then with freshly generated identifiers. The last test covers the 128-bit number
 * printing by itself, at zero and at the most negative value.
 */
#include "store/ledger_id.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace kebro::store {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A negative low half is sign-extended over the high one, so {1, -2} gives -2 and 123 vanishes
// beside kMin. Otherwise the key is high * 2^64 + low: {-1, 5} gives -2^64 + 5.
TEST(LedgerIdKey, TwoHalvesAsOneUnboundedTwosComplementNumber) {
    struct Case {
        std::int64_t high, low;
        const char* key;
    };
    for (const Case& c : {Case{0, 3, "3"},
                          {0, 0, "0"},
                          {1, 2, "18446744073709551618"},
                          {1, -2, "-2"},
                          {-1, 5, "-18446744073709551611"},
                          {kMax, -1, "-1"},
                          {123, kMin, "-9223372036854775808"},
                          {kMax, kMax, "170141183460469231722463931679029329919"},
                          {kMin, 0, "-170141183460469231731687303715884105728"},
                          {-1, 0, "-18446744073709551616"}}) {
        // Case lists high first, but designated initializers must follow LedgerId's declaration
        // order, low first.
        LedgerId id{.low = c.low, .high = c.high};
        EXPECT_EQ(ledgerIdKey(id), c.key) << c.high << "," << c.low;
        EXPECT_EQ(id.toString(), c.key);
    }
    for (std::int64_t root = 1; root <= 5; ++root) EXPECT_EQ(ledgerIdKey(ledgerIdFromInt(root)), std::to_string(root));
    EXPECT_EQ(ledgerIdKey(zeroLedgerId()), "0");
    EXPECT_EQ(ledgerIdFromInt(4), (LedgerId{.low = 4, .high = 0}));
}

TEST(GenerateLedgerId, HalvesComeFromAVersion7Uuid) {
    std::set<std::string> keys;
    for (int i = 0; i < 200; ++i) {
        LedgerId id = generateLedgerId();
        // Unsigned copies make the shifts below fill with zeros; a negative low shifted by 62
        // would give -2, not 2.
        const auto high = static_cast<std::uint64_t>(id.high);
        const auto low = static_cast<std::uint64_t>(id.low);
        EXPECT_GT(id.high, 0) << "48-bit time in the top bytes";
        EXPECT_EQ((high >> 12) & 0xf, 7u) << "version nibble is the high half of byte 6";
        EXPECT_EQ(low >> 62, 2u) << "variant bits 10 at the top of byte 8";
        EXPECT_LT(id.low, 0);
        // The key of a generated identifier is its negative low half alone; a row read back with the
        // same halves gives the same key.
        EXPECT_EQ(ledgerIdKey(id), std::to_string(id.low));
        EXPECT_EQ(ledgerIdKey(LedgerId{.low = id.low, .high = id.high}), ledgerIdKey(id));
        keys.insert(ledgerIdKey(id));
    }
    // As high drops out of these keys, the low halves alone must differ.
    EXPECT_EQ(keys.size(), 200u);
}

TEST(Int128Text, Extremes) {
    EXPECT_EQ(int128Text(0), "0");
    EXPECT_EQ(int128Text(-7), "-7");
    // Shifting 1 by 127 would not fit the signed type, so -2^126 is doubled.
    const __int128 min = -(static_cast<__int128>(1) << 126) * 2;
    EXPECT_EQ(int128Text(min), "-170141183460469231731687303715884105728");
}

}  // namespace
}  // namespace kebro::store

/*
 * Pins the bit layout of version 7 UUIDs with fixed inputs, then checks generated ones against the
 * system clock. The first test gives makeUuid7 its time and random bytes; the second reads the
 * time back out of what generateUuid7 returns.
 */
#include "platform/uuid7.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace kebro {
namespace {

// The time fills the first six bytes, highest first, so each step shifts the sum and adds a byte:
// 01 then 23 gives 0x0123.
std::uint64_t millisecondsOf(const Uuid7& id) {
    std::uint64_t ms = 0;
    for (int i = 0; i < 6; ++i) ms = (ms << 8) | id.bytes[std::size_t(i)];
    return ms;
}

TEST(Uuid7, LayoutOfTimeVersionAndVariant) {
    // All ones show which bits the layout overwrites: ff becomes 7f at the version and bf at the
    // variant.
    std::array<std::uint8_t, 10> ones{};
    ones.fill(0xff);
    Uuid7 id = makeUuid7(0x0123456789abULL, ones);
    EXPECT_EQ(id.text(), "01234567-89ab-7fff-bfff-ffffffffffff");
    Uuid7 zero = makeUuid7(0, std::array<std::uint8_t, 10>{});
    EXPECT_EQ(zero.text(), "00000000-0000-7000-8000-000000000000");
}

TEST(Uuid7, GeneratedIdsCarryTheClockAndAreDistinctAndTimeOrdered) {
    auto nowMs = [] {
        return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
    };
    std::uint64_t before = nowMs();
    Uuid7 first = generateUuid7();
    std::set<std::string> seen{first.text()};
    for (int i = 0; i < 1000; ++i) {
        Uuid7 id = generateUuid7();
        EXPECT_EQ(id.bytes[6] >> 4, 7);
        EXPECT_EQ(id.bytes[8] >> 6, 2);
        seen.insert(id.text());
    }
    EXPECT_EQ(seen.size(), 1001u);
    // The pause puts the last id in a later millisecond, so its time decides the order and not its
    // random part.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    Uuid7 later = generateUuid7();
    EXPECT_GE(millisecondsOf(first), before);
    EXPECT_LE(millisecondsOf(later), nowMs());
    EXPECT_LT(first.bytes, later.bytes);
}

}  // namespace
}  // namespace kebro

/*
 * Drives a ledger client through registrations and transfers, then checks its debit and credit
 * totals and the lines it logs. The totals sit in two separate maps keyed by account text, so an
 * account can appear in one and be absent from the other. Each call goes through runSync before
 * the totals are read.
 */
#include "store/tiger_beetle_client.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/log.h"

namespace kebro::store {
namespace {

// at() throws on a missing key, so an account without this side fails the test instead of reading
// as zero; absence is checked with count().
LedgerTotal debitOf(const TigerBeetleClient& c, const std::string& key) { return c.debitsPosted().at(key); }
LedgerTotal creditOf(const TigerBeetleClient& c, const std::string& key) { return c.creditsPosted().at(key); }

TEST(TigerBeetleClient, RegisteringCreatesZeroTotalsOnceAndLogs) {
    LogCapture log;
    TigerBeetleClient client;
    runSync(client.registerLedgerAccount({ledgerIdFromInt(3)}));
    EXPECT_TRUE(log.contains("[TigerBeetleClient] Registered TigerBeetle Account ID: 3"));
    EXPECT_EQ(debitOf(client, "3"), 0);
    EXPECT_EQ(creditOf(client, "3"), 0);

    runSync(client.executeTransfer({ledgerIdFromInt(90), ledgerIdFromInt(3), ledgerIdFromInt(4), 500}));
    runSync(client.registerLedgerAccount({ledgerIdFromInt(3)}));  // again: the total stays
    EXPECT_EQ(debitOf(client, "3"), 500);
    EXPECT_EQ(creditOf(client, "3"), 0);
    // One line for each of the three calls: the repeated registration is logged too, though it
    // changes no total.
    EXPECT_EQ(log.lines().size(), 3u);
}

TEST(TigerBeetleClient, TransfersPostWithoutChecksAndLogTheirKeys) {
    LogCapture log;
    TigerBeetleClient client;
    // The transfer id is logged as the full 128-bit number, 1 * 2^64 + 2 = 18446744073709551618,
    // whereas an account's key is its signed low half alone, so the debit account below reads as
    // -2 despite its high half of 1.
    const LedgerId transfer{.low = 2, .high = 1};
    const LedgerId debit{.low = -2, .high = 1};
    const LedgerId credit = ledgerIdFromInt(5);

    // Neither account was registered: each gets only the side it was posted to.
    EXPECT_TRUE(runSync(client.executeTransfer({transfer, debit, credit, 1250})));
    EXPECT_TRUE(log.contains("[TigerBeetleClient] Executed Transfer ID 18446744073709551618: Debit Account -2 (+1250), "
                             "Credit Account 5 (+1250)"));
    EXPECT_EQ(debitOf(client, "-2"), 1250);
    EXPECT_EQ(client.creditsPosted().count("-2"), 0u);
    EXPECT_EQ(creditOf(client, "5"), 1250);
    EXPECT_EQ(client.debitsPosted().count("5"), 0u);

    // Same account on both sides, a negative amount, a repeated transfer id.
    EXPECT_TRUE(runSync(client.executeTransfer({transfer, credit, credit, -300})));
    EXPECT_TRUE(log.contains("[TigerBeetleClient] Executed Transfer ID 18446744073709551618: Debit Account 5 (+-300), "
                             "Credit Account 5 (+-300)"));
    EXPECT_EQ(debitOf(client, "5"), -300);
    // The earlier credit of 1250 and this one of -300 leave 950, while the debit side of 5 had no
    // entry and starts at -300.
    EXPECT_EQ(creditOf(client, "5"), 950);

    // Identifiers differing only in their high halves share one key, and so their totals.
    runSync(client.executeTransfer({transfer, LedgerId{.low = -2, .high = 99}, credit, 50}));
    EXPECT_EQ(debitOf(client, "-2"), 1300);

    // Totals are wider than the amounts: no sum wraps.
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    runSync(client.executeTransfer({transfer, ledgerIdFromInt(7), credit, big}));
    runSync(client.executeTransfer({transfer, ledgerIdFromInt(7), credit, big}));
    // Twice 2^63 - 1 is 2^64 - 2, past the range of a signed 64-bit integer, so the sum is
    // compared as text.
    EXPECT_EQ(int128Text(debitOf(client, "7")), "18446744073709551614");
}

TEST(TigerBeetleClient, ProviderKeepsOneClientPerScope) {
    ProviderScope scope;
    TigerBeetleClient& a = scope.read(ledgerClientProvider);
    runSync(a.registerLedgerAccount({ledgerIdFromInt(1)}));
    // The same address proves that a second read builds no new client; the registration made
    // through the first reference is visible below.
    EXPECT_EQ(&scope.read(ledgerClientProvider), &a);
    EXPECT_EQ(scope.read(ledgerClientProvider).debitsPosted().size(), 1u);
    ProviderScope other;
    EXPECT_TRUE(other.read(ledgerClientProvider).debitsPosted().empty());
}

}  // namespace
}  // namespace kebro::store

/*
 * Checks the rule that sorts one entry into income, expense or neither, wholly in memory with no
 * database behind it. Small builders make accounts, categories and entries, and books() indexes
 * one fixed set of them. Tables of cases then pass entries through classifyFlow, or through
 * ledgerMove for one ledger's view, and compare the flow, the signed cents and the category found.
 * The last test feeds classifications into FlowTotals to check its net and its overflow. Every
 * table row has a text that is streamed into its failures, so a broken rule names the case that
 * shows it.
 */
#include "store/flow_classification.h"

#include <gtest/gtest.h>

namespace kebro::store {
namespace {

Account account(std::int64_t id, std::string type) {
    Account a;
    a.id = id;
    a.name = "Account " + std::to_string(id);
    a.accountType = std::move(type);
    return a;
}

Category category(std::int64_t id, std::string name, std::string type) {
    Category c;
    c.id = id;
    c.name = std::move(name);
    c.type = std::move(type);
    return c;
}

// Money runs from source to destination, so swapping the first two arguments turns a payment into
// a refund: with category 2, 300 cents from 10 to 14 are 300 of expense, and from 14 to 10 they
// are -300.
Transaction entry(std::int64_t source, std::int64_t destination, std::int64_t cents,
                  std::optional<std::int64_t> categoryId = std::nullopt, bool voided = false) {
    Transaction t;
    t.sourceAccountId = source;
    t.destinationAccountId = destination;
    t.amount = cents;
    t.categoryId = categoryId;
    t.voided = voided;
    return t;
}

// Roots 1 to 5; checking (10), a credit card (11), a car loan (15), owner's equity (12), a salary
// income account (13) and a groceries expense account (14). 98 and 99 are accounts nobody knows.
FlowIndex books() {
    // The capital in "Income" lets the salary cases show that a category's type matches whatever
    // its letter case, which is not so for account types.
    return FlowIndex({category(1, "Salary", "Income"), category(2, "Groceries", "expense"),
                      category(3, "Credit Card Payment", "transfer"), category(4, "Odd", "refund")},
                     {account(1, "asset"), account(2, "liability"), account(3, "equity"), account(4, "income"),
                      account(5, "expense"), account(10, "asset"), account(11, "liability"), account(12, "equity"),
                      account(13, "income"), account(14, "expense"), account(15, "liability")});
}

TEST(FlowClassification, EntryKinds) {
    const FlowIndex index = books();
    struct Case {
        const char* what;
        Transaction entry;
        Flow flow;
        std::int64_t cents;
    };
    const Case cases[] = {
        // Opening balances and owners' moves explain a balance: never income or expense.
        {"opening balance of checking", entry(3, 10, 123456), Flow::neither, 0},
        {"opening balance of a car loan", entry(15, 3, 1000000), Flow::neither, 0},
        {"owner's draw filed under an expense", entry(10, 12, 500, 2), Flow::neither, 0},
        {"owner's contribution filed under income", entry(12, 10, 500, 1), Flow::neither, 0},
        // Between two of the user's own accounts nothing is earned or spent.
        {"transfer checking to card", entry(10, 11, 500), Flow::neither, 0},
        {"card payment with its transfer category", entry(10, 11, 500, 3), Flow::neither, 0},
        {"loan payment filed under an expense", entry(10, 15, 500, 2), Flow::neither, 0},
        // Money crossing the edge of the balance sheet: the category decides, capitals or not.
        {"salary deposit", entry(13, 10, 250000, 1), Flow::income, 250000},
        {"grocery payment", entry(10, 14, 4567, 2), Flow::expense, 4567},
        {"grocery bought on the card", entry(11, 14, 999, 2), Flow::expense, 999},
        {"transfer category on an import", entry(4, 10, 500, 3), Flow::neither, 0},
        {"any other category type is an expense", entry(10, 5, 500, 4), Flow::expense, 500},
        {"refund filed under groceries lowers expenses", entry(14, 10, 300, 2), Flow::expense, -300},
        {"salary paid back lowers income", entry(10, 13, 300, 1), Flow::income, -300},
        {"expense category on an import from the Income root", entry(4, 10, 300, 2), Flow::expense, -300},
        // Without a (known) category the far side decides.
        {"import into checking from the Income root", entry(4, 10, 700), Flow::income, 700},
        {"import out of checking to the Expenses root", entry(10, 5, 700), Flow::expense, 700},
        {"unknown category falls back to the accounts", entry(4, 10, 700, 77), Flow::income, 700},
        {"uncategorised refund from an expense account", entry(14, 10, 700), Flow::expense, -700},
        {"uncategorised return of income", entry(10, 13, 700), Flow::income, -700},
        {"from an account nobody knows into checking", entry(98, 10, 700), Flow::income, 700},
        {"from checking to an account nobody knows", entry(10, 98, 700), Flow::expense, 700},
        {"a stored negative amount keeps its sign", entry(10, 14, -700, 2), Flow::expense, -700},
        // Money that never touches the user's accounts.
        {"income account straight to an expense account", entry(13, 14, 700), Flow::neither, 0},
        {"two accounts nobody knows", entry(98, 99, 700), Flow::neither, 0},
        {"voided", entry(13, 10, 700, 1, true), Flow::neither, 0},
        {"amount zero", entry(13, 10, 0, 1), Flow::neither, 0},
    };
    for (const auto& c : cases) {
        const FlowClassification got = classifyFlow(c.entry, index);
        EXPECT_EQ(got.flow, c.flow) << c.what;
        EXPECT_EQ(got.cents, c.cents) << c.what;
        // A category is reported even where the flow is neither, as for the voided salary. 77 is
        // the one category id in the table that books() lacks, so that case must come back with
        // null.
        EXPECT_EQ(got.category != nullptr, c.entry.categoryId.has_value() && *c.entry.categoryId != 77) << c.what;
    }
}

TEST(FlowClassification, RootsKeepTheirTypesWhileTheAccountsLoad) {
    // This index was given no accounts, yet ids 1 to 5 still have types: 3 to 1 is an opening
    // balance, 4 to 1 earns 100, and 2 to 5 spends 100 from a liability.
    const FlowIndex none;
    EXPECT_EQ(classifyFlow(entry(3, 1, 100), none).flow, Flow::neither);
    EXPECT_EQ(classifyFlow(entry(4, 1, 100), none).cents, 100);
    EXPECT_EQ(classifyFlow(entry(2, 5, 100), none).flow, Flow::expense);
    // Account types are compared as stored: "Asset" is no balance-sheet type to the rule.
    const FlowIndex odd({}, {account(20, "Asset"), account(21, "asset")});
    // With 20 off the balance sheet and 21 on it, the 100 cents enter from outside and count as
    // income; were both assets, this would be a transfer.
    EXPECT_EQ(classifyFlow(entry(20, 21, 100), odd).flow, Flow::income);
}

TEST(FlowClassification, LedgerMovesLeaveTheStartingBalanceOut) {
    const FlowIndex index = books();
    struct Case {
        const char* what;
        Transaction entry;
        std::int64_t ledger;
        LedgerMove move;
    };
    // The answer depends on the ledger asked about: one card payment is out for its source and in
    // for its destination. An opening balance is none for the account it opens, whichever way it
    // runs, but it still moves the equity side.
    const Case cases[] = {
        {"opening balance seen from checking", entry(3, 10, 100), 10, LedgerMove::none},
        {"opening balance seen from the loan", entry(15, 3, 100), 15, LedgerMove::none},
        {"the same entry seen from the Equity root", entry(3, 10, 100), 3, LedgerMove::out},
        {"card payment from checking", entry(10, 11, 100, 3), 10, LedgerMove::out},
        {"card payment into the card", entry(10, 11, 100, 3), 11, LedgerMove::in},
        {"salary into checking", entry(13, 10, 100, 1), 10, LedgerMove::in},
        {"from the account to itself", entry(10, 10, 100), 10, LedgerMove::none},
        {"between two other accounts", entry(13, 14, 100), 10, LedgerMove::none},
    };
    for (const auto& c : cases) EXPECT_EQ(ledgerMove(c.entry, c.ledger, index), c.move) << c.what;
}

TEST(FlowClassification, TotalsRefuseToOverflow) {
    const FlowIndex index = books();
    FlowTotals totals;
    totals.add(classifyFlow(entry(13, 10, INT64_MAX, 1), index));
    // Income already stands at the largest 64-bit value, so one more cent has no place. The total
    // must throw, since signed overflow in C++ is undefined behaviour.
    EXPECT_THROW(totals.add(classifyFlow(entry(13, 10, 1, 1), index)), std::exception);
    FlowTotals net;
    net.add(classifyFlow(entry(13, 10, 500, 1), index));
    net.add(classifyFlow(entry(10, 14, 800, 2), index));
    // 500 of income less 800 of expense: the net may fall below zero.
    EXPECT_EQ(net.netCents(), -300);
}

}  // namespace
}  // namespace kebro::store

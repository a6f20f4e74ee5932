/*
 * Checks the rules behind the itemized list: which entries count as inflows, which pass the
 * filters, how they are sorted and how colours and amounts are read or written. The filter tests
 * share a fixture of five entries and four categories, and `payeesPassing()` runs each entry
 * through `matchesItemFilters` and names those that pass. The payees and amounts in it are all
 * different, so either can stand for an entry in the expected lists. Tests change the entries
 * before they filter or sort, and each test gets a new fixture.
 */
#include "reports/itemized_rules.h"

#include <gtest/gtest.h>

#include "reports/report_fixtures.h"

namespace kebro::reports {
namespace {

using namespace kebro::test;
using store::Transaction;

// These ids stay clear of the root accounts, which entries below name directly: 3 is equity, the
// source of opening balances, and 4 is income.
constexpr std::int64_t kChecking = 10;
constexpr std::int64_t kSavings = 11;
constexpr std::int64_t kSalary = 13;
constexpr std::int64_t kStore = 14;

// Built once and then shared; the fixture below copies it before adding categories.
const store::FlowIndex kFlows({}, {account(kChecking, "asset"), account(kSavings, "asset"), account(kSalary, "income"),
                                   account(kStore, "expense")});

// Without a chosen ledger the source decides: money from an income account is an inflow, a refund
// from a store is not. With a ledger the destination decides, so a transfer into it is an inflow
// and salary paid to another account is not. An opening balance is no inflow in either view.
TEST(ItemizedRules, InflowRule) {
    struct Case {
        const char* what;
        Transaction entry;
        std::optional<std::int64_t> ledger;
        bool inflow;
    };
    const Case cases[] = {
        {"from the Income root", entryAt(0, 4, kChecking, 100), {}, true},
        {"from an income account", entryAt(0, kSalary, kChecking, 100), {}, true},
        {"between two banks", entryAt(0, kSavings, kChecking, 100), {}, false},
        {"into the chosen ledger", entryAt(0, kSavings, kChecking, 100), kChecking, true},
        {"out of the chosen ledger", entryAt(0, kChecking, kSavings, 100), kChecking, false},
        {"income account, ledger chosen elsewhere", entryAt(0, kSalary, kSavings, 100), kChecking, false},
        {"opening balance", entryAt(0, 3, kChecking, 100), {}, false},
        {"opening balance, seen from the account", entryAt(0, 3, kChecking, 100), kChecking, false},
        {"refund from a store", entryAt(0, kStore, kChecking, 100), {}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isItemInflow(c.entry, c.ledger, kFlows), c.inflow) << c.what;
}

class ItemFilters : public ::testing::Test {
protected:
    // Ids 1 and 4 share a name exactly, while 2 differs in case alone; the category filter has to
    // join the first two and leave the third apart.
    std::vector<store::Category> categories{category(1, "Groceries", "expense"), category(2, "groceries", "expense"),
                                            category(3, "Salary", "income"), category(4, "Groceries", "expense")};
    // The initializer reads `categories`, so that member must stay declared above this one.
    store::FlowIndex flows = [this] {
        store::FlowIndex index = kFlows;
        for (const auto& c : categories) index.addCategory(c);
        return index;
    }();
    // `entryAt` takes the time, source, destination, cents, category and payee. The first entry is
    // the one inflow, and the fourth has no category.
    std::vector<Transaction> entries{
        entryAt(1, 4, kChecking, 250000, 3, "Acme Payroll"),
        entryAt(2, kChecking, kStore, 1250, 1, "Corner Market"),
        entryAt(3, kChecking, kStore, 11250, 4, "Big Box"),
        entryAt(4, kChecking, kStore, 123456, std::nullopt, "Landlord"),
        entryAt(5, kChecking, kStore, 700, 2, "Café Olé"),
    };

    // The result keeps the order of `entries`, so the expected lists are written in that order
    // too.
    std::vector<std::string> payeesPassing(const ItemFilterFields& fields) {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            if (matchesItemFilters(e, fields, flows)) out.push_back(e.payee);
        }
        return out;
    }
};

TEST_F(ItemFilters, TypeFilterSplitsThePeriod) {
    ItemFilterFields fields;
    fields.itemTypeFilter = "inflows";
    const auto in = payeesPassing(fields);
    fields.itemTypeFilter = "outflows";
    const auto out = payeesPassing(fields);
    EXPECT_EQ(in, std::vector<std::string>{"Acme Payroll"});
    // One inflow and four outflows make up the five entries, so no entry is lost or listed twice.
    EXPECT_EQ(in.size() + out.size(), entries.size());
    fields.itemTypeFilter = "something else";
    // An unknown type filters nothing out.
    EXPECT_EQ(payeesPassing(fields).size(), entries.size());
}

TEST_F(ItemFilters, CategoryFilterAndSearch) {
    struct Case {
        std::optional<std::string> category;
        std::string search;
        std::vector<std::string> payees;
    };
    // An empty category means no category filter, and a search of blanks counts as no search. When
    // both are given an entry must pass both: "Groceries" matches two entries and "box" leaves
    // one. Matching "CAFÉ" with "Café" needs case folding beyond ASCII.
    const Case cases[] = {
        // Exact name with case: two categories named alike are one value.
        {"Groceries", "", {"Corner Market", "Big Box"}},
        {"groceries", "", {"Café Olé"}},
        // The line an uncategorised entry is counted under finds it.
        {"Uncategorized Expense", "", {"Landlord"}},
        {"Uncategorized Income", "", {}},
        {{}, "   ", {"Acme Payroll", "Corner Market", "Big Box", "Landlord", "Café Olé"}},
        {{}, "12.5", {"Corner Market", "Big Box"}},  // 12.50 and 112.50
        {{}, "1,234", {}},                           // amounts carry no grouping
        {{}, "1234.56", {"Landlord"}},
        {{}, "MARKET", {"Corner Market"}},
        {{}, "CAFÉ", {"Café Olé"}},
        {{}, "salary", {"Acme Payroll"}},  // the category name is searched
        {{}, "uncategorized", {}},          // the list's label is not
        {"Groceries", "box", {"Big Box"}},
    };
    for (const Case& c : cases) {
        // New fields for each case, so no filter carries over from the one before.
        ItemFilterFields fields;
        fields.categoryFilter = c.category;
        fields.searchQuery = c.search;
        EXPECT_EQ(payeesPassing(fields), c.payees) << c.category.value_or("-") << " / " << c.search;
    }
}

TEST_F(ItemFilters, AMoveBetweenOwnAccountsIsOnNoTile) {
    // Both entries have category 3, "Salary", but the second moves money between two asset
    // accounts. The filter goes by the line an entry is counted under, so the category id alone
    // does not let it pass.
    entries = {entryAt(1, 4, kChecking, 250000, 3, "Acme Payroll"), entryAt(2, kChecking, kSavings, 900, 3, "To savings")};
    ItemFilterFields fields;
    fields.categoryFilter = "Salary";
    EXPECT_EQ(payeesPassing(fields), std::vector<std::string>{"Acme Payroll"});
}

TEST_F(ItemFilters, LinesOfOneAccountsViewFindTheirEntries) {
    entries.push_back(entryAt(6, kSavings, kChecking, 5000, std::nullopt, "From savings"));
    entries.push_back(entryAt(7, 3, kChecking, 9000, std::nullopt, "Opening"));
    ItemFilterFields fields;
    // Seen from one ledger, entries without a category are filed by direction. The rent leaves
    // checking and is found under the outgoing line, the transfer from savings under the incoming
    // one. Entries with a category stay under its name.
    fields.selectedLedgerId = kChecking;
    fields.categoryFilter = "Transfer / Payment Out";
    EXPECT_EQ(payeesPassing(fields), std::vector<std::string>{"Landlord"});
    fields.categoryFilter = "Deposit / Transfer In";
    // The opening balance is the account's starting point, on no line.
    EXPECT_EQ(payeesPassing(fields), std::vector<std::string>{"From savings"});
}

TEST_F(ItemFilters, MemoAndCheckNumberAreSearched) {
    // The search ignores case in the memo and accepts part of a check number.
    entries[3].memo = "June RENT";
    entries[4].checkNumber = "1042";
    ItemFilterFields fields;
    fields.searchQuery = "rent";
    EXPECT_EQ(payeesPassing(fields), std::vector<std::string>{"Landlord"});
    fields.searchQuery = "104";
    EXPECT_EQ(payeesPassing(fields), std::vector<std::string>{"Café Olé"});
}

TEST_F(ItemFilters, SortKeys) {
    entries[1].payee = "apple";
    entries[2].payee = "Banana";
    auto sorted = [&](std::string_view key) {
        // `refs` points into `entries`, so it is built anew on each call and dropped before the
        // entries can change.
        TransactionRefs refs;
        for (const auto& e : entries) refs.push_back(&e);
        sortItemized(refs, key);
        std::vector<std::int64_t> cents;
        for (const Transaction* e : refs) cents.push_back(e->amount);
        return cents;
    };
    EXPECT_EQ(sorted("date_desc"), (std::vector<std::int64_t>{700, 123456, 11250, 1250, 250000}));
    // An unknown key sorts as "date_desc", newest first.
    EXPECT_EQ(sorted("unknown key"), sorted("date_desc"));
    EXPECT_EQ(sorted("date_asc"), (std::vector<std::int64_t>{250000, 1250, 11250, 123456, 700}));
    EXPECT_EQ(sorted("amount_desc"), (std::vector<std::int64_t>{250000, 123456, 11250, 1250, 700}));
    EXPECT_EQ(sorted("amount_asc"), (std::vector<std::int64_t>{700, 1250, 11250, 123456, 250000}));
    // Lower-cased: acme payroll, apple, banana, café olé, landlord.
    EXPECT_EQ(sorted("payee_asc"), (std::vector<std::int64_t>{250000, 1250, 11250, 700, 123456}));
    // A plain byte comparison would put "Banana" before "apple", as capitals have lower codes; the
    // lower-cased one gives a negative result here.
    EXPECT_LT(compareItemized(entries[1], entries[2], "payee_asc"), 0);
    EXPECT_EQ(compareItemized(entries[1], entries[1], "amount_desc"), 0);

    // Equal keys keep their input order.
    Transaction a = entryAt(9, 1, 2, -500, std::nullopt, "first");
    Transaction b = entryAt(9, 1, 2, 500, std::nullopt, "second");
    TransactionRefs tie{&a, &b};
    // Amounts are compared by size without the sign: -500 and 500 tie, so `a` stays first. A
    // signed comparison would move `b` ahead.
    sortItemized(tie, "amount_desc");
    EXPECT_EQ(tie[0], &a);
}

TEST(ItemizedRules, HexColours) {
    struct Case {
        const char* text;
        bool income;
        Argb colour;
    };
    // Six digits get full opacity, eight carry their own alpha in front, and the "#" may be left
    // out. Other texts fall back to green for income and red for expenses.
    const Case cases[] = {
        {"#6366f1", false, 0xFF6366F1}, {"6366F1", true, 0xFF6366F1}, {"#806366f1", false, 0x806366F1},
        {"#abc", true, kIncomeGreen},   {"#abc", false, kExpenseRed}, {"", true, kIncomeGreen},
        {"#zzzzzz", false, kExpenseRed},
    };
    for (const Case& c : cases) EXPECT_EQ(parseHexColor(c.text, c.income), c.colour) << c.text;
    EXPECT_EQ(plainAmountText(-12345), "123.45");
    // The magnitude of `INT64_MIN` is one more than `INT64_MAX`, so negating it as a signed number
    // would overflow; the text must still have every digit.
    EXPECT_EQ(plainAmountText(INT64_MIN), "92233720368547758.08");
}

}  // namespace
}  // namespace kebro::reports

/*
 * Checks the register's model without a window: running balances, sorting, searching, labels,
 * caching and column widths. Small builders make accounts, entries and the bundle of shared lists
 * with the current balance. Tests pass that bundle and a page account to
 * JournalRegisterPageState::computeRegisterRows, then compare the returned ids and balances,
 * newest first unless a sort was chosen. Sort, search text, paging and widths live in the state
 * object, so a test sets them before it asks for rows. Labels, pairwise comparison and search
 * matching are also called directly through a RegisterLookups built from the account and category
 * lists.
 */
#include "register/journal_register_model.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text.h"

namespace kebro::journal {
namespace {

using store::Account;
using store::AccountWithBalance;
using store::Category;
using store::Transaction;

// The page account and its usual counterpart both have ids of 6 or more, so an entry between them
// counts as a transfer between ordinary accounts in the category cell.
constexpr std::int64_t kPage = 10;
constexpr std::int64_t kOther = 11;
// An id below 6 marks a root side. Entries against it show their category's name in the cell, not
// a bracketed account name.
constexpr std::int64_t kExpenses = 5;

Account account(std::int64_t id, const std::string& name, const std::string& type, bool root = false) {
    return Account{.id = id, .name = name, .accountType = type, .currency = "USD", .isRoot = root};
}

// Dates are whole days counted from one fixed moment, so two entries with the same day number have
// exactly equal dates and their order falls to the id. Source comes before destination here.
Transaction entry(std::int64_t id, std::int64_t day, std::int64_t source, std::int64_t destination,
                  std::int64_t amount, std::string payee = "Payee", std::optional<std::int64_t> category = {}) {
    return Transaction{.id = id,
                       .sourceAccountId = source,
                       .destinationAccountId = destination,
                       .categoryId = category,
                       .amount = amount,
                       .date = sql::fromUnixSeconds(1'700'000'000 + day * 86400),
                       .payee = std::move(payee)};
}

// Each call wraps its lists in new shared pointers. A test that needs the same lists twice, as the
// cache test does, must keep the returned bundle and pass it again.
RegisterSources sources(EntryList entries, std::int64_t balance, AccountList accounts = {}, CategoryList categories = {}) {
    return {std::make_shared<const EntryList>(std::move(entries)), std::make_shared<const AccountList>(std::move(accounts)),
            std::make_shared<const CategoryList>(std::move(categories)), balance};
}

std::vector<std::int64_t> ids(const std::vector<RegisterRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.transaction.id);
    return out;
}

std::vector<std::int64_t> balances(const std::vector<RegisterRow>& rows) {
    std::vector<std::int64_t> out;
    for (const auto& r : rows) out.push_back(r.balance);
    return out;
}

// The current balance belongs to the newest row, and each older row is found by undoing the entry
// above it. With 1000 now and a newest deposit of 30 into an asset, the older row shows 1000 - 30
// = 970; had the 30 been paid out, it would show 1030. The 100 of the oldest entry never enters
// the result, as no row lies below it.
TEST(RunningBalance, FollowsTheAccountTypeAndSide) {
    struct Case {
        const char* type;
        // True puts the page account on the paying side of both entries; which way that moves the
        // balance depends on the account type.
        bool pageIsSource;
        std::vector<std::int64_t> expected;  // newest first, from a current balance of 1000
    };
    // Two entries of 100 (older) and 30 (newer), both with the page account on the same side.
    const Case cases[] = {
        {"asset", false, {1000, 970}},      // deposits raised the balance: undo by subtracting
        {"asset", true, {1000, 1030}},      // payments lowered it
        {"expense", false, {1000, 970}},
        {"liability", true, {1000, 970}},   // charges (credits) raised a liability
        {"liability", false, {1000, 1030}}, // payments lowered it
        {"income", true, {1000, 970}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.pageIsSource ? " source" : " destination"));
        const auto page = account(kPage, "Page", c.type);
        auto make = [&](std::int64_t id, std::int64_t day, std::int64_t amount) {
            return c.pageIsSource ? entry(id, day, kPage, kOther, amount) : entry(id, day, kOther, kPage, amount);
        };
        // A new state for each case keeps rows cached for one account type from reaching the next.
        JournalRegisterPageState state;
        const auto& rows = state.computeRegisterRows(sources({make(1, 1, 100), make(2, 2, 30)}, 1000), page);
        EXPECT_EQ(balances(rows), c.expected);
    }
}

TEST(RunningBalance, VoidedSelfAndSameDateEntries) {
    const auto page = account(kPage, "Checking", "asset");
    // Same date for 2, 3 and 4: the later id is the newer entry. 4 is voided, 3 moves money from the
    // account to itself.
    EntryList list = {entry(1, 1, kOther, kPage, 500), entry(2, 2, kOther, kPage, 50), entry(3, 2, kPage, kPage, 70),
                      entry(4, 2, kOther, kPage, 999)};
    // This index counts in the order written above, so the mark must be set before the list is
    // reversed; afterwards position 3 would hold entry 1.
    list[3].voided = true;
    std::reverse(list.begin(), list.end());
    JournalRegisterPageState state;
    // Traced from 550: entry 4 is voided and takes nothing off, entry 3 has the account on both
    // sides and takes nothing off, and entry 2 takes off its 50, which leaves 500 for entry 1.
    const auto& rows = state.computeRegisterRows(sources(list, 550), page);
    EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{4, 3, 2, 1}));
    // The voided newest shows the current balance and so does the one below it; the self entry
    // moves nothing.
    EXPECT_EQ(balances(rows), (std::vector<std::int64_t>{550, 550, 550, 500}));
}

TEST(RunningBalance, SameDateOrderDoesNotDependOnDelivery) {
    const auto page = account(kPage, "Checking", "asset");
    // The ids arrive as 7, 9, 8 on one date, so neither the delivered order nor its reverse gives
    // the expected rows.
    EntryList list = {entry(7, 3, kOther, kPage, 10), entry(9, 3, kOther, kPage, 20), entry(8, 3, kOther, kPage, 40)};
    JournalRegisterPageState state;
    const auto& rows = state.computeRegisterRows(sources(list, 100), page);
    EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{9, 8, 7}));
    // From 100 the row of entry 9 undoes its 20 and leaves 80, then entry 8 undoes its 40 and
    // leaves 40 for entry 7. Another order within the day would give other balances.
    EXPECT_EQ(balances(rows), (std::vector<std::int64_t>{100, 80, 40}));
}

// Gives the sort tests one set of accounts and categories. The first account must stay the page
// account, because sorted() takes it by position, and the second category is there for its name,
// which sorts as an empty label.
class RegisterSortTest : public ::testing::Test {
protected:
    RegisterSortTest() {
        accounts = {{account(kPage, "Checking", "asset"), 0}, {account(kOther, "Savings", "asset"), 0},
                    {account(12, "Visa", "liability"), 0}, {account(kExpenses, "Expenses", "expense", true), 0}};
        categories = {Category{.id = 1, .name = "Groceries"}, Category{.id = 2, .name = "uncategorized"},
                      Category{.id = 3, .name = "Rent"}};
    }
    // A new state starts on date, descending. The first toggle selects the column in ascending
    // order and a second one on the same column turns it round, so descending needs both calls.
    std::vector<std::int64_t> sorted(EntryList list, const std::string& column, bool ascending) {
        JournalRegisterPageState state;
        state.toggleRegisterSort(column);
        if (!ascending) state.toggleRegisterSort(column);
        // The balance of 0 has no effect on the outcome, since only the order of the ids is
        // returned.
        return ids(state.computeRegisterRows(sources(std::move(list), 0, accounts, categories), accounts[0].account));
    }
    AccountList accounts;
    CategoryList categories;
};

TEST_F(RegisterSortTest, Table) {
    // Takes the entry by value, so the check number is set on a copy that is then handed back.
    auto withCheck = [](Transaction t, std::string check) {
        t.checkNumber = std::move(check);
        return t;
    };
    // Check numbers as text: "10" before "9".
    EXPECT_EQ(sorted({withCheck(entry(1, 1, kPage, kExpenses, 1), "9"), withCheck(entry(2, 2, kPage, kExpenses, 1), "10")},
                     "check", true),
              (std::vector<std::int64_t>{2, 1}));
    // Equal payees go by date, in the chosen direction.
    const EntryList payees = {entry(1, 1, kPage, kExpenses, 1, "acme"), entry(2, 3, kPage, kExpenses, 1, "ACME"),
                              entry(3, 2, kPage, kExpenses, 1, "Bolt")};
    // Case is ignored, so "acme" of day 1 and "ACME" of day 3 tie and go by date, both ahead of
    // "Bolt" even though that entry is dated between them.
    EXPECT_EQ(sorted(payees, "payee", true), (std::vector<std::int64_t>{1, 2, 3}));
    // The direction covers the tie as well: Bolt comes first, then the acme entry of day 3, then
    // that of day 1, an exact reversal of the ascending order.
    EXPECT_EQ(sorted(payees, "payee", false), (std::vector<std::int64_t>{3, 2, 1}));
    // Empty category labels (none, "uncategorized") first only ascending; a transfer between
    // balance-sheet accounts sorts by its bracketed label.
    const EntryList cats = {entry(1, 1, kPage, kExpenses, 1, "a", 3), entry(2, 2, kPage, kExpenses, 1, "b", 2),
                            entry(3, 3, kPage, kOther, 1, "c", 1), entry(4, 4, kPage, kExpenses, 1, "d")};
    // Entries 2 and 4 have empty labels and go by date. Then "[Savings]" precedes "Rent": by
    // character code '[' lies below the lower-case letters but above the upper-case ones, so this
    // order relies on comparing in lower case.
    EXPECT_EQ(sorted(cats, "category", true), (std::vector<std::int64_t>{2, 4, 3, 1}));
    EXPECT_EQ(sorted(cats, "category", false), (std::vector<std::int64_t>{1, 3, 4, 2}));
    // Status ranks: voided, reconciled, imported, posted.
    EntryList statuses = {entry(1, 1, kPage, kExpenses, 1), entry(2, 2, kPage, kExpenses, 1),
                          entry(3, 3, kPage, kExpenses, 1), entry(4, 4, kPage, kExpenses, 1)};
    statuses[0].imported = true;
    statuses[1].voided = true;
    statuses[3].reconciled = true;
    // Ids were given marks out of rank order: 2 is voided, 4 reconciled, 1 imported and 3 has no
    // mark. Each rank occurs once, so no tie is left for the date to settle.
    EXPECT_EQ(sorted(statuses, "status", true), (std::vector<std::int64_t>{2, 4, 1, 3}));
    // One amount key for both money columns, whichever side the account is on.
    const EntryList amounts = {entry(1, 1, kPage, kExpenses, 300), entry(2, 2, kOther, kPage, 100),
                               entry(3, 3, kPage, kOther, 200)};
    // The key is the plain amount without a sign: 100, 200, 300 gives 2, 3, 1. Counting money out
    // as negative would give -300, -200, 100 and so the order 1, 3, 2.
    EXPECT_EQ(sorted(amounts, "amount", true), (std::vector<std::int64_t>{2, 3, 1}));
}

// Calls the comparison on two rows directly. A negative result puts the first row ahead, a
// positive one the second, and the flag beside the column name means ascending.
TEST_F(RegisterSortTest, PairwiseComparisonAgreesWithTheSort) {
    const RegisterLookups lookups(accounts, categories);
    const RegisterRow a{entry(1, 1, kPage, kExpenses, 1, "Zed", 1), 0};
    const RegisterRow b{entry(2, 1, kPage, kExpenses, 1, "zed", 3), 0};
    EXPECT_LT(compareRegisterRows(a, b, {"payee", true}, kPage, lookups), 0);  // tie: earlier id first
    // Descending flips the tie-break by id too. The payees differ only in case and the dates are
    // equal, so id 2 now comes first.
    EXPECT_GT(compareRegisterRows(a, b, {"payee", false}, kPage, lookups), 0);
    EXPECT_LT(compareRegisterRows(a, b, {"category", true}, kPage, lookups), 0);  // "groceries" < "rent"
}

TEST(RegisterLabels, CategoryLabelAndCellFollowTheirOwnRules) {
    const AccountList accounts = {{account(kPage, "Checking", "asset"), 0},
                                  {account(kOther, "Savings", "asset"), 0},
                                  {account(20, "Food", "expense"), 0},
                                  {account(kExpenses, "Expenses", "expense", true), 0}};
    const CategoryList categories = {Category{.id = 1, .name = "Groceries"}, Category{.id = 2, .name = "Uncategorized"}};
    const RegisterLookups lookups(accounts, categories);
    // Bank to expense account, both ids of 6 or more: the cell names the account, the sort the category.
    const auto toFood = entry(1, 1, kPage, 20, 1, "p", 1);
    // The label used for sorting follows the account types: an expense account on the other side
    // leaves the category's name in place. The cell goes by the ids, and 10 and 20 are both past
    // the root range.
    EXPECT_EQ(registerCategoryLabel(toFood, kPage, lookups), "Groceries");
    EXPECT_EQ(registerCategoryCell(toFood, kPage, lookups).text, "[Food]");
    // Between two bank accounts: both see the other side.
    const auto toSavings = entry(2, 1, kPage, kOther, 1);
    EXPECT_EQ(registerCategoryLabel(toSavings, kPage, lookups), "[Savings]");
    EXPECT_EQ(registerCategoryLabel(toSavings, kOther, lookups), "[Checking]");
    // Account 99 is on neither side, so there is no single other side to name and the label shows
    // both, source first.
    EXPECT_EQ(registerCategoryLabel(toSavings, 99, lookups), "[Checking ➔ Savings]");
    EXPECT_EQ(registerCategoryCell(toSavings, kOther, lookups).text, "[Checking]");
    // A root side: the category's name, or a flagged "Uncategorized".
    EXPECT_EQ(registerCategoryCell(entry(3, 1, kPage, kExpenses, 1, "p", 1), kPage, lookups).text, "Groceries");
    // Three ways to end up without a usable category: none set, one whose own name is
    // "Uncategorized", and id 77, which is not in the list.
    for (std::optional<std::int64_t> id : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{2},
                                           std::optional<std::int64_t>{77}}) {
        const auto cell = registerCategoryCell(entry(4, 1, kPage, kExpenses, 1, "p", id), kPage, lookups);
        EXPECT_EQ(cell.text, "Uncategorized");
        EXPECT_TRUE(cell.uncategorized);
    }
    // A counter account missing from the list is named by its id.
    EXPECT_EQ(registerCategoryCell(entry(5, 1, kPage, 42, 1), kPage, lookups).text, "[Account 42]");
}

TEST(RegisterSearch, Table) {
    const auto page = account(kPage, "Checking", "asset");
    const CategoryList categories = {Category{.id = 1, .name = "Uncategorized"}, Category{.id = 2, .name = "Groceries"}};
    EntryList list = {entry(1, 1, kPage, kExpenses, 1, "Corner Shop"),            // no category
                      entry(2, 2, kPage, kExpenses, 1, "Bolt", 1),                // named "Uncategorized"
                      entry(3, 3, kPage, kExpenses, 1, "Market", 2),
                      entry(4, 4, kPage, kExpenses, 1, "Zed", 2)};
    // Gives the fourth entry a hit on "none" by its memo alone, in capitals, so that a search has
    // to ignore case in the stored text too.
    list[3].memo = "Weekly NONE run";
    struct Case {
        const char* typed;
        std::vector<std::int64_t> expected;  // newest first
    };
    // An entry without a category answers to the words "uncategorized", "none" and "null" and to
    // parts of them. For "a" that finds entry 1, whose payee has no such letter; entry 2 matches
    // by category name and entry 3 by "Market", while nothing in entry 4 contains it.
    const Case cases[] = {
        {"Uncat", {2, 1}},    // the alias keeps the entry without category; the name rule the other
        {"a", {3, 2, 1}},     // "a" is part of "uncategorized"
        {"none", {4, 1}},     // alias, and a memo hit
        {"GROC", {4, 3}},     // category name
        {"xyz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        JournalRegisterPageState state;
        state.setRegisterSearchText(c.typed);
        // The state keeps the text in lower case, whatever was typed.
        EXPECT_EQ(state.searchText(), text::lowerCase(c.typed));
        EXPECT_EQ(ids(state.computeRegisterRows(sources(list, 0, {}, categories), page)), c.expected);
    }
    const RegisterLookups lookups({}, categories);
    // The text is passed in lower case, the form the state stores. The aliases belong to a missing
    // category alone, so a category merely named "Uncategorized" is not found by "null".
    EXPECT_TRUE(matchesRegisterSearch(list[0], "null", lookups));
    EXPECT_FALSE(matchesRegisterSearch(list[1], "null", lookups));
}

TEST(RegisterSearch, FilteringKeepsTheBalancesOfTheWholeList) {
    const auto page = account(kPage, "Checking", "asset");
    const EntryList list = {entry(1, 1, kOther, kPage, 100, "Salary"), entry(2, 2, kPage, kExpenses, 30, "Coffee")};
    JournalRegisterPageState state;
    state.setRegisterSearchText("salary");
    const auto& rows = state.computeRegisterRows(sources(list, 70), page);
    ASSERT_EQ(rows.size(), 1u);
    // Balances are worked out before the filter drops rows: 70 now, with the hidden coffee of 30
    // undone, gives 100. Filtering first would make the salary the newest row and show 70.
    EXPECT_EQ(rows[0].balance, 100);
}

TEST(RegisterCache, KeysOnEveryInput) {
    const auto page = account(kPage, "Checking", "asset");
    JournalRegisterPageState state;
    auto src = sources({entry(1, 1, kOther, kPage, 100)}, 100);
    state.computeRegisterRows(src, page);
    state.computeRegisterRows(src, page);
    state.resizeRegisterColumn("payee", 40);
    state.computeRegisterRows(src, page);
    // Three calls cost one computation. The bundle and the page are unchanged, and a column width
    // is no part of what the rows depend on.
    EXPECT_EQ(state.computations(), 1);

    // Same list, new balance: new rows.
    src.currentBalance = 250;
    EXPECT_EQ(state.computeRegisterRows(src, page)[0].balance, 250);
    // Same list, a renamed category list: computed again.
    src.categories = std::make_shared<const CategoryList>(CategoryList{Category{.id = 1, .name = "New"}});
    state.computeRegisterRows(src, page);
    EXPECT_EQ(state.computations(), 3);
    // An empty list gives no rows and leaves the cache as it was.
    EXPECT_TRUE(state.computeRegisterRows(sources({}, 0), page).empty());
    state.computeRegisterRows(src, page);
    // The count standing still shows two things: the empty list was answered without a
    // computation, and the rows for the earlier bundle were still held afterwards.
    EXPECT_EQ(state.computations(), 3);
    // Resetting the paging drops the cached rows, so the same bundle is computed once more.
    state.resetRegisterPaging();
    state.computeRegisterRows(src, page);
    EXPECT_EQ(state.computations(), 4);
}

TEST(RegisterState, SortToggleResizeAndPaging) {
    JournalRegisterPageState state;
    EXPECT_EQ(state.sortColumn(), "date");
    EXPECT_FALSE(state.sortAscending());
    state.toggleRegisterSort("date");
    EXPECT_TRUE(state.sortAscending());
    state.toggleRegisterSort("amount");
    EXPECT_EQ(state.sortColumn(), "amount");
    EXPECT_TRUE(state.sortAscending());

    // Widths are held between 80 and 500. Payee starts at 180, so -1000 stops at 80, and +1000
    // from there stops at 500.
    state.resizeRegisterColumn("payee", -1000);
    EXPECT_EQ(state.columnWidth("payee"), 80);
    state.resizeRegisterColumn("payee", 1000);
    EXPECT_EQ(state.columnWidth("payee"), 500);
    // A key that names no column is ignored; the total below would show any width it had changed.
    state.resizeRegisterColumn("nothing", 10);
    EXPECT_EQ(state.gridWidth(), 95 + 70 + 500 + 180 + 160 + 105 + 105 + 115 + 65 + 152);

    EXPECT_EQ(state.rowLimit(), 500);
    state.loadMoreRegisterRows();
    EXPECT_EQ(state.rowLimit(), 1000);
    state.loadAllRegisterRows();
    // Loading all sets a fixed limit of 100000 rows; it does not remove the limit.
    EXPECT_EQ(state.rowLimit(), 100000);
    state.resetRegisterPaging();
    EXPECT_EQ(state.rowLimit(), 500);
}

TEST(RegisterState, FittedWidthsKeepEveryAmountWholeAndGiveWayInTheTextColumns) {
    JournalRegisterPageState state;
    // The index lookup is dereferenced unchecked, so only keys of existing columns may be passed.
    auto width = [](const std::array<double, kRegisterColumnCount>& w, std::string_view key) {
        return w[*registerColumnIndex(key)];
    };
    struct Case {
        const char* what;
        double available;
        double money;
        double payee, memo, category, debit;
    };
    // The initial grid is 1227 wide; 1029 is the page beside the sidebar of a 1280 window.
    const Case cases[] = {
        {"room to spare", 1600, 90, 180, 180, 160, 105},
        {"a wide amount widens the money columns", 1600, 130, 180, 180, 160, 130},
        {"a narrow page shrinks the text columns alike", 1029, 90, 109, 109, 103, 105},
        {"both at once", 1029, 130, 86, 86, 84, 130},
        {"past every minimum the text columns stop there", 700, 90, 80, 80, 80, 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fitted = state.fittedColumnWidths(c.available, c.money);
        EXPECT_EQ(width(fitted, "payee"), c.payee);
        EXPECT_EQ(width(fitted, "memo"), c.memo);
        EXPECT_EQ(width(fitted, "category"), c.category);
        EXPECT_EQ(width(fitted, "debit"), c.debit);
        EXPECT_EQ(width(fitted, "credit"), width(fitted, "debit"));
        // Balance starts at 115 against 105 for debit, so it may stay the wider of the two.
        EXPECT_GE(width(fitted, "balance"), c.debit);
        EXPECT_EQ(width(fitted, "date"), 95) << "only the text and money columns change";
        // At 700 the limit cannot be met: the other columns need 707 and the text columns 240 at
        // their minimum. Such a grid is left wider than the page.
        if (c.available >= 1029) {
            EXPECT_LE(JournalRegisterPageState::gridWidthOf(fitted), c.available);
        }
    }

    // A column the user dragged keeps its width; the others give way, then the grid scrolls.
    state.resizeRegisterColumn("payee", 100);
    const auto dragged = state.fittedColumnWidths(1029, 90);
    // The drag of 100 made payee 280. With memo and category down to 80 and 707 for the rest, the
    // grid is 1147 wide, more than the 1029 available.
    EXPECT_EQ(width(dragged, "payee"), 280);
    EXPECT_EQ(width(dragged, "memo"), 80);
    EXPECT_EQ(width(dragged, "category"), 80);
    EXPECT_GT(JournalRegisterPageState::gridWidthOf(dragged), 1029);
}

TEST(RegisterTitle, CutsAfterTwentyCharacters) {
    EXPECT_EQ(registerTitle("Twenty Characters Ok"), "Twenty Characters Ok");
    EXPECT_EQ(registerTitle("Twenty-one Characters"), "Twenty-one Character...");
    // Counts characters, not bytes: the accented letters take two bytes each in UTF-8, so a cut
    // after 20 bytes would fall inside the second word. The twentieth character is the space,
    // which stays in front of the dots.
    EXPECT_EQ(registerTitle("Épargne élémentaire €€€"), "Épargne élémentaire ...");
}

}  // namespace
}  // namespace kebro::journal

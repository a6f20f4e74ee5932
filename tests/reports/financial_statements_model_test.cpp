/*
 * Checks how the report statements are built from transactions, categories and account balances,
 * using plain data and no database. Entries are first narrowed by statementTransactions to an
 * account and a period, then grouped with a FlowIndex, and the builders turn the groups into
 * sections, totals and a closing line. Balance and net worth statements skip the groups and read
 * the accounts directly. buildStatementBody sits on top: it reports waiting until the lists needed
 * by the chosen statement have arrived, then dispatches by index. Dates go through local, so
 * expected values depend on the time zone in force.
 */
#include "reports/financial_statements_model.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "reports/report_fixtures.h"

namespace kebro::reports {
namespace {

using test::account;
using test::category;
using test::entryAt;
using test::local;
using test::ZoneScope;

// The account is taken by value and moved into the pair; cents defaults to zero because the flow
// statements are tested on entries and not on balances.
store::AccountWithBalance withBalance(store::Account a, std::int64_t cents = 0) { return {std::move(a), cents}; }

// Roots 1-5 as the books seed them, two bank accounts, a card, an equity and a hidden account.
AccountBalances books() {
    // Ids 77 and 78 are absent, which lets the tests use them as accounts the books do not know.
    return {withBalance(account(1, "asset", "Assets")),         withBalance(account(2, "liability", "Liabilities")),
            withBalance(account(3, "equity", "Equity")),        withBalance(account(4, "income", "Income")),
            withBalance(account(5, "expense", "Expenses")),     withBalance(account(10, "asset", "Checking")),
            withBalance(account(11, "asset", "Savings")),       withBalance(account(12, "liability", "Visa")),
            withBalance(account(13, "equity", "Opening")),      withBalance(account(14, "income", "Salary")),
            withBalance(account(15, "expense", "Rent")),        withBalance(account(16, "asset", "Old Bank", true))};
}

std::vector<store::Category> categories() {
    // The types are written in mixed case, Income beside income and Transfer beside transfer, so a
    // comparison that respected case would misplace Wages and Card payment. Id 999 is absent and
    // stands for an unknown category.
    return {category(100, "Groceries", "expense"), category(101, "Wages", "Income"),
            category(102, "Move", "transfer"),     category(103, "Card payment", "Transfer"),
            category(104, "Uncategorized Income", "income")};
}

// The pointer refers into the statement passed in, so that statement has to outlive its use. A
// missing section and a missing row both give nullptr.
const StatementRow* findRow(const FinancialStatement& s, std::string_view section, std::string_view label) {
    for (const auto& sec : s.sections) {
        if (sec.title != section) continue;
        for (const auto& row : sec.rows) {
            if (row.label == label) return &row;
        }
    }
    return nullptr;
}

// The statements over their entries one by one.
std::vector<FlowGroup> groupsOf(const TransactionRefs& refs, const std::vector<store::Category>& cats,
                                const AccountBalances& accounts) {
    // The FlowIndex is a temporary that ends with this statement, so the groups returned must not
    // refer to it.
    return groupsOfEntries(refs, store::FlowIndex(cats, accountsOf(accounts)));
}

FinancialStatement banking(const std::vector<store::Transaction>& entries, const AccountBalances& accounts = books()) {
    TransactionRefs refs;
    // The references point into the caller's vector. It stays alive for the whole call even when
    // it is a temporary, and the statement is returned by value.
    for (const auto& e : entries) refs.push_back(&e);
    const auto cats = categories();
    return buildBankingSummary({groupsOf(refs, cats, accounts), cats, accounts, std::nullopt});
}

FinancialStatement byTag(const std::vector<store::Transaction>& entries) {
    TransactionRefs refs;
    for (const auto& e : entries) refs.push_back(&e);
    const auto cats = categories();
    const auto accounts = books();
    // This takes the same path as banking but with the tag builder, so one entry can be compared
    // under both sets of rules.
    return buildCashFlowByTag({groupsOf(refs, cats, accounts), cats, accounts, std::nullopt});
}

TEST(BankingSummary, ClassifiesOneEntryAtATime) {
    // One row holds one entry and the place where it should show, and the text in what names the
    // row in a failure.
    struct Case {
        const char* what;
        std::int64_t source;
        std::int64_t destination;
        std::int64_t cents;
        std::optional<std::int64_t> categoryId;
        const char* section;  // nullptr: the entry shows nowhere
        const char* row;
    };
    // A transfer category hides an entry, and so does money moving between an asset and a
    // liability, even with an expense category on it. Otherwise the category's type chooses the
    // section. Without a known category the accounts decide: from 77, unknown, into checking 10 is
    // income, and from checking to 78, unknown, is an expense. Equity on either side shows
    // nowhere, and neither does a zero amount.
    const Case cases[] = {
        {"transfer category", 10, 15, 500, 102, nullptr, nullptr},
        {"transfer category in another case", 10, 12, 500, 103, nullptr, nullptr},
        {"income category by its lower-cased type", 14, 10, 500, 101, "Revenue / Income", "Wages"},
        {"other category type is an expense", 10, 15, 500, 100, "Expenses", "Groceries"},
        {"asset to liability, no category", 10, 12, 500, std::nullopt, nullptr, nullptr},
        {"asset to liability with an expense category", 10, 12, 500, 100, nullptr, nullptr},
        {"income root to checking", 4, 10, 500, std::nullopt, "Revenue / Income", "Uncategorized Income"},
        {"checking to expenses root", 10, 5, 500, std::nullopt, "Expenses", "Uncategorized Expense"},
        {"opening balance from equity", 13, 10, 500, std::nullopt, nullptr, nullptr},
        {"checking to equity", 10, 13, 500, std::nullopt, nullptr, nullptr},
        {"income account straight to expense account", 14, 15, 500, std::nullopt, nullptr, nullptr},
        {"unknown category id", 10, 15, 500, 999, "Expenses", "Uncategorized Expense"},
        {"unknown accounts", 77, 78, 500, std::nullopt, nullptr, nullptr},
        {"unknown source into checking", 77, 10, 500, std::nullopt, "Revenue / Income", "Uncategorized Income"},
        {"checking to an unknown account", 10, 78, 500, std::nullopt, "Expenses", "Uncategorized Expense"},
        {"zero amount", 4, 10, 0, std::nullopt, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement is built afresh for one entry, so amounts from different cases cannot add
        // up or cancel out.
        const auto s = banking({entryAt(local(2025, 3, 1), c.source, c.destination, c.cents, c.categoryId)});
        ASSERT_EQ(s.sections.size(), 2u);
        // Rows are counted over both sections, so an entry that also appeared on the wrong side
        // would make this 2 and fail.
        const std::size_t shown = s.sections[0].rows.size() + s.sections[1].rows.size();
        if (c.section == nullptr) {
            EXPECT_EQ(shown, 0u);
            EXPECT_EQ(s.closing->cents, 0);
            continue;
        }
        EXPECT_EQ(shown, 1u);
        const StatementRow* row = findRow(s, c.section, c.row);
        // The assertion ends the test on a null row, which keeps the next line from dereferencing
        // it.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->cents, c.cents);
    }
}

TEST(BankingSummary, SumsSortsAndCloses) {
    // Uncategorized Income is fed from two directions, 10000 by the accounts rule and 2500 by
    // category 104 of the same name, and they merge into one row of 12500. Groceries adds 4000 and
    // 1500 to 5500, and the 70000 without a category makes the expenses 75500.
    const auto s = banking({
        entryAt(local(2025, 3, 3), 10, 15, 4000, 100),
        entryAt(local(2025, 3, 2), 4, 10, 10000),
        entryAt(local(2025, 3, 1), 14, 10, 2500, 104),  // the seeded category meets the account rule's row
        entryAt(local(2025, 3, 1), 10, 15, 1500, 100),
        entryAt(local(2025, 3, 1), 10, 5, 70000),
    });
    ASSERT_EQ(s.title, "Banking Summary");
    const auto& income = s.sections[0];
    EXPECT_EQ(income.title, "Revenue / Income");
    ASSERT_EQ(income.rows.size(), 1u);
    EXPECT_EQ(income.rows[0], (StatementRow{"Uncategorized Income", 12500}));
    EXPECT_EQ(income.totalCents, 12500);
    const auto& expenses = s.sections[1];
    ASSERT_EQ(expenses.rows.size(), 2u);
    EXPECT_EQ(expenses.rows[0], (StatementRow{"Groceries", 5500}));
    EXPECT_EQ(expenses.rows[1], (StatementRow{"Uncategorized Expense", 70000}));
    EXPECT_EQ(s.closing->label, "NET INCOME");
    // 12500 - 75500 is -63000, and a negative result is shown in the expense colour.
    EXPECT_EQ(s.closing->cents, 12500 - 75500);
    EXPECT_EQ(s.closing->color, kExpenseRed);
    EXPECT_FALSE(s.periodLine);

    // With no entries both sections are still present, and a net of zero takes the income colour.
    const auto empty = banking({});
    EXPECT_TRUE(empty.sections[0].rows.empty());
    EXPECT_TRUE(empty.sections[1].rows.empty());
    EXPECT_EQ(empty.closing->color, kIncomeGreen);
}

TEST(BankingSummary, ShowsItsPeriodAndRefusesOverflow) {
    const std::vector<store::Transaction> none;
    TransactionRefs refs;
    const std::vector<store::Category> cats;
    const AccountBalances accounts = books();
    // The period is used for the heading alone here, and its last second, 23:59:59, still prints
    // as Dec 31.
    const auto s = buildBankingSummary(
        {groupsOf(refs, cats, accounts), cats, accounts, StatementPeriod{local(2025, 1, 1), local(2025, 12, 31, 23, 59, 59)}});
    EXPECT_EQ(s.periodLine, "Jan 1, 2025 - Dec 31, 2025");

    // The same entry is listed twice, so the sum would be twice INT64_MAX. Signed overflow is
    // undefined in C++, so the builder has to detect it and throw instead of printing a wrapped
    // total.
    const auto big = entryAt(local(2025, 1, 1), 4, 10, INT64_MAX);
    refs = {&big, &big};
    EXPECT_THROW(buildBankingSummary({groupsOf(refs, cats, accounts), cats, accounts, std::nullopt}), Error);
}

TEST(CashFlow, CountsAssetSides) {
    // Inflows are 5000 + 20000 = 25000 and outflows 5000 + 123450 = 128450. The transfer between
    // two assets counts once on each side and so cancels out in the net. Both entries from equity
    // stay out, whether they start at account 13 or at the root, 3.
    const std::vector<store::Transaction> entries{
        entryAt(local(2025, 3, 1), 10, 11, 5000),           // asset to asset: both sides
        entryAt(local(2025, 3, 1), 10, 12, 123450),         // checking to card: out
        entryAt(local(2025, 3, 1), 4, 10, 20000),           // in
        entryAt(local(2025, 3, 1), 77, 78, 99900),          // unknown accounts: nowhere
        entryAt(local(2025, 3, 1), 14, 15, 1000),           // no asset side
        entryAt(local(2025, 3, 1), 13, 10, 70000),          // an opening balance: where the cash starts
        entryAt(local(2025, 3, 1), 3, 11, 70000),
    };
    TransactionRefs refs;
    for (const auto& e : entries) refs.push_back(&e);
    const std::vector<store::Category> cats;
    const AccountBalances accounts = books();
    // The entries of 2025 count in full although the period runs from 0 to 1. The builder trusts
    // that its entries were already selected and does not filter them again, and this statement
    // prints no period line.
    const auto s = buildCashFlowStatement({groupsOf(refs, cats, accounts), cats, accounts, StatementPeriod{0, 1}});
    EXPECT_EQ(s.title, "Cash Flow Statement");
    EXPECT_FALSE(s.periodLine);
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0], (StatementRow{"Total Cash Inflows", 25000}));
    EXPECT_EQ(s.rows[1], (StatementRow{"Total Cash Outflows", 128450, true}));
    EXPECT_EQ(s.closing->label, "NET CASH FLOW");
    EXPECT_EQ(s.closing->cents, 25000 - 128450);
    EXPECT_EQ(s.closing->color, kExpenseRed);
}

TEST(CashFlowByTag, TagsByCategoryNameWhateverItsType) {
    // Inflows without a known category are 800 + 200 = 1000. Wages keeps a row of 0, because here
    // a zero amount still opens one, unlike in the banking summary. The outflows are 3000 + 100 +
    // 200 = 3300, where the 200 is the other side of the transfer between the two assets.
    const auto s = byTag({
        entryAt(local(2025, 3, 1), 10, 12, 3000, 103),     // transfer category: counted here
        entryAt(local(2025, 3, 1), 4, 10, 0, 101),         // zero opens a row
        entryAt(local(2025, 3, 1), 4, 10, 800),            // no category
        entryAt(local(2025, 3, 1), 10, 11, 200, 999),      // unknown category: both sides
        entryAt(local(2025, 3, 1), 77, 78, 5000, 100),     // unknown accounts: nowhere
        entryAt(local(2025, 3, 1), 10, 15, 100, 100),
        entryAt(local(2025, 3, 1), 3, 10, 70000, 101),     // an opening balance: nowhere
    });
    ASSERT_EQ(s.sections.size(), 2u);
    const auto& in = s.sections[0];
    EXPECT_EQ(in.title, "Cash Inflows by Tag");
    ASSERT_EQ(in.rows.size(), 2u);
    // Rows are ordered by name and not by amount, which the outflows show better: Card payment,
    // Groceries, Uncategorized.
    EXPECT_EQ(in.rows[0], (StatementRow{"Uncategorized", 1000}));
    EXPECT_EQ(in.rows[1], (StatementRow{"Wages", 0}));
    EXPECT_EQ(in.totalCents, 1000);
    const auto& out = s.sections[1];
    EXPECT_EQ(out.title, "Cash Outflows by Tag");
    ASSERT_EQ(out.rows.size(), 3u);
    EXPECT_EQ(out.rows[0], (StatementRow{"Card payment", 3000}));
    EXPECT_EQ(out.rows[1], (StatementRow{"Groceries", 100}));
    EXPECT_EQ(out.rows[2], (StatementRow{"Uncategorized", 200}));
    EXPECT_EQ(s.closing->cents, 1000 - 3300);

    // A side with no rows is left out altogether.
    const auto onlyOut = byTag({entryAt(local(2025, 3, 1), 10, 15, 100, 100)});
    // The banking summary keeps its empty sections, but here the remaining one moves to index 0,
    // so a reader has to go by title.
    ASSERT_EQ(onlyOut.sections.size(), 1u);
    EXPECT_EQ(onlyOut.sections[0].title, "Cash Outflows by Tag");
    EXPECT_TRUE(byTag({}).sections.empty());
}

TEST(StatementRows, NamesOrderCaseBlindThenByCodeUnit) {
    // Lower-cased, the two are equal, so the raw code units decide: 'A' is 65 and 'a' is 97, which
    // puts Apple first.
    EXPECT_TRUE(compareRowNames("Apple", "apple"));
    EXPECT_FALSE(compareRowNames("apple", "Apple"));
    EXPECT_TRUE(compareRowNames("apple", "banana"));
    EXPECT_TRUE(compareRowNames("Apple", "banana"));
    EXPECT_TRUE(compareRowNames("Zoo", "zoo"));
    // A plain byte comparison would put Beta first, because 'B' at 66 is below 'a' at 97.
    EXPECT_TRUE(compareRowNames("alpha", "Beta"));
    // A name must not come before itself, since std::sort requires a strict ordering.
    EXPECT_FALSE(compareRowNames("same", "same"));
}

TEST(BalanceStatements, ListVisibleAccountsEachUnderItsOwnRow) {
    // The names checking and Checking differ in case alone, and the hidden account's balance of 99
    // would show up in a total if it were counted.
    const AccountBalances accounts{
        withBalance(account(10, "asset", "checking"), 10000),  withBalance(account(12, "liability", "Card"), 5000),
        withBalance(account(13, "equity", "Opening"), 777),    withBalance(account(14, "income", "Salary"), 300),
        withBalance(account(16, "asset", "Hidden", true), 99), withBalance(account(17, "asset", "Checking"), 250),
    };
    const auto balance = buildAccountsBalanceStatement(accounts, std::nullopt);
    EXPECT_EQ(balance.title, "Accounts Balance");
    EXPECT_EQ(balance.note, "Balances shown are current real-time balances.");
    EXPECT_FALSE(balance.closing);
    ASSERT_EQ(balance.sections.size(), 1u);
    const auto& all = balance.sections[0];
    EXPECT_EQ(all.title, "All Balances");
    // Ordered by name in lower case; the two checking accounts keep a row each.
    const std::vector<StatementRow> expected{{"Card", 5000},      {"checking", 10000}, {"Checking", 250},
                                             {"Opening", 777},    {"Salary", 300}};
    // The tie between checking and Checking is not settled as compareRowNames would, which puts
    // the capital first. Here account 10 stays ahead of 17.
    EXPECT_EQ(all.rows, expected);
    EXPECT_EQ(all.totalCents, 5000 + 10000 + 250 + 777 + 300);

    // Equity and income accounts are left out, so assets of 10000 + 250 less the card's 5000 leave
    // 5250.
    const auto worth = buildNetWorthStatement(accounts, std::nullopt);
    EXPECT_EQ(worth.title, "Networth");
    ASSERT_EQ(worth.sections.size(), 2u);
    EXPECT_EQ(worth.sections[0].title, "Assets");
    EXPECT_EQ(worth.sections[0].rows, (std::vector<StatementRow>{{"checking", 10000}, {"Checking", 250}}));
    EXPECT_EQ(worth.sections[0].totalCents, 10250);
    EXPECT_EQ(worth.sections[1].title, "Liabilities");
    EXPECT_EQ(worth.sections[1].rows, (std::vector<StatementRow>{{"Card", 5000}}));
    EXPECT_EQ(worth.closing->label, "TOTAL EQUITY / NET WORTH");
    EXPECT_EQ(worth.closing->cents, 5250);
    EXPECT_EQ(worth.closing->color, kStatementIndigo);

    // One account chosen; a hidden one chosen shows nothing.
    EXPECT_EQ(buildAccountsBalanceStatement(accounts, 12).sections[0].rows, (std::vector<StatementRow>{{"Card", 5000}}));
    // The hidden account stays out even when it is the one asked for, while the section itself
    // remains, with no rows.
    EXPECT_TRUE(buildNetWorthStatement(accounts, 16).sections[0].rows.empty());
    // A negative liability is credit in the user's favour: 0 - (-5000) gives 5000. Both net worths
    // tested here use the same indigo.
    const auto negative = buildNetWorthStatement({withBalance(account(12, "liability", "Card"), -5000)}, std::nullopt);
    EXPECT_EQ(negative.closing->cents, 5000);
    EXPECT_EQ(negative.closing->color, kStatementIndigo);
}

TEST(StatementEntries, CountedOrOfTheChosenAccountThenInThePeriod) {
    const auto accounts = books();
    const AccountIdSet hidden = hiddenAccountIds(accountsOf(accounts));
    // The amounts 1 to 6 serve as names for the entries, so the expected lists tell which ones got
    // through and in what order.
    std::vector<store::Transaction> entries{
        entryAt(local(2025, 12, 31, 23, 59, 59), 10, 15, 1),
        entryAt(local(2025, 6, 1), 16, 10, 2),  // hidden counter-account
        entryAt(local(2025, 1, 1), 10, 15, 3),
        entryAt(local(2024, 12, 31, 23, 59, 59), 10, 15, 4),
        entryAt(local(2025, 5, 1), 11, 15, 5),
    };
    entries.push_back(entryAt(local(2025, 5, 2), 10, 15, 6));
    // The voided entry, 6, is missing from all the lists below, although its date and accounts
    // would fit.
    entries.back().voided = true;
    auto amounts = [](const TransactionRefs& refs) {
        std::vector<std::int64_t> out;
        for (const auto* e : refs) out.push_back(e->amount);
        return out;
    };
    const auto year = resolvePeriodPreset("Year 2025", local(2025, 3, 15));
    // With no account chosen, an entry that touches a hidden account is dropped, so 2 is missing.
    // Entry 4 stays, as there is no period.
    EXPECT_EQ(amounts(statementTransactions(entries, hidden, std::nullopt, std::nullopt)),
              (std::vector<std::int64_t>{1, 3, 4, 5}));
    // Both ends of the year belong to it: 3 lies on its first second and 1 on its last, while 4,
    // one second before the start, is out.
    EXPECT_EQ(amounts(statementTransactions(entries, hidden, std::nullopt, year)), (std::vector<std::int64_t>{1, 3, 5}));
    // Choosing account 10 replaces the test for hidden accounts, so 2 comes back although its
    // other side is hidden. Entry 5 belongs to account 11 and drops out.
    EXPECT_EQ(amounts(statementTransactions(entries, hidden, 10, year)), (std::vector<std::int64_t>{1, 2, 3}));
    // A hidden account can still be asked for by its id and then gives its own entries.
    EXPECT_EQ(amounts(statementTransactions(entries, hidden, 16, std::nullopt)), (std::vector<std::int64_t>{2}));
}

TEST(PeriodPresets, ResolveAgainstTheLocalDateInTwoZones) {
    // The current date is the given month and day in 2025. Empty start and end mean that the
    // preset yields no period at all.
    struct Case {
        int month;
        int day;
        const char* preset;
        std::optional<std::array<int, 3>> start;  // y, m, d at 00:00:00
        std::optional<std::array<int, 3>> end;    // y, m, d at 23:59:59
    };
    using D = std::array<int, 3>;
    // Presets that go back from January cross into 2024, as Previous Quarter on January 10 is
    // October to December. The year preset accepts extra spaces and trailing words, but a year
    // with a letter in it, 20x5, gives no period instead of a partly read number.
    const Case cases[] = {
        {3, 15, "Previous Quarter", D{2024, 10, 1}, D{2024, 12, 31}},
        {3, 15, "Current Quarter", D{2025, 1, 1}, D{2025, 3, 31}},
        {3, 15, "Current 6 Months", D{2025, 1, 1}, D{2025, 6, 30}},
        {3, 15, "Previous Month", D{2025, 2, 1}, D{2025, 2, 28}},
        {1, 10, "Previous Month", D{2024, 12, 1}, D{2024, 12, 31}},
        {1, 10, "Previous Quarter", D{2024, 10, 1}, D{2024, 12, 31}},
        {8, 3, "Previous 6 Months", D{2025, 1, 1}, D{2025, 6, 30}},
        {8, 3, "Current 6 Months", D{2025, 7, 1}, D{2025, 12, 31}},
        {8, 3, "Previous Quarter", D{2025, 4, 1}, D{2025, 6, 30}},
        {11, 20, "Current Quarter", D{2025, 10, 1}, D{2025, 12, 31}},
        {8, 3, "Year 2024", D{2024, 1, 1}, D{2024, 12, 31}},
        {8, 3, "Year  2023 extra", D{2023, 1, 1}, D{2023, 12, 31}},
        {8, 3, "All Time", std::nullopt, std::nullopt},
        {8, 3, "Year x", std::nullopt, std::nullopt},
        {8, 3, "Year 20x5", std::nullopt, std::nullopt},
        {8, 3, "Year ", std::nullopt, std::nullopt},
        {8, 3, "Last Decade", std::nullopt, std::nullopt},
    };
    // One zone is behind UTC and the other ahead of it, so a boundary worked out in UTC would miss
    // local midnight in both. ZoneScope has to exist before local is called, because both the
    // expected and the actual times depend on it.
    for (const char* zone : {"America/New_York", "Pacific/Auckland"}) {
        ZoneScope tz(zone);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.month) + "/" + std::to_string(c.day) + " " + c.preset);
            // Noon keeps the current moment well away from a change of date.
            const auto got = resolvePeriodPreset(c.preset, local(2025, c.month, c.day, 12));
            if (!c.start) {
                EXPECT_FALSE(got);
                continue;
            }
            // The period must exist before the next lines dereference it, and the assertion stops
            // the test otherwise.
            ASSERT_TRUE(got);
            EXPECT_EQ(got->start, local((*c.start)[0], (*c.start)[1], (*c.start)[2]));
            EXPECT_EQ(got->end, local((*c.end)[0], (*c.end)[1], (*c.end)[2], 23, 59, 59));
        }
    }
}

TEST(PeriodPresets, OptionsOfferTheYearsOfCountedEntries) {
    ZoneScope tz("Pacific/Auckland");
    // The entry of January 1, 2023 at local midnight falls on December 31, 2022 in UTC, so years
    // taken in UTC would offer 2022, which is not expected below.
    std::vector<store::Transaction> entries{
        entryAt(local(2023, 6, 1), 10, 15, 1), entryAt(local(2023, 1, 1), 10, 15, 1),
        entryAt(local(2021, 12, 31, 23, 30), 10, 15, 1),  // late on New Year's Eve: still 2021 locally
        entryAt(local(2019, 5, 1), 16, 15, 1),            // hidden account
    };
    entries.push_back(entryAt(local(2018, 5, 1), 10, 15, 1));
    entries.back().voided = true;
    // make_shared copies the vector, so the voided entry has to be added and marked before this
    // line.
    EntryListReader reader(std::make_shared<const std::vector<store::Transaction>>(entries), accountsOf(books()), {});
    // 2025 is in the list although it has no entry, because the current year is added. 2019 and
    // 2018 are missing, as their entries are hidden or voided, and 2023 appears once for its two
    // entries.
    const auto years = statementYears(reader.entryYears(false), local(2025, 3, 15));
    EXPECT_EQ(years, (std::vector<int>{2025, 2023, 2021}));

    // In March the first half of the year is still the current one and no Previous 6 Months is
    // offered; with the date in August below, it is. The years follow the fixed presets, newest
    // first.
    EXPECT_EQ(periodOptions(local(2025, 3, 15), years),
              (std::vector<std::string>{"All Time", "Previous Month", "Current Quarter", "Previous Quarter",
                                        "Current 6 Months", "Year 2025", "Year 2023", "Year 2021"}));
    EXPECT_EQ(periodOptions(local(2025, 8, 3), {2025}),
              (std::vector<std::string>{"All Time", "Previous Month", "Current Quarter", "Previous Quarter",
                                        "Current 6 Months", "Previous 6 Months", "Year 2025"}));
    // Books without entries still offer the current year.
    EXPECT_EQ(statementYears({}, local(2025, 1, 1)), (std::vector<int>{2025}));
}

TEST(StatementBody, WaitsForWhatTheStatementReadsThenDispatches) {
    const std::vector<store::Transaction> entries{entryAt(local(2025, 3, 1), 4, 10, 500)};
    const AccountBalances accounts = books();
    const std::vector<store::Category> cats = categories();
    // The books hold pointers to the three lists above, so those must stay alive as long as ready
    // and its copies. The flag beside a pointer says that the list is still loading.
    const StatementBooks ready{{&entries, false}, {&accounts, false}, &cats};
    const std::int64_t now = local(2025, 3, 15);

    struct Case {
        const char* what;
        StatementBooks books;
        // The expected kind for statement index 0 to 4, in that order.
        std::array<StatementBodyKind, 5> kinds;
    };
    using K = StatementBodyKind;
    constexpr K W = K::waiting;
    constexpr K S = K::statement;
    // Each variant starts as a copy of ready and takes away one list, so a changed result can be
    // traced to that list.
    StatementBooks noCategories = ready;
    noCategories.categories = nullptr;
    StatementBooks entriesLoading = ready;
    entriesLoading.transactions = {nullptr, true};
    StatementBooks accountsLoading = ready;
    accountsLoading.accounts = {nullptr, true};
    // A null list that is no longer loading has failed. It is read as empty, so the page does not
    // wait for something that will not come.
    StatementBooks failedLists{{nullptr, false}, {nullptr, false}, &cats};
    // Categories hold back statements 0 and 2, entries hold back 0 to 2, and accounts hold back
    // all five. A statement that does not read a missing list is shown at once.
    const Case cases[] = {
        {"all ready", ready, {S, S, S, S, S}},
        {"categories not arrived", noCategories, {W, S, W, S, S}},
        {"entries loading", entriesLoading, {W, W, W, S, S}},
        {"accounts loading", accountsLoading, {W, W, W, W, W}},
        {"failed lists count as empty", failedLists, {S, S, S, S, S}},
    };
    for (const auto& c : cases) {
        for (int index = 0; index < 5; ++index) {
            SCOPED_TRACE(std::string(c.what) + " #" + std::to_string(index));
            EXPECT_EQ(buildStatementBody(c.books, {index, std::nullopt, "All Time"}, now).kind, c.kinds[index]);
        }
    }
    // Just past the last index and just below the first: both are answered with notFound, before
    // an index could be used to pick a statement.
    EXPECT_EQ(buildStatementBody(ready, {5, std::nullopt, "All Time"}, now).kind, K::notFound);
    EXPECT_EQ(buildStatementBody(ready, {-1, std::nullopt, "All Time"}, now).kind, K::notFound);

    // The preset drives the flow statements; an entry outside the year is left out.
    const auto thisYear = buildStatementBody(ready, {0, std::nullopt, "Year 2025"}, now);
    EXPECT_EQ(thisYear.statement.sections[0].totalCents, 500);
    EXPECT_EQ(thisYear.statement.periodLine, "Jan 1, 2025 - Dec 31, 2025");
    EXPECT_EQ(buildStatementBody(ready, {0, std::nullopt, "Year 2024"}, now).statement.sections[0].totalCents, 0);
    // A preset that cannot be read gives no period, so the entry counts as it would under All
    // Time.
    EXPECT_EQ(buildStatementBody(ready, {0, std::nullopt, "Year x"}, now).statement.sections[0].totalCents, 500);
    EXPECT_EQ(buildStatementBody(ready, {4, std::nullopt, "Year 2025"}, now).statement.title, "Networth");
}

}  // namespace
}  // namespace kebro::reports

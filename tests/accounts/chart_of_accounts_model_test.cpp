/*
 * Checks how a flat list of accounts with balances, plus a net income figure worked out elsewhere,
 * becomes the sections of the chart of accounts. The helpers build entries in integer cents and
 * find sections by key, and the tests add accounts to the five roots before they call
 * buildAccountSections. The rule behind most figures is that assets equal liabilities plus equity.
 * To keep it, the equity section adds computed lines for opening balances and for income or
 * expense amounts that the net income leaves out. The last test covers the text of a single
 * account tile.
 */
#include "accounts/chart_of_accounts_model.h"

#include <gtest/gtest.h>

namespace kebro::accounts {
namespace {

// The ledger id is derived from the account id, -1000 times it, so the tile test can expect -7000
// for account 7. Balances are given as each account type counts them, so a loan of 10,000.00 is a
// positive 1000000.
store::AccountWithBalance entry(std::int64_t id, std::string name, std::string type, std::int64_t cents,
                                bool root = false, bool hidden = false) {
    store::AccountWithBalance e;
    e.account.id = id;
    e.account.name = std::move(name);
    e.account.accountType = std::move(type);
    e.account.isRoot = root;
    e.account.isHidden = hidden;
    e.account.tbAccountIdLow = -id * 1000;
    e.balance = cents;
    return e;
}

// Tests reach into this list by position: index 2 is the Equity root, index 3 the Income root, and
// the first account pushed afterwards lands at index 5.
std::vector<store::AccountWithBalance> roots(bool hideLiabilities = false) {
    return {entry(1, "Assets", "asset", 0, true), entry(2, "Liabilities", "liability", 0, true, hideLiabilities),
            entry(3, "Equity", "equity", 0, true), entry(4, "Income", "income", 0, true),
            entry(5, "Expenses", "expense", 0, true)};
}

// The result points into the vector passed in, so it must not be used once that vector is
// reassigned or gone. A key without a section gives nullptr.
const ChartSection* section(const std::vector<ChartSection>& all, const std::string& key) {
    for (const auto& s : all)
        if (s.key == key) return &s;
    return nullptr;
}

std::int64_t total(const std::vector<ChartSection>& all, const std::string& key) {
    const ChartSection* s = section(all, key);
    // A missing section counts as zero, so a total of 0 alone does not show that the section
    // exists.
    return s ? s->totalCents : 0;
}

TEST(ChartOfAccounts, SeededBooksShowTheThreeRootsAtZeroAndNoIncomeOrExpenseSection) {
    const auto sections = buildAccountSections(roots(), 0);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "Assets");
    EXPECT_EQ(sections[1].title, "Liabilities");
    EXPECT_EQ(sections[2].title, "Equity");
    for (const auto& s : sections) {
        EXPECT_EQ(s.totalCents, 0) << s.key;
        EXPECT_TRUE(s.lines.empty());
    }
    // Net income is optional: the equity section carries it even when it is zero, while the assets
    // section has no value at all.
    EXPECT_EQ(sections[2].netIncomeCents, 0);
    EXPECT_FALSE(sections[0].netIncomeCents);
}

TEST(ChartOfAccounts, AssetsEqualLiabilitiesPlusEquityWithOpeningBalancesAndNetIncome) {
    // Checking opened with 1,234.56 and a car loan with 10,000 (both against the Equity root), a
    // deposit of 2,510.00 to the Income root and 95.68 spent on groceries.
    auto entries = roots();
    entries[2].balance = 123456 - 1000000;
    // This income sits on the root itself, not on an account below it, and still has to count.
    // Income less expense is 251000 - 9568 = 241432, the same as the net income passed in, so no
    // second computed line appears in equity.
    entries[3].balance = 251000;
    entries.push_back(entry(10, "Checking", "asset", 123456 + 251000 - 9568));
    entries.push_back(entry(11, "Car Loan", "liability", 1000000));
    entries.push_back(entry(12, "Groceries", "expense", 9568));
    const auto sections = buildAccountSections(entries, 251000 - 9568);
    EXPECT_EQ(total(sections, "asset"), 364888);
    EXPECT_EQ(total(sections, "liability"), 1000000);
    const ChartSection* equity = section(sections, "equity");
    ASSERT_NE(equity, nullptr);
    EXPECT_EQ(equity->netIncomeCents, 251000 - 9568);
    ASSERT_EQ(equity->lines.size(), 1u);
    EXPECT_EQ(equity->lines[0].title, kOpeningBalancesTitle);
    EXPECT_EQ(equity->lines[0].balanceCents, 123456 - 1000000);
    EXPECT_TRUE(equity->lines[0].isComputed);
    // In cents, equity is -876544 from the opening balances plus 241432 net income, or -635112.
    // With liabilities of 1000000 that gives 364888, the balance of Checking.
    EXPECT_EQ(total(sections, "asset"), total(sections, "liability") + total(sections, "equity"));
}

TEST(ChartOfAccounts, HiddenAccountsCountOnOneLineOfTheirSection) {
    auto entries = roots(/*hideLiabilities=*/true);
    entries.push_back(entry(10, "Card", "liability", 5000));
    entries.push_back(entry(11, "Checking", "asset", 12345));
    entries.push_back(entry(12, "Old Savings", "asset", 99999, false, true));
    entries.push_back(entry(13, "Salary", "income", 150000));
    entries.push_back(entry(14, "Groceries", "expense", 40025));
    entries.push_back(entry(15, "Side Gig", "income", 70000, false, true));
    // The books' net income leaves out the hidden income account's entries.
    auto sections = buildAccountSections(entries, 150000 - 40025);
    // The hidden root does not lend its name "Liabilities" to the section, which gets this
    // upper-case title, but the visible card still keeps the section alive.
    EXPECT_EQ(section(sections, "liability")->title, "LIABILITIES");
    EXPECT_EQ(total(sections, "liability"), 5000);
    const ChartSection* assets = section(sections, "asset");
    EXPECT_EQ(assets->totalCents, 12345 + 99999);
    ASSERT_EQ(assets->lines.size(), 2u);
    EXPECT_EQ(assets->lines[1].title, kHiddenAccountsTitle);
    EXPECT_EQ(assets->lines[1].subtitle, "1 account counted but not listed");
    EXPECT_EQ(assets->lines[1].balanceCents, 99999);
    const ChartSection* equity = section(sections, "equity");
    EXPECT_EQ(equity->netIncomeCents, 150000 - 40025);
    // What the hidden income account holds still counts in equity, on a line of its own.
    ASSERT_EQ(equity->lines.size(), 1u);
    EXPECT_EQ(equity->lines[0].title, kOutsideNetIncomeTitle);
    EXPECT_EQ(equity->lines[0].balanceCents, 70000);
    // Income accounts hold 150000 + 70000 and expenses 40025, which makes 179975. The net income
    // passed in explains 109975 of it, and the remaining 70000 is the line checked above.
    EXPECT_EQ(equity->totalCents, 150000 + 70000 - 40025);

    entries.erase(entries.begin() + 5);  // the card: a hidden root and no member leave no section
    // Assigning the new result invalidates the assets and equity pointers taken from the old one,
    // so neither may be read below here.
    sections = buildAccountSections(entries, 150000 - 40025);
    EXPECT_EQ(section(sections, "liability"), nullptr);
}

TEST(ChartOfAccounts, OpeningBalancesOfIncomeAndExpenseAccountsAreNoNetIncome) {
    // An income account opened with 500.00 and an expense account with 40.00, both against the
    // Equity root: no money was earned or spent.
    auto entries = roots();
    entries[2].balance = -50000 + 4000;
    entries.push_back(entry(10, "Consulting", "income", 50000));
    entries.push_back(entry(11, "Hobbies", "expense", 4000));
    const auto sections = buildAccountSections(entries, 0);
    const ChartSection* equity = section(sections, "equity");
    ASSERT_NE(equity, nullptr);
    EXPECT_EQ(equity->netIncomeCents, 0);
    ASSERT_EQ(equity->lines.size(), 2u);
    // The two openings leave -50000 + 4000 = -46000 on the Equity root. The accounts themselves
    // hold 50000 - 4000 = 46000 that the zero net income does not cover, so the two lines cancel.
    EXPECT_EQ(equity->lines[0].balanceCents, -46000);
    EXPECT_EQ(equity->lines[1].title, kOutsideNetIncomeTitle);
    EXPECT_EQ(equity->lines[1].balanceCents, 46000);
    EXPECT_EQ(equity->totalCents, 0);
    EXPECT_EQ(total(sections, "asset"), total(sections, "liability") + total(sections, "equity"));
}

TEST(ChartOfAccounts, TileShowsNicknameAndLedgerIdentifier) {
    auto e = entry(7, "Checking", "asset", -250);
    // A nickname of blanks only counts as none. One with letters in it is shown just as stored, so
    // the blanks around " Joint " appear inside the brackets.
    e.account.nickname = "  ";
    EXPECT_EQ(buildAccountTile(e).title, "Checking");
    e.account.nickname = " Joint ";
    const ChartLine line = buildAccountTile(e);
    EXPECT_EQ(line.title, "Checking ( Joint )");
    EXPECT_EQ(line.subtitle, "ID: 7 | TB ID Low: -7000");
    EXPECT_EQ(line.balanceCents, -250);
    EXPECT_TRUE(line.isAsset);
    EXPECT_FALSE(buildAccountTile(entry(8, "Loan", "liability", 0)).isAsset);
}

}  // namespace
}  // namespace kebro::accounts

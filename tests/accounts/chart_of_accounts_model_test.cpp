#include "accounts/chart_of_accounts_model.h"

#include <gtest/gtest.h>

namespace kebro::accounts {
namespace {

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

std::vector<store::AccountWithBalance> roots(bool hideLiabilities = false) {
    return {entry(1, "Assets", "asset", 999, true), entry(2, "Liabilities", "liability", 5, true, hideLiabilities),
            entry(3, "Equity", "equity", -77, true), entry(4, "Income", "income", 10, true),
            entry(5, "Expenses", "expense", 20, true)};
}

const ChartSection* section(const std::vector<ChartSection>& all, const std::string& key) {
    for (const auto& s : all)
        if (s.key == key) return &s;
    return nullptr;
}

TEST(ChartOfAccounts, SeededBooksShowTheThreeRootsAtZeroAndNoIncomeOrExpenseSection) {
    const auto sections = buildAccountSections(roots());
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "Assets");
    EXPECT_EQ(sections[1].title, "Liabilities");
    EXPECT_EQ(sections[2].title, "Equity");
    for (const auto& s : sections) {
        EXPECT_EQ(s.totalCents, 0) << s.key << ": a root's own balance never counts";
        EXPECT_TRUE(s.lines.empty());
    }
    EXPECT_EQ(sections[2].netIncomeCents, 0);
    EXPECT_FALSE(sections[0].netIncomeCents);
}

TEST(ChartOfAccounts, HiddenAccountsTakeNoPart) {
    auto entries = roots(/*hideLiabilities=*/true);
    entries.push_back(entry(10, "Card", "liability", 5000));
    entries.push_back(entry(11, "Checking", "asset", 12345));
    entries.push_back(entry(12, "Old Savings", "asset", 99999, false, true));
    entries.push_back(entry(13, "Salary", "income", 150000));
    entries.push_back(entry(14, "Groceries", "expense", 40025));
    entries.push_back(entry(15, "Side Gig", "income", 70000, false, true));
    auto sections = buildAccountSections(entries);
    EXPECT_EQ(section(sections, "liability")->title, "LIABILITIES");
    EXPECT_EQ(section(sections, "liability")->totalCents, 5000);
    EXPECT_EQ(section(sections, "asset")->totalCents, 12345);
    ASSERT_EQ(section(sections, "asset")->lines.size(), 1u);
    EXPECT_EQ(section(sections, "equity")->netIncomeCents, 109975);
    EXPECT_EQ(section(sections, "equity")->totalCents, 109975);

    entries.erase(entries.begin() + 5);  // the card: a hidden root and no member leave no section
    sections = buildAccountSections(entries);
    EXPECT_EQ(section(sections, "liability"), nullptr);
}

TEST(ChartOfAccounts, TileShowsNicknameAndLedgerIdentifier) {
    auto e = entry(7, "Checking", "asset", -250);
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

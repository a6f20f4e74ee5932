/*
 * Checks the main screen's logic without opening a window: which page an index and a selected
 * account lead to, how the selection state changes, the net worth sum, the sidebar's groups and
 * labels, and the paste keys. Three of the tests are tables, where a row holds inputs and the
 * expected result and one loop runs them all. The helpers build accounts in memory, so a result
 * depends only on the values written here. The selection test differs: its steps share one state
 * object, and each step starts from what the one before it left.
 */
#include "shell/main/main_screen_model.h"

#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <limits>

#include "shell/main/main_screen.h"

namespace kebro::shell {
namespace {

using store::Account;
using store::AccountWithBalance;

// The type is a free string and is not checked here, which lets the tests pass types such as
// "crypto" or "Asset". Fields not set here, the nickname among them, keep their defaults.
Account account(std::int64_t id, std::string name, std::string type, bool hidden = false, bool root = false) {
    Account a;
    a.id = id;
    a.name = std::move(name);
    a.accountType = std::move(type);
    a.isHidden = hidden;
    a.isRoot = root;
    return a;
}

// Balances are whole cents, so 150075 means $1,500.75.
AccountWithBalance withBalance(Account a, std::int64_t cents) { return AccountWithBalance{std::move(a), cents}; }

// The five roots as the books seed them, with balances.
std::vector<AccountWithBalance> roots(std::int64_t assets = 0, std::int64_t liabilities = 0) {
    // The roots take ids 1 to 5. The tests number their own accounts from 10 up, so no id clashes
    // with a root.
    return {withBalance(account(1, "Assets", "asset", false, true), assets),
            withBalance(account(2, "Liabilities", "liability", false, true), liabilities),
            withBalance(account(3, "Equity", "equity", false, true), 0),
            withBalance(account(4, "Income", "income", false, true), 0),
            withBalance(account(5, "Expenses", "expense", false, true), 0)};
}

// A selected account wins over the page index, even over an index such as 9 that has no page.
// Index 4 is the exception: it stays on reconciliation and passes the account along. Without an
// account, an index outside 0 to 6 gives the empty page.
TEST(MainScreenPageSelection, TableOfPagesAndAccounts) {
    const Account visible = account(10, "Checking", "asset");
    const Account hidden = account(11, "Old Card", "liability", true);
    // accountId is the id expected in the key, which can differ from the selected one: on page 4
    // the hidden account 11 is selected, yet the key carries no id.
    struct Case {
        int page;
        std::optional<Account> selected;
        PageKind kind;
        std::optional<std::int64_t> accountId;
    };
    const Case cases[] = {
        {0, std::nullopt, PageKind::dashboard, std::nullopt},
        {1, std::nullopt, PageKind::chartOfAccounts, std::nullopt},
        {2, std::nullopt, PageKind::periodicReports, std::nullopt},
        {3, std::nullopt, PageKind::printCheck, std::nullopt},
        {4, std::nullopt, PageKind::reconciliation, std::nullopt},
        {5, std::nullopt, PageKind::financialStatements, std::nullopt},
        {6, std::nullopt, PageKind::appTools, std::nullopt},
        {7, std::nullopt, PageKind::empty, std::nullopt},
        {-1, std::nullopt, PageKind::empty, std::nullopt},
        {4, visible, PageKind::reconciliation, 10},
        // A hidden account is not handed to reconciliation: the page picks one itself.
        {4, hidden, PageKind::reconciliation, std::nullopt},
        {0, visible, PageKind::journalRegister, 10},
        {1, hidden, PageKind::journalRegister, 11},
        {2, visible, PageKind::journalRegister, 10},
        {6, visible, PageKind::journalRegister, 10},
        {9, visible, PageKind::journalRegister, 10},
    };
    for (const Case& c : cases) {
        const PageKey key = pageKeyFor(c.page, c.selected);
        EXPECT_EQ(key.kind, c.kind) << "page " << c.page << " account " << (c.selected ? c.selected->name : "none");
        EXPECT_EQ(key.accountId, c.accountId) << "page " << c.page;
    }
}

TEST(MainScreenPageSelection, SelectionTransitionsAndHighlight) {
    MainScreenState state;
    int changes = 0;
    // Counts emissions rather than changed fields. If useRegister sent one signal for the page and
    // another for the account, the count would be 2 and the next check would fail.
    state.signalChanged().connect([&] { ++changes; });
    EXPECT_TRUE(state.isNavItemHighlighted(0));

    const Account a = account(10, "Checking", "asset");
    const Account b = account(12, "Savings", "asset");
    state.useRegister(a);
    EXPECT_EQ(changes, 1) << "page and account change in one step";
    EXPECT_EQ(state.selectedPage(), 1);
    // The index is 1 now, but the selected account takes the highlight away from all navigation
    // items.
    for (int i = 0; i < pages::count; ++i) EXPECT_FALSE(state.isNavItemHighlighted(i)) << i;
    EXPECT_TRUE(state.isAccountSelected(10));

    state.useRegister(a);
    EXPECT_EQ(changes, 1) << "the same selection again changes nothing";
    state.useRegister(b);
    // Only the id differs from the key of the first account, and that is enough to make it a
    // different page.
    EXPECT_EQ(state.pageKey(), (PageKey{PageKind::journalRegister, 12}));

    state.reconcileAccount(b);
    EXPECT_EQ(state.pageKey(), (PageKey{PageKind::reconciliation, 12}));

    // A tap on the tile of the current index still clears the account.
    state.selectNavItem(4);
    // The index was 4 already, so a setter that returned early on an equal index would leave
    // account 12 selected and fail here.
    EXPECT_FALSE(state.selectedAccount().has_value());
    EXPECT_TRUE(state.isNavItemHighlighted(4));
    EXPECT_EQ(state.pageKey(), (PageKey{PageKind::reconciliation, std::nullopt}));

    // An import linked to an account keeps the page index.
    state.selectNavItem(0);
    state.setSelectedAccount(a);
    EXPECT_EQ(state.selectedPage(), 0);
    // Index 0 alone would give the dashboard. The selected account turns the same index into the
    // register of account 10.
    EXPECT_EQ(state.pageKey(), (PageKey{PageKind::journalRegister, 10}));
}

// Assets count as plus and liabilities as minus. An empty optional is the answer for a sum that
// does not fit in 64 bits, and it is distinct from 0, the answer for an empty list.
TEST(MainScreenNetWorth, Table) {
    struct Case {
        const char* what;
        std::vector<AccountWithBalance> accounts;
        std::optional<std::int64_t> cents;
    };
    // base is taken by value, so the added accounts go into a copy that belongs to one row of the
    // table.
    auto plus = [](std::vector<AccountWithBalance> base, std::vector<AccountWithBalance> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Worked figures: 150075 - 50025 = 100050, and 1000 - (-250) = 1250. The type "Asset" with a
    // capital counts as unknown, since types are matched by exact case. In the last row, max -
    // (-1) is max + 1, so subtraction can overflow upwards too.
    const Case cases[] = {
        {"only the roots", roots(), 0},
        {"no accounts at all", {}, 0},
        {"roots count like any account", roots(12345, 2345), 10000},
        {"asset minus liability", plus(roots(), {withBalance(account(10, "Bank", "asset"), 150075),
                                                 withBalance(account(11, "Card", "liability"), 50025)}),
         100050},
        {"a negative liability raises the figure",
         plus(roots(), {withBalance(account(10, "Bank", "asset"), 1000),
                        withBalance(account(11, "Card", "liability"), -250)}),
         1250},
        {"hidden accounts are left out",
         plus(roots(), {withBalance(account(10, "Bank", "asset"), 1000),
                        withBalance(account(12, "Stash", "asset", true), 999999),
                        withBalance(account(13, "Old loan", "liability", true), 777)}),
         1000},
        {"equity, income, expense and unknown types do not count",
         plus(roots(), {withBalance(account(14, "Owner", "equity"), 5000),
                        withBalance(account(15, "Salary", "income"), 6000),
                        withBalance(account(16, "Food", "expense"), 7000),
                        withBalance(account(17, "Odd", "Asset"), 8000)}),
         0},
        // Many dimes sum to whole cents, with no drift of floating-point dollars.
        {"cents are summed exactly", [] {
             // A thousand accounts of 10 cents make 10000, and the liability of 1 cent brings it
             // to 9999. The lambda is called on the spot because a braced list cannot hold a loop.
             std::vector<AccountWithBalance> many;
             for (int i = 0; i < 1000; ++i) many.push_back(withBalance(account(100 + i, "A", "asset"), 10));
             many.push_back(withBalance(account(2000, "L", "liability"), 1));
             return many;
         }(),
         9999},
        {"a sum past the 64-bit range is refused",
         {withBalance(account(10, "A", "asset"), max), withBalance(account(11, "B", "asset"), 1)},
         std::nullopt},
        {"a difference past the 64-bit range is refused",
         {withBalance(account(10, "A", "asset"), max), withBalance(account(11, "L", "liability"), -1)},
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(netWorthCents(c.accounts), c.cents) << c.what;
}

// Keeps the order of the entries, so comparing the result checks the sorting as well as the
// contents.
std::vector<std::string> names(const SidebarAccountGroup& group) {
    std::vector<std::string> out;
    for (const auto& e : group.entries) out.push_back(e.account.name);
    return out;
}

TEST(MainScreenAccountTree, OrderGroupsAndHiddenSwitch) {
    std::vector<AccountWithBalance> list = roots(500, 0);
    // The accounts go in out of order, and two share the name "Zeta", so the test also shows that
    // equal names are both kept and that the order does not come from the list.
    for (auto a : {account(20, "groceries", "expense"), account(21, "bank", "asset"), account(22, "Zeta", "asset"),
                   account(23, "Visa", "liability"), account(24, "Archive", "asset", true),
                   account(25, "Mystery", "crypto"), account(26, "Salary", "income"), account(27, "Amex", "liability"),
                   account(28, "Zeta", "asset")})
        list.push_back(withBalance(a, 100));

    const auto shown = sidebarAccountTree(list, false);
    // Must be an ASSERT: the lines below index up to shown[3], which would read past the end of a
    // shorter result.
    ASSERT_EQ(shown.size(), 4u) << "no equity group and no group for the unknown type";
    EXPECT_EQ(shown[0].accountType, "asset");
    EXPECT_EQ(shown[0].heading, "ASSET");
    // Plain byte order: capitals before small letters; roots and hidden accounts left out.
    EXPECT_EQ(names(shown[0]), (std::vector<std::string>{"Zeta", "Zeta", "bank"}));
    EXPECT_EQ(shown[1].heading, "LIABILITY");
    EXPECT_EQ(names(shown[1]), (std::vector<std::string>{"Amex", "Visa"}));
    EXPECT_EQ(shown[2].heading, "INCOME");
    EXPECT_EQ(shown[3].heading, "EXPENSE");
    EXPECT_EQ(names(shown[3]), (std::vector<std::string>{"groceries"}));

    const auto all = sidebarAccountTree(list, true);
    // With the switch on, the hidden "Archive" takes its sorted place among the others instead of
    // going to the end.
    EXPECT_EQ(names(all[0]), (std::vector<std::string>{"Archive", "Zeta", "Zeta", "bank"}));

    EXPECT_TRUE(sidebarAccountTree(roots(100, 100), true).empty()) << "only roots: the tree is empty";
}

TEST(MainScreenAccountTree, RowLabelShowsANicknameThatIsNotBlank) {
    Account a = account(30, "Checking", "asset");
    EXPECT_EQ(sidebarAccountLabel(a), "Checking");
    // Spaces and tabs alone count as no nickname, so the label falls back to the plain name
    // without empty brackets.
    a.nickname = "  \t";
    EXPECT_EQ(sidebarAccountLabel(a), "Checking");
    a.nickname = " Daily ";
    EXPECT_EQ(sidebarAccountLabel(a), "Checking ( Daily )") << "the nickname is shown as stored";
}

TEST(MainScreenKeys, PasteShortcutTable) {
    struct Case {
        guint keyval;
        guint modifiers;
        bool paste;
    };
    // Lock and Mod2 are ignored, and with Caps Lock on the key arrives as a capital V. Mod4 and
    // Super together count as one modifier, while Control with Mod4 counts as two and is refused.
    // Shift or Mod1 also rules the shortcut out.
    const Case cases[] = {
        {GDK_KEY_v, GDK_CONTROL_MASK, true},
        {GDK_KEY_V, GDK_CONTROL_MASK | GDK_LOCK_MASK, true},
        {GDK_KEY_v, GDK_CONTROL_MASK | GDK_MOD2_MASK, true},
        {GDK_KEY_v, GDK_MOD4_MASK, true},
        {GDK_KEY_v, GDK_MOD4_MASK | GDK_SUPER_MASK, true},
        {GDK_KEY_v, GDK_META_MASK, true},
        {GDK_KEY_v, 0, false},
        {GDK_KEY_V, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false},
        {GDK_KEY_v, GDK_MOD1_MASK, false},
        {GDK_KEY_v, GDK_CONTROL_MASK | GDK_MOD1_MASK, false},
        {GDK_KEY_v, GDK_CONTROL_MASK | GDK_MOD4_MASK, false},
        {GDK_KEY_c, GDK_CONTROL_MASK, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isPasteShortcut(c.keyval, c.modifiers), c.paste) << std::hex << c.keyval << " " << c.modifiers;
}

}  // namespace
}  // namespace kebro::shell

/*
 * Holds the rules that turn the selected page and account into a page key, and account balances
 * into sidebar groups and a net worth, together with the state they are drawn from. The free
 * functions depend on their arguments alone, so they can be tested without a window. The state's
 * setters share one pattern: return early when nothing differs, store the new values, then emit,
 * so a handler reads finished state.
 */
#include "shell/main/main_screen_model.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/error.h"

namespace kebro::shell {

namespace {

constexpr std::array<std::string_view, 5> kTreeTypes = {"asset", "liability", "equity", "income", "expense"};

// Steps by UTF-8 character, so the text must be valid UTF-8. An empty string counts as blank.
bool isBlank(const std::string& text) {
    for (const char* p = text.c_str(); *p != '\0'; p = g_utf8_next_char(p)) {
        if (!g_unichar_isspace(g_utf8_get_char(p))) return false;
    }
    return true;
}

// Changes a to z only; the bytes of accented letters pass through, whatever the locale.
std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = g_ascii_toupper(c);
    return out;
}

}  // namespace

PageKey pageKeyFor(int selectedPage, const std::optional<store::Account>& selectedAccount) {
    if (selectedAccount) {
        if (selectedPage == pages::bankReconciliation) {
            // A hidden account is not offered to reconciliation: the page picks one itself.
            if (selectedAccount->isHidden) return {PageKind::reconciliation, std::nullopt};
            return {PageKind::reconciliation, selectedAccount->id};
        }
        // Any other page number gives way to the account: page 3 with account 12 yields the
        // register of 12.
        return {PageKind::journalRegister, selectedAccount->id};
    }
    switch (selectedPage) {
        case pages::dashboard:
            return {PageKind::dashboard, std::nullopt};
        case pages::accountsHierarchy:
            return {PageKind::chartOfAccounts, std::nullopt};
        case pages::analyticsReports:
            return {PageKind::periodicReports, std::nullopt};
        case pages::printCheck:
            return {PageKind::printCheck, std::nullopt};
        case pages::bankReconciliation:
            return {PageKind::reconciliation, std::nullopt};
        case pages::financialStatements:
            return {PageKind::financialStatements, std::nullopt};
        case pages::appTools:
            return {PageKind::appTools, std::nullopt};
        default:
            return {PageKind::empty, std::nullopt};
    }
}

int accountTypeOrder(std::string_view accountType) {
    for (std::size_t i = 0; i < kTreeTypes.size(); ++i) {
        if (kTreeTypes[i] == accountType) return static_cast<int>(i);
    }
    // sidebarAccountTree tests for this same 99 to drop unknown types, so the two must change
    // together.
    return 99;
}

std::optional<std::int64_t> netWorthCents(const std::vector<store::AccountWithBalance>& accounts) {
    try {
        return store::netWorthOf(accounts).netWorth;
    } catch (const Error&) {
        // Only Error becomes "none"; any other exception reaches the caller.
        return std::nullopt;
    }
}

std::vector<SidebarAccountGroup> sidebarAccountTree(const std::vector<store::AccountWithBalance>& accounts,
                                                    bool showHidden) {
    // Pointers into `accounts` keep the sort from moving whole entries; the kept ones are copied
    // into the groups below.
    std::vector<const store::AccountWithBalance*> kept;
    for (const auto& entry : accounts) {
        if (entry.account.isRoot) continue;
        if (entry.account.isHidden && !showHidden) continue;
        if (accountTypeOrder(entry.account.accountType) == 99) continue;
        kept.push_back(&entry);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
        const int ta = accountTypeOrder(a->account.accountType);
        const int tb = accountTypeOrder(b->account.accountType);
        if (ta != tb) return ta < tb;
        return a->account.name < b->account.name;
    });
    std::vector<SidebarAccountGroup> groups;
    for (const auto* entry : kept) {
        // Looking at the last group alone is enough because the sort put equal types side by side.
        // Asset, asset, income gives two groups, ASSET with two entries and INCOME with one.
        if (groups.empty() || groups.back().accountType != entry->account.accountType) {
            groups.push_back({entry->account.accountType, upperAscii(entry->account.accountType), {}});
        }
        groups.back().entries.push_back(*entry);
    }
    return groups;
}

std::string sidebarAccountLabel(const store::Account& account) {
    // "Checking" with nickname "Main" reads "Checking (Main)"; with a nickname of spaces it stays
    // "Checking".
    if (!account.nickname || isBlank(*account.nickname)) return account.name;
    return account.name + " (" + *account.nickname + ")";
}

MainScreenState::MainScreenState() : sidebarDollarFormat_(createDollarFormat()) {}

MainScreenState::~MainScreenState() { alive_.revoke(); }

void MainScreenState::setSelection(int page, std::optional<store::Account> account) {
    if (page == selectedPage_ && account == selectedAccount_) return;
    // Both fields are set before the signal, so no handler sees the new page with the old account.
    selectedPage_ = page;
    selectedAccount_ = std::move(account);
    changed_.emit();
}

// Keeps the account: going from page 1 to 4 with a visible account selected moves from its
// register to its reconciliation.
void MainScreenState::setSelectedPage(int page) { setSelection(page, selectedAccount_); }

void MainScreenState::setSelectedAccount(std::optional<store::Account> account) {
    setSelection(selectedPage_, std::move(account));
}

void MainScreenState::setDragOver(bool over) {
    if (over == isDragOver_) return;
    isDragOver_ = over;
    changed_.emit();
}

void MainScreenState::setShowHiddenAccounts(bool show) {
    if (show == showHiddenAccounts_) return;
    showHiddenAccounts_ = show;
    changed_.emit();
}

}  // namespace kebro::shell

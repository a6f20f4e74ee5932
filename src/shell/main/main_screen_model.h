#pragma once
// The main screen's state and the pure rules behind what it shows: which page the pair
// (selectedPage, selectedAccount) selects, the sidebar's net worth and its account tree.
//
// Selection rules: a selected account takes precedence over every page but reconciliation (4),
// whose page gets the account only when it is not hidden. A page is identified by a PageKey; the
// view builds a new page only when the key changes, so another account's register or
// reconciliation starts afresh while a repeated selection keeps the page as it is.
//
// What it does not do: it reads no provider, knows no widget and shows nothing. The view renders it
// after each change; every setter that changes something emits signalChanged once.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/alive.h"
#include "widgets/dollar_format.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::shell {
using namespace kebro::widgets;

// The navigation indexes of the seven pages.
namespace pages {
inline constexpr int dashboard = 0;
inline constexpr int accountsHierarchy = 1;
inline constexpr int analyticsReports = 2;
inline constexpr int printCheck = 3;
inline constexpr int bankReconciliation = 4;
inline constexpr int financialStatements = 5;
inline constexpr int appTools = 6;
inline constexpr int count = 7;
}  // namespace pages

enum class PageKind {
    dashboard,
    chartOfAccounts,
    periodicReports,
    printCheck,
    reconciliation,
    financialStatements,
    appTools,
    journalRegister,
    empty,
};

// Which page is shown, and for which account (register and reconciliation only).
struct PageKey {
    PageKind kind = PageKind::empty;
    std::optional<std::int64_t> accountId;
    bool operator==(const PageKey&) const = default;
};

PageKey pageKeyFor(int selectedPage, const std::optional<store::Account>& selectedAccount);

// The sidebar tree's ranking of account types: asset 0, liability 1, equity 2, income 3,
// expense 4, anything else 99.
int accountTypeOrder(std::string_view accountType);

// The net worth in cents (store::netWorthOf, the dashboard's figure too); none when a sum leaves the
// 64-bit range.
std::optional<std::int64_t> netWorthCents(const std::vector<store::AccountWithBalance>& accounts);

struct SidebarAccountGroup {
    std::string accountType;
    // The type in capital letters.
    std::string heading;
    std::vector<store::AccountWithBalance> entries;
};

// The tree's groups in type order, each only when it has entries: roots are left out, hidden
// accounts too unless `showHidden`, and accounts of any other type; within a group by name in
// plain byte order (capitals before small letters).
std::vector<SidebarAccountGroup> sidebarAccountTree(const std::vector<store::AccountWithBalance>& accounts,
                                                    bool showHidden);

// The row's text: the name, and " (" nickname ")" when the nickname is not blank.
std::string sidebarAccountLabel(const store::Account& account);

class MainScreenState {
public:
    MainScreenState();
    MainScreenState(const MainScreenState&) = delete;
    MainScreenState& operator=(const MainScreenState&) = delete;
    ~MainScreenState();

    int selectedPage() const { return selectedPage_; }
    const std::optional<store::Account>& selectedAccount() const { return selectedAccount_; }
    bool isDragOver() const { return isDragOver_; }
    bool showHiddenAccounts() const { return showHiddenAccounts_; }
    const DollarFormat& sidebarDollarFormat() const { return sidebarDollarFormat_; }

    // Both fields at once, one change.
    void setSelection(int page, std::optional<store::Account> account);
    void setSelectedPage(int page);
    void setSelectedAccount(std::optional<store::Account> account);
    void setDragOver(bool over);
    void setShowHiddenAccounts(bool show);
    void toggleShowHiddenAccounts() { setShowHiddenAccounts(!showHiddenAccounts_); }

    // A tap on navigation tile `index`: that page, no account.
    void selectNavItem(int index) { setSelection(index, std::nullopt); }
    // "Use Register" / "Reconcile Account" of the account actions.
    void useRegister(const store::Account& account) { setSelection(pages::accountsHierarchy, account); }
    void reconcileAccount(const store::Account& account) { setSelection(pages::bankReconciliation, account); }
    // Whether tile `index` is highlighted: its page is selected and no account is.
    bool isNavItemHighlighted(int index) const { return index == selectedPage_ && !selectedAccount_; }
    // Whether the sidebar row of this account is the selected one.
    bool isAccountSelected(std::int64_t accountId) const {
        return selectedAccount_ && selectedAccount_->id == accountId;
    }

    PageKey pageKey() const { return pageKeyFor(selectedPage_, selectedAccount_); }

    sigc::signal<void()>& signalChanged() { return changed_; }
    // A watch that ends when the screen goes; asynchronous flows check it after every wait.
    Alive::Watch watch() const { return alive_.watch(); }
    bool isShown() const { return !alive_.revoked(); }
    // The screen is going away.
    void dispose() { alive_.revoke(); }

private:
    int selectedPage_ = pages::dashboard;
    std::optional<store::Account> selectedAccount_;
    DollarFormat sidebarDollarFormat_;
    bool isDragOver_ = false;
    bool showHiddenAccounts_ = false;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::shell

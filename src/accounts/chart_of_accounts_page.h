#pragma once
// The chart-of-accounts page (main-screen page 1): a header with the page's two buttons, then the
// balance-sheet sections of ChartOfAccountsModel for the latest accounts value and the books' net
// income from the all-time income and expense sums it watches (a spinner while either loads,
// "Error: ..." when one failed). Its lines take no input. The two dialogs it leads to belong
// to other screens and come in as hooks.
#include <gtkmm.h>

#include <functional>
#include <vector>

#include "platform/providers.h"
#include "store/data_bridge_repository.h"

namespace kebro::accounts {

using AccountsValue = AsyncValue<std::vector<store::AccountWithBalance>>;

struct ChartOfAccountsHooks {
    // "Create New Account".
    std::function<void()> createAccount;
    // "Manage Categories"; while empty the button tells that the manager is not available yet.
    std::function<void()> manageCategories;
};

inline constexpr const char* kCategoryManagerUnavailable = "Category management is not available yet.";

class ChartOfAccountsPage : public Gtk::Box {
public:
    ChartOfAccountsPage(ChartOfAccountsHooks hooks, const AccountsValue& accounts);
    ~ChartOfAccountsPage() override;

    // Shows a newer value of the accounts stream.
    void setAccounts(const AccountsValue& accounts);

private:
    void renderTheme();
    void render();
    void scheduleRender();

    ChartOfAccountsHooks hooks_;
    AccountsValue accounts_;
    std::vector<sigc::connection> watches_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 18};
    sigc::connection themeWatch_;
    sigc::connection renderIdle_;
};

}  // namespace kebro::accounts

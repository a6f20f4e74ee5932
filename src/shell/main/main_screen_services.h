#pragma once
// What the main screen hosts of the other subsystems: its pages, the dialogs it opens and the
// statement intake it hands drops and pastes to. Each is a slot that the subsystem owning it fills
// in defaultMainScreenServices(); while a slot is empty the main screen shows a plain "not
// available yet" panel or message in its place, so the screen works without it.
//
// Every slot runs on the main loop. `context` is a widget of the main screen: dialogs and transient
// messages go to the modal host enclosing it (ModalHost::of). Slots that take the state may change
// its selection; asynchronous ones check state.watch() after each wait.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/providers.h"
#include "shell/dashboard/dashboard_page.h"
#include "shell/main/main_screen_model.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::shell {

using AccountsValue = AsyncValue<std::vector<store::AccountWithBalance>>;

// The content of one page of the main screen.
struct PageContent {
    std::unique_ptr<Gtk::Widget> widget;
    // Told every later value of the accounts-with-balances stream while the page is shown (the chart
    // of accounts draws from it); may be empty.
    std::function<void(const AccountsValue&)> onAccounts;
};

struct MainScreenServices {
    // ---- pages
    // Page 0, shown while no account is selected.
    std::function<PageContent(const DashboardActions&)> dashboardPage;
    // Page 1: the chart of accounts, from the present accounts value; its balances use the state's
    // sidebarDollarFormat and its "Create New Account" runs showCreateAccountDialog on the state.
    std::function<PageContent(MainScreenState&, Gtk::Widget& context, const AccountsValue&)> chartOfAccountsPage;
    std::function<PageContent()> periodicReportsPage;          // page 2
    std::function<PageContent()> printCheckPage;               // page 3
    // Page 4, and the reconciliation of a selected account; none: the page lets the user pick one.
    std::function<PageContent(const std::optional<store::Account>&)> reconciliationPage;
    std::function<PageContent()> financialStatementsPage;      // page 5
    std::function<PageContent()> appToolsPage;                 // page 6
    // The register of a selected account.
    std::function<PageContent(const store::Account&)> journalRegisterPage;

    // ---- dialogs
    // "Create New Financial Account": on success it sets the state's selection to (1, new account).
    std::function<void(MainScreenState&, Gtk::Widget& context)> showCreateAccountDialog;
    // Completes with true after a transfer was recorded, else with none.
    std::function<Task<std::optional<bool>>(Gtk::Widget& context, std::optional<store::Account> initial)>
        showTransferFundsDialog;
    // The OFX/QFX import preset to an account; completes with the id of the account an import was
    // linked to, or none.
    std::function<Task<std::optional<std::int64_t>>(Gtk::Widget& context, std::optional<store::Account> preset,
                                                    bool barrierDismissible)>
        showOfxImportDialog;
    std::function<void(Gtk::Widget& context, std::int64_t accountId, std::string accountName)> showQuickenImportDialog;
    std::function<void(Gtk::Widget& context)> showCurrencyConverter;
    // The encrypted backup started from the dashboard's card; it stops once state.watch() ends.
    std::function<void(MainScreenState&, Gtk::Widget& context)> backupFromDashboard;

    // ---- statement intake
    // Files dropped on the window; first sets the state's isDragOver back to false.
    std::function<Task<void>(MainScreenState&, Gtk::Widget& context, std::vector<std::string> paths)>
        handleDroppedStatementFile;
    // Ctrl+V / Meta+V outside a text field.
    std::function<Task<void>(MainScreenState&, Gtk::Widget& context)> importStatementFromClipboard;
};

// The slots as far as their subsystems exist; the others stay empty.
MainScreenServices defaultMainScreenServices();

// A page that says "<title> is not available yet.", named `name` (widget and accessible name).
PageContent unavailablePage(const std::string& name, const std::string& title);

// What the main screen says in place of a dialog whose slot is empty.
inline constexpr const char* kStatementImportUnavailable = "Statement import is not available yet.";
inline constexpr const char* kAccountCreationUnavailable = "Account creation is not available yet.";
inline constexpr const char* kTransfersUnavailable = "Transfers between accounts are not available yet.";
inline constexpr const char* kQuickenImportUnavailable = "Quicken import is not available yet.";
inline constexpr const char* kCurrencyConverterUnavailable = "The currency converter is not available yet.";
inline constexpr const char* kBackupUnavailable = "Backup is not available yet.";

}  // namespace kebro::shell

/*
 * Connects the main screen to the real pages and dialogs by filling a table of callbacks. A page
 * slot returns the widget and, where the page follows the accounts, an updater that takes each new
 * accounts value. Most dialog slots look up the modal host from the widget they are called with
 * and do nothing when there is none. Callbacks that may run after a wait hold a pointer to the
 * screen's state together with a watch, and test the watch before using the pointer. The slots are
 * filled in a fixed order, because the last ones copy earlier ones.
 */
#include "shell/main/main_screen_services.h"

#include "accounts/category_manager_dialog.h"
#include "accounts/chart_of_accounts_page.h"
#include "accounts/create_account_dialog.h"
#include "checks/print_check_screen.h"
#include "intake/bank_link_dialog.h"
#include "intake/currency_converter_panel.h"
#include "intake/ofx_import_dialog.h"
#include "intake/quicken_import_dialog.h"
#include "intake/statement_intake.h"
#include "platform/log.h"
#include "reports/financial_statements_screen.h"
#include "reports/periodic_reports_screen.h"
#include "reports/personal_statement_pdf.h"
#include "shell/admin/backup_flows.h"
#include "shell/dashboard/dashboard_page.h"
#include "register/reconciliation_page.h"
#include "register/transfer_funds_dialog.h"
#include "shell/main/register_page_services.h"
#include "widgets/modal_host.h"
#include "widgets/widget_providers.h"
#include "widgets/widget_names.h"
#include "shell/tools/app_tools_screen.h"

namespace kebro::shell {
using namespace kebro::widgets;

namespace {

// The null second member means the page gets no accounts updater from here.
PageContent dashboardPage(const DashboardActions& actions) {
    return PageContent{std::make_unique<DashboardPage>(actions), nullptr};
}

PageContent periodicReportsPage() {
    return PageContent{std::make_unique<reports::PeriodicReportsScreen>(
                           reports::PeriodicReportsHooks{[](Gtk::Widget& context) { reports::printStatementFrom(context); }}),
                       nullptr};
}

PageContent appToolsPage() { return PageContent{std::make_unique<AppToolsScreen>(), nullptr}; }

void backupFromDashboard(MainScreenState& state, Gtk::Widget& context) {
    // The theme is read once, as the flow begins, and the watch lets the flow notice that the
    // screen has gone.
    admin::AdminScreen screen{ModalHost::of(context), state.watch(), appScope().read(darkModeProvider)};
    start(admin::runDashboardBackupFlow(screen), "MainScreen");
}

// The create dialog over the main screen; a created account becomes the selection.
void showCreateAccount(MainScreenState& state, Gtk::Widget& context,
                       std::function<void(Gtk::Widget&, std::int64_t, std::string)> quickenImport) {
    ModalHost* host = ModalHost::of(context);
    if (!host) return;
    accounts::CreateAccountHooks hooks;
    // A pointer alone would not tell whether the state still exists when the dialog finishes, so
    // it is captured with the watch, which is tested first.
    MainScreenState* screen = &state;
    const Alive::Watch shown = state.watch();
    hooks.selectAccount = [screen, shown](const store::Account& account) {
        // Selects page and account together, so the new account's register opens whatever page was
        // shown before.
        if (shown) screen->useRegister(account);
    };
    hooks.bankLink = intake::showBankLinkDialogOver;
    // Without an import function the hook is left as CreateAccountHooks made it, rather than
    // wrapping an empty function that would throw when called.
    if (quickenImport) {
        Gtk::Widget* where = &context;
        hooks.quickenImport = [where, shown, quickenImport](std::int64_t id, std::string name) {
            if (shown) quickenImport(*where, id, std::move(name));
        };
    }
    accounts::showCreateAccountDialog(*host, std::move(hooks), shown, appScope().read(darkModeProvider));
}

// The statement intake's view of the main screen: its host, its life and its selected account.
intake::IntakeScreen intakeScreen(MainScreenState& state, Gtk::Widget& context) {
    intake::IntakeScreen screen;
    screen.host = ModalHost::of(context);
    screen.shown = state.watch();
    screen.context = &context;
    screen.isDark = appScope().read(darkModeProvider);
    MainScreenState* owner = &state;
    const Alive::Watch shown = state.watch();
    // The id is read when the intake asks for it, not when this view is built, so a selection
    // changed during a wait is seen. A screen that has gone answers like one with no account
    // selected.
    screen.selectedAccountId = [owner, shown]() -> std::optional<std::int64_t> {
        if (!shown || !owner->selectedAccount()) return std::nullopt;
        return owner->selectedAccount()->id;
    };
    screen.selectAccount = [owner, shown](const store::Account& account) {
        // Only the account changes here, the page number stays: on the reconciliation page a
        // visible account opens in reconciliation, on any other page in its register.
        if (shown) owner->setSelectedAccount(account);
    };
    return screen;
}

Task<void> handleDroppedStatementFile(MainScreenState& state, Gtk::Widget& context, std::vector<std::string> paths) {
    // This is a plain function that hands on the intake's task, so the overlay is cleared at the
    // call itself, before the files are handled.
    state.setDragOver(false);
    return intake::handleDroppedStatementFile(intakeScreen(state, context), std::move(paths));
}

Task<void> importStatementFromClipboard(MainScreenState& state, Gtk::Widget& context) {
    return intake::importStatementFromClipboard(intakeScreen(state, context));
}

Task<std::optional<std::int64_t>> showOfxImportDialog(Gtk::Widget& context, std::optional<store::Account> preset,
                                                      bool barrierDismissible) {
    // No state is passed to this slot, so the watch and the selection callbacks keep their
    // defaults; the preset account reaches the dialog as an id only.
    intake::IntakeScreen screen;
    screen.host = ModalHost::of(context);
    screen.context = &context;
    screen.isDark = appScope().read(darkModeProvider);
    std::optional<std::int64_t> initial;
    if (preset) initial = preset->id;
    return intake::showOfxImportDialog(std::move(screen), initial, barrierDismissible);
}

void showQuickenImport(Gtk::Widget& context, std::int64_t accountId, std::string accountName) {
    if (ModalHost* host = ModalHost::of(context)) intake::showQuickenImportDialog(*host, accountId, std::move(accountName));
}

}  // namespace

MainScreenServices defaultMainScreenServices() {
    MainScreenServices services;
    services.dashboardPage = dashboardPage;
    services.periodicReportsPage = periodicReportsPage;
    services.appToolsPage = appToolsPage;
    services.financialStatementsPage = [] {
        return PageContent{std::make_unique<reports::FinancialStatementsScreen>(), nullptr};
    };
    services.printCheckPage = [] { return PageContent{std::make_unique<checks::PrintCheckScreen>(), nullptr}; };
    services.backupFromDashboard = backupFromDashboard;
    services.journalRegisterPage = journalRegisterPage;
    services.handleDroppedStatementFile = handleDroppedStatementFile;
    services.importStatementFromClipboard = importStatementFromClipboard;
    services.showOfxImportDialog = showOfxImportDialog;
    services.showTransferFundsDialog = journal::showTransferFundsDialog;
    services.showQuickenImportDialog = showQuickenImport;
    services.reconciliationPage = [](const std::optional<store::Account>& account) {
        auto page = std::make_unique<journal::ReconciliationPage>(appScope(), account);
        // With no account given there is no row to follow, so no updater is returned.
        if (!account) return PageContent{std::move(page), nullptr};
        // The page follows its account's row as the books change it (a new name, hidden).
        journal::ReconciliationPage* shown = page.get();
        // The id is copied because `account` refers to the caller's value, which the updater may
        // outlive. The page pointer was taken before the move below empties `page`; it stays valid
        // for as long as the widget lives, so the updater must not be called after that.
        const std::int64_t id = account->id;
        return PageContent{std::move(page), [shown, id](const AccountsValue& value) {
                               // A value without data, as while loading, leaves the page on the
                               // account it has. So does a list that lacks the id.
                               if (!value.hasData()) return;
                               for (const auto& a : value.value()) {
                                   if (a.account.id == id) shown->setPageAccount(a.account);
                               }
                           }};
    };
    services.showCurrencyConverter = [](Gtk::Widget& context) {
        if (ModalHost* host = ModalHost::of(context))
            intake::showCurrencyConverterPanel(*host, appScope().read(darkModeProvider));
    };
    // Kept last: they take the Quicken import slot as it stands once every other slot is filled.
    services.showCreateAccountDialog = [quicken = services.showQuickenImportDialog](MainScreenState& state,
                                                                                    Gtk::Widget& context) {
        // `quicken` is a copy taken when this slot was filled. Replacing showQuickenImportDialog
        // in the returned table later does not change what the create dialog opens.
        showCreateAccount(state, context, quicken);
    };
    // Copies the create slot, which must therefore be filled already; a copy of an empty function
    // would throw when the page's create action calls it.
    services.chartOfAccountsPage = [create = services.showCreateAccountDialog](
                                       MainScreenState& state, Gtk::Widget& context, const AccountsValue& value) {
        accounts::ChartOfAccountsHooks hooks;
        // The hooks keep the addresses of the state and the context widget without a watch, so
        // both must outlive the page.
        MainScreenState* screen = &state;
        Gtk::Widget* where = &context;
        hooks.createAccount = [create, screen, where] { create(*screen, *where); };
        // The host is looked up at each call, not when the page is built.
        hooks.manageCategories = [where] {
            if (ModalHost* host = ModalHost::of(*where))
                host->present(accounts::makeCategoryManagerDialog(appScope()), ModalOptions{true, "category-manager-dialog"});
        };
        auto page = std::make_unique<accounts::ChartOfAccountsPage>(std::move(hooks), value);
        accounts::ChartOfAccountsPage* shown = page.get();
        // Hands on every value, those without data included, unlike the reconciliation updater;
        // the page itself deals with them.
        return PageContent{std::move(page), [shown](const AccountsValue& v) { shown->setAccounts(v); }};
    };
    return services;
}

// Builds a placeholder page: with the title "Reports" it shows that heading and "Reports is not
// available yet." It takes no accounts updater.
PageContent unavailablePage(const std::string& name, const std::string& title) {
    auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    nameWidget(*box, name, title);
    box->set_hexpand(true);
    box->set_vexpand(true);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_halign(Gtk::ALIGN_CENTER);
    // Managed labels belong to the box once packed and are destroyed with it, so nothing here
    // deletes them.
    auto* heading = Gtk::manage(new Gtk::Label(title));
    heading->get_style_context()->add_class("kebro-page-unavailable-title");
    auto* line = Gtk::manage(new Gtk::Label(title + " is not available yet."));
    line->get_style_context()->add_class("kebro-page-unavailable-text");
    box->pack_start(*heading, false, false);
    box->pack_start(*line, false, false);
    // Shows the children as well, so it has to come after both labels are packed.
    box->show_all();
    return PageContent{std::move(box), nullptr};
}

}  // namespace kebro::shell

#pragma once
// The main screen: the one window the program works in once the books are unlocked. A fixed
// sidebar on the left (header with the theme button, net worth, the seven page tiles, the account
// tree with its tools, the currency converter, the footer) and the page chosen by the state's
// (selectedPage, selectedAccount) on the right; the window's statement drop target with its
// overlay, and Ctrl+V / Meta+V outside text fields as the paste import.
//
// At its start it starts the ledger server without waiting for it (a failure is only logged). The
// first draw watches accountsWithBalancesProvider, whose first run opens the books' real
// connection.
//
// Widget names for tests: "main-screen", "sidebar", "net-worth" (the amount), "nav-0" … "nav-6",
// "transfer-funds", "hidden-accounts-switch", "add-account", "account-tree", "account-row-<id>",
// "no-accounts", "currency-converter", "sidebar-theme", "page-area", "drop-overlay",
// "account-actions" (the chooser's dialog) with "action-register", "action-institution-import",
// "action-quicken-import", "action-reconcile", "account-actions-close".
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <vector>

#include "platform/async/task.h"
#include "platform/providers.h"
#include "shell/app/file_drop_channel.h"
#include "shell/main/main_screen_model.h"
#include "shell/main/main_screen_services.h"

namespace kebro::shell {

// The navigation tiles, in index order.
struct NavItem {
    const char* label;
    const char* icon;
    const char* colour;
};
extern const NavItem kNavItems[pages::count];

// Ctrl+V or Meta+V with exactly that one modifier held (lock keys aside).
bool isPasteShortcut(guint keyval, guint modifiers);
// Whether keyboard input at `widget` goes to a text field (an entry, a text view).
bool isTextField(const Gtk::Widget* widget);

struct MainScreenOptions {
    // Starts the ledger server; the default is startLedgerEngine on the process's sidecar manager.
    std::function<Task<void>()> startLedgerEngine;
    // Where dropped files come from; the app's channel when none.
    FileDropChannel* dropChannel = nullptr;
};

// Starts the sidecar of the process and logs the outcome; never throws.
Task<void> startLedgerEngine();

class MainScreen : public Gtk::Overlay {
public:
    explicit MainScreen(ProviderScope& scope = appScope(), MainScreenServices services = defaultMainScreenServices(),
                        MainScreenOptions options = {});
    ~MainScreen() override;

    MainScreenState& state() { return state_; }
    MainScreenServices& services() { return services_; }
    ProviderScope& scope() { return scope_; }

    // Opens the chooser "What do you want to do?" for one account.
    void showAccountActions(const store::Account& account);
    // Runs the paste import as Ctrl+V does when the focus is not in a text field.
    void pasteShortcut();

    // What is shown now, for tests.
    Gtk::Widget* pageWidget() const { return page_.widget.get(); }
    std::optional<PageKey> shownPageKey() const { return shownKey_; }
    Gtk::Label& netWorthLabel() { return netWorthAmount_; }
    Gtk::Box& netWorthCard() { return netWorthCard_; }
    Gtk::Box& accountTree() { return tree_; }
    Gtk::Button& navButton(int index) { return *navButtons_.at(static_cast<std::size_t>(index)); }
    Gtk::Button& hiddenAccountsSwitch() { return hiddenSwitch_; }
    Gtk::Button& themeButton() { return themeButton_; }
    Gtk::Widget& dropOverlay() { return dropOverlay_; }
    // The accounts value last drawn.
    const AccountsValue& accounts() const { return accounts_; }

protected:
    void on_hierarchy_changed(Gtk::Widget* previousToplevel) override;

private:
    void buildSidebar();
    void buildSidebarHeader();
    void buildNavItems();
    Gtk::Button* buildNavItem(const NavItem& item, int index);
    void buildAccountsHeading();
    void buildDropOverlay();

    void onAccounts(const AccountsValue& value);
    void render();
    void renderNavItems();
    void renderNetWorthCard();
    void renderSidebarAccountTree();
    void renderPage();
    void renderTheme(bool dark);
    void renderHiddenSwitch();

    PageContent buildPageContent(const PageKey& key);
    DashboardActions dashboardActions();
    void showMessage(const std::string& text, const char* colourHex = nullptr);
    bool onWindowKeyPress(GdkEventKey* event);

    ProviderScope& scope_;
    MainScreenServices services_;
    MainScreenOptions options_;
    MainScreenState state_;
    AccountsValue accounts_ = AccountsValue::loading();
    bool dark_ = false;

    Gtk::Box body_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Box sidebar_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Separator divider_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box pageArea_{Gtk::ORIENTATION_VERTICAL, 0};

    // Header.
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 10};
    Gtk::Button themeButton_;
    Gtk::Image themeIcon_;

    Gtk::ScrolledWindow sidebarScroll_;
    Gtk::Box sidebarColumn_{Gtk::ORIENTATION_VERTICAL, 4};

    // Net worth.
    Gtk::Box netWorthSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box netWorthCard_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Label netWorthCaption_;
    Gtk::Label netWorthAmount_;
    Gtk::Box netWorthLoading_{Gtk::ORIENTATION_VERTICAL, 0};

    std::vector<Gtk::Button*> navButtons_;

    // Accounts heading and tree.
    Gtk::Box accountsHeading_{Gtk::ORIENTATION_HORIZONTAL, 2};
    Gtk::Button hiddenSwitch_;
    Gtk::Image hiddenIcon_;
    Gtk::Box tree_{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Spinner treeLoading_;

    // Page. A replaced page is kept until the loop is idle again: the switch may come from a
    // handler of that very page.
    PageContent page_;
    std::optional<PageKey> shownKey_;
    std::vector<std::unique_ptr<Gtk::Widget>> retiredPages_;
    sigc::connection retireIdle_;
    // What the account tree was last drawn for besides the accounts: (selected id, hidden shown).
    std::optional<std::pair<std::optional<std::int64_t>, bool>> treeDrawnFor_;

    // Drop overlay.
    Gtk::Box dropOverlay_{Gtk::ORIENTATION_VERTICAL, 0};

    sigc::connection stateWatch_;
    sigc::connection accountsWatch_;
    sigc::connection darkWatch_;
    sigc::connection keyWatch_;
    std::vector<sigc::connection> dropWatches_;
};

}  // namespace kebro::shell

/*
 * Runs a real main screen in a shown GTK window over a real database file, drives it with clicks,
 * keys and direct state calls, and reads back rows, labels, page keys and messages. The fixture
 * prepares the scope and options, a test then fills in the service callbacks it needs, and open()
 * moves both into the screen, so callbacks must be set before that call. Writes go through the
 * same provider scope as the screen and come back to the sidebar by a stream. For that reason the
 * tests run the main loop until the expected state shows up before they go on.
 */
#include "shell/main/main_screen.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "platform/async/sleep.h"
#include "platform/paths.h"
#include "platform/sql/value.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"
#include "widgets/theme.h"
#include "widgets/widget_providers.h"
#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"

namespace kebro::shell {
using namespace kebro::widgets;
namespace {

using test::runLoopUntil;

// Searches depth first, starting with root itself, and returns the first widget with that name, or
// null when there is none. Widgets that are not containers end the descent.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name) return &root;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Gtk::Widget* found = findNamed(*child, name)) return found;
        }
    }
    return nullptr;
}

// The account rows of the sidebar tree, as (accessible name) in the order shown.
std::vector<std::string> treeRows(MainScreen& screen) {
    std::vector<std::string> rows;
    for (Gtk::Widget* child : screen.accountTree().get_children()) {
        // rfind with position 0 tests for a prefix, which leaves out headings and the
        // "no-accounts" row. The text is the accessible name, the one given to assistive tools,
        // not what a label draws.
        if (child->get_name().rfind("account-row-", 0) == 0) rows.push_back(child->get_accessible()->get_name());
    }
    return rows;
}

}  // namespace
}  // namespace kebro::shell


namespace kebro::shell {
namespace {

// Shared by the whole program run and not reset between tests, so a test has to compare it with a
// value it read earlier.
int answersGiven = 0;

// The dialog's answer a little later; the main screen goes on with it as soon as it is given.
Task<std::optional<std::int64_t>> answerAfterAWhile(std::optional<std::int64_t> id) {
    // The pause makes the answer arrive through the main loop, after the caller has returned. The
    // counter goes up before the caller is resumed, so a test that sees the new count must still
    // drain the loop before it checks the effect.
    co_await sleepMs(10);
    ++answersGiven;
    co_return id;
}

Task<void> countCall(int* calls) {
    // The count goes up when the coroutine's body runs. The pointer is copied into the coroutine,
    // so the counter must outlive the task.
    ++*calls;
    co_return;
}

// A main screen over real books (a fresh file each test), inside a modal host in a shown window.
class MainScreenWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        const std::string books = store::booksFilePath();
        // SQLite keeps recent writes in the -wal file beside the books, so all three files have to
        // go for a fresh start. A file that is not there makes remove fail, which does no harm,
        // and the result is ignored.
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((books + suffix).c_str());
        scope.set(store::databasePasswordProvider, std::optional<std::string>("widget-test"));
        // Stands in for the ledger server: it counts the call and returns a task with nothing to
        // do. The inner lambda captures nothing on purpose, because a coroutine lambda reaches its
        // captures through the closure object, and that is a temporary here.
        options.startLedgerEngine = [this] {
            ++engineStarts;
            return Task<void>([]() -> Task<void> { co_return; }());
        };
        options.dropChannel = &drops;
    }

    MainScreen& open() {
        // Services and options are moved out of the fixture, so open() is for one call per test,
        // and changing either member afterwards no longer reaches the screen.
        screen = std::make_unique<MainScreen>(scope, std::move(services), std::move(options));
        host.setHome(*screen);
        shown.show(host);
        // Returns only once the first account list has loaded or 15 seconds have passed. Tests can
        // therefore read the sidebar right after open().
        EXPECT_TRUE(runLoopUntil([this] { return screen->accounts().hasData(); }, 15000));
        return *screen;
    }

    store::DataBridgeRepository& repository() { return scope.read(store::repositoryProvider); }
    std::int64_t createAccount(const std::string& type, const std::string& name, std::int64_t root) {
        return runSync(repository().createAccount(type, name, root));
    }
    // Money goes from source to destination: record(20000, bank, 3) raises the bank by $200.00 out
    // of the Equity root. With a liability as the source, as in record(5025, 5, visa), the debt
    // grows.
    void record(std::int64_t cents, std::int64_t destination, std::int64_t source) {
        runSync(repository().recordTransaction(cents, sql::nowInSeconds(), destination, std::nullopt, "Test", source));
    }
    void hide(std::int64_t id) {
        auto& db = scope.read(store::databaseProvider);
        // Reads the row, changes one field in a copy and writes the whole row back. The id must
        // exist, since the result of the lookup is used directly.
        db.updateAccount(db.getAccountById(id)->copyWith({.isHidden = true}));
    }
    // Gives a copy of the row as it is now. Later writes do not change it, so call this after
    // hide() when the hidden flag matters.
    store::Account accountRow(std::int64_t id) { return *scope.read(store::databaseProvider).getAccountById(id); }
    // Waits until the sidebar's tree lists `rows` (after writes the stream brings back) and is laid
    // out, so that a real click lands on a row drawn there.
    bool settleAccounts(const std::vector<std::string>& rows) {
        const bool listed = runLoopUntil([&] {
            // Names and order must both match. The height check matters because GTK gives a widget
            // a 1 x 1 area until it has been laid out, and a click sent then would miss the row.
            if (treeRows(*screen) != rows) return false;
            for (Gtk::Widget* child : screen->accountTree().get_children())
                if (!child->get_mapped() || child->get_allocated_height() <= 1) return false;
            return true;
        }, 15000);
        // Waits until the display server has handled the queued requests, so that the windows are
        // in place there too before a test sends a click.
        gdk_display_sync(gdk_display_get_default());
        return listed;
    }

    // Members are destroyed from the bottom up: the screen goes first, then the host and the
    // window, and last the drop channel and the scope that the screen was given. Keep screen at
    // the end of the list.
    ProviderScope scope;
    FileDropChannel drops;
    MainScreenServices services;
    MainScreenOptions options;
    int engineStarts = 0;
    test::ShownWindow shown{1400, 900};
    ModalHost host;
    std::unique_ptr<MainScreen> screen;
};

TEST_F(MainScreenWidgetTest, SidebarShowsNetWorthAndTreeFromTheBooks) {
    MainScreen& s = open();
    EXPECT_EQ(engineStarts, 1) << "the ledger server is started once, without waiting for it";
    EXPECT_EQ(s.netWorthLabel().get_text(), "$0.00");
    EXPECT_NE(findNamed(s.accountTree(), "no-accounts"), nullptr) << "only the roots: no custom accounts";

    const std::int64_t zeta = createAccount("asset", "Zeta", 1);
    const std::int64_t bank = createAccount("asset", "bank", 1);
    const std::int64_t visa = createAccount("liability", "Visa", 2);
    const std::int64_t stash = createAccount("asset", "Stash", 1);
    record(150075, zeta, 3);   // opening deposit from the Equity root
    record(20000, bank, 3);
    record(5025, 5, visa);     // a card purchase: the liability grows
    record(99900, stash, 3);
    hide(stash);
    ASSERT_TRUE(settleAccounts({"Zeta", "bank", "Visa"}));
    // $1,500.75 + $200.00 - $50.25 = $1,650.50. The $999.00 in the hidden Stash is left out. The
    // label has a wait of its own, so the test does not rely on it changing together with the
    // tree.
    ASSERT_TRUE(runLoopUntil([&] { return s.netWorthLabel().get_text() == "$1,650.50"; }))
        << s.netWorthLabel().get_text();

    EXPECT_EQ(treeRows(s), (std::vector<std::string>{"Zeta", "bank", "Visa"}));
    auto* balance = findNamed(s.accountTree(), "account-row-" + std::to_string(visa));
    ASSERT_NE(balance, nullptr);
    EXPECT_EQ(balance->get_accessible()->get_description(), "$50.25");

    test::clickOn(s.hiddenAccountsSwitch());
    EXPECT_TRUE(s.state().showHiddenAccounts());
    EXPECT_EQ(s.hiddenAccountsSwitch().get_tooltip_text(), "Hide Archived Accounts");
    // Stash comes first because the order is by bytes: S, then Z, then the small b.
    EXPECT_EQ(treeRows(s), (std::vector<std::string>{"Stash", "Zeta", "bank", "Visa"}));
    EXPECT_EQ(s.netWorthLabel().get_text(), "$1,650.50") << "the switch does not change the net worth";
    test::clickOn(s.hiddenAccountsSwitch());
    EXPECT_EQ(treeRows(s), (std::vector<std::string>{"Zeta", "bank", "Visa"}));
}

// Where `widget` lies inside the window's visible height, as its scroller shows it now.
bool inViewOf(Gtk::Window& window, Gtk::Widget& widget) {
    int x = 0, y = 0;
    // A widget that is not mapped, or whose position cannot be expressed in the window's
    // coordinates, counts as out of view.
    if (!widget.get_mapped() || !widget.translate_coordinates(window, 0, 0, x, y)) return false;
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(widget.get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    int top = 0, bottom = window.get_allocated_height();
    if (scroller != nullptr) {
        int sx = 0, sy = 0;
        scroller->translate_coordinates(window, 0, 0, sx, sy);
        // The visible band is where window and scroller overlap. For a scroller at 100 with height
        // 500 the band is 100 to 600, so a widget at 580 with height 40 ends at 620 and is not in
        // view. A widget without a scroller is held against the window alone.
        top = std::max(top, sy);
        bottom = std::min(bottom, sy + scroller->get_allocated_height());
    }
    return y >= top && y + widget.get_allocated_height() <= bottom;
}

// Forty accounts in a 1280 x 800 window: the sidebar scrolls, with a scrollbar one can see, to its
// last account and to "Currency Converter"; the footer stays in the window.
TEST_F(MainScreenWidgetTest, ASidebarTallerThanTheWindowScrollsToItsLastAccountAndButton) {
    MainScreen& s = open();
    const char* types[] = {"asset", "liability", "income", "expense"};
    // Runs in step with types: the same index gives a type and the id of its root. Equity, id 3,
    // is left out because the sidebar has no group for it.
    const std::int64_t roots[] = {1, 2, 4, 5};
    std::int64_t last = 0;
    for (int i = 0; i < 40; ++i) {
        // The padding zero makes byte order agree with number order, so "Account 09" comes before
        // "Account 10".
        const std::string name = (i < 10 ? "Account 0" : "Account ") + std::to_string(i);
        const std::int64_t id = createAccount(types[i % 4], name, roots[i % 4]);
        // 39 % 4 is 3, an expense, and "Account 39" also sorts last within that group, which makes
        // it the lowest row of the tree.
        if (i == 39) last = id;  // an expense: the tree's last group
    }
    shown.window.resize(1280, 800);
    ASSERT_TRUE(runLoopUntil([&] { return treeRows(s).size() == 40u; }, 15000));
    // A window cannot become smaller than its content's minimum size. If the sidebar asked for its
    // full height, 800 would never be reached and this wait would run out.
    ASSERT_TRUE(runLoopUntil([&] {
        return shown.window.get_allocated_width() == 1280 && shown.window.get_allocated_height() == 800;
    })) << "the window cannot be made as small as 1280 x 800";

    auto& scroller = test::namedWidget<Gtk::ScrolledWindow>(s, "sidebar-scroll");
    auto lastRow = [&]() -> Gtk::Widget& { return test::namedWidget<Gtk::Widget>(s, "account-row-" + std::to_string(last)); };
    auto& converter = test::namedWidget<Gtk::Widget>(s, "currency-converter");
    ASSERT_TRUE(runLoopUntil([&] {
        return scroller.get_vadjustment()->get_upper() > scroller.get_vadjustment()->get_page_size() + 1;
    })) << "the sidebar does not scroll";
    EXPECT_FALSE(scroller.get_overlay_scrolling()) << "its scrollbar must show without the pointer over it";
    EXPECT_TRUE(scroller.get_vscrollbar()->get_mapped());
    // The button has to start out of view, or the scrolling below would prove nothing.
    EXPECT_FALSE(inViewOf(shown.window, converter));

    for (Gtk::Widget* target : {&lastRow(), &converter}) {
        test::scrollIntoView(*target);
        EXPECT_TRUE(runLoopUntil([&] { return inViewOf(shown.window, *target); })) << target->get_name();
    }
    test::clickOn(converter);
    EXPECT_EQ(host.currentMessage(), std::optional<std::string>(kCurrencyConverterUnavailable))
        << "the button answers a click once scrolled to";
    ThemeController theme;
    for (const bool dark : {false, true}) {
        theme.setDark(dark);
        // The theme controller and the provider are set together, so each picture is taken with
        // both in the same mode. No expectation follows the screenshots here.
        scope.set(darkModeProvider, dark);
        test::screenshot(shown.window, std::string("sidebar-40-accounts-") + (dark ? "dark" : "light"));
    }
}

TEST_F(MainScreenWidgetTest, PagesAreRebuiltOnlyWhenTheirKeyChanges) {
    int registerBuilds = 0;
    // One entry per call of the reconciliation service, with nullopt for a call without an
    // account. The size therefore gives the number of pages built.
    std::vector<std::optional<std::int64_t>> reconciled;
    services.journalRegisterPage = [&](const store::Account& account) {
        ++registerBuilds;
        auto label = std::make_unique<Gtk::Label>("register of " + account.name);
        label->set_name("register-page");
        return PageContent{std::move(label), nullptr};
    };
    services.reconciliationPage = [&](const std::optional<store::Account>& account) {
        reconciled.push_back(account ? std::optional<std::int64_t>(account->id) : std::nullopt);
        return PageContent{std::make_unique<Gtk::Label>("reconcile"), nullptr};
    };
    MainScreen& s = open();
    const std::int64_t a = createAccount("asset", "Alpha", 1);
    const std::int64_t b = createAccount("asset", "Beta", 1);
    const std::int64_t hidden = createAccount("asset", "Gone", 1);
    hide(hidden);
    ASSERT_TRUE(settleAccounts({"Alpha", "Beta"}));

    s.state().useRegister(accountRow(a));
    // Read straight after the state change, with no run of the loop, so the new page must be in
    // place when useRegister returns.
    Gtk::Widget* first = s.pageWidget();
    s.state().useRegister(accountRow(a));
    EXPECT_EQ(registerBuilds, 1);
    EXPECT_EQ(s.pageWidget(), first) << "the same account keeps its page";
    s.state().useRegister(accountRow(b));
    EXPECT_EQ(registerBuilds, 2) << "another account starts its register afresh";
    for (int i = 0; i < pages::count; ++i)
        EXPECT_FALSE(s.navButton(i).get_style_context()->has_class("kebro-nav-selected")) << i;

    // Hidden accounts have to be shown first, or the tree would hold no row for "Gone" and the
    // highlight could not be checked.
    test::clickOn(s.hiddenAccountsSwitch());
    s.state().reconcileAccount(accountRow(hidden));
    ASSERT_EQ(reconciled.size(), 1u);
    EXPECT_EQ(reconciled[0], std::nullopt) << "a hidden account is not handed to reconciliation";
    auto* row = findNamed(s.accountTree(), "account-row-" + std::to_string(hidden));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->get_style_context()->has_class("kebro-account-selected")) << "its row stays highlighted";

    test::clickOn(s.navButton(2));
    EXPECT_FALSE(s.state().selectedAccount().has_value());
    EXPECT_TRUE(s.navButton(2).get_style_context()->has_class("kebro-nav-selected"));
    ASSERT_NE(s.pageWidget(), nullptr);
    // No periodicReportsPage service is set in this test, so this name belongs to the page the
    // main screen supplies by itself.
    EXPECT_EQ(s.pageWidget()->get_name(), "page-periodic-reports");
}

// A page whose button switches the main screen away from it, as the dashboard's report card does.
class SelfReplacingPage : public Gtk::Box {
public:
    SelfReplacingPage(std::function<void()> leave, bool& destroyed, std::optional<bool>& destroyedDuringClick)
        : destroyed_(destroyed) {
        button_.set_name("leave-page");
        button_.signal_clicked().connect([leave, &destroyed, &destroyedDuringClick] {
            // leave() switches the page while this handler is still running. The flag is copied
            // right after it, so true would mean that the page was deleted underneath its own
            // click.
            leave();
            destroyedDuringClick = destroyed;
        });
        pack_start(button_, false, false);
        show_all();
    }
    // Writes to a variable of the test through a reference, so that variable has to outlive the
    // page.
    ~SelfReplacingPage() override { destroyed_ = true; }

private:
    Gtk::Button button_{"Leave"};
    bool& destroyed_;
};

TEST_F(MainScreenWidgetTest, APageThatSwitchesAwayOutlivesItsOwnHandler) {
    bool destroyed = false;
    std::optional<bool> destroyedDuringClick;
    services.dashboardPage = [&](const DashboardActions& actions) {
        // The dashboard is the page shown at the start, and its onOpenReports action serves as the
        // way out of the page. One press thus replaces the page that holds the button.
        return PageContent{std::make_unique<SelfReplacingPage>(actions.onOpenReports, destroyed, destroyedDuringClick),
                           nullptr};
    };
    MainScreen& s = open();
    Gtk::Widget* button = findNamed(*s.pageWidget(), "leave-page");
    ASSERT_NE(button, nullptr);
    // The click lands where the button is drawn, and on a busy machine the handler runs when it runs.
    ASSERT_TRUE(runLoopUntil([&] { return button->get_mapped() && button->get_allocated_width() > 1; }, 10000));
    test::clickOn(*button);
    ASSERT_TRUE(runLoopUntil([&] { return destroyedDuringClick.has_value(); }, 10000)) << "the click reached the page";
    EXPECT_FALSE(*destroyedDuringClick) << "the page was destroyed inside its own handler";
    // The old page must go, only later: it is kept past the handler and released from the main
    // loop. Both checks are needed, since a page that was never freed would pass the first one.
    EXPECT_TRUE(runLoopUntil([&] { return destroyed; }, 10000)) << "the replaced page is released once the loop is idle";
    EXPECT_EQ(s.shownPageKey(), (PageKey{PageKind::periodicReports, std::nullopt}));
}

TEST_F(MainScreenWidgetTest, AccountActionsChooserClosesThenActs) {
    MainScreen& s = open();
    const std::int64_t id = createAccount("liability", "Visa", 2);
    ASSERT_TRUE(settleAccounts({"Visa"}));
    auto* row = findNamed(s.accountTree(), "account-row-" + std::to_string(id));
    ASSERT_NE(row, nullptr);

    test::clickOn(*row);
    ASSERT_EQ(host.openCount(), 1u);
    // Kept in a variable because the route is asked whether it is open after the host has closed
    // it.
    auto route = host.topRoute();
    EXPECT_STREQ(route->options().name, "account-actions");
    EXPECT_TRUE(route->options().barrierDismissible);
    auto* reconcile = findNamed(*route->content(), "action-reconcile");
    ASSERT_NE(reconcile, nullptr);
    // The chooser has just been opened, so its button may not be laid out yet. The click has to
    // wait until the button has a real size.
    ASSERT_TRUE(runLoopUntil([&] { return reconcile->get_mapped() && reconcile->get_allocated_height() > 1; }));
    gdk_display_sync(gdk_display_get_default());
    test::clickOn(*reconcile);
    EXPECT_TRUE(runLoopUntil([&] { return !route->isOpen(); }));
    // The one choice sets both the page index and the account, which leads to reconciliation of
    // the clicked account.
    EXPECT_EQ(s.state().selectedPage(), pages::bankReconciliation);
    ASSERT_TRUE(s.state().selectedAccount().has_value());
    EXPECT_EQ(s.state().selectedAccount()->id, id);

    // The institution import has no importer yet: the chooser closes and says so.
    s.showAccountActions(accountRow(id));
    route = host.topRoute();
    ASSERT_NE(route, nullptr);
    auto* import = findNamed(*route->content(), "action-institution-import");
    ASSERT_NE(import, nullptr);
    ASSERT_TRUE(runLoopUntil([&] { return import->get_mapped() && import->get_allocated_height() > 1; }));
    gdk_display_sync(gdk_display_get_default());
    test::clickOn(*import);
    EXPECT_TRUE(runLoopUntil([&] { return host.openCount() == 0u; }));
    EXPECT_EQ(host.currentMessage(), std::optional<std::string>(kStatementImportUnavailable));
}

TEST_F(MainScreenWidgetTest, PasteKeysImportOnlyOutsideTextFields) {
    int pastes = 0;
    services.importStatementFromClipboard = [&](MainScreenState&, Gtk::Widget&) { return countCall(&pastes); };
    // Stays null until the page is built, because the builder below assigns it. The wait after
    // selectNavItem therefore tests for null first.
    Gtk::Entry* field = nullptr;
    services.periodicReportsPage = [&] {
        auto box = std::make_unique<Gtk::Box>();
        // Gtk::manage hands the entry to the box it is packed into, so the pointer is good only
        // while that page exists.
        field = Gtk::manage(new Gtk::Entry());
        box->pack_start(*field, false, false);
        box->show_all();
        return PageContent{std::move(box), nullptr};
    };
    MainScreen& s = open();
    s.state().selectNavItem(pages::analyticsReports);
    ASSERT_TRUE(runLoopUntil([&] { return field != nullptr && field->get_mapped(); }));
    Gtk::Clipboard::get()->set_text("OFXHEADER:100");
    auto press = [&](guint key, GdkModifierType modifiers) {
        test::pressKey(shown.window, key, modifiers);
        // Runs the pending events before the count is compared. Otherwise a check that the count
        // did not rise could pass merely because the key was still waiting.
        test::drainLoop();
    };

    s.navButton(1).grab_focus();
    press(GDK_KEY_v, GDK_CONTROL_MASK);
    EXPECT_EQ(pastes, 1);
    press(GDK_KEY_v, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    EXPECT_EQ(pastes, 1) << "a second modifier is not the paste shortcut";

    field->grab_focus();
    press(GDK_KEY_v, GDK_CONTROL_MASK);
    EXPECT_EQ(pastes, 1) << "inside a text field the keys only paste";
    // The unchanged count alone could also mean that the key was lost. The text in the field shows
    // that it went on to the entry, and the wait is there because GTK fetches clipboard text
    // asynchronously.
    EXPECT_TRUE(runLoopUntil([&] { return field->get_text() == "OFXHEADER:100"; }, 3000)) << field->get_text();
}

TEST_F(MainScreenWidgetTest, WithoutAnImporterPasteAndDropSayImportIsNotAvailable) {
    MainScreen& s = open();
    s.navButton(0).grab_focus();
    test::pressKey(shown.window, GDK_KEY_v, GDK_CONTROL_MASK);
    EXPECT_TRUE(runLoopUntil([&] { return host.currentMessage().has_value(); }));
    EXPECT_EQ(host.currentMessage(), std::optional<std::string>(kStatementImportUnavailable));
    // The drop below is expected to show the same message, so the one from the paste has to be
    // gone first, or the last check would prove nothing.
    host.hideCurrentMessage();
    test::drainLoop();

    EXPECT_FALSE(s.dropOverlay().get_visible());
    // The channel's signals are sent by hand, without a real drag, and the overlay must follow
    // within the emit call itself.
    drops.signalEnter().emit();
    EXPECT_TRUE(s.dropOverlay().get_visible());
    drops.signalLeave().emit();
    EXPECT_FALSE(s.dropOverlay().get_visible()) << "dragging out again hides the overlay";

    drops.signalEnter().emit();
    // No leave signal comes before the drop, so the drop itself has to end the drag and hide the
    // overlay.
    drops.signalDrop().emit(std::vector<std::string>{"/tmp/statement.ofx"});
    EXPECT_FALSE(s.dropOverlay().get_visible());
    EXPECT_FALSE(s.state().isDragOver());
    EXPECT_EQ(host.currentMessage(), std::optional<std::string>(kStatementImportUnavailable));
}

TEST_F(MainScreenWidgetTest, DroppedFilesGoToTheIntake) {
    std::vector<std::string> received;
    bool overlayHiddenFirst = false;
    services.handleDroppedStatementFile = [&](MainScreenState& state, Gtk::Widget&, std::vector<std::string> paths) {
        state.setDragOver(false);
        overlayHiddenFirst = !state.isDragOver();
        received = std::move(paths);
        return Task<void>([]() -> Task<void> { co_return; }());
    };
    MainScreen& s = open();
    drops.signalEnter().emit();
    drops.signalDrop().emit(std::vector<std::string>{"/tmp/a.qif", "/tmp/b.csv"});
    ASSERT_TRUE(runLoopUntil([&] { return !received.empty(); }));
    // The handler assigns the list instead of adding to it. Had the files come in two calls, only
    // the last one would be left, so this also checks that a drop is passed on whole and in order.
    EXPECT_EQ(received, (std::vector<std::string>{"/tmp/a.qif", "/tmp/b.csv"}));
    EXPECT_TRUE(overlayHiddenFirst);
    EXPECT_FALSE(s.dropOverlay().get_visible());
}

TEST_F(MainScreenWidgetTest, DashboardImportSelectsTheLinkedAccount) {
    DashboardActions actions;
    services.dashboardPage = [&](const DashboardActions& given) {
        // Keeps a copy of the actions so that the test can call them as the dashboard's buttons
        // would.
        actions = given;
        return PageContent{std::make_unique<Gtk::Label>("dashboard"), nullptr};
    };
    // The service reads this variable each time it is called, so the test can choose a new answer
    // before each import.
    std::optional<std::int64_t> answer;
    std::vector<bool> dismissible;
    services.showOfxImportDialog = [&](Gtk::Widget&, std::optional<store::Account> preset, bool barrierDismissible) {
        EXPECT_FALSE(preset.has_value()) << "the dashboard is shown only without an account";
        dismissible.push_back(barrierDismissible);
        return answerAfterAWhile(answer);
    };
    MainScreen& s = open();
    ASSERT_TRUE(actions.onImportStatement);
    const std::int64_t id = createAccount("asset", "Checking", 1);

    answer = 999999;  // an account that does not exist: nothing changes
    const int before = answersGiven;
    actions.onImportStatement();
    ASSERT_TRUE(runLoopUntil([&] { return answersGiven > before; }));
    // The count rises just before the screen gets the answer, so the loop is drained to let the
    // screen deal with it. Without this, the check that nothing is selected could pass too early.
    test::drainLoop();
    EXPECT_FALSE(s.state().selectedAccount().has_value());

    answer = id;
    actions.onImportStatement();
    ASSERT_TRUE(runLoopUntil([&] { return s.state().selectedAccount().has_value(); }, 5000));
    EXPECT_EQ(s.state().selectedAccount()->id, id);
    EXPECT_EQ(s.state().selectedPage(), pages::dashboard) << "the page index is not changed";
    // The index is still 0, but a selected account turns that into its register, so the dashboard
    // gives way without a change of index.
    EXPECT_EQ(s.shownPageKey(), (PageKey{PageKind::journalRegister, id}));
    EXPECT_EQ(dismissible, (std::vector<bool>{true, true}));

    // Called from the kept copy after the register has taken the dashboard's place; the action
    // must still move the main screen to the reports.
    actions.onOpenReports();
    EXPECT_EQ(s.state().selectedPage(), pages::analyticsReports);
}

}  // namespace
}  // namespace kebro::shell

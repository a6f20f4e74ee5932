/*
 * Puts a DashboardPage in a window, clicks through it and changes the books beneath it, then
 * checks the labels, dialogs and menu it shows. Entries and config changes that the page should
 * start with come before show(), which builds the server manager, then the page, then the window.
 * Results reach the page through the main loop, so a test waits with runLoopUntil before it
 * compares. Widgets are looked up by name, in the page or in the dialog on top of the modal host.
 * Amounts go in as whole cents and are mostly compared as formatted text.
 */
#include "shell/dashboard/dashboard_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "platform/async/task.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"
#include "widgets/widget_providers.h"
#include "platform/sql/value.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "store/sidecar_test_support.h"
#include "shell/main/main_screen_model.h"

namespace kebro::shell {
using namespace kebro::widgets;
namespace {

using test::runLoopUntil;

// Searches depth first and tests a widget before its children, so the first match in tree order
// wins when a name occurs twice. Null when nothing below root has the name.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name) return &root;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Gtk::Widget* found = findNamed(*child, name)) return found;
        }
    }
    return nullptr;
}

// Null when the name is missing and also when its first match is not a label, since the search
// does not go on to a later widget of the same name.
Gtk::Label* labelNamed(Gtk::Widget& root, const std::string& name) { return dynamic_cast<Gtk::Label*>(findNamed(root, name)); }

// The dashboard in a window under the modal host, over real books, with its own ledger server
// manager: the stand-in server as the asset, free loopback ports, nothing answering on the probe.
class DashboardWidgetTest : public test::GtkTest {
protected:
    // The password is set after the scope is reset and before a test body first reads the
    // repository, which needs it to open the books.
    void SetUp() override {
        test::GtkTest::SetUp();
        // Each test on new books of its own: one test's entries must not show in the next one's figures.
        resetAppScope();
        const std::string books = store::booksFilePath();
        // In WAL mode SQLite keeps recent writes in the -wal file and its index in -shm, so the
        // old books are only gone when all three files are. Removing a file that does not exist
        // just returns an error, which is ignored, so a first run works too.
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((books + suffix).c_str());
        appScope().set(store::databasePasswordProvider, std::optional<std::string>("dashboard test"));
        const std::string empty = test::makeTempDir("empty");
        // The directory is made once, when the lambda is created, so each call returns the same
        // path. Making it inside the body would give a new directory per call.
        config.supportDirectory = [dir = test::makeTempDir("support")] { return dir; };
        config.probePort = test::closedLoopbackPort();
        config.firstPort = test::freeLoopbackPortBlock(3);
        // The block has three ports and this is its last: a block starting at 40000 ends at 40002.
        config.lastPort = config.firstPort + 2;
        config.assetPath = KEBRO_STANDIN_PATH;
        config.executableDirectory = empty;
    }
    // Stops a server that a test leaves running, as the restart test does. The manager is still
    // null if a test ended before show().
    void TearDown() override {
        if (manager && manager->hasProcess()) runSync(manager->stopSidecar(), 10000 * test::kPatience);
    }

    // Call it once per test, after the last change to config. A second call would destroy the
    // first manager while the first page still holds a plain pointer to it.
    DashboardPage& show() {
        manager = std::make_unique<SidecarManager>(config);
        page = std::make_unique<DashboardPage>(DashboardActions{[] {}, {}, [] {}},
                                               DashboardEnvironment{.sidecar = manager.get()});
        host.setHome(*page);
        window.show(host);
        return *page;
    }

    // The open dialog's widget called `name`.
    Gtk::Widget* inDialog(const std::string& name) {
        auto route = host.topRoute();
        return route && route->content() ? findNamed(*route->content(), name) : nullptr;
    }

    SidecarConfig config = SidecarConfig::defaults();
    std::unique_ptr<SidecarManager> manager;
    test::ShownWindow window{1300, 900};
    ModalHost host;
    // Declared last so that it is destroyed first, before the host that shows it and the manager
    // it points to.
    std::unique_ptr<DashboardPage> page;
};

TEST_F(DashboardWidgetTest, EngineChipFollowsTheServerAndTheDialogStartsIt) {
    DashboardPage& dashboard = show();
    // Fresh books: every figure is zero and the menu shows the current year.
    ASSERT_TRUE(runLoopUntil([&] { return dashboard.kpis().has_value(); }, 10000));
    EXPECT_EQ(*dashboard.kpis(), DashboardKpis{});
    EXPECT_EQ(dashboard.periodMenuShown(), initialDashboardPeriod(dashboard.state().now()));
    EXPECT_EQ(dashboard.engineChipText(), "Engine: Offline");
    EXPECT_TRUE(dashboard.engineChip().get_style_context()->has_class("offline"));

    // The chip opens the offline look; its main button closes the dialog and starts the server.
    test::clickOn(dashboard.engineChip());
    ASSERT_EQ(host.openCount(), 1u);
    auto* title = labelNamed(*host.topRoute()->content(), "engine-status-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->get_text(), "Engine Offline");
    EXPECT_EQ(labelNamed(*host.topRoute()->content(), "Status")->get_text(), "OFFLINE");
    auto* activate = dynamic_cast<Gtk::Button*>(inDialog("Activate Sidecar"));
    ASSERT_NE(activate, nullptr);
    activate->clicked();
    // The loop has not run since the click, so the dialog must close within the click handler
    // itself. Only the server's start is waited for.
    EXPECT_EQ(host.openCount(), 0u);
    ASSERT_TRUE(runLoopUntil([&] { return manager->isRunning(); }, 10000));
    // Checked without another wait: the chip must already have changed by the time the manager
    // reports running.
    EXPECT_EQ(dashboard.engineChipText(), "Engine: Active");
    EXPECT_TRUE(dashboard.engineChip().get_style_context()->has_class("running"));

    // The running look shows the port; "Restart Engine" closes and changes nothing.
    test::clickOn(dashboard.engineChip());
    ASSERT_EQ(host.openCount(), 1u);
    EXPECT_EQ(labelNamed(*host.topRoute()->content(), "engine-status-title")->get_text(), "TigerBeetle Engine Active");
    EXPECT_EQ(labelNamed(*host.topRoute()->content(), "IPC Port")->get_text(), std::to_string(manager->port()));
    EXPECT_EQ(labelNamed(*host.topRoute()->content(), "Host Address")->get_text(), "127.0.0.1");
    const int pid = manager->processId();
    dynamic_cast<Gtk::Button*>(inDialog("Restart Engine"))->clicked();
    // Gives a restart set off by the click time to show. Comparing the process id at once would
    // pass even if one were still pending.
    test::runLoopFor(200);
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_EQ(manager->processId(), pid);
    EXPECT_FALSE(host.currentMessage());

    runSync(manager->stopSidecar(), 10000 * test::kPatience);
    ASSERT_TRUE(runLoopUntil([&] { return dashboard.engineChipText() == "Engine: Offline"; }, 5000));
}

TEST_F(DashboardWidgetTest, EngineChipShowsAKilledServerBeingStartedAgain) {
    // Stretches the gap between the server's death and its next start, so that the restarting
    // state lasts long enough to be seen and clicked on.
    config.restartPauseMs = 1500;
    DashboardPage& dashboard = show();
    runSync(manager->startSidecar(), 10000 * test::kPatience);
    ASSERT_TRUE(runLoopUntil([&] { return dashboard.engineChipText() == "Engine: Active"; }, 5000));
    // Read before the kill, both to aim the signal and to show later that a new process took over.
    // SIGKILL cannot be caught, so the server ends without the manager having asked for it.
    const int killed = manager->processId();
    ::kill(killed, SIGKILL);
    ASSERT_TRUE(runLoopUntil([&] { return dashboard.engineChipText() == "Engine: Restarting"; }, 5000));
    EXPECT_TRUE(dashboard.engineChip().get_style_context()->has_class("restarting"));
    EXPECT_FALSE(dashboard.engineChip().get_style_context()->has_class("offline"));
    test::clickOn(dashboard.engineChip());
    ASSERT_EQ(host.openCount(), 1u);
    // The dialog uses its offline title during the pause, although the chip tells restarting and
    // offline apart.
    EXPECT_EQ(labelNamed(*host.topRoute()->content(), "engine-status-title")->get_text(), "Engine Offline");
    // Closed without pressing the activate button, so the return to active below comes from the
    // manager's own restart.
    dynamic_cast<Gtk::Button*>(inDialog("Close"))->clicked();
    ASSERT_TRUE(runLoopUntil([&] { return dashboard.engineChipText() == "Engine: Active"; }, 10000));
    EXPECT_NE(manager->processId(), killed);
    EXPECT_FALSE(dashboard.engineChip().get_style_context()->has_class("restarting"));
}

TEST_F(DashboardWidgetTest, FailedActivationIsReportedInRed) {
    // A path inside a new directory, so no file is there. It has to be set before show() hands
    // config to the manager.
    config.assetPath = paths::join(test::makeTempDir("none"), "no-such-asset");
    DashboardPage& dashboard = show();
    test::clickOn(dashboard.engineChip());
    auto* activate = dynamic_cast<Gtk::Button*>(inDialog("Activate Sidecar"));
    ASSERT_NE(activate, nullptr);
    activate->clicked();
    ASSERT_TRUE(runLoopUntil([&] { return host.currentMessage().has_value(); }, 10000));
    EXPECT_EQ(*host.currentMessage(),
              "Sidecar Activation Error: TigerBeetle binary missing from all packaged and local asset "
              "locations!");
    // The dialog is gone although the start failed, so the error is shown by the host and not in
    // the dialog.
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_EQ(dashboard.engineChipText(), "Engine: Offline");
}

TEST_F(DashboardWidgetTest, NetFlowIsIncomeLessExpensesAndRedBelowZero) {
    auto& repo = appScope().read(store::repositoryProvider);
    const sql::DateTime today = sql::fromUnixSeconds(std::time(nullptr));
    const std::int64_t checking = runSync(repo.createAccount("asset", "Checking", 1));
    // The third argument is the account the money goes to and the last is the one it comes from.
    // Accounts 1 to 5 are the roots for assets, liabilities, equity, income and expenses, so this
    // entry comes from equity and the payroll below from income.
    runSync(repo.recordTransaction(100000, today, checking, std::nullopt, "Opening Balance", 3));
    runSync(repo.recordTransaction(20000, today, checking, std::nullopt, "Payroll", 4));
    runSync(repo.recordTransaction(35050, today, 5, std::nullopt, "Rent", checking));
    DashboardPage& shown = show();

    // The opening balance is neither: 200.00 in, 350.50 out.
    ASSERT_TRUE(runLoopUntil([&] {
        Gtk::Label* net = labelNamed(shown, "Income vs Expenses total");
        return net && net->get_text() == "-$150.50";
    }, 10000));
    // get_label returns the text with its markup, where the colour is; get_text above returns it
    // without.
    EXPECT_NE(labelNamed(shown, "Income vs Expenses total")->get_label().find("#EF4444"), std::string::npos);
    EXPECT_EQ(labelNamed(shown, "PERIOD REVENUE amount")->get_text(), "$200.00");
    EXPECT_EQ(labelNamed(shown, "PERIOD EXPENSES amount")->get_text(), "$350.50");
}

TEST_F(DashboardWidgetTest, ANewEntryUpdatesTheCardsAndTheReportFromTheBooksSums) {
    auto& repo = appScope().read(store::repositoryProvider);
    auto& db = appScope().read(store::databaseProvider);
    const std::int64_t now = std::time(nullptr);
    const int year = localYear(now);
    const std::int64_t checking = runSync(repo.createAccount("asset", "Checking", 1));
    runSync(repo.recordTransaction(100000, sql::fromUnixSeconds(now), checking, std::nullopt, "Opening Balance", 3));
    runSync(repo.recordTransaction(20000, sql::fromUnixSeconds(now), checking, std::nullopt, "Payroll", 4));
    DashboardPage& shown = show();
    // A missing label gives a placeholder instead of a null pointer, so a wait simply goes on and
    // a failed check prints something readable.
    auto text = [&](const std::string& name) {
        Gtk::Label* label = labelNamed(shown, name);
        return label ? std::string(label->get_text()) : std::string("(none)");
    };
    // Waits for the first figures, so that the changes below can only come from the entries added
    // after it.
    ASSERT_TRUE(runLoopUntil([&] { return shown.kpis() && shown.kpis()->periodRevenue == 20000; }, 10000));
    EXPECT_EQ(text("PERIOD EXPENSES amount"), "$0.00");

    // Groceries on the year's last second count; the first second of the next year and the last of
    // the year before do not, and only add their years to the menu.
    std::int64_t groceries = 0;
    for (const auto& c : db.allCategories())
        if (c.name == "Groceries") groceries = c.id;
    // Zero means that no category had the name; the entries below need a real id.
    ASSERT_NE(groceries, 0);
    const std::int64_t lastSecond = localDateTime(year, 12, 31, 23, 59, 59);
    runSync(repo.recordTransaction(4550, sql::fromUnixSeconds(lastSecond), 5, std::nullopt, "Market", checking, {.categoryId = groceries}));
    runSync(repo.recordTransaction(700, sql::fromUnixSeconds(lastSecond + 1), 5, std::nullopt, "Market", checking, {.categoryId = groceries}));
    runSync(repo.recordTransaction(900, sql::fromUnixSeconds(localDateTime(year, 1, 1) - 1), 5, std::nullopt, "Market", checking, {.categoryId = groceries}));
    ASSERT_TRUE(runLoopUntil([&] { return text("PERIOD EXPENSES amount") == "$45.50"; }, 10000))
        << text("PERIOD EXPENSES amount");
    EXPECT_EQ(text("PERIOD REVENUE amount"), "$200.00");
    EXPECT_EQ(text("NET CASH FLOW amount"), "$154.50");
    // 100000 + 20000 - 4550 - 700 - 900 = 113850 cents. The two entries outside the year count
    // here, though not in the period's figures.
    EXPECT_EQ(text("TOTAL NET WORTH amount"), "$1,138.50") << "every entry, whatever its date";
    // The report gets a wait of its own, as it need not be up to date at the moment the cards are.
    ASSERT_TRUE(runLoopUntil([&] { return text("Expense Breakdown total") == "$45.50"; }, 5000));
    EXPECT_EQ(text("Income vs Expenses total"), "$154.50");
    const auto& ring = shown.report().analysis();
    ASSERT_TRUE(ring);
    ASSERT_EQ(ring->expenseSlices.size(), 1u);
    EXPECT_EQ(ring->expenseSlices[0].label, "Groceries");
    // Payroll was recorded without a category, so it falls on the uncategorized line. The opening
    // balance comes from equity and gives no slice.
    EXPECT_EQ(ring->incomeSlices, std::vector{reports::makeSlice("Uncategorized Income", 20000, reports::kIncomeGreen)});
    const auto menu = shown.periodMenuOptions();
    EXPECT_NE(std::find(menu.begin(), menu.end(), yearPeriod(year + 1)), menu.end());
    EXPECT_NE(std::find(menu.begin(), menu.end(), yearPeriod(year - 1)), menu.end());

    // All time takes every entry in.
    shown.choosePeriod(std::string(kAllTime));
    // 4550 + 700 + 900 = 6150 cents, now that the entries on both sides of the year count.
    ASSERT_TRUE(runLoopUntil([&] { return text("PERIOD EXPENSES amount") == "$61.50"; }, 10000));
    ASSERT_TRUE(runLoopUntil([&] { return text("Expense Breakdown total") == "$61.50"; }, 5000));
    EXPECT_EQ(shown.periodMenuShown(), kAllTime);
}

TEST_F(DashboardWidgetTest, NetWorthIsTheSidebarsWithHiddenAccountsLeftOutAndNoFlowIsGreen) {
    auto& repo = appScope().read(store::repositoryProvider);
    auto& db = appScope().read(store::databaseProvider);
    const sql::DateTime today = sql::fromUnixSeconds(std::time(nullptr));
    const std::int64_t checking = runSync(repo.createAccount("asset", "Checking", 1));
    const std::int64_t savings = runSync(repo.createAccount("asset", "Savings", 1));
    runSync(repo.recordTransaction(192380, today, checking, std::nullopt, "Opening Balance", 3));
    runSync(repo.recordTransaction(50000, today, savings, std::nullopt, "To savings", checking));
    // Taken while both accounts are visible: 142380 in Checking and 50000 in Savings make 192380
    // cents. With Savings hidden, 142380 remain.
    const std::int64_t allShown = *netWorthCents(repo.accountsWithBalances());
    db.customStatement("UPDATE accounts SET is_hidden = 1 WHERE id = ?", {sql::Value(savings)}, {"accounts"});
    DashboardPage& shown = show();

    // Checking counts without the 500.00 it handed to the hidden Savings: the sidebar's figure.
    const std::int64_t sidebar = *netWorthCents(repo.accountsWithBalances());
    EXPECT_EQ(sidebar, allShown - 50000);
    ASSERT_TRUE(runLoopUntil([&] {
        Gtk::Label* worth = labelNamed(shown, "TOTAL NET WORTH amount");
        return worth && worth->get_text() == format::formatCents(sidebar);
    }, 10000)) << labelNamed(shown, "TOTAL NET WORTH amount")->get_text();
    Gtk::Label* note = labelNamed(shown, "TOTAL NET WORTH note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->get_visible());
    EXPECT_EQ(note->get_text(), "1 hidden account left out");
    // Neither the opening balance nor the transfer is income or expense: a net flow of exactly 0.
    Gtk::Label* flow = labelNamed(shown, "NET CASH FLOW amount");
    EXPECT_EQ(flow->get_text(), "$0.00");
    // Zero takes the same colour as a gain; the orange class must be absent.
    EXPECT_TRUE(flow->get_style_context()->has_class("kebro-accent-teal"));
    EXPECT_FALSE(flow->get_style_context()->has_class("kebro-accent-orange"));
    test::screenshot(window.window, "dashboard-hidden-left-out-light");
    appScope().set(darkModeProvider, true);
    test::screenshot(window.window, "dashboard-hidden-left-out-dark");
    appScope().set(darkModeProvider, false);

    // The page is already on screen this time and is not told directly, so it has to pick up the
    // change to the accounts table by itself.
    db.customStatement("UPDATE accounts SET is_hidden = 0 WHERE id = ?", {sql::Value(savings)}, {"accounts"});
    ASSERT_TRUE(runLoopUntil(
        [&] { return labelNamed(shown, "TOTAL NET WORTH amount")->get_text() == format::formatCents(allShown); }, 10000));
    // With no hidden account left the note stays in the widget tree and is only made invisible.
    EXPECT_FALSE(labelNamed(shown, "TOTAL NET WORTH note")->get_visible());
}

}  // namespace
}  // namespace kebro::shell

// The tools screen and the year-end close dialog as real widgets on the X display, over real books:
// the cards and their buttons, the bank-link form, the soft close dialog, the theme switch and a
// hard close driven through its confirmation.
#include "shell/tools/app_tools_screen.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "intake/plaid_config_store.h"
#include "support/gtk_test_support.h"
#include "widgets/widget_providers.h"
#include "shell/tools/year_end_close_dialog.h"
#include "store/data_bridge_repository.h"
#include "store/tiger_beetle_client.h"

namespace kebro::shell {
using namespace kebro::widgets;
namespace {

using test::runLoopFor;
using test::runLoopUntil;

// The first widget named `name` under `root` (itself included), or nullptr.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    // The search goes depth first and tests a widget before its children, so an outer widget wins
    // over an inner one of the same name.
    if (root.get_name() == name) return &root;
    auto* container = dynamic_cast<Gtk::Container*>(&root);
    // Only containers have children to search, so any other widget ends its branch here.
    if (container == nullptr) return nullptr;
    for (Gtk::Widget* child : container->get_children())
        if (Gtk::Widget* found = findNamed(*child, name)) return found;
    return nullptr;
}

// The cast gives null both for a missing name and for a widget of another type, so either one ends
// the test with this error instead of a null dereference.
template <class W>
W& named(Gtk::Widget& root, const std::string& name) {
    auto* w = dynamic_cast<W*>(findNamed(root, name));
    if (w == nullptr) throw std::runtime_error("no widget " + name);
    return *w;
}

// Reads column 0 of the model, where a ComboBoxText keeps its texts, in menu order.
std::vector<std::string> comboTexts(Gtk::ComboBoxText& combo) {
    std::vector<std::string> out;
    auto model = combo.get_model();
    for (const auto& row : model->children()) {
        Glib::ustring text;
        row.get_value(0, text);
        out.push_back(text);
    }
    return out;
}

// Puts the screen over real books that hold one income transaction, so that the year-end close has
// a figure to show and something to close. Tests drive the widgets by name and then check the
// providers, the database and the modal host.
class AppToolsWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        checking = runSync(repo.createAccount("asset", "Checking", 1));
        salary = runSync(repo.createAccount("income", "Salary", 4));
        // The amount is in cents: the year-end dialog shows it as $2500.00. The date in June 2025
        // makes it count for 2025, while 2024 stays at zero.
        runSync(repo.recordTransaction(250000, sql::fromUnixSeconds(localUnixSeconds(2025, 6, 1)), checking,
                                       std::nullopt, "Pay", salary));
    }

    AppToolsServices services() {
        AppToolsServices s;
        s.scope = &scope;
        s.database = [this]() -> store::BooksDatabase& { return db; };
        s.currentYear = [] { return 2026; };
        s.yearEndClose.database = [this]() -> store::BooksDatabase& {
            // The counter goes up before the comparison: with 0 allowed the first read fails, with
            // 1 the second. Only the year-end close uses this callback, so the rest of the screen
            // still reads the books.
            if (++yearEndReads > yearEndReadsAllowed) throw Error("Database password not provided");
            return db;
        };
        s.yearEndClose.recordTransactionBatch = [this](std::vector<store::TransactionsCompanion> e) {
            return repo.recordTransactionBatch(std::move(e));
        };
        s.yearEndClose.currentYear = s.currentYear;
        return s;
    }

    // Shows the screen as the main screen's page would: beneath the window's modal host.
    AppToolsScreen& showScreen(AppToolsHooks hooks = {}) {
        screen = std::make_unique<AppToolsScreen>(std::move(hooks), services());
        host.setHome(*screen);
        shown.show(host);
        // Gives the new screen time to be mapped and to do its first work before the test looks at
        // it.
        runLoopFor(50);
        return *screen;
    }

    // Members are destroyed in reverse order, so the screen goes first, then the host and the
    // window, and the repository, books and scope they use go last. Keep this order when adding
    // members.
    ProviderScope scope;
    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("tools widget", path)};
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo{db, ledger};
    std::int64_t checking = 0, salary = 0;
    // The year-end close's reads of the books: those past the allowed number fail.
    int yearEndReads = 0;
    // By default no read fails; a test lowers this to choose which one does.
    int yearEndReadsAllowed = std::numeric_limits<int>::max();

    test::ShownWindow shown{1200, 900};
    ModalHost host;
    std::unique_ptr<AppToolsScreen> screen;
};

TEST_F(AppToolsWidgetTest, ButtonsOfMissingPartsAreDisabledAndFlowsRunOverTheScreen) {
    std::vector<std::string> ran;
    AppToolsHooks hooks;
    // The returned hook notes its name and whether the screen is shown during the call itself,
    // then returns a task that does nothing. Only the innermost lambda is a coroutine, and it
    // captures nothing, so its frame does not depend on a lambda object.
    auto flow = [&ran](std::string which) {
        return [&ran, which](admin::AdminScreen s) -> Task<void> {
            ran.push_back(which + (s.isShown() ? ":shown" : ":gone"));
            return [](std::string) -> Task<void> { co_return; }(which);
        };
    };
    hooks.backupVault = flow("backup");
    hooks.restoreVault = flow("restore");
    hooks.ledgerPurge = flow("purge");
    hooks.masterReset = flow("reset");
    AppToolsScreen& page = showScreen(std::move(hooks));

    // These are the buttons whose hooks the test left unset; they stay visible but cannot be
    // clicked, and their tooltip says why.
    for (const char* name : {"import-quicken-csv", "start-bulk-import", "manage-categories", "manage-accounts",
                             "calibrate-printer", "import-fedachdir"}) {
        auto& button = named<Gtk::Button>(page, name);
        EXPECT_FALSE(button.get_sensitive()) << name;
        EXPECT_EQ(button.get_tooltip_text(), "Not available yet") << name;
    }
    for (const char* name : {"create-vault-backup", "restore-vault-backup", "purge-ledger-only", "purge-all-data"})
        named<Gtk::Button>(page, name).clicked();
    // Clicked in the order of the list above, so the sequence also proves that each button runs
    // its own flow. No loop turn is needed before the check.
    EXPECT_EQ(ran, (std::vector<std::string>{"backup:shown", "restore:shown", "purge:shown", "reset:shown"}));
}

TEST_F(AppToolsWidgetTest, BankLinkFormLoadsMaskedAndSavesOneRow) {
    store::PlaidConfigsCompanion c;
    c.clientId = std::string("stored-id");
    c.secret = std::string("stored-secret");
    c.environment = std::string("sandbox");
    intake::replacePlaidConfig(db, c);

    AppToolsScreen& page = showScreen();
    auto& clientId = named<Gtk::Entry>(page, "plaid-client-id");
    auto& secret = named<Gtk::Entry>(page, "plaid-secret");
    auto& environment = named<Gtk::ComboBoxText>(page, "plaid-environment");
    // The stored settings arrive through the loop, so the test waits for one field before it reads
    // the others.
    ASSERT_TRUE(runLoopUntil([&] { return clientId.get_text() == "stored-id"; }));
    EXPECT_EQ(secret.get_text(), "stored-secret");
    EXPECT_TRUE(named<Gtk::Button>(page, "save-plaid-settings").get_sensitive());
    EXPECT_FALSE(named<Gtk::Label>(page, "plaid-read-failure").get_visible());
    // For an entry, get_visibility tells whether the typed text is readable, not whether the
    // widget is shown: the client id and secret are masked, the client name is not.
    EXPECT_FALSE(clientId.get_visibility());
    EXPECT_FALSE(secret.get_visibility());
    EXPECT_TRUE(named<Gtk::Entry>(page, "plaid-client-name").get_visibility());
    EXPECT_EQ(named<Gtk::Entry>(page, "plaid-client-name").get_text(), "");
    EXPECT_EQ(environment.get_active_text(), "Sandbox");
    EXPECT_EQ(comboTexts(environment), (std::vector<std::string>{"Production", "Sandbox"}));

    // The blanks must be trimmed on saving, so the row is expected to hold just "new-secret".
    secret.set_text("  new-secret  ");
    named<Gtk::Entry>(page, "plaid-phone-number").set_text("+14155551234");
    // Index 0 is shown as "Production", but the row stores it in lower case.
    environment.set_active(0);
    named<Gtk::Button>(page, "save-plaid-settings").clicked();
    // The message marks the end of the save, so the rows are read only after it.
    ASSERT_TRUE(runLoopUntil([&] { return host.currentMessage().has_value(); }));
    EXPECT_EQ(*host.currentMessage(), "Plaid credentials saved successfully!");
    const auto rows = db.select(db.plaidConfigs());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].secret, "new-secret");
    EXPECT_EQ(rows[0].environment, "production");
    EXPECT_EQ(rows[0].phoneNumber, std::optional<std::string>("+14155551234"));
}

TEST_F(AppToolsWidgetTest, EmptyBooksLeaveTheFormEmptyOnProduction) {
    AppToolsScreen& page = showScreen();
    // An empty table gives no event to wait for, so the loop simply runs for a while before the
    // fields are checked.
    runLoopFor(100);
    for (const char* name : {"plaid-client-id", "plaid-secret", "plaid-client-name", "plaid-phone-number"})
        EXPECT_EQ(named<Gtk::Entry>(page, name).get_text(), "") << name;
    EXPECT_EQ(named<Gtk::ComboBoxText>(page, "plaid-environment").get_active_text(), "Production");
}

TEST_F(AppToolsWidgetTest, SoftCloseDialogCancelKeepsAndConfirmStores) {
    AppToolsScreen& page = showScreen();
    auto& text = named<Gtk::Label>(page, "soft-close-text");
    EXPECT_EQ(text.get_text(), "No year is currently closed.");

    named<Gtk::Button>(page, "soft-close-change").clicked();
    ASSERT_EQ(host.openCount(), 1u);
    Gtk::Widget& dialog = *host.topRoute()->content();
    auto& menu = named<Gtk::ComboBoxText>(dialog, "soft-close-year");
    // No year is stored yet, so the menu opens on the year before the fixed 2026.
    EXPECT_EQ(menu.get_active_text(), "2025");
    EXPECT_EQ(comboTexts(menu).front(), "None (Open all)");
    EXPECT_EQ(comboTexts(menu).size(), 11u);
    menu.set_active(4);  // 2023
    // The menu already stands on 2023 at this point; cancelling must drop that choice and leave
    // the provider empty.
    named<Gtk::Button>(dialog, "soft-close-cancel").clicked();
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_FALSE(scope.read(closedBooksYearProvider).has_value());

    named<Gtk::Button>(page, "soft-close-change").clicked();
    // The second opening takes its content from the top route again, since the first dialog was
    // closed and its references must not be used any more.
    Gtk::Widget& again = *host.topRoute()->content();
    named<Gtk::ComboBoxText>(again, "soft-close-year").set_active(4);
    named<Gtk::Button>(again, "soft-close-confirm").clicked();
    EXPECT_EQ(scope.read(closedBooksYearProvider), std::optional<int>(2023));
    // The card's text follows the provider, so the label fetched at the start shows the new year
    // without a new lookup.
    EXPECT_EQ(text.get_text(), "Books are closed for 2023 and earlier.");
}

TEST_F(AppToolsWidgetTest, ThemeSwitchFollowsAndWritesTheFlag) {
    AppToolsScreen& page = showScreen();
    auto& sw = named<Gtk::Switch>(page, "theme-mode-switch");
    auto& text = named<Gtk::Label>(page, "theme-mode-text");
    EXPECT_EQ(text.get_text(), "Currently set to Clean Light Mode");
    sw.set_active(true);
    EXPECT_TRUE(scope.read(darkModeProvider));
    EXPECT_EQ(text.get_text(), "Currently set to Dark Slate Mode");
    // The binding works both ways: a change made elsewhere in the program moves the switch as
    // well.
    scope.set(darkModeProvider, false);
    EXPECT_FALSE(sw.get_active());
}

TEST_F(AppToolsWidgetTest, HardCloseThroughTheDialogAndItsConfirmation) {
    // Set to a year other than the one closed below, so the last check can show that a hard close
    // leaves the soft close alone.
    scope.set(closedBooksYearProvider, std::optional<int>(2024));
    AppToolsScreen& page = showScreen();
    named<Gtk::Button>(page, "hard-close").clicked();
    ASSERT_EQ(host.openCount(), 1u);
    Gtk::Widget& panel = *host.topRoute()->content();
    auto& net = named<Gtk::Label>(panel, "year-end-net-income");
    auto& perform = named<Gtk::Button>(panel, "perform-hard-close");
    // The button is enabled only once the net income is known, so this also waits for the figure.
    ASSERT_TRUE(runLoopUntil([&] { return perform.get_sensitive(); }));
    EXPECT_EQ(net.get_text(), "$2500.00");
    auto& years = named<Gtk::ComboBoxText>(panel, "year-end-year");
    EXPECT_EQ(comboTexts(years).front(), "2026");
    EXPECT_EQ(comboTexts(years).back(), "2017");
    EXPECT_EQ(years.get_active_text(), "2025");
    EXPECT_EQ(named<Gtk::ComboBoxText>(panel, "year-end-equity-account").get_active_text(), "Equity (USD)");

    // Another year shows its own figure.
    years.set_active(2);  // 2024
    ASSERT_TRUE(runLoopUntil([&] { return perform.get_sensitive(); }));
    EXPECT_EQ(net.get_text(), "$0.00");
    years.set_active(1);
    // Waits for the text too, because an enabled button alone does not tell which year's figure is
    // showing.
    ASSERT_TRUE(runLoopUntil([&] { return perform.get_sensitive() && net.get_text() == "$2500.00"; }));

    // The baseline for both answers: cancelling must add no transaction, confirming exactly one.
    const std::size_t before = db.allTransactions().size();
    perform.clicked();
    // The confirmation opens on top of the year-end dialog, so two routes are open. Cancelling
    // closes only the upper one, and the same button can be used again.
    ASSERT_TRUE(runLoopUntil([&] { return host.openCount() == 2; }));
    Gtk::Widget& confirmation = *host.topRoute()->content();
    EXPECT_EQ(named<Gtk::Label>(confirmation, "hard-close-confirmation-text").get_text(),
              hardCloseConfirmationText(2025, "Equity"));
    named<Gtk::Button>(confirmation, "hard-close-cancel").clicked();
    runLoopFor(50);
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(db.allTransactions().size(), before);

    perform.clicked();
    ASSERT_TRUE(runLoopUntil([&] { return host.openCount() == 2; }));
    named<Gtk::Button>(*host.topRoute()->content(), "hard-close-yes").clicked();
    // Confirming closes both dialogs, and the message then appears on the screen beneath them.
    ASSERT_TRUE(runLoopUntil([&] { return host.openCount() == 0; }));
    ASSERT_TRUE(runLoopUntil([&] { return host.currentMessage().has_value(); }));
    EXPECT_EQ(*host.currentMessage(), "Books for 2025 have been successfully closed.");
    EXPECT_EQ(db.allTransactions().size(), before + 1);
    // The added transaction takes the 2500.00 out of the year's income, so computing 2025 again
    // gives zero.
    EXPECT_EQ(computeNetIncome(db, 2025), 0);
    // The soft-closed year is another matter.
    EXPECT_EQ(scope.read(closedBooksYearProvider), std::optional<int>(2024));
}

// A read the dialog cannot make is said in it, nothing is left turning, and the dialog still closes.
TEST_F(AppToolsWidgetTest, AFailedReadOfTheYearEndCloseIsSaidAndTheDialogCloses) {
    struct Case {
        // With 0 the accounts cannot be read and the menus never appear. With 1 the accounts are
        // read and the menus shown, and the net income computation fails.
        int readsAllowed;
        const char* said;
        bool offered;  // the year and account menus are shown
    };
    AppToolsScreen& page = showScreen();
    for (const Case& c : {Case{0, "Could not read the accounts: Database password not provided", false},
                          Case{1, "Could not compute the net income of 2025: Database password not provided", true}}) {
        SCOPED_TRACE(c.said);
        // The counter lives in the fixture and both cases share one page. Without this reset the
        // second case would start at 1 and fail on the accounts instead of the net income.
        yearEndReads = 0;
        yearEndReadsAllowed = c.readsAllowed;
        named<Gtk::Button>(page, "hard-close").clicked();
        ASSERT_EQ(host.openCount(), 1u);
        Gtk::Widget& panel = *host.topRoute()->content();
        auto& failure = named<Gtk::Label>(panel, "year-end-close-failure");
        // Mapped is stricter than visible: it also requires the widget's parents to be shown, so
        // the text is really on the screen.
        ASSERT_TRUE(runLoopUntil([&] { return failure.get_mapped(); }));
        // Leaves time for a late change, such as a spinner starting again, before the final state
        // is checked.
        runLoopFor(50);
        EXPECT_EQ(failure.get_text(), c.said);
        EXPECT_FALSE(named<Gtk::Spinner>(panel, "year-end-close-loading").get_mapped());
        EXPECT_FALSE(named<Gtk::Spinner>(panel, "year-end-computing").get_mapped());
        EXPECT_EQ(named<Gtk::ComboBoxText>(panel, "year-end-year").get_mapped(), c.offered);
        EXPECT_EQ(named<Gtk::Label>(panel, "year-end-net-income").get_text(), "");
        // With no figure computed there must be nothing to confirm, so the closing button stays
        // disabled in both cases.
        EXPECT_FALSE(named<Gtk::Button>(panel, "perform-hard-close").get_sensitive());
        named<Gtk::Button>(panel, "year-end-close-close").clicked();
        ASSERT_TRUE(runLoopUntil([&] { return host.openCount() == 0; }));
    }
}

}  // namespace
}  // namespace kebro::shell

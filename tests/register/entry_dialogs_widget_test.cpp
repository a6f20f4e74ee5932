// The register's entry dialogs on a real display over real books: recording from "New Entry",
// editing from a row, and the grid's category change with its counterpart picker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <tuple>

#include "platform/format.h"
#include "register/edit_transaction_dialog.h"
#include "register/journal_register_page.h"
#include "register/record_entry_dialog.h"
#include "register/register_category_change.h"
#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/check_numbers.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"
#include "widgets/theme.h"

namespace kebro::journal {
namespace {

using test::runLoopFor;
using test::runLoopUntil;

using test::findNamed;

using test::named;

// Puts the register page and a modal host in a real window, over books whose files are deleted
// before each test. The tests open dialogs from the page or start a category change directly, find
// widgets by name in the top dialog, and then compare the books, the page and the host's message.
class EntryDialogsWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        // The order counts: the scope is reset before the book files are removed, and the password
        // is set before the first account is created, since that already goes through the
        // repository.
        resetAppScope();
        const std::string books = store::booksFilePath();
        // SQLite can leave a write-ahead log and a shared-memory file beside the database, and
        // they must go together with it. A file that is not there is no problem, so the result is
        // ignored.
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((books + suffix).c_str());
        appScope().set(store::databasePasswordProvider, std::optional<std::string>("dialogs-test"));
        checking = createAccount("asset", "Checking", 1);
        savings = createAccount("asset", "Savings", 1);
    }
    void TearDown() override {
        // The page goes while the host and the window still exist, and the loop then runs for 50
        // ms to let queued work finish.
        page.reset();
        runLoopFor(50);
    }
    store::DataBridgeRepository& repository() { return appScope().read(store::repositoryProvider); }
    store::BooksDatabase& db() { return appScope().read(store::databaseProvider); }
    std::int64_t createAccount(const std::string& type, const std::string& name, std::int64_t root) {
        return runSync(repository().createAccount(type, name, root));
    }
    // An unknown name gives 0 without a failure of its own, so a misspelled category shows up only
    // in a later comparison.
    std::int64_t categoryNamed(const std::string& name) {
        for (const auto& c : db().allCategories()) {
            if (c.name == name) return c.id;
        }
        return 0;
    }
    // The hooks tie the page to the dialogs under test. Entries recorded before this call belong
    // to the first load, and the wait ends once the page shows its content. The outcome of the
    // wait is not checked here, so a page that does not load within 5 seconds fails in the calling
    // test.
    JournalRegisterPage& open() {
        RegisterHooks hooks;
        hooks.newEntry = openRecordTransactionDialog;
        hooks.editEntry = openEditTransactionDialog;
        hooks.pickCategory = startRegisterCategoryChange;
        page = std::make_unique<JournalRegisterPage>(appScope(), *db().getAccountById(checking), std::move(hooks));
        host.setHome(*page);
        shown.show(host);
        runLoopUntil([this] { return page->get_visible_child_name() == "content"; }, 5000);
        shown.settle();
        return *page;
    }
    // With two dialogs open this is the upper one, such as the date picker over the edit dialog,
    // so the answer changes as dialogs open and close.
    Gtk::Widget& topDialog() { return *host.topRoute()->content(); }
    void settle() { shown.settle(300); }
    // Takes the first entry of the list as the newest, so the tests depend on that order.
    store::Transaction newest() { return db().allTransactions().front(); }

    // Members are destroyed in reverse order: the page, then the host, then the window that shows
    // them.
    test::ShownWindow shown{1500, 950};
    widgets::ModalHost host;
    std::unique_ptr<JournalRegisterPage> page;
    std::int64_t checking = 0;
    std::int64_t savings = 0;
};

TEST_F(EntryDialogsWidgetTest, NewEntryRecordsOncePerPressAndShowsTheRow) {
    open();
    test::clickOn(named<Gtk::Button>(*page, "register-new-entry"));
    ASSERT_EQ(host.openCount(), 1u);
    auto& dialog = named<RecordEntryDialog>(topDialog(), "record-entry-dialog");
    named<Gtk::Entry>(dialog, "record-payee").set_text("Corner Grocery");
    named<Gtk::Entry>(dialog, "record-amount").set_text("42.10");
    EXPECT_EQ(named<Gtk::Label>(dialog, "record-preview-amount").get_text(), "$42.10");
    // A payment takes money out of the account whose register is open, so the preview names
    // Checking on the credit side before anything is recorded.
    EXPECT_EQ(named<Gtk::Label>(dialog, "record-preview-credit").get_text(), "Credit (-): Checking");
    // Two presses before the first post ends record one entry.
    dialog.submit();
    // The loop has not run since the first call, so that post has not been seen to end. This
    // second call must add nothing, as the row count below confirms.
    dialog.submit();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    EXPECT_EQ(host.currentMessage(), std::string("Transaction recorded: Corner Grocery ($42.10)"));
    EXPECT_EQ(db().allTransactions().size(), 1u);
    // The closed dialog does not prove that the register has reloaded, so the new row gets a wait
    // of its own.
    ASSERT_TRUE(runLoopUntil([this] { return page->rows().size() == 1u; }, 10000)) << "the register shows the new row";
    EXPECT_EQ(page->cellText(0, "balance"), "-$42.10");
    // A new account starts at check number 1001. Recording with that number moves the next one on
    // by one, to 1002.
    EXPECT_EQ(db().getAccountById(checking)->nextCheckNumber, 1002) << "the filled-in check number was used";
}

// What a screen reader says for a widget of the dialog.
std::string spoken(Gtk::Widget& root, const std::string& id) {
    // The id must belong to a widget below root, because the lookup result is used without a test
    // for null.
    return test::findNamedWidget(root, id)->get_accessible()->get_name();
}

TEST_F(EntryDialogsWidgetTest, BothDialogsOpenOnThePayeeAndNameEveryField) {
    // Recorded before the page opens, this entry gives the second half of the test a row to
    // activate.
    runSync(repository().recordTransaction(4210, sql::nowInSeconds(), 5, std::nullopt, "Shop", checking));
    open();
    test::clickOn(named<Gtk::Button>(*page, "register-new-entry"));
    auto& record = named<RecordEntryDialog>(topDialog(), "record-entry-dialog");
    EXPECT_TRUE(named<Gtk::Entry>(record, "record-payee").has_focus()) << "not the dim layer beneath";
    // The expected name for the category is its present value, Uncategorized, and not a caption as
    // for the other fields.
    const std::pair<const char*, const char*> recordNames[] = {
        {"record-primary", "Primary Account"},   {"record-payee", "Payee / Description"},
        {"record-check", "Check # / Ref #"},      {"record-amount", "Amount ($)"},
        {"record-category", "Uncategorized"},     {"record-counter", "Offset / Linked Account (Optional)"},
        {"record-memo", "Memo / Notes"},          {"record-cleared", "Cleared"},
    };
    for (const auto& [id, name] : recordNames) EXPECT_EQ(spoken(record, id), name) << id;
    {
        // The inner block limits the life of the theme controller to the two pictures, light first
        // and then dark.
        widgets::ThemeController theme;
        for (const bool dark : {false, true}) {
            theme.setDark(dark);
            test::screenshot(shown.window, std::string("record-entry-focus-") + (dark ? "dark" : "light"));
        }
    }
    // The captions follow the kind of entry, and so do the names.
    named<Gtk::Button>(record, "record-mode-transfer").clicked();
    EXPECT_EQ(spoken(record, "record-payee"), "Transfer Description");
    EXPECT_EQ(spoken(record, "record-counter"), "Transfer Destination Account *");
    named<Gtk::Button>(record, "record-cancel").clicked();
    // The first dialog has to be gone before the row is activated, so that the top dialog can only
    // be the edit dialog.
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 2000));

    page->activateRow(0, "payee");
    auto& edit = named<EditTransactionDialog>(topDialog(), "edit-entry-dialog");
    EXPECT_TRUE(named<Gtk::Entry>(edit, "edit-payee").has_focus());
    const std::pair<const char*, const char*> editNames[] = {
        {"edit-payee", "Payee / Description"}, {"edit-category", "Uncategorized"},
        {"edit-counter", "Transfer / Linked Account (Optional)"}, {"edit-amount", "Amount ($)"},
        {"edit-memo", "Memo / Notes"}, {"edit-check", "Check Number"}, {"edit-void", "Void Transaction"},
    };
    for (const auto& [id, name] : editNames) EXPECT_EQ(spoken(edit, id), name) << id;
    // The date button shows the date itself as its label, so the caption is looked for in the
    // accessible description and not in the name.
    EXPECT_EQ(std::string(test::findNamedWidget(edit, "edit-date")->get_accessible()->get_description()),
              "TRANSACTION DATE:");
}

TEST_F(EntryDialogsWidgetTest, A1990EntryEditedKeepsItsDate) {
    // The date is made from a local calendar day here and compared with one at the end, in keeping
    // with the day that the button shows.
    const std::int64_t day = format::localUnixSeconds(1990, 6, 15);
    runSync(repository().recordTransaction(1500, sql::fromUnixSeconds(day), 5, std::nullopt, "Old Shop", checking));
    open();
    page->activateRow(0, "payee");
    auto& dialog = named<EditTransactionDialog>(topDialog(), "edit-entry-dialog");
    auto& date = named<Gtk::Button>(dialog, "edit-date");
    EXPECT_EQ(date.get_label(), "1990-06-15");

    // The picker opens on the entry's own day, and OK keeps it.
    date.clicked();
    // The edit dialog stays open beneath the picker, which makes two. From here until the picker
    // closes, the top dialog is the picker.
    ASSERT_EQ(host.openCount(), 2u);
    auto& calendar = named<Gtk::Calendar>(topDialog(), "date-picker-calendar");
    EXPECT_TRUE(calendar.has_focus());
    guint y = 0, m = 0, d = 0;
    calendar.get_date(y, m, d);
    // GTK counts months from 0, so June arrives as 5 and needs one added before the comparison.
    EXPECT_EQ(std::make_tuple(y, m + 1, d), std::make_tuple(1990u, 6u, 15u));
    named<Gtk::Button>(topDialog(), "date-picker-ok").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 1; }, 2000));
    EXPECT_EQ(date.get_label(), "1990-06-15");

    // The first day of the range is a day like any other.
    date.clicked();
    // The first picker has closed, so its calendar must not be used again and a new one is looked
    // up. Month 0 is January, counted in the same way, and the day is chosen after its month.
    auto& again = named<Gtk::Calendar>(topDialog(), "date-picker-calendar");
    again.select_month(0, 1990);
    again.select_day(1);
    named<Gtk::Button>(topDialog(), "date-picker-ok").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 1; }, 2000));
    EXPECT_EQ(date.get_label(), "1990-01-01");

    // So far the new day has been checked only on the button's label. Saving must bring it to the
    // books, where it is compared in seconds.
    named<Gtk::Button>(dialog, "edit-save").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    EXPECT_EQ(sql::toUnixSeconds(newest().date), format::localUnixSeconds(1990, 1, 1));
}

TEST_F(EntryDialogsWidgetTest, RefusedEntryKeepsTheDialogAndItsInputs) {
    open();
    test::clickOn(named<Gtk::Button>(*page, "register-new-entry"));
    auto& dialog = named<RecordEntryDialog>(topDialog(), "record-entry-dialog");
    named<Gtk::Entry>(dialog, "record-payee").set_text("Someone");
    named<Gtk::Entry>(dialog, "record-amount").set_text("abc");
    // No run of the loop stands between this press and the checks, so the amount must be refused
    // at once. The table is still empty afterwards.
    named<Gtk::Button>(dialog, "record-submit").clicked();
    EXPECT_EQ(host.currentMessage(), std::string(kInvalidAmount));
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(named<Gtk::Entry>(dialog, "record-payee").get_text(), "Someone");
    EXPECT_TRUE(db().allTransactions().empty());
}

TEST_F(EntryDialogsWidgetTest, AWriteTheBooksRefuseIsShownWhereTheUserActed) {
    runSync(repository().recordTransaction(4210, sql::nowInSeconds(), 5, std::nullopt, "Shop", checking));
    // The second entry lies in Savings and is a day older. It does not belong to the Checking
    // register, but it shares the payee, which is how the bulk step will find it. The id kept
    // below is that of the Checking entry.
    runSync(repository().recordTransaction(990, sql::nowInSeconds() - std::chrono::hours(24), 5, std::nullopt, "Shop", savings));
    const std::int64_t own = newest().id;
    open();
    // These triggers make every insert and update of an entry fail with a known text. They are
    // created after the two entries above, which they would otherwise refuse as well.
    db().customStatement("CREATE TRIGGER refuse_insert BEFORE INSERT ON transactions "
                         "BEGIN SELECT RAISE(ABORT, 'books refused'); END",
                         {}, {});
    db().customStatement("CREATE TRIGGER refuse_update BEFORE UPDATE ON transactions "
                         "BEGIN SELECT RAISE(ABORT, 'books refused'); END",
                         {}, {});
    // An earlier message may still be standing, so this waits for one that starts with the given
    // words. Finding the prefix at position 0 with rfind is a test for "starts with". The message
    // must also carry the text raised by the trigger, so that the user learns the cause.
    auto saidAndKept = [this](const std::string& prefix) {
        EXPECT_TRUE(runLoopUntil([&] { return host.currentMessage().value_or("").rfind(prefix, 0) == 0; }, 5000));
        const std::string said = host.currentMessage().value_or("");
        EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
        EXPECT_NE(said.find("books refused"), std::string::npos) << said;
    };

    // New Entry: the dialog stays open with what was typed.
    test::clickOn(named<Gtk::Button>(*page, "register-new-entry"));
    auto& record = named<RecordEntryDialog>(topDialog(), "record-entry-dialog");
    named<Gtk::Entry>(record, "record-payee").set_text("Corner Grocery");
    named<Gtk::Entry>(record, "record-amount").set_text("42.10");
    record.submit();
    saidAndKept("The transaction was not recorded: ");
    {
        widgets::ThemeController theme;
        for (const bool dark : {false, true}) {
            theme.setDark(dark);
            test::screenshot(shown.window, std::string("record-entry-refused-") + (dark ? "dark" : "light"));
        }
    }
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(named<Gtk::Entry>(record, "record-payee").get_text(), "Corner Grocery");
    EXPECT_TRUE(named<Gtk::Button>(record, "record-submit").is_sensitive()) << "another try is possible";
    named<Gtk::Button>(record, "record-cancel").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 2000));

    // Edit: the same.
    page->activateRow(0, "payee");
    auto& edit = named<EditTransactionDialog>(topDialog(), "edit-entry-dialog");
    named<Gtk::Entry>(edit, "edit-amount").set_text("40.00");
    named<Gtk::Button>(edit, "edit-save").clicked();
    saidAndKept("The changes were not saved: ");
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(named<Gtk::Entry>(edit, "edit-amount").get_text(), "40.00");
    named<Gtk::Button>(edit, "edit-cancel").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 2000));

    // The grid's category change: a message on the page.
    runSync(changeTransactionCategory(page.get(), page->watch(), *db().getAccountById(checking), newest(),
                                      categoryNamed("Groceries")));
    saidAndKept("The category was not changed: ");
    EXPECT_EQ(newest().categoryId, std::nullopt);

    // The bulk step: the row itself is written, the payee's other entries are refused.
    db().customStatement("DROP TRIGGER refuse_update", {}, {});
    // This trigger spares the row with the kept id and refuses the rest. The row's own change
    // therefore succeeds, and the failure falls in the bulk step, which has a message of its own.
    db().customStatement("CREATE TRIGGER refuse_others BEFORE UPDATE ON transactions WHEN OLD.id <> " +
                             std::to_string(own) + " BEGIN SELECT RAISE(ABORT, 'books refused'); END",
                         {}, {});
    // This change will wait at the bulk prompt for an answer that the test itself has to give. It
    // is therefore started beside the loop, where running it to the end would leave nobody to
    // press the button.
    start(changeTransactionCategory(page.get(), page->watch(), *db().getAccountById(checking), newest(),
                                    categoryNamed("Groceries")),
          "test");
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 1; }, 5000));
    named<Gtk::Button>(topDialog(), "bulk-update-all").clicked();
    saidAndKept("The other entries of \"Shop\" were not updated: ");
    // The first write is not undone by the later refusal: the Checking entry keeps its new
    // category, while the Savings entry, last in the list, still has none.
    EXPECT_EQ(newest().categoryId, categoryNamed("Groceries"));
    EXPECT_EQ(db().allTransactions().back().categoryId, std::nullopt);
}

TEST_F(EntryDialogsWidgetTest, EditingTheAmountMovesTheBalanceAndOnlyACategoryChangeOffersBulk) {
    runSync(repository().recordTransaction(4210, sql::nowInSeconds(), 5, std::nullopt, "Shop", checking));
    // A second entry with the same payee makes a bulk offer possible, so the missing prompt after
    // the first save is due to the unchanged category and not to a lack of entries.
    runSync(repository().recordTransaction(990, sql::nowInSeconds(), 5, std::nullopt, "Shop", savings));
    open();
    page->activateRow(0, "payee");
    auto& dialog = named<EditTransactionDialog>(topDialog(), "edit-entry-dialog");
    EXPECT_EQ(named<Gtk::Entry>(dialog, "edit-amount").get_text(), "42.10");
    EXPECT_EQ(named<Gtk::ComboBoxText>(dialog, "edit-counter").get_active_id(), "none") << "a root counter shows None";
    named<Gtk::Entry>(dialog, "edit-amount").set_text("40.00");
    // A real pointer click, through the X server, as a person saves.
    settle();
    test::clickOn(named<Gtk::Button>(dialog, "edit-save"));
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000)) << "no bulk prompt without a change";
    EXPECT_TRUE(runLoopUntil([this] { return page->cellText(0, "balance") == "-$40.00"; }, 10000))
        << page->cellText(0, "balance");

    page->activateRow(0, "payee");
    auto& again = named<EditTransactionDialog>(topDialog(), "edit-entry-dialog");
    EXPECT_EQ(again.state().counterMoveNote(), std::nullopt);
    // The choice is set directly on the dialog's state, without going through the category picker.
    // The entry still has the Expenses root as its destination, so the new category brings a move
    // and the note announces it.
    again.state().applyPickedCategory(categoryNamed("Groceries"));
    EXPECT_EQ(again.state().counterMoveNote(),
              "Saving moves this entry to the expense account \"Groceries\" of its new category.");
    named<Gtk::Button>(again, "edit-save").clicked();
    // The wait looks for the prompt by name because the edit dialog already brings the count of
    // open dialogs to 1.
    ASSERT_TRUE(runLoopUntil([this] { return findNamed(topDialog(), "bulk-update-prompt") != nullptr; }, 5000));
    // The edited entry is not counted in the offer. Only the one in Savings is left, hence the 1.
    EXPECT_EQ(named<Gtk::Button>(topDialog(), "bulk-only-uncategorized").get_label(), "Only Uncategorized (1)");
    named<Gtk::Button>(topDialog(), "bulk-update-all").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    for (const auto& t : db().allTransactions()) {
        EXPECT_EQ(t.categoryId, categoryNamed("Groceries"));
        // Both left the Expenses root for the category's own account: the edited one with its row,
        // the other with the bulk step.
        EXPECT_EQ(db().getAccountById(t.destinationAccountId)->name, "Groceries");
    }
    EXPECT_EQ(host.currentMessage(), std::nullopt) << "the edit flow reports nothing";
}

TEST_F(EntryDialogsWidgetTest, AVoidedEntryStaysListedButLeavesEveryBalance) {
    // The account after the date receives the money and the last one gives it, so 100.00 comes
    // into Checking here. This entry is dated earlier than the purchase, which puts the purchase
    // in row 0.
    runSync(repository().recordTransaction(10000, sql::fromUnixSeconds(1'700'000'000), checking, std::nullopt, "Pay", 4));
    runSync(repository().recordTransaction(4210, sql::nowInSeconds(), 5, std::nullopt, "Shop", checking));
    open();
    ASSERT_EQ(page->cellText(0, "payee"), "Shop");
    page->activateRow(0, "payee");
    auto& dialog = named<EditTransactionDialog>(topDialog(), "edit-entry-dialog");
    named<Gtk::Switch>(dialog, "edit-void").set_active(true);
    named<Gtk::Button>(dialog, "edit-save").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000)) << "a void alone offers no bulk step";
    ASSERT_TRUE(runLoopUntil([this] { return page->cellText(0, "status") == "VOID"; }, 10000));
    EXPECT_EQ(page->rows().size(), 2u);
    // Before the void this row stood at 100.00 - 42.10 = 57.90. Both entries are still listed, but
    // the voided one no longer counts, so the balance is 100.00 again.
    EXPECT_EQ(page->cellText(0, "balance"), "$100.00");
    // The badge is waited for separately, since the rows can show the change before the badge
    // does.
    EXPECT_TRUE(runLoopUntil([this] { return page->balanceBadge().get_text() == "REGISTER BALANCE: $100.00"; }, 10000))
        << page->balanceBadge().get_text();
}

TEST_F(EntryDialogsWidgetTest, ATransferCategoryAsksForTheOtherAccountByDirection) {
    const auto transfer = categoryNamed("Transfer");
    const auto payment = runSync(repository().recordTransaction(500, sql::nowInSeconds(), 5, std::nullopt, "Move", checking));
    open();
    // Money leaves Checking in this entry, so its destination is the side to be chosen. The picker
    // offers Savings and leaves out Checking, which already holds the other side. The change waits
    // for that choice, so it is started beside the loop.
    start(changeTransactionCategory(page.get(), page->watch(), *db().getAccountById(checking),
                                    newest(), transfer), "test");
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 1; }, 5000));
    EXPECT_NE(findNamed(topDialog(), "counterpart-row-" + std::to_string(savings)), nullptr);
    EXPECT_EQ(findNamed(topDialog(), "counterpart-row-" + std::to_string(checking)), nullptr);
    EXPECT_EQ(named<EntryDialogCard>(topDialog(), "counterpart-picker").title().get_text(), "Select Destination Account (To)");
    named<Gtk::Button>(topDialog(), "counterpart-row-" + std::to_string(savings)).clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    auto row = *db().selectOne(db().transactions(), sql::equals(db().transactions().col("id"), payment));
    EXPECT_EQ(row.destinationAccountId, savings);
    EXPECT_EQ(row.categoryId, transfer);

    // A deposit asks for the origin; "Cancel / Keep As-Is" writes the category alone.
    const auto deposit = runSync(repository().recordTransaction(700, sql::nowInSeconds(), checking, std::nullopt, "In", 4));
    start(changeTransactionCategory(page.get(), page->watch(), *db().getAccountById(checking), newest(), transfer), "test");
    ASSERT_TRUE(runLoopUntil([this] { return host.openCount() == 1; }, 5000));
    EXPECT_EQ(named<EntryDialogCard>(topDialog(), "counterpart-picker").title().get_text(), "Select Origin Account (From)");
    named<Gtk::Button>(topDialog(), "counterpart-cancel").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    row = *db().selectOne(db().transactions(), sql::equals(db().transactions().col("id"), deposit));
    EXPECT_EQ(row.sourceAccountId, 4);
    EXPECT_EQ(row.categoryId, transfer);
}

TEST_F(EntryDialogsWidgetTest, ARecategorisedRowMovesToTheNewCategorysAccount) {
    // The account has the same name and type as the entry's old category. That makes it the
    // category's own account, which an entry leaves when its category changes; an unrelated
    // expense account would stay.
    const auto groceries = runSync(repository().createAccount("expense", "Groceries", 5));
    runSync(repository().recordTransaction(4210, sql::nowInSeconds(), groceries, std::nullopt, "Corner Grocery", checking,
                                           {.categoryId = categoryNamed("Groceries")}));
    open();
    ASSERT_EQ(page->cellText(0, "category"), "[Groceries]");
    runSync(changeTransactionCategory(page.get(), page->watch(), *db().getAccountById(checking), newest(),
                                      categoryNamed("Dining & Restaurants")));
    EXPECT_EQ(host.openCount(), 0u) << "no other entry of the payee to offer";
    const auto moved = db().getAccountById(newest().destinationAccountId);
    EXPECT_EQ(moved->name, "Dining & Restaurants");
    EXPECT_EQ(moved->accountType, "expense");
    EXPECT_TRUE(runLoopUntil([this] { return page->cellText(0, "category") == "[Dining & Restaurants]"; }, 10000))
        << page->cellText(0, "category");
    // The checks apply to the two matching ids: all 4210 cents must have left the old account and
    // reached the new one, with nothing counted twice.
    for (const auto& a : repository().accountsWithBalances()) {
        if (a.account.id == groceries) {
            EXPECT_EQ(a.balance, 0) << "the old category's account gave the money up";
        }
        if (a.account.id == moved->id) {
            EXPECT_EQ(a.balance, 4210);
        }
    }
}

TEST_F(EntryDialogsWidgetTest, AReconciledEntryShowsItsFiguresLockedAndSaysWhy) {
    runSync(repository().recordTransaction(10000, sql::nowInSeconds(), 5, std::nullopt, "Utility", checking));
    // The mark is stored before the page opens, so the row handed to the dialog already carries
    // it.
    store::TransactionsCompanion mark;
    mark.reconciled = true;
    db().update(mark, sql::equals(db().transactions().col("id"), newest().id));
    open();
    page->activateRow(0, "payee");
    auto& dialog = named<EditTransactionDialog>(topDialog(), "edit-entry-dialog");
    EXPECT_NE(named<Gtk::Label>(dialog, "edit-reconciled-notice").get_text().find("Reset All [R] Locks"),
              std::string::npos);
    // These four controls change figures or accounts that the lock covers. Payee and category are
    // outside it, so their controls must stay usable.
    for (const char* locked : {"edit-amount", "edit-date", "edit-counter", "edit-void"})
        EXPECT_FALSE(named<Gtk::Widget>(dialog, locked).is_sensitive()) << locked;
    EXPECT_TRUE(named<Gtk::Widget>(dialog, "edit-payee").is_sensitive());
    EXPECT_TRUE(named<Gtk::Widget>(dialog, "edit-category").is_sensitive());
    test::screenshot(shown.window, "edit-reconciled-light");
    named<Gtk::Entry>(dialog, "edit-payee").set_text("City Utility");
    // The books let this save through because the lock covers neither the payee nor the fields
    // saved back unchanged. Amount and mark are read again below to show that they survived.
    named<Gtk::Button>(dialog, "edit-save").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    EXPECT_EQ(newest().payee, "City Utility");
    EXPECT_EQ(newest().amount, 10000);
    EXPECT_TRUE(newest().reconciled);

    // The grid changes its category but asks for no other account: its accounts are locked too.
    runSync(changeTransactionCategory(page.get(), page->watch(), *db().getAccountById(checking), newest(),
                                      categoryNamed("Transfer")));
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_EQ(newest().categoryId, categoryNamed("Transfer"));
    EXPECT_EQ(newest().destinationAccountId, 5);
}

TEST_F(EntryDialogsWidgetTest, WithoutAnotherAccountNoPickerIsShown) {
    // Hiding Savings leaves no account to offer, because Checking is not offered as the other side
    // of its own entry.
    db().updateAccount(db().getAccountById(savings)->copyWith({.isHidden = true}));
    runSync(repository().recordTransaction(500, sql::nowInSeconds(), 5, std::nullopt, "Move", checking));
    open();
    const auto transfer = categoryNamed("Transfer");
    // With no picker to wait for, the change can be run to its end. It writes the category alone
    // and leaves the destination at 5.
    runSync(changeTransactionCategory(page.get(), page->watch(), *db().getAccountById(checking), newest(), transfer));
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_EQ(newest().categoryId, transfer);
    EXPECT_EQ(newest().destinationAccountId, 5);
}

TEST_F(EntryDialogsWidgetTest, ANumberABatchPrintedIsNamedWhileTheCheckIsDrawnOnItsAccount) {
    // No transaction exists for this check, only the record of its printing. Its number, 1001, is
    // the one a new account fills in first, so the dialog meets it without any typing. The 4510
    // cents and the local date appear in the note as $45.10 and 01/20/2026.
    store::rememberPrintedChecks(db(), {{.accountId = checking, .number = "1001", .payee = "Gas Co",
                                         .amountCents = 4510, .date = format::localUnixSeconds(2026, 1, 20)}});
    open();
    test::clickOn(named<Gtk::Button>(*page, "register-new-entry"));
    auto& dialog = named<RecordEntryDialog>(topDialog(), "record-entry-dialog");
    auto& note = named<Gtk::Label>(dialog, "record-check-note");
    ASSERT_TRUE(note.get_visible()) << "the number filled in is the printed one";
    EXPECT_EQ(note.get_text(), "Check #1001 was printed for Gas Co ($45.10, 01/20/2026): record it only for that check.");
    {
        widgets::ThemeController theme;
        for (const bool dark : {false, true}) {
            theme.setDark(dark);
            test::screenshot(shown.window, std::string("record-entry-printed-") + (dark ? "dark" : "light"));
        }
    }
    // A deposit draws no check on the account; a transfer does.
    named<Gtk::Button>(dialog, "record-mode-deposit").clicked();
    // The printed number is typed in again, so that the kind of entry alone accounts for the
    // hidden note.
    named<Gtk::Entry>(dialog, "record-check").set_text("1001");
    EXPECT_FALSE(note.get_visible());
    // The number is left as it is, so the note must be worked out anew on a change of mode and not
    // only when the number is edited.
    named<Gtk::Button>(dialog, "record-mode-transfer").clicked();
    EXPECT_TRUE(note.get_visible());
    // Number 1002 was not printed, so the note has to go even though a transfer still draws a
    // check.
    named<Gtk::Entry>(dialog, "record-check").set_text("1002");
    EXPECT_FALSE(note.get_visible());
}

}  // namespace
}  // namespace kebro::journal

// The reconciliation page over real books in a shown window: the account dropdown and baseline,
// ticking rows with real clicks, Finish (balanced, unbalanced, pressed twice) and the reset of marks.
#include "register/reconciliation_page.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/format.h"
#include "store/books_database.h"
#include "store/books_providers.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"

namespace kebro::journal {
namespace {

using test::named;
using test::runLoopFor;
using test::runLoopUntil;

// Gives midnight of the date in the machine's own zone. The page's dates are turned back into text
// by the same format helpers, so the expected ISO days hold in whichever zone the test runs.
sql::DateTime day(int y, int m, int d) { return sql::fromUnixSeconds(format::localUnixSeconds(y, m, d)); }

class ReconciliationPageWidgetTest : public test::GtkTest {
protected:
    // The old books go before the first db() call opens them. The -wal and -shm companions must go
    // with the main file, since SQLite would otherwise find a leftover log beside a new database.
    // The password has to be in the scope before that first read too, which the account insert
    // below performs.
    void SetUp() override {
        test::GtkTest::SetUp();
        const std::string books = store::booksFilePath();
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((books + suffix).c_str());
        scope.set(store::databasePasswordProvider, std::optional<std::string>("reconcile-test"));
        checking = db().insert(store::AccountsCompanion::insert(100, "Checking", "asset"));
        savings = db().insert(store::AccountsCompanion::insert(101, "Savings", "asset"));
    }
    store::BooksDatabase& db() { return scope.read(store::databaseProvider); }
    // Direction lies in the two account ids: money leaves source and enters destination, so a
    // deposit has the tested account second. The running transfer number gives each row a distinct
    // value, and the returned row id is what the other helpers take.
    std::int64_t add(std::int64_t source, std::int64_t destination, std::int64_t cents, sql::DateTime date,
                     const std::string& payee, bool reconciled = false, bool voided = false) {
        store::TransactionsCompanion others;
        others.reconciled = reconciled;
        others.voided = voided;
        return db().insert(store::TransactionsCompanion::insert(++transfer, source, destination, cents, date, payee, others));
    }
    void hide(std::int64_t id) {
        store::AccountsCompanion change;
        change.isHidden = true;
        db().update(change, sql::equals(db().accounts().col("id"), id));
    }
    // Reads the stored row, not the page's state, so the expectations see what was really written.
    // The id must exist, because the result is dereferenced unchecked.
    bool reconciled(std::int64_t id) {
        return db().selectOne(db().transactions(), sql::equals(db().transactions().col("id"), id))->reconciled;
    }
    // Needs at least one entry that the page will list, added beforehand: the wait ends early only
    // when an account is settled and the list is not empty. Its result is not asserted, so with an
    // empty list the helper just uses up the timeout and returns the page as it is.
    ReconciliationPage& open(std::optional<std::int64_t> accountId) {
        std::optional<store::Account> account;
        if (accountId) account = db().getAccountById(*accountId);
        page = std::make_unique<ReconciliationPage>(scope, account);
        host.setHome(*page);
        shown.show(host);
        runLoopUntil([this] { return page->state().account() && !page->listed().empty(); }, 5000);
        shown.settle();
        return *page;
    }
    void type(const std::string& name, const std::string& text) { named<Gtk::Entry>(*page, name).set_text(text); }
    std::string textOf(const std::string& name) { return named<Gtk::Label>(*page, name).get_text(); }
    // Finds where a row sits in the window and clicks there, so the tick goes through the tree's
    // own event handling. The point is 20 pixels into the second column, at half the row's height.
    void clickRow(std::size_t row) {
        Gtk::TreeView& tree = named<Gtk::TreeView>(*page, "reconciliation-list");
        Gdk::Rectangle area;
        // The cell area comes in the coordinates of the tree's inner window, which starts below
        // the column headers. It is converted first to the widget and then to the toplevel;
        // without the first step the click would land too high by the header's height.
        tree.get_cell_area(Gtk::TreeModel::Path(std::to_string(row)), *tree.get_column(1), area);
        int x = 0, y = 0;
        tree.convert_bin_window_to_widget_coords(area.get_x() + 20, area.get_y() + area.get_height() / 2, x, y);
        int wx = 0, wy = 0;
        tree.translate_coordinates(shown.window, x, y, wx, wy);
        test::clickAt(shown.window, wx, wy);
    }
    // Looks at the topmost route alone and gives null when none is open, so it can be polled while
    // a dialog is still on its way.
    Gtk::Widget* dialog(const char* name) {
        auto route = host.topRoute();
        return route && route->content() ? test::findNamed(*route->content(), name) : nullptr;
    }

    // Members are destroyed from the bottom up: the page goes before the host and window that show
    // it, and the scope it was built on goes last.
    ProviderScope scope;
    test::ShownWindow shown{1400, 1000};
    widgets::ModalHost host;
    std::unique_ptr<ReconciliationPage> page;
    std::int64_t checking = 0, savings = 0, transfer = 0;
};

TEST_F(ReconciliationPageWidgetTest, TickedRowsBalanceAndFinishOnceEvenWhenPressedTwice) {
    add(4, checking, 123456, day(2024, 1, 3), "Payroll");
    add(checking, 5, 2500, day(2024, 1, 10), "Power Co");
    add(checking, 5, 450, day(2024, 1, 12), "Coffee House");
    // This one row decides both baseline values: 9.00 paid out gives -9.00, and its December date
    // puts the statement on the last day of January.
    const auto old = add(checking, 5, 900, day(2023, 12, 5), "Old check", true);
    auto& p = open(checking);
    EXPECT_EQ(p.state().beginningBalanceText, "-9.00") << "the baseline of the reconciled check";
    EXPECT_EQ(format::formatIsoDate(sql::toUnixSeconds(p.state().statementEndingDate())), "2024-01-31");
    EXPECT_EQ(named<Gtk::ComboBoxText>(p, "reconciliation-account").get_active_text(), "Checking (ASSET)");
    ASSERT_EQ(p.listed().size(), 3u) << "the reconciled check is not listed";
    EXPECT_EQ(p.rowText(0, "payee"), "Coffee House");
    EXPECT_EQ(p.rowText(2, "badge"), "DEPOSIT");
    EXPECT_EQ(textOf("reconciliation-heading"), "Cleared Items Checklist (3 Total on or before Jan 31, 2024)");

    // The rows run newest first: coffee on the 12th, power on the 10th, payroll on the 3rd.
    for (std::size_t row : {0u, 1u, 2u}) clickRow(row);
    EXPECT_EQ(p.state().clearedIds.size(), 3u);
    // The model's address is kept to show that typing does not replace the list: a rebuilt one
    // would be another object.
    auto* model = named<Gtk::TreeView>(p, "reconciliation-list").get_model().get();
    type("reconciliation-beginning", "1,000.00");
    type("reconciliation-ending", "2,196.81");
    EXPECT_EQ(model, named<Gtk::TreeView>(p, "reconciliation-list").get_model().get()) << "a keystroke keeps the rows";
    EXPECT_EQ(textOf("reconciliation-line-4"), "-$4.50") << "coffee is a fee";
    // The calculated balance is 1000.00 + 1234.56 - 25.00 - 4.50 = 2205.06. The difference is
    // ending minus calculated, so 2196.81 gives -8.25.
    EXPECT_NE(textOf("reconciliation-status").find("OUT OF BALANCE: -$8.25"), std::string::npos);
    type("reconciliation-ending", "2,205.06");
    EXPECT_EQ(textOf("reconciliation-status"), "✔ BALANCED");
    EXPECT_EQ(textOf("reconciliation-difference"), "$0.00");

    // Both presses are sent before the test runs the loop again, so the second one arrives before
    // the first has shown its dialog.
    named<Gtk::Button>(p, "reconciliation-finish").clicked();
    named<Gtk::Button>(p, "reconciliation-finish").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return dialog("reconciliation-done") != nullptr; }, 5000));
    // The extra time lets a second dialog turn up, if there were one, before the open routes are
    // counted.
    runLoopFor(100);
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(named<Gtk::Label>(*dialog("reconciliation-done"), "reconciliation-done-text").get_text(),
              "Account \"Checking\" is 100% reconciled for statement ending Jan 31, 2024.\nAll 3 cleared transactions "
              "are now locked in your journal.");
    EXPECT_EQ(format::formatIsoDate(sql::toUnixSeconds(p.state().statementEndingDate())), "2024-02-29")
        << "rolled one period, not two";
    // The agreed ending balance becomes the next beginning. It is written from cents, so the comma
    // typed above is gone.
    EXPECT_EQ(p.state().beginningBalanceText, "2205.06");
    EXPECT_EQ(p.state().endingBalanceText, "0.00");
    EXPECT_TRUE(reconciled(old));
    for (const auto& t : db().allTransactions()) EXPECT_TRUE(t.reconciled) << t.payee;
    EXPECT_TRUE(runLoopUntil([&] { return p.listed().empty(); }, 5000)) << "marked entries leave the list";
}

TEST_F(ReconciliationPageWidgetTest, OneCentOffWarnsAndMarksNothingWhileAnUnlistedTickStaysUnmarked) {
    const auto later = add(checking, 5, 1000, day(2024, 2, 20), "Later");
    const auto early = add(checking, 5, 2000, day(2024, 2, 2), "Early");
    // Nothing is reconciled yet, so the baseline leaves the page's opening date alone. Both
    // entries have to fall on or before that date for selectAll to tick two.
    auto& p = open(checking);
    p.selectAll();
    EXPECT_EQ(p.state().clearedIds.size(), 2u);
    // The statement day moves before the later entry: its tick stays but it leaves the list.
    p.setStatementEndingDate(day(2024, 2, 10));
    ASSERT_TRUE(runLoopUntil([&] { return p.listed().size() == 1; }, 5000));
    EXPECT_EQ(p.state().clearedIds.size(), 2u);
    // The beginning is 0.00 and only Early is still listed, so the calculated balance is -20.00
    // and this ending is one cent below it.
    named<Gtk::Entry>(p, "reconciliation-ending").set_text("-20.01");
    named<Gtk::Button>(p, "reconciliation-finish").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return dialog("reconciliation-unbalanced") != nullptr; }, 5000));
    EXPECT_NE(named<Gtk::Label>(*dialog("reconciliation-unbalanced"), "reconciliation-unbalanced-text")
                  .get_text()
                  .find("Difference: -$0.01."),
              std::string::npos);
    EXPECT_FALSE(reconciled(early));
    // The warning must be closed before Finish is pressed again, because dialog() sees just the
    // top route.
    named<Gtk::Button>(*dialog("reconciliation-unbalanced"), "reconciliation-continue").clicked();
    runLoopUntil([this] { return host.openCount() == 0; }, 5000);

    named<Gtk::Entry>(p, "reconciliation-ending").set_text("-20.00");
    named<Gtk::Button>(p, "reconciliation-finish").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return dialog("reconciliation-done") != nullptr; }, 5000));
    EXPECT_TRUE(reconciled(early));
    EXPECT_FALSE(reconciled(later)) << "a tick outside the list is not marked";
}

TEST_F(ReconciliationPageWidgetTest, AHiddenAccountFallsBackAndNoVisibleAccountLeavesThePanelAlone) {
    hide(checking);
    add(4, savings, 5000, day(2024, 1, 15), "Interest", true);
    // Left unreconciled so that open() has a listed row to wait for; it falls inside the period
    // that ends on 29 February.
    add(savings, 5, 700, day(2024, 2, 1), "Fee");
    auto& p = open(checking);
    EXPECT_EQ(p.state().account()->id, savings) << "the first visible account";
    EXPECT_TRUE(runLoopUntil([&] { return p.state().beginningBalanceText == "50.00"; }, 5000))
        << "its baseline loads after the first frame";
    EXPECT_EQ(format::formatIsoDate(sql::toUnixSeconds(p.state().statementEndingDate())), "2024-02-29");

    // No visible account at all: the dropdown says so and nothing is shown below the panel.
    hide(savings);
    // The account is hidden while the page is open, so the page has to notice the change in the
    // books by itself.
    ASSERT_TRUE(runLoopUntil([&] { return !p.state().account(); }, 5000));
    shown.settle();
    // Mapped is stricter than visible: it also needs the parents to be shown, so it tells what is
    // really on screen.
    EXPECT_TRUE(named<Gtk::Label>(p, "reconciliation-no-accounts").get_mapped());
    EXPECT_FALSE(named<Gtk::Box>(p, "reconciliation-summary").get_mapped());
}

TEST_F(ReconciliationPageWidgetTest, ResetClearsEveryMarkAfterConfirmation) {
    const auto kept = add(checking, 5, 100, day(2024, 1, 2), "Kept", true);
    const auto voided = add(checking, 5, 100, day(2024, 1, 3), "Voided", true, true);
    const auto other = add(savings, 5, 100, day(2024, 1, 4), "Other account", true);
    // The one unreconciled entry, which gives open() a row to wait for.
    add(checking, 5, 100, day(2024, 1, 5), "Open");
    auto& p = open(checking);
    // The call returns before the question is answered, so the dialog is awaited and its buttons
    // are pressed from here.
    p.resetReconciledMarks();
    ASSERT_TRUE(runLoopUntil([this] { return dialog("reconciliation-reset-confirm") != nullptr; }, 5000));
    named<Gtk::Button>(*dialog("reconciliation-reset-confirm"), "reconciliation-reset-cancel").clicked();
    runLoopUntil([this] { return host.openCount() == 0; }, 5000);
    EXPECT_TRUE(reconciled(kept)) << "cancel changes nothing";

    p.resetReconciledMarks();
    ASSERT_TRUE(runLoopUntil([this] { return dialog("reconciliation-reset-confirm") != nullptr; }, 5000));
    named<Gtk::Button>(*dialog("reconciliation-reset-confirm"), "reconciliation-reset-yes").clicked();
    ASSERT_TRUE(runLoopUntil([this] { return host.currentMessage().has_value(); }, 5000));
    EXPECT_EQ(*host.currentMessage(), "Cleared all reconciliation marks for Checking");
    EXPECT_FALSE(reconciled(kept));
    EXPECT_FALSE(reconciled(voided)) << "voided entries lose their mark too";
    EXPECT_TRUE(reconciled(other));
    // With Kept marked the baseline would be -1.00, as voided entries do not count towards it.
    // Reading it again after the reset finds nothing reconciled, hence zero.
    p.syncBeginningBalance();
    EXPECT_EQ(p.state().beginningBalanceText, "0.00");
}

}  // namespace
}  // namespace kebro::journal

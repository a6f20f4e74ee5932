/*
 * Drives the check printing screen through its real widgets against a database on disk, replacing
 * only the printer, the clock and the way services are handed in. The fixture first creates a
 * checking and an expense account; a test may then add written checks, and show() builds the
 * screen over that data and returns once loading has ended. From there the tests click, type and
 * pick rows, then compare widget text with the screen's state. What is printed arrives as bytes in
 * a vector, so the resulting PDF can be searched for the edited values.
 */
#include "checks/print_check_screen.h"

#include <gtest/gtest.h>

#include "platform/format.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "support/pdf_probe.h"
#include "support/test_env.h"
#include "widgets/modal_host.h"
#include "widgets/widget_providers.h"

using namespace kebro;
using namespace kebro::checks;
using F = PrintCheckField;

namespace {

class PrintCheckScreenTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        store::CreateAccountOptions options;
        options.nextCheckNumber = 1005;
        options.routingNumber = "011000015";
        options.accountNumber = "12345678";
        checkingId = runSync(repo.createAccount("asset", "Checking", 1, options));
        expenseId = runSync(repo.createAccount("expense", "Supplies", 5));
    }

    // Number, amount in cents, time and payee all follow from i, so a row can be recognised by any
    // of them: i = 2 gives check 1002, 10.02, "Payee 2" and a time two seconds after the first
    // row. The differing times give newest-first sorting a definite order.
    void addChecks(int count) {
        std::vector<store::TransactionsCompanion> entries;
        for (int i = 0; i < count; ++i) {
            const store::LedgerId id = store::generateLedgerId();
            store::TransactionsCompanion others;
            others.checkNumber = std::optional<std::string>(std::to_string(1000 + i));
            others.tbTransferIdHigh = id.high;
            entries.push_back(store::TransactionsCompanion::insert(id.low, checkingId, expenseId, 1000 + i,
                                                                   sql::fromUnixSeconds(1700000000 + i),
                                                                   "Payee " + std::to_string(i), others));
        }
        runSync(repo.recordTransactionBatch(entries));
    }

    PrintCheckScreen& show() {
        PrintCheckServices s;
        s.database = [this]() -> store::BooksDatabase& { return db; };
        // Keeps the bytes in place of printing them and reports success, so a test can wait for
        // printed to grow.
        s.print = [this](std::string bytes) -> Task<bool> {
            printed.push_back(std::move(bytes));
            co_return true;
        };
        s.lookupRouting = [this](const std::string& r) {
            return accounts::RoutingNumberLookupService::lookupRoutingNumber(r, db);
        };
        // A fixed time, equal to that of the first row from addChecks, keeps the screen's idea of
        // now the same in each run.
        s.now = [] { return std::int64_t(1700000000); };
        screen = std::make_unique<PrintCheckScreen>(s);
        host.setHome(*screen);
        window.show(host);
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(test::runLoopUntil([&] { return !screen->state().loading(); }));
        window.settle();
        return *screen;
    }

    // Declaration order matters here: db is opened from path, and repo is built on db and ledger.
    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("print check screen", path)};
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo{db, ledger};
    std::int64_t checkingId = 0, expenseId = 0;
    std::vector<std::string> printed;
    test::ShownWindow window{1400, 1000};
    widgets::ModalHost host;
    // Declared last and so destroyed first, while the database and the vector its callbacks reach
    // through this still exist.
    std::unique_ptr<PrintCheckScreen> screen;
};

}  // namespace

TEST_F(PrintCheckScreenTest, JournalCheckIsChosenEditedAndPrinted) {
    addChecks(3);
    PrintCheckScreen& s = show();
    EXPECT_EQ(s.printButtonLabel().get_text(), "Print on Preprinted Form");
    EXPECT_FALSE(s.payerCard().get_visible());
    s.bankAccountMenu().set_active(0);
    // The number comes from the account's nextCheckNumber, not from the highest check written,
    // which would lead to 1003.
    EXPECT_EQ(s.entry(F::checkNumber).get_text(), "1005");
    ASSERT_EQ(s.writtenCheckList().get_model()->children().size(), 3u);
    // Newest first: the last added check heads the list.
    s.writtenCheckList().row_activated(Gtk::TreeModel::Path("0"), *s.writtenCheckList().get_column(0));
    EXPECT_EQ(s.entry(F::payee).get_text(), "Payee 2");
    EXPECT_EQ(s.entry(F::amount).get_text(), "10.02");
    EXPECT_EQ(s.entry(F::checkNumber).get_text(), "1002");
    // The amount field takes only digits with at most two decimals.
    s.entry(F::amount).set_text("");
    int at = 0;
    // The insertion is refused as a whole: the field stays empty and does not keep the "12".
    s.entry(F::amount).insert_text("12a", 3, at);
    EXPECT_EQ(s.entry(F::amount).get_text(), "");
    s.entry(F::amount).insert_text("12.50", 5, at);
    // Read from the state and not the entry, to show that typing reaches the data the check is
    // made from.
    EXPECT_EQ(s.state().field(F::amount), "12.50");
    s.entry(F::payee).set_text("Edited Payee");

    test::clickOn(s.plainPaperTab());
    EXPECT_TRUE(s.payerCard().get_visible());
    EXPECT_EQ(s.printButtonLabel().get_text(), "Print on Plain Check Paper");
    EXPECT_EQ(s.entry(F::routingNumber).get_text(), "011000015");
    // The payer card has just appeared, so the window settles before the button is clicked.
    window.settle();
    test::clickOn(s.printButton());
    // Printing runs as a task, so the loop must turn until the bytes arrive; the fatal form guards
    // printed[0] below.
    ASSERT_TRUE(test::runLoopUntil([&] { return printed.size() == 1; }));
    test::PdfProbe pdf(printed[0]);
    // The edited values must be on the check, not the "Payee 2" and 10.02 that choosing the row
    // filled in.
    EXPECT_TRUE(pdf.contains(0, "Edited Payee"));
    EXPECT_TRUE(pdf.contains(0, "$12.50"));
    EXPECT_TRUE(pdf.contains(0, "o011000015o"));

    s.presetMenu().set_active(3);
    EXPECT_EQ(s.state().layoutMode(), CheckLayoutMode::prnFile);
    EXPECT_TRUE(s.loadPrnButton().get_visible());
    EXPECT_EQ(s.loadPrnButton().get_label(), "Load .PRN File");
}

TEST_F(PrintCheckScreenTest, OneClickOnADayPicksTheCheckDate) {
    PrintCheckScreen& s = show();
    s.state().setField(F::payee, "The Extraordinarily Long Name of a Payee Incorporated Holdings International Limited");
    // Set before the popover opens, so that the click has a known date to move away from.
    s.state().setCheckDate(format::localUnixSeconds(2024, 3, 5));
    test::clickOn(s.dateButton());
    DatePopover& popover = s.datePopover();
    Gtk::Calendar& calendar = popover.calendar();
    // The click point is worked out from the calendar's allocated size, which means nothing until
    // the popover is mapped and laid out.
    ASSERT_TRUE(test::runLoopUntil([&] { return popover.get_mapped() && calendar.get_allocated_height() > 100; }));
    test::screenshot(window.window, "print-check-date-light");
    appScope().set(widgets::darkModeProvider, true);
    test::screenshot(window.window, "print-check-date-dark");
    appScope().set(widgets::darkModeProvider, false);
    int x = 0, y = 0;
    // Turns a point halfway across and seven tenths down the calendar into window coordinates, as
    // the click is sent to the window. In a calendar 200 wide and 200 high the point is (100, 140)
    // before translation.
    calendar.translate_coordinates(*calendar.get_toplevel(), calendar.get_allocated_width() / 2,
                                   calendar.get_allocated_height() * 7 / 10, x, y);
    test::clickAt(window.window, x, y);
    ASSERT_TRUE(test::runLoopUntil([&] { return !popover.get_visible(); }));
    guint year = 0, month = 0, day = 0;
    calendar.get_date(year, month, day);
    // Only the day is taken from the calendar; year and month are fixed to March 2024, so a click
    // that landed in a neighbouring month fails here.
    EXPECT_EQ(format::formatDateTime(s.state().checkDate(), "yyyy-MM-dd"),
              format::formatDateTime(format::localUnixSeconds(2024, 3, int(day)), "yyyy-MM-dd"));
    // Without this a click that changed nothing would pass, since the 5th was already chosen.
    EXPECT_NE(day, 5u);
}

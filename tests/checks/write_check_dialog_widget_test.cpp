/*
 * Drives the write-check dialog through real widgets in a shown window and then looks at the books
 * it wrote to. Before each test the fixture fills new books with two asset accounts and one
 * earlier payment; the books, the dialog and the dark mode setting come from one provider scope. A
 * test opens the dialog through the modal host, runs the main loop until the data it needs is on
 * screen, then types or clicks and compares labels, dialog state and stored rows.
 */
#include "checks/write_check_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/format.h"
#include "store/books_providers.h"
#include "store/check_numbers.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "support/test_env.h"
#include "widgets/modal_host.h"
#include "widgets/movable_panel.h"
#include "widgets/widget_providers.h"

using namespace kebro;
using namespace kebro::checks;

namespace {

class WriteCheckDialogWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        // The file has to go before the repository is first read from the scope and writes its
        // accounts; otherwise rows of an earlier test would upset the lookups by name and the
        // entry counts.
        std::remove(store::booksFilePath().c_str());  // each test on new books
        scope.set(store::databasePasswordProvider, std::optional<std::string>("write check widget"));
        auto& repo = scope.read(store::repositoryProvider);
        store::CreateAccountOptions options;
        options.nextCheckNumber = 1042;
        options.routingNumber = "011000015";
        options.accountNumber = "555000111";
        checkingId = runSync(repo.createAccount("asset", "Checking", 1, options));
        runSync(repo.createAccount("asset", "another bank", 1));
        const std::int64_t expense = runSync(repo.createAccount("expense", "Rent", 5));
        // This payment of 100 cents is the one entry the books hold before a test acts. It
        // supplies a past payee, and tests that count entries have to include it.
        runSync(repo.recordTransaction(100, sql::fromUnixSeconds(1700000000), expense, std::nullopt, "Landlord",
                                       checkingId));
        host.setHome(home);
        window.show(host);
    }

    // Takes the dialog's address before the panel is moved into the host, because the unique owner
    // is given away there. The reference cast throws if the panel is of another type. The returned
    // reference is good only while the host keeps the panel alive.
    WriteCheckDialog& open(std::optional<store::Account> account) {
        auto panel = makeWriteCheckDialog(scope, std::move(account));
        auto* dialog = dynamic_cast<WriteCheckDialog*>(&dynamic_cast<widgets::MovablePanel&>(*panel).child());
        route = host.present(std::move(panel), widgets::ModalOptions{true, "write-check"});
        window.settle();
        return *dialog;
    }

    store::BooksDatabase& db() { return scope.read(store::databaseProvider); }

    // Declared first and so destroyed last, after the window, the host and the route that show a
    // dialog built from it.
    ProviderScope scope;
    std::int64_t checkingId = 0;
    test::ShownWindow window{1200, 900};
    widgets::ModalHost host;
    Gtk::Label home{"home"};
    std::shared_ptr<widgets::ModalRoute> route;
};

}  // namespace

TEST_F(WriteCheckDialogWidgetTest, TypedCheckIsPostedAndTheDialogCloses) {
    WriteCheckDialog& dialog = open(db().getAccountById(checkingId));
    // GTK reports -1 while no row is active, so this waits until an account is selected. The label
    // checks below would otherwise read a dialog without its account.
    ASSERT_TRUE(test::runLoopUntil([&] { return dialog.accountMenu().get_active_row_number() >= 0; }));
    EXPECT_EQ(dialog.bankNameLabel().get_text(), "CHECKING");
    EXPECT_EQ(dialog.checkNumberEntry().get_text(), "1042");
    EXPECT_TRUE(dialog.checkNumberEntry().has_focus()) << "the dialog opens on its first field";
    EXPECT_EQ(dialog.micrLabel().get_text(), "⑆011000015⑆   555000111⑈   1042");
    ASSERT_TRUE(test::runLoopUntil([&] { return dialog.payeeChoiceButton().get_visible(); }));

    dialog.payeeEntry().set_text("Acme Supplies");
    dialog.amountEntry().set_text("1,234.50");
    // The label pads the words with dashes, 81 of them for this amount; the model's own amount
    // text carries none.
    EXPECT_EQ(dialog.wordsLabel().get_text(),
              "One Thousand Two Hundred Thirty-Four and 50/100 Dollars " + std::string(81, '-'));
    dialog.memoEntry().set_text("Invoice 7");
    window.settle();
    test::clickOn(dialog.postButton());
    ASSERT_TRUE(test::runLoopUntil([&] { return !route->isOpen(); })) << host.currentMessage().value_or("no message");
    // Only the type of the answer is compared, not whether it is true or false.
    EXPECT_EQ(route->answer().type(), typeid(bool));
    EXPECT_EQ(host.currentMessage(), "Check #1042 posted & check sequence incremented!");
    EXPECT_EQ(db().getAccountById(checkingId)->nextCheckNumber, 1043);
    const auto entries = db().allTransactions();
    // The seeded Landlord payment is in the list too, so the new entry is looked up by its payee
    // and not by position.
    const auto posted = std::find_if(entries.begin(), entries.end(), [](const auto& t) { return t.payee == "Acme Supplies"; });
    ASSERT_NE(posted, entries.end());
    EXPECT_EQ(posted->amount, 123450);
    EXPECT_EQ(posted->memo, "Invoice 7 (Check #1042)");
}

TEST_F(WriteCheckDialogWidgetTest, ErrorsShowUnderTheFieldsAndAnAccountIsChosen) {
    WriteCheckDialog& dialog = open(std::nullopt);
    // Without a given account the first offered one by name is chosen: "another bank".
    ASSERT_TRUE(test::runLoopUntil([&] { return dialog.bankNameLabel().get_text() == "ANOTHER BANK"; }));
    EXPECT_EQ(dialog.checkNumberEntry().get_text(), "1001");
    // Row 1 is "Checking" because the names are ordered without regard to case; by plain byte
    // order its capital C would come before "another bank".
    dialog.accountMenu().set_active(1);
    EXPECT_EQ(dialog.state().bankAccount()->id, checkingId);
    EXPECT_EQ(dialog.checkNumberEntry().get_text(), "1042");

    dialog.amountEntry().set_text("abc");
    test::clickOn(dialog.postButton());
    window.settle();
    EXPECT_TRUE(route->isOpen());
    EXPECT_EQ(dialog.state().amountError(), "Invalid");
    EXPECT_EQ(dialog.state().payeeError(), "Payee required");
    // The single entry is the seeded payment, so the refused check left nothing in the books.
    EXPECT_EQ(db().allTransactions().size(), 1u);

    scope.set(widgets::darkModeProvider, true);
    window.settle();
    test::clickOn(dialog.cancelButton());
    EXPECT_FALSE(route->isOpen());
}

TEST_F(WriteCheckDialogWidgetTest, OneClickOnADayPicksItAndTheArrowsOnlyTurnTheMonth) {
    WriteCheckDialog& dialog = open(db().getAccountById(checkingId));
    // The state counts months from 1 while Gtk::Calendar counts from 0: March is 3 here and 2 in
    // the calendar, and one page back reads as 1.
    dialog.state().setDate(2024, 3, 5);
    test::clickOn(dialog.dateButton());
    DatePopover& popover = dialog.datePopover();
    Gtk::Calendar& calendar = popover.calendar();
    // Being mapped is not enough. The clicks below are worked out from the calendar's size, so it
    // must have its real height first.
    ASSERT_TRUE(test::runLoopUntil([&] { return popover.get_mapped() && calendar.get_allocated_height() > 100; }));
    // Converts a point inside the calendar to coordinates of its toplevel, which is what the click
    // helper is given.
    const auto clickCalendarAt = [&](int x, int y) {
        int wx = 0, wy = 0;
        calendar.translate_coordinates(*calendar.get_toplevel(), x, y, wx, wy);
        test::clickAt(window.window, wx, wy);
    };
    test::screenshot(window.window, "write-check-date-light");
    scope.set(widgets::darkModeProvider, true);
    test::screenshot(window.window, "write-check-date-dark");
    guint year = 0, month = 0, day = 0;
    // The arrow before the month's name turns the page and picks nothing.
    clickCalendarAt(8, 8);
    calendar.get_date(year, month, day);
    EXPECT_EQ(month, 1u) << "February";
    EXPECT_TRUE(popover.get_visible());
    EXPECT_EQ(dialog.dateLabel().get_text(), "03 / 05 / 2024");

    // One click in the fourth week picks that day and closes the picker.
    clickCalendarAt(calendar.get_allocated_width() / 2, calendar.get_allocated_height() * 7 / 10);
    ASSERT_TRUE(test::runLoopUntil([&] { return !popover.get_visible(); }));
    calendar.get_date(year, month, day);
    // Both sides are cut to the day, so the time of day kept in the state doesn't matter. The
    // calendar's zero-based 1 is written as month 2 here.
    EXPECT_EQ(format::formatDateTime(dialog.state().date(), "yyyy-MM-dd"),
              format::formatDateTime(format::localUnixSeconds(2024, 2, int(day)), "yyyy-MM-dd"));
    // The row hit at seven tenths of the height shifts with font and theme, so a range is
    // accepted. With weeks starting on Sunday, February 2024 has 11 to 17 in its third row and 25
    // to 29 in its fifth.
    EXPECT_GE(day, 11u);
    EXPECT_LE(day, 29u);

    // Enter picks the day the keyboard is on.
    test::clickOn(dialog.dateButton());
    ASSERT_TRUE(test::runLoopUntil([&] { return popover.get_mapped(); }));
    calendar.grab_focus();
    test::pressKey(window.window, GDK_KEY_Return, GdkModifierType(0));
    ASSERT_TRUE(test::runLoopUntil([&] { return !popover.get_visible(); }));
    EXPECT_EQ(format::formatDateTime(dialog.state().date(), "yyyy-MM"), "2024-02");
}

TEST_F(WriteCheckDialogWidgetTest, ANumberABatchPrintedIsNamedUnderTheField) {
    // The printed check is stored before the dialog opens and has the number the dialog will
    // offer, so the note must be there without any typing.
    store::rememberPrintedChecks(db(), {{.accountId = checkingId, .number = "1042", .payee = "Gas Co",
                                         .amountCents = 4510, .date = format::localUnixSeconds(2026, 1, 20)}});
    WriteCheckDialog& dialog = open(db().getAccountById(checkingId));
    auto& note = test::named<Gtk::Label>(dialog, "write-check-number-note");
    ASSERT_TRUE(note.get_visible());
    EXPECT_EQ(note.get_text(), "Check #1042 was printed for Gas Co ($45.10, 01/20/2026): record it only for that check.");
    test::screenshot(window.window, "write-check-printed-light");
    scope.set(widgets::darkModeProvider, true);
    test::screenshot(window.window, "write-check-printed-dark");
    // No printed check is remembered under 1043, so moving to that number has to hide the note
    // again.
    dialog.checkNumberEntry().set_text("1043");
    window.settle();
    EXPECT_FALSE(note.get_visible());
}

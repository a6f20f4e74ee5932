/*
 * Drives the transfer dialog through its real widgets against a books database created for each
 * test. SetUp empties the app scope and the files, seeds two accounts and an opening entry, and
 * shows a modal host; open then starts the dialog as a coroutine and runs the main loop until its
 * data has arrived. The tests type into named widgets, click submit and run the loop again, then
 * compare the host's message and the stored transactions.
 */
#include "register/transfer_funds_dialog.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "support/gtk_test_support.h"
#include "widgets/modal_host.h"

namespace kebro::journal {
namespace {

using test::findNamed;
using test::runLoopFor;
using test::runLoopUntil;

using test::named;

class TransferDialogWidgetTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        // The scope is emptied before the files are removed, so that state kept from an earlier
        // test does not carry over to the new books.
        resetAppScope();
        const std::string books = store::booksFilePath();
        // The -wal and -shm files are SQLite's companions to the main file and belong to its
        // contents, so they are removed together with it. The result of remove is ignored because
        // a first run has no files to delete.
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((books + suffix).c_str());
        // The password has to be in the scope before the repository is first read, since the books
        // are opened with it.
        appScope().set(store::databasePasswordProvider, std::optional<std::string>("transfer-test"));
        auto& repo = appScope().read(store::repositoryProvider);
        checking = runSync(repo.createAccount("asset", "Checking", 1));
        savings = runSync(repo.createAccount("asset", "Savings", 1));
        // This entry is why a test that posts one transfer expects two transactions in all.
        runSync(repo.recordTransaction(50000, sql::nowInSeconds(), checking, std::nullopt, "Opening", 3));
        host.setHome(home);
        shown.show(host);
    }
    store::BooksDatabase& db() { return appScope().read(store::databaseProvider); }
    TransferFundsDialog& open() {
        // The widget and the account are passed as parameters instead of being captured: a
        // coroutine keeps its parameters in its own frame, while captures stay in the lambda
        // object, which is a temporary here and would be gone after the first suspension.
        start([](Gtk::Widget* context, store::Account a) -> Task<void> {
            co_await showTransferFundsDialog(*context, a);
        }(&home, *db().getAccountById(checking)), "test");
        // The waits follow the order in which things appear: the route must be open before its
        // content can be looked up, the accounts must load before a default destination exists,
        // and the categories must be there before the rule can choose one.
        runLoopUntil([this] { return host.openCount() == 1; }, 5000);
        auto& dialog = named<TransferFundsDialog>(*host.topRoute()->content(), "transfer-funds-dialog");
        runLoopUntil([&] { return dialog.state().toAccount().has_value(); }, 5000);
        runLoopUntil([] { return appScope().read(store::categoriesProvider).hasData(); }, 5000);
        shown.settle();
        return dialog;
    }

    // gtest builds a new fixture object for each test, so the window, host and home label start
    // fresh.
    test::ShownWindow shown{1400, 950};
    widgets::ModalHost host;
    Gtk::Label home{"home"};
    std::int64_t checking = 0;
    std::int64_t savings = 0;
};

TEST_F(TransferDialogWidgetTest, CompleteTransferRecordsOneEntryAndReports) {
    auto& dialog = open();
    EXPECT_EQ(named<Gtk::ComboBoxText>(dialog, "transfer-to").get_active_id(), std::to_string(savings));
    named<Gtk::Entry>(dialog, "transfer-amount").set_text("100");
    // The test does not run the loop between the two clicks, so the second one comes while the
    // first transfer may still be under way. It must not post again, which the count of entries
    // below confirms.
    named<Gtk::Button>(dialog, "transfer-submit").clicked();
    named<Gtk::Button>(dialog, "transfer-submit").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    EXPECT_EQ(host.currentMessage(), std::string("Transferred $100.00 from Checking to Savings"));
    const auto entries = db().allTransactions();
    ASSERT_EQ(entries.size(), 2u) << "one transfer besides the opening entry";
    EXPECT_EQ(entries.front().payee, "Transfer: Checking ➔ Savings");
    EXPECT_EQ(entries.front().sourceAccountId, checking);
    EXPECT_EQ(entries.front().destinationAccountId, savings);
    EXPECT_TRUE(entries.front().categoryId.has_value()) << "the Transfer category";
}

TEST_F(TransferDialogWidgetTest, MoreOptionsShowThePayeeFieldAndItNamesTheEntry) {
    auto& dialog = open();
    auto& payee = named<Gtk::Entry>(dialog, "transfer-payee");
    // The entry exists from the start and can be found by name, so visibility is tested through
    // its mapped state and not by looking it up.
    EXPECT_FALSE(payee.get_mapped());
    named<Gtk::Button>(dialog, "transfer-advanced").clicked();
    shown.settle();
    EXPECT_TRUE(payee.get_mapped()) << "the payee field shows with the category picker";
    payee.set_text("Rent share");
    named<Gtk::Entry>(dialog, "transfer-amount").set_text("25");
    named<Gtk::Button>(dialog, "transfer-submit").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    EXPECT_EQ(db().allTransactions().front().payee, "Rent share");
}

TEST_F(TransferDialogWidgetTest, AFailedTransferKeepsTheInputsAndSaysWhy) {
    auto& dialog = open();
    named<Gtk::Entry>(dialog, "transfer-amount").set_text("12.50");
    named<Gtk::Entry>(dialog, "transfer-memo").set_text("rent share");
    // The account is deleted behind the open dialog, which still has Savings selected. The inputs
    // therefore pass the dialog's own check and the transfer fails when it is posted.
    db().deleteWhere(db().accounts(), sql::equals(db().accounts().col("id"), savings));
    named<Gtk::Button>(dialog, "transfer-submit").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.currentMessage().has_value(); }, 5000));
    // rfind with position 0 is a prefix test; the ids that follow in the message are left out of
    // the comparison.
    EXPECT_EQ(host.currentMessage()->rfind("Transfer failed: Account not found (Source ID: ", 0), 0u)
        << *host.currentMessage();
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(named<Gtk::Entry>(dialog, "transfer-amount").get_text(), "12.50");
    EXPECT_EQ(named<Gtk::Entry>(dialog, "transfer-memo").get_text(), "rent share");
    EXPECT_FALSE(dialog.state().isSubmitting);
    // The second submit reaches the amount check because the failure cleared isSubmitting. This
    // refusal appears in the label by the field.
    named<Gtk::Entry>(dialog, "transfer-amount").set_text("");
    named<Gtk::Button>(dialog, "transfer-submit").clicked();
    EXPECT_EQ(named<Gtk::Label>(dialog, "transfer-amount-message").get_text(), "Please enter an amount");
}

TEST_F(TransferDialogWidgetTest, TheSameAccountTwiceIsRefusedAndTheRulesCategoryIsShown) {
    auto& repo = appScope().read(store::repositoryProvider);
    // Both accounts are created before open, so they are in the books when the dialog loads its
    // lists.
    const auto loan = runSync(repo.createAccount("liability", "Car Loan", 2));
    runSync(repo.createAccount("income", "Bonus", 4));
    auto& dialog = open();
    auto& to = named<Gtk::ComboBoxText>(dialog, "transfer-to");
    // Without this check an empty list would pass the loop below without testing a row.
    EXPECT_FALSE(to.get_model()->children().empty());
    for (const auto& row : to.get_model()->children()) {
        Glib::ustring text;
        // Column 0 of a ComboBoxText model holds the shown text; the account id is in the id
        // column.
        row.get_value(0, text);
        EXPECT_EQ(text.raw().find("Bonus"), std::string::npos) << "an income account is not one to transfer to";
    }
    // set_active_id emits the changed signal before it returns, so the refusal can be read without
    // running the loop.
    to.set_active_id(std::to_string(checking));
    EXPECT_EQ(host.currentMessage(), std::string("Source and Destination accounts cannot be the same."));
    EXPECT_EQ(named<Gtk::ComboBoxText>(dialog, "transfer-from").get_active_id(), std::to_string(checking))
        << "the source is not moved";

    // Into a liability the card-payment rule picks the category; it shows before anything posts.
    to.set_active_id(std::to_string(loan));
    shown.settle();
    auto& summary = named<Gtk::Label>(dialog, "transfer-category-summary");
    // The summary is visible while the advanced options are still closed, so the user sees the
    // category without opening them.
    EXPECT_TRUE(summary.get_mapped());
    EXPECT_EQ(summary.get_text(), "Category: Credit Card Payment");
    named<Gtk::Button>(dialog, "transfer-advanced").clicked();
    shown.settle();
    test::screenshot(shown.window, "transfer-rule-category");
    named<Gtk::Entry>(dialog, "transfer-amount").set_text("40");
    named<Gtk::Button>(dialog, "transfer-submit").clicked();
    EXPECT_TRUE(runLoopUntil([this] { return host.openCount() == 0; }, 5000));
    const auto stored = db().allTransactions().front();
    EXPECT_EQ(stored.destinationAccountId, loan);
    ASSERT_TRUE(stored.categoryId);
    // The transaction stores just the category's id, so the name is found through the list of
    // categories.
    for (const auto& c : db().allCategories()) {
        if (c.id == *stored.categoryId) {
            EXPECT_EQ(c.name, "Credit Card Payment");
        }
    }
}

}  // namespace
}  // namespace kebro::journal

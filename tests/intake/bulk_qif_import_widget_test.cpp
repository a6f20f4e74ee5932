// The bulk QIF importer over the real modal host and real books: a picked workspace shows what it
// holds, "Execute Bulk Import" writes it and ends on the summary, and a refused drop says why in
// red under the drop zone.
#include "intake/bulk_qif_import_dialog.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/category_fixtures.h"
#include "support/gtk_test_support.h"
#include "widgets/file_picker.h"
#include "widgets/modal_host.h"
#include "widgets/movable_panel.h"

namespace kebro::intake {
namespace {

using kebro::test::runLoopUntil;
using widgets::ModalHost;

// Each test starts with the dialog already open in a shown window. Tests look widgets up by name
// in the topmost route, click them and wait on the main loop for labels to appear. The dialog
// pointer only borrows from the host, so it has to be fetched again whenever another dialog is
// presented.
class BulkQifImportDialogTest : public kebro::test::GtkTest {
protected:
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        dir = kebro::test::makeTempDir("workspaces");
        host.setHome(home);
        window.show(host);
        host.present(makeBulkQifImportDialog(books.scope), widgets::ModalOptions{true, "bulk"});
        // The route's content is a movable panel wrapped round the dialog, so the dialog is
        // reached through the panel's child.
        auto* panel = dynamic_cast<widgets::MovablePanel*>(host.topRoute()->content());
        dialog = dynamic_cast<BulkQifImportDialog*>(&panel->child());
        // A fatal failure in SetUp keeps the test body from running, so tests use the pointer
        // without checking it again.
        ASSERT_NE(dialog, nullptr);
        window.settle();
    }
    // The override is set through a free function and outlives the fixture, and the one set below
    // captures this fixture, so it is cleared after each test.
    void TearDown() override { widgets::setFilePickerOverride({}); }

    // Searches the topmost route depth first, with an explicit stack. Children are pushed in order
    // and popped from the back, so of two widgets sharing a name the one in the later child is
    // found. Gives null when no widget has the name.
    Gtk::Widget* named(const std::string& name) {
        std::vector<Gtk::Widget*> stack{host.topRoute()->content()};
        while (!stack.empty()) {
            Gtk::Widget* w = stack.back();
            stack.pop_back();
            if (w->get_name() == name) return w;
            if (auto* c = dynamic_cast<Gtk::Container*>(w))
                for (Gtk::Widget* child : c->get_children()) stack.push_back(child);
        }
        return nullptr;
    }
    // The label's text while it is drawn, else "<hidden>".
    std::string shownText(const std::string& name) {
        // A cast of null is null, so a missing widget, a widget that is no label and a label not
        // on screen all read as "<hidden>". Drawable means visible and mapped, which also rules
        // out a label inside a hidden parent.
        auto* label = dynamic_cast<Gtk::Label*>(named(name));
        if (label == nullptr || !label->get_is_drawable()) return "<hidden>";
        return label->get_text();
    }

    // Members are destroyed in reverse order, so the host and its dialogs go before the window and
    // the books they work on.
    accounts::test::BooksScope books;
    kebro::test::ShownWindow window;
    ModalHost host;
    Gtk::Label home{"home"};
    BulkQifImportDialog* dialog = nullptr;
    std::string dir;
};

TEST_F(BulkQifImportDialogTest, PickedWorkspaceIsShownImportedAndSummarised) {
    kebro::test::writeFile(dir + "/all.qif",
                           "!Type:Cat\nNFood\n^\nNPay\nI\n^\n!Account\nNChecking\nTBank\n^\n!Type:Bank\n"
                           "D01/02/2024\nT-10.00\nPGrocer\nLFood\n^\nD01/03/2024\nT900.00\nPEmployer\nLPay\n^\n");
    widgets::setFilePickerOverride(
        [this](const std::string&, const std::vector<widgets::FileFilter>&, const std::string&) -> std::optional<std::string> {
            return dir + "/all.qif";
        });
    kebro::test::clickOn(*named("bulk-qif-browse"));
    // The pick is handled on the main loop, so the test waits for the transaction count to appear
    // before it reads the other labels.
    ASSERT_TRUE(runLoopUntil([&] { return shownText("bulk-qif-transactions") != "<hidden>"; }));
    window.settle();
    EXPECT_EQ(shownText("bulk-qif-accounts"), "• 1 Accounts");
    EXPECT_EQ(shownText("bulk-qif-categories"), "• 2 Categories");
    EXPECT_EQ(shownText("bulk-qif-transactions"), "• 2 Transactions");
    EXPECT_EQ(shownText("bulk-qif-import-error"), "<hidden>");

    kebro::test::clickOn(*named("bulk-qif-execute"));
    ASSERT_TRUE(runLoopUntil([&] { return shownText("bulk-qif-done-status") != "<hidden>"; }, 20000));
    EXPECT_EQ(shownText("bulk-qif-done-status"), "Successfully imported 2 transactions!");
    EXPECT_EQ(books.db().allTransactions().size(), 2u);
    // Pay is both defined in the category section and named by the second transaction's L line;
    // one stored category shows the two were matched.
    EXPECT_EQ(books.named("Pay").size(), 1u);
}

// The summary says what was left out and why; a run that posts nothing says so without an air of
// success.
TEST_F(BulkQifImportDialogTest, TheSummarySaysWhatWasLeftOut) {
    // The first text holds four records, one for each outcome: the zero opening balance, the
    // Hardware payment that is posted, the date "soon", and the investment purchase. The second
    // holds two unreadable dates, so it also covers the plural wording.
    const std::pair<std::string, std::string> cases[] = {
        {"!Account\nNChecking\nTBank\n^\n!Type:Bank\nD01/01/2026\nT0.00\nPOpening Balance\nL[Checking]\n^\n"
         "D01/02/2026\nT-20.00\nPHardware\nLWorkshop\n^\nDsoon\nT-3.00\nPBad\n^\n"
         "!Account\nNBrokerage\nTInvst\n^\n!Type:Invst\nD01/04/2026\nNBuy\nYACME\nT50.00\n^\n",
         "Successfully imported 1 transactions! 1 transaction whose date or amount could not be read was not imported. "
         "1 transaction of a zero amount was not imported. 1 transaction of an investment account was not imported: "
         "this import does not read investment records."},
        {"!Type:Bank\nDsoon\nT-3.00\nPBad\n^\nDlater\nT-4.00\nPWorse\n^\n",
         "No transactions were imported. 2 transactions whose date or amount could not be read were not imported."},
    };
    int shot = 0;
    for (const auto& [text, summary] : cases) {
        // The first round uses the dialog SetUp presented. Each round closes its dialog, so the
        // next needs a new one and a new pointer.
        if (shot > 0) {
            host.present(makeBulkQifImportDialog(books.scope), widgets::ModalOptions{true, "bulk"});
            auto* panel = dynamic_cast<widgets::MovablePanel*>(host.topRoute()->content());
            dialog = dynamic_cast<BulkQifImportDialog*>(&panel->child());
            window.settle();
        }
        // The text goes straight to the dialog's state, past the file picker, and is parsed to the
        // end before the button is clicked.
        runSync(dialog->state().parseBulkQifFile(text));
        window.settle();
        kebro::test::screenshot(window.window, "bulk-qif-ready-" + std::to_string(shot));
        kebro::test::clickOn(*named("bulk-qif-execute"));
        ASSERT_TRUE(runLoopUntil([&] { return shownText("bulk-qif-done-status") != "<hidden>"; }, 20000));
        EXPECT_EQ(shownText("bulk-qif-done-status"), summary);
        kebro::test::screenshot(window.window, "bulk-qif-done-" + std::to_string(shot++));
        ModalHost::closeDialogOf(*dialog);
        window.settle();
    }
    // Both rounds write to the same books: one transaction from the first, none from the second.
    EXPECT_EQ(books.db().allTransactions().size(), 1u);
}

TEST_F(BulkQifImportDialogTest, ARefusedDropSaysWhyUnderTheZone) {
    kebro::test::writeFile(dir + "/statement.ofx", "<OFX></OFX>");
    // Calls the drop handler directly, with a file whose extension is the reason for the refusal.
    dialog->dropFiles({dir + "/statement.ofx"});
    ASSERT_TRUE(runLoopUntil([&] { return shownText("bulk-qif-status") != "<hidden>"; }));
    EXPECT_EQ(shownText("bulk-qif-status"), "Invalid file extension. Please select a .QIF or workspace data file.");
}

}  // namespace
}  // namespace kebro::intake

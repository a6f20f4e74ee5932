// The Quicken import's result card: a ledger that fell behind after the books took the rows is
// told in amber, the rows counted as imported.
#include "intake/quicken_import_dialog.h"

#include <gtest/gtest.h>

#include "support/gtk_test_support.h"

namespace kebro::intake {
namespace {

class QuickenImportResultTest : public kebro::test::GtkTest {};

TEST_F(QuickenImportResultTest, ALedgerBehindIsAWarningBesideTheImportedRowsInBothThemes) {
    QuickenImportResult result;
    result.saved = 3;
    result.ledgerBehind = "The 3 entries were stored in the books, but the ledger did not take 2 of them "
                          "(ledger down); it takes them before the next entry is recorded.";
    for (const bool dark : {false, true}) {
        kebro::test::ShownWindow window(640, 420);
        auto card = buildQuickenImportResultDialog(dark, "Checking", result);
        window.show(*card);
        EXPECT_EQ(kebro::test::named<Gtk::Label>(*card, "quicken-import-result-saved").get_text(),
                  "Total Journal Entries Saved: 3");
        Gtk::Label& ledger = kebro::test::named<Gtk::Label>(*card, "quicken-import-result-ledger");
        EXPECT_EQ(ledger.get_text(), *result.ledgerBehind);
        EXPECT_LE(ledger.get_allocated_width(), card->get_allocated_width()) << "the message wraps inside the card";
        kebro::test::screenshot(window.window, dark ? "quicken-result-ledger-dark" : "quicken-result-ledger-light");
    }
}

}  // namespace
}  // namespace kebro::intake

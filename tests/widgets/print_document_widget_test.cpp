/*
 * Drives printDocument through the real GTK print dialog with its "Print to File" printer and
 * compares the PDF written to disk with the source PDF. A test starts the print task from a small
 * coroutine, finds the dialog among the process's toplevel windows, answers it with a response
 * code and runs the main loop until the coroutine has stored its outcome. The fixture's layout
 * callback also records the page format it was asked for, which shows which page setup reached it.
 * Accepted jobs are checked by page size and text position, cancelled and failed ones by the
 * absence of the output file.
 */
#include "widgets/print_document.h"

#include <gtk/gtkunixprint.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/pdf/pdf_document.h"
#include "support/gtk_test_support.h"
#include "support/pdf_probe.h"
#include "support/test_env.h"

using namespace kebro;
using namespace kebro::widgets;
using kebro::test::PdfProbe;

namespace {

// Two Letter pages with a text each at known places.
std::string twoPageDocument() {
    pdf::PdfDocument doc;
    doc.beginPage();
    doc.drawText("First page text", {.size = 12}, pdf::mm(15), pdf::mm(40));
    doc.beginPage();
    doc.drawText("Second page text", {.size = 10}, pdf::mm(100), pdf::mm(200));
    return doc.finish();
}

// Naming the printer here lets the dialog open with it chosen, which shownPrintDialog waits for.
// GTK takes the output as a URI, so the plain path is converted first.
Glib::RefPtr<Gtk::PrintSettings> printToFile(const std::string& path) {
    auto settings = Gtk::PrintSettings::create();
    settings->set_printer("Print to File");
    settings->set(GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    settings->set(GTK_PRINT_SETTINGS_OUTPUT_URI, Glib::filename_to_uri(path));
    return settings;
}

// The print dialog once it is shown with a printer chosen.
GtkPrintUnixDialog* shownPrintDialog() {
    // Stays null when no dialog qualifies before the timeout, so callers assert on it before they
    // answer. The pointer is borrowed: the caller must not free it.
    GtkPrintUnixDialog* found = nullptr;
    test::runLoopUntil(
        [&] {
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w != nullptr; w = w->next) {
                // GTK's print backends add printers asynchronously, so a mapped dialog can still
                // have none selected. Waiting for the selection as well keeps a test from
                // answering OK with nothing to print to.
                if (GTK_IS_PRINT_UNIX_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data)) &&
                    gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(w->data)) != nullptr) {
                    found = GTK_PRINT_UNIX_DIALOG(w->data);
                }
            }
            // The caller owns the list but not the windows in it. The predicate runs on many turns
            // of the loop, and each run would leak a list without this.
            g_list_free(windows);
            return found != nullptr;
        },
        10000);
    return found;
}

class PrintDocumentTest : public test::GtkTest {
protected:
    // Declared before output, whose initializer reads it; members are initialized in the order of
    // their declaration.
    std::string dir = test::makeTempDir("print");
    std::string output = dir + "/printed.pdf";
    std::string bytes = twoPageDocument();
    // Holds `this`, so the fixture must outlive any print task that may still call it. A later
    // call overwrites the format of an earlier one.
    PrintLayoutCallback layout = [this](const PrintPageFormat& format) {
        asked = format;
        return bytes;
    };
    PrintPageFormat asked;

    // Starts printing over a shown window into `result`; answers the print dialog once it shows.
    GtkPrintUnixDialog* openDialog(std::optional<bool>& result) {
        shown.show(parentContent);
        PrintDocumentOptions options{printToFile(output)};
        // The lambda captures nothing on purpose. Coroutine parameters are kept in the coroutine's
        // frame, while captures would stay in the lambda object, which is gone once openDialog
        // returns. `result` is written through a plain pointer, so the caller must keep it alive
        // until the task ends.
        auto runner = [](Task<bool> t, std::optional<bool>* out) -> Task<void> { *out = co_await std::move(t); };
        start(runner(printDocument(&shown.window, layout, options), &result));
        return shownPrintDialog();
    }

    // Declared before the window that shows it, so it is destroyed after that window.
    Gtk::Label parentContent{"parent"};
    test::ShownWindow shown;
};

void expectSamePages(const std::string& original, const std::string& printedPath) {
    PdfProbe source(original);
    PdfProbe printed(test::readFile(printedPath));
    // The loops below read pages 0 and 1, so a wrong count ends the helper here. An ASSERT returns
    // from this function only; the calling test goes on, already marked as failed.
    ASSERT_EQ(printed.pageCount(), 2);
    for (int page = 0; page < 2; ++page) {
        // Letter is 8.5 by 11 inches, which at 72 points an inch is 612 by 792.
        EXPECT_NEAR(printed.pageSize(page).first, 612, 0.5);
        EXPECT_NEAR(printed.pageSize(page).second, 792, 0.5);
    }
    for (auto [page, text] : {std::pair{0, "First page text"}, std::pair{1, "Second page text"}}) {
        const auto a = source.find(page, text);
        const auto b = printed.find(page, text);
        ASSERT_TRUE(a && b) << text;
        // Half a point absorbs rounding but not scaling: a coordinate of 100 mm is about 283
        // points, so shrinking by 1 percent would already move it by nearly 3.
        EXPECT_NEAR(a->x, b->x, 0.5) << text;
        EXPECT_NEAR(a->y, b->y, 0.5) << text;
    }
}

}  // namespace

TEST_F(PrintDocumentTest, AppliedDialogPrintsThePagesUnscaledOnLetter) {
    test::ShownWindow window;
    Gtk::Label content("parent");
    window.show(content);
    PrintDocumentOptions options{printToFile(output)};
    Task<bool> job = printDocument(&window.window, layout, options);
    std::optional<bool> result;
    auto runner = [](Task<bool> t, std::optional<bool>* out) -> Task<void> { *out = co_await std::move(t); };
    start(runner(std::move(job), &result));

    GtkPrintUnixDialog* dialog = shownPrintDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_printer_get_name(gtk_print_unix_dialog_get_selected_printer(dialog)), "Print to File");
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_TRUE(test::runLoopUntil([&] { return result.has_value(); }, 15000));
    EXPECT_TRUE(*result);
    // The file is waited for on its own, so the test does not rely on it being there at the moment
    // the task answers.
    ASSERT_TRUE(test::runLoopUntil([&] { return std::filesystem::exists(output); }, 5000));
    EXPECT_NEAR(asked.width, 612, 0.5);
    EXPECT_NEAR(asked.marginLeft, 0, 0.01);
    expectSamePages(bytes, output);
}

TEST_F(PrintDocumentTest, CancelledDialogAnswersFalseAndPrintsNothing) {
    std::optional<bool> result;
    GtkPrintUnixDialog* dialog = openDialog(result);
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(test::runLoopUntil([&] { return result.has_value(); }, 10000));
    EXPECT_FALSE(*result);
    // An absent file gives no event to wait for, so the loop runs on a little to give a stray job
    // the chance to write one.
    test::runLoopFor(200);
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(PrintDocumentTest, FailingLayoutFailsTheTask) {
    PrintDocumentOptions options{printToFile(output)};
    auto broken = [](const PrintPageFormat&) -> std::string { throw Error("render broke"); };
    std::optional<std::string> failure;
    // The exception is caught inside the coroutine and kept as text. A task that wrongly succeeds
    // stores "no failure", so the wait below ends and the comparison shows what happened instead
    // of timing out.
    auto runner = [](Task<bool> t, std::optional<std::string>* out) -> Task<void> {
        try {
            co_await std::move(t);
            *out = "no failure";
        } catch (const Error& e) {
            *out = e.message();
        }
    };
    start(runner(printDocument(nullptr, broken, options), &failure));
    GtkPrintUnixDialog* dialog = shownPrintDialog();
    ASSERT_NE(dialog, nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_TRUE(test::runLoopUntil([&] { return failure.has_value(); }, 10000));
    EXPECT_EQ(*failure, "render broke");
    test::runLoopFor(200);
    EXPECT_FALSE(std::filesystem::exists(output));
}

// A printer or a page setup chosen in the dialog may bring margins; the pages still print from the
// paper's corner, where the check stock's fields are measured from.
TEST_F(PrintDocumentTest, MarginsChosenInTheDialogDoNotShiftThePages) {
    std::optional<bool> result;
    GtkPrintUnixDialog* dialog = openDialog(result);
    ASSERT_NE(dialog, nullptr);
    GtkPageSetup* margins = gtk_page_setup_new();
    GtkPaperSize* letter = gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
    gtk_page_setup_set_paper_size(margins, letter);
    // The page setup keeps its own copy of the paper size, so this one can go at once.
    gtk_paper_size_free(letter);
    // The four setters share one signature, so a single loop gives each side 54 points, three
    // quarters of an inch.
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                     gtk_page_setup_set_right_margin}) {
        set(margins, 54, GTK_UNIT_POINTS);
    }
    gtk_print_unix_dialog_set_page_setup(dialog, margins);
    // The dialog holds its own reference to the setup, so only the one from gtk_page_setup_new is
    // dropped.
    g_object_unref(margins);
    ASSERT_TRUE(gtk_print_unix_dialog_get_page_setup_set(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    ASSERT_TRUE(test::runLoopUntil([&] { return result.has_value(); }, 15000));
    EXPECT_TRUE(*result);
    ASSERT_TRUE(test::runLoopUntil([&] { return std::filesystem::exists(output); }, 5000));
    // This check gives the next one its meaning: if the margins had never reached the layout
    // callback, unshifted pages would prove nothing.
    EXPECT_NEAR(asked.marginLeft, 54, 0.5) << "the dialog's page setup was used";
    expectSamePages(bytes, output);
}

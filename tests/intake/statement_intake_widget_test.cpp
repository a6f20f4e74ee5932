// The statement roads on a real display and real books: paste (paths, URIs, text, a FIFO), drop, the
// staging dialog's commit, and the statement file dialog with its demo.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "intake/import_preview_dialog.h"
#include "intake/ofx_fixtures.h"
#include "intake/ofx_import_dialog.h"
#include "intake/ofx_statements.h"
#include "intake/statement_intake.h"
#include "store/books_providers.h"
#include "support/gtk_test_support.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"

namespace kebro::intake {
namespace {

using widgets::ModalHost;

// Drives the statement import through a shown window and books made afresh for the test. A test
// starts one of the intake coroutines, pumps the main loop until the dialog it wants is on top of
// the modal host, works that dialog, then reads the outcome from three places: the host's
// messages, the stored transactions and the account id reported through selectAccount. Nothing is
// ready when start returns, so a wait has to come before a dialog, message or answer is read.
class StatementIntakeTest : public kebro::test::GtkTest {
protected:
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        ::setenv("XDG_DATA_HOME", kebro::test::makeTempDir("data").c_str(), 1);
        // The password has to be in place before the repository provider is read on the next line,
        // which is where the books are first used.
        scope.set(store::databasePasswordProvider, std::optional<std::string>("intake tests"));
        checking = runSync(scope.read(store::repositoryProvider).createAccount("asset", "Checking", 1));
        dir = kebro::test::makeTempDir("statements");
        host.setHome(home);
        window.show(host);
    }

    // The screen points at members of the fixture, so an import must not use it after the test
    // ends. By default it reports no open register; tests about the opener replace
    // selectedAccountId in their own copy.
    IntakeScreen screen() {
        IntakeScreen s;
        s.host = &host;
        s.shown = alive.watch();
        s.context = &home;
        s.scope = &scope;
        s.selectedAccountId = [] { return std::optional<std::int64_t>(); };
        // Stands in for opening a register: the id is recorded, so a test can tell which account
        // was chosen, or that none was.
        s.selectAccount = [this](const store::Account& a) { selected = a.id; };
        return s;
    }

    // Gives null when no route is open, when the route's content is not a MovablePanel, or when
    // the panel holds another type, so it serves as a polling condition. The pointer is borrowed
    // from the route: fetch it again after a dialog has closed and another has opened.
    template <class T>
    T* top() {
        auto route = host.topRoute();
        if (!route) return nullptr;
        if (auto* panel = dynamic_cast<widgets::MovablePanel*>(route->content())) return dynamic_cast<T*>(&panel->child());
        return nullptr;
    }

    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps the bytes as given, which the encoding
        // test needs.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Pending events are handled after the clipboard is set and before the import reads it. The
    // import uses a default screen(), so tests that change the screen repeat these steps
    // themselves.
    void paste(const std::string& clip) {
        Gtk::Clipboard::get()->set_text(clip);
        kebro::test::drainLoop();
        start(importStatementFromClipboard(screen()));
    }

    // Waits for a message that starts with the prefix and dismisses others on the way, so that the
    // next one can appear. Expectations must therefore follow the order of the messages: one that
    // was passed over is gone. The match itself stays up, so asking twice for the same prefix can
    // be answered by a single message.
    bool messageShown(const std::string& prefix) {
        return kebro::test::runLoopUntil([&] {
            auto m = host.currentMessage();
            if (m && m->rfind(prefix, 0) == 0) return true;
            if (m) host.hideCurrentMessage();
            return false;
        });
    }

    std::size_t entryCount() { return scope.read(store::databaseProvider).select(scope.read(store::databaseProvider).transactions()).size(); }

    // Members are destroyed in reverse order, so alive goes before home, host, window and scope,
    // the objects that a screen points to or shows on.
    ProviderScope scope;
    kebro::test::ShownWindow window{1200, 900};
    ModalHost host;
    Gtk::Label home{"home"};
    Alive alive;
    std::int64_t checking = 0;
    // Empty until selectAccount is called, which lets a test prove that a cancelled import chose
    // no register.
    std::optional<std::int64_t> selected;
    std::string dir;
};

TEST_F(StatementIntakeTest, PastedUriOfAWindows1252StatementStagesAndImports) {
    std::string ofx = test::readFileText(test::fixture("small.ofx"));
    // Both texts are 11 bytes long. The byte E9 followed by a space is not valid UTF-8, so the
    // payee comes out as "Café Corner" further down only if the file is decoded as Windows-1252.
    ofx.replace(ofx.find("CORNER CAFE"), 11, "Caf\xE9 Corner");  // é in Windows-1252
    const std::string path = file("stmt.ofx", ofx);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    paste(uri);
    g_free(uri);

    // An assertion rather than an expectation, since the pointer fetched next would be null if the
    // dialog never came.
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
    ImportPreviewDialog* dialog = top<ImportPreviewDialog>();
    ASSERT_EQ(dialog->state().rows().size(), 3u);
    EXPECT_EQ(dialog->state().rows()[0].payee, "Café Corner");
    // No register was open, so the staging fell back to Checking.
    EXPECT_EQ(dialog->state().defaultAccountId(), checking);
    EXPECT_EQ(dialog->selectionLabel().get_text(), "3 of 3 Selected");
    EXPECT_TRUE(kebro::test::runLoopUntil([&] {
        Gtk::Widget* focus = window.window.get_focus();
        // is_ancestor is true for a widget inside the picker, not for the picker itself, so the
        // focus has to be on one of its inner widgets.
        return focus != nullptr && focus->is_ancestor(dialog->defaultAccountPicker());
    })) << "the staging opens on its first field";
    kebro::test::drainLoop();
    // The click below is a pointer event at the button's place on the display, so layout and
    // outstanding display requests must be finished first.
    gdk_display_sync(gdk_display_get_default());
    kebro::test::clickOn(dialog->importButton());
    EXPECT_TRUE(messageShown("Successfully imported and linked 3 journal transactions."));
    EXPECT_TRUE(messageShown("Loaded and processed statement from stmt.ofx"));
    EXPECT_EQ(entryCount(), 3u);
    EXPECT_EQ(selected, checking);
    EXPECT_EQ(host.openCount(), 0u);

    // The same file again: every row is a duplicate and starts unticked. Ticked for re-import, the
    // rows are told as left unchanged before the commit, and the commit says the same.
    paste("\"" + path + "\"");
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
    // The first dialog closed with its commit, so the old pointer must not be used again.
    dialog = top<ImportPreviewDialog>();
    EXPECT_EQ(dialog->selectionLabel().get_text(), "0 of 3 Selected");
    EXPECT_FALSE(dialog->unchangedLabel().get_visible());
    dialog->duplicatesButton().clicked();
    EXPECT_EQ(dialog->selectionLabel().get_text(), "3 of 3 Selected");
    EXPECT_TRUE(dialog->unchangedLabel().get_visible());
    EXPECT_EQ(dialog->unchangedLabel().get_text(), "0 will be imported; 3 already in the books will be left unchanged.");
    kebro::test::screenshot(window.window, "staging-left-unchanged");
    // Emits the signal directly instead of moving the pointer, so no display sync is needed here.
    dialog->importButton().clicked();
    EXPECT_TRUE(messageShown("Successfully imported and linked 0 journal transactions. 3 already in the books were left unchanged."));
    EXPECT_EQ(entryCount(), 3u);
}

TEST_F(StatementIntakeTest, AFileOfSeveralStatementsShowsEachRowsStatementInBothThemes) {
    // KEBRO_SCREENSHOT_DIR=<folder> keeps a picture of the dialog in each theme.
    const std::string path = file("several.ofx", test::readFileText(test::fixture("several-statements.ofx")));
    widgets::ThemeController theme;
    for (const bool dark : {false, true}) {
        theme.setDark(dark);
        IntakeScreen s = screen();
        // The theme controller and the screen's own flag are separate, so both are set for each
        // pass.
        s.isDark = dark;
        Gtk::Clipboard::get()->set_text(path);
        kebro::test::drainLoop();
        start(importStatementFromClipboard(s));
        ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
        ImportPreviewDialog* dialog = top<ImportPreviewDialog>();
        ASSERT_EQ(dialog->state().rows().size(), 4u);
        auto& notice = kebro::test::namedWidget<Gtk::Label>(*dialog, "import-preview-statements");
        EXPECT_TRUE(notice.get_visible());
        // The first sentence lists the statements with their currencies. The second names all
        // three account numbers, because Checking was created without one and so matches none of
        // them.
        EXPECT_EQ(notice.get_text().raw(),
                  "This file holds 3 statements: 7001 \u00b7 CAD, 7002 \u00b7 USD, 4111000011112222 \u00b7 USD. Each row "
                  "shows its statement; check the account it is linked to.\nThis file names accounts 7001, 7002 and "
                  "4111000011112222, which no account of these books carries as its account number: check the "
                  "account each row is linked to.");
        ASSERT_NE(dialog->table().get_column(3), nullptr);
        EXPECT_EQ(dialog->table().get_column(3)->get_title().raw(), "STATEMENT");
        kebro::test::screenshot(window.window, std::string("several-statements-") + (dark ? "dark" : "light"));
        // Closing without importing leaves the books unchanged, so the second theme stages the
        // same four rows. The wait that follows keeps top() from returning the closing dialog on
        // the next pass.
        host.topRoute()->close();
        ASSERT_TRUE(kebro::test::runLoopUntil([this] { return host.openCount() == 0; }));
    }
}

// After a file of several statements, the register shown is the one most of its rows went to, not
// the staging's default account (here the opener's, which gets a single row).
TEST_F(StatementIntakeTest, AfterAFileOfSeveralStatementsTheRegisterMostRowsWentToOpens) {
    auto& repository = scope.read(store::repositoryProvider);
    // The account number equals the id of a statement in the fixture, and that is what links its
    // rows here. Of the four rows two go to this account, one to Savings and one to Checking, the
    // default for the statement that matches no account.
    const std::int64_t cad = runSync(repository.createAccount("asset", "Chequing CAD", 1, {.accountNumber = "7001"}));
    runSync(repository.createAccount("asset", "Savings", 1, {.accountNumber = "7002"}));
    IntakeScreen s = screen();
    s.selectedAccountId = [this] { return std::optional<std::int64_t>(checking); };
    Gtk::Clipboard::get()->set_text(file("several.ofx", test::readFileText(test::fixture("several-statements.ofx"))));
    kebro::test::drainLoop();
    start(importStatementFromClipboard(s));
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
    ImportPreviewDialog* dialog = top<ImportPreviewDialog>();
    ASSERT_EQ(dialog->state().defaultAccountId(), checking);
    ASSERT_EQ(dialog->state().linkedAccountName(0), "Chequing CAD");
    ASSERT_EQ(dialog->state().linkedAccountName(2), "Savings");
    dialog->importButton().clicked();
    EXPECT_TRUE(messageShown("Loaded and processed statement from several.ofx"));
    EXPECT_EQ(entryCount(), 4u);
    EXPECT_EQ(selected, cad);
}

// A statement pasted while one account's register is open goes to the account its ACCTID names,
// and the staging says so, naming both.
TEST_F(StatementIntakeTest, APastedStatementGoesToTheAccountItNames) {
    const std::int64_t savings = runSync(scope.read(store::repositoryProvider)
                                             .createAccount("asset", "Savings", 1, {.accountNumber = "5550002"}));
    IntakeScreen s = screen();
    s.selectedAccountId = [this] { return std::optional<std::int64_t>(checking); };
    // The clipboard holds the statement itself rather than a path, so the later message calls it
    // "Clipboard Statement" instead of giving a file name.
    Gtk::Clipboard::get()->set_text(
        "OFXHEADER:100\n\n<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><CURDEF>USD<BANKACCTFROM><BANKID>1<ACCTID>5550002"
        "</BANKACCTFROM><BANKTRANLIST><STMTTRN><TRNTYPE>DEBIT<DTPOSTED>20260720<TRNAMT>-12.50<FITID>S1<NAME>Shop"
        "</STMTTRN></BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>");
    kebro::test::drainLoop();
    start(importStatementFromClipboard(s));
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
    ImportPreviewDialog* dialog = top<ImportPreviewDialog>();
    EXPECT_EQ(dialog->state().defaultAccountId(), savings);
    auto& notice = kebro::test::namedWidget<Gtk::Label>(*dialog, "import-preview-statements");
    EXPECT_TRUE(notice.get_visible());
    EXPECT_EQ(notice.get_text().raw(),
              "This statement names account 5550002, the account number of Savings, so its rows are linked to "
              "Savings rather than to Checking, where the import was started. Change the default linked account to "
              "post them elsewhere.");
    kebro::test::screenshot(window.window, "staging-named-account");
    dialog->importButton().clicked();
    EXPECT_TRUE(messageShown("Loaded and processed statement from Clipboard Statement"));
    const auto entries = scope.read(store::databaseProvider).select(scope.read(store::databaseProvider).transactions());
    ASSERT_EQ(entries.size(), 1u);
    // The amount is -12.50, money leaving the named account, so Savings is the source of the
    // entry.
    EXPECT_EQ(entries.front().sourceAccountId, savings);
    EXPECT_EQ(selected, savings);
}

TEST_F(StatementIntakeTest, PastedTextsThatAreNoStatement) {
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    // The import has to answer with an error instead of waiting on it.
    const std::string fifo = dir + "/pipe.ofx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    paste(fifo);
    EXPECT_TRUE(messageShown("Error reading clipboard: "));

    paste("just some words");
    EXPECT_TRUE(messageShown(
        "No transactions could be parsed from Clipboard Statement (expected OFX, QFX, QIF, or CSV format)."));
    // An OFX answer that reads but lists nothing, or reports the bank's failure, says so.
    const std::string head = "OFXHEADER:100\n\n<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>";
    // The head stops right after the sign-on's CODE tag and this tail carries on from there, so
    // each paste supplies just the sign-on status. The bank section reports success with an empty
    // list both times: code 0 gives "nothing to import", 15500 gives the failed sign-on.
    const std::string tail = "</STATUS></SONRS></SIGNONMSGSRSV1><BANKMSGSRSV1><STMTTRNRS><STATUS><CODE>0<SEVERITY>INFO"
                             "</STATUS><STMTRS><CURDEF>USD<BANKTRANLIST></BANKTRANLIST></STMTRS></STMTTRNRS>"
                             "</BANKMSGSRSV1></OFX>";
    paste(head + "0<SEVERITY>INFO" + tail);
    EXPECT_TRUE(messageShown("Clipboard Statement is an OFX file without transactions: there is nothing to import."));
    paste(head + "15500<SEVERITY>ERROR<MESSAGE>Invalid signon" + tail);
    EXPECT_TRUE(messageShown("Failed to parse statement from Clipboard Statement: The bank's answer in this "
                             "file is a failed sign-on (status code 15500: Invalid signon); it holds no statement to "
                             "import."));
    // None of these pastes may leave a dialog open, not even an empty staging.
    EXPECT_EQ(host.openCount(), 0u);
}

TEST_F(StatementIntakeTest, DropTakesTheFirstFileAndACancelKeepsTheSelection) {
    const std::string first = file("first.qif", "!Type:Bank\nD07/01/2026\nT-5.00\nPBakery\nLFood:Bread\n^\n");
    auto& books = scope.read(store::databaseProvider);
    // Counted before the drop, because the first file names a category, Food:Bread, that staging
    // must not write until it is committed.
    const std::size_t categories = books.allCategories().size();
    const std::string second = file("second.qif", "!Type:Bank\nD07/01/2026\nT-9.00\nPOther\n^\nD07/02/2026\nT-1\n^\n");
    // The first file has one row and the second two, so the row count below shows which was read.
    // The missing third path must not cause an error.
    start(handleDroppedStatementFile(screen(), {first, second, dir + "/missing.ofx"}));
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
    EXPECT_EQ(top<ImportPreviewDialog>()->state().rows().size(), 1u);
    host.topRoute()->close();
    // The message reports that the file was read, so it appears even though the staging was
    // cancelled.
    EXPECT_TRUE(messageShown("Loaded and processed statement from first.qif"));
    EXPECT_FALSE(selected);
    EXPECT_EQ(entryCount(), 0u);
    EXPECT_EQ(books.allCategories().size(), categories) << "a cancelled staging writes no category";
}

TEST_F(StatementIntakeTest, StatementFileDialogDemoAndExtensions) {
    // The outer optional says whether the dialog has finished, the inner one whether it gave an
    // account. A cancel is thus an engaged outer value holding an empty inner one.
    std::optional<std::optional<std::int64_t>> answer;
    // The lambda captures nothing because a coroutine keeps its parameters in its frame but not
    // the closure it was called on. The pointer must outlive the task.
    auto awaitInto = [](Task<std::optional<std::int64_t>> task,
                        std::optional<std::optional<std::int64_t>>* out) -> Task<void> { *out = co_await std::move(task); };
    start(awaitInto(showOfxImportDialog(screen(), checking, true), &answer));
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<OfxImportDialog>() != nullptr; }));
    OfxImportDialog* dialog = top<OfxImportDialog>();

    // The refusal leaves the dialog open, so the same pointer is used for the demo below.
    dialog->dropFiles({file("statement.pdf", "%PDF")});
    ASSERT_TRUE(kebro::test::runLoopUntil([&] { return dialog->state().errorMessage().has_value(); }));
    EXPECT_EQ(*dialog->state().errorMessage(), "Invalid file extension. Please select/drop an OFX or QFX file.");

    ASSERT_TRUE(kebro::test::runLoopUntil([&] {
        // A GTK widget that has not been laid out reports a height of 1, so a greater height means
        // the button has a real place to click.
        return dialog->demoButton().get_mapped() && dialog->demoButton().get_allocated_height() > 1;
    }));
    gdk_display_sync(gdk_display_get_default());
    kebro::test::clickOn(dialog->demoButton());
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
    ImportPreviewDialog* staging = top<ImportPreviewDialog>();
    ASSERT_EQ(staging->state().rows().size(), 2u);
    ASSERT_TRUE(kebro::test::runLoopUntil([&] {
        return staging->importButton().get_mapped() && staging->importButton().get_allocated_height() > 1;
    }));
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(staging->state().rows()[0].fitid, "FITID-20260720-001");
    EXPECT_EQ(staging->state().rows()[1].payee, "EMPLOYER DIRECT DEPOSIT");
    kebro::test::screenshot(window.window, "staging-demo");
    kebro::test::clickOn(staging->importButton());
    // Committing the staging also finishes the statement dialog beneath it, and its account
    // arrives here.
    ASSERT_TRUE(kebro::test::runLoopUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, checking);
    EXPECT_EQ(entryCount(), 2u);

    // An upper-case extension is accepted; a file of no rows still opens the staging dialog, empty.
    answer.reset();
    start(awaitInto(showOfxImportDialog(screen(), std::nullopt, true), &answer));
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<OfxImportDialog>() != nullptr; }));
    top<OfxImportDialog>()->dropFiles({file("EMPTY.QFX", "<OFX></OFX>")});
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<ImportPreviewDialog>() != nullptr; }));
    // This differs from the clipboard, where an OFX text without transactions gives a message and
    // no dialog.
    EXPECT_TRUE(top<ImportPreviewDialog>()->state().rows().empty());
    host.topRoute()->close();
    ASSERT_TRUE(kebro::test::runLoopUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(*answer);
}

// The statement file dialog names a file of another kind by what it is, rather than as an OFX file
// that failed to parse.
TEST_F(StatementIntakeTest, StatementFileDialogNamesAFileOfAnotherKind) {
    auto opened = [](Task<std::optional<std::int64_t>> task) -> Task<void> { co_await std::move(task); };
    start(opened(showOfxImportDialog(screen(), checking, true)));
    ASSERT_TRUE(kebro::test::runLoopUntil([this] { return top<OfxImportDialog>() != nullptr; }));
    OfxImportDialog* dialog = top<OfxImportDialog>();
    const auto said = [&](const std::string& name, const std::string& bytes) {
        // The old error is cleared first; otherwise the wait would end at once on the previous
        // file's message.
        dialog->state().setErrorMessage(std::nullopt);
        dialog->dropFiles({file(name, bytes)});
        EXPECT_TRUE(kebro::test::runLoopUntil([&] { return dialog->state().errorMessage().has_value(); })) << name;
        return dialog->state().errorMessage().value_or("");
    };
    const std::string table = said("table.txt", "Date;Description;Amount\nsoon;Shop;-1,00\n");
    // The header line is not counted, so the table has one row, and its date "soon" cannot be
    // read.
    EXPECT_TRUE(table.starts_with("This file is a CSV table, not an OFX statement, and it does not read as a CSV "
                                  "statement either: None of the 1 rows of this file could be read (the first has the "
                                  "date \"soon\")."))
        << table;
    kebro::test::screenshot(window.window, "statement-dialog-csv-table");
    EXPECT_EQ(said("holdings.ofx", test::readFileText(test::fixture("investment.ofx"))), kInvestmentStatementText);
    // Unlike the two files before it, this is a bank statement in OFX form with an unreadable
    // date, so it gets the general parse failure. Only the prefix is compared.
    EXPECT_EQ(said("broken.ofx", "<OFX><BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST><STMTTRN><DTPOSTED>soon"
                                 "<TRNAMT>-1.00</STMTTRN></BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1></OFX>")
                  .rfind("Failed to parse OFX/QFX statement: ", 0),
              0u);
    EXPECT_EQ(entryCount(), 0u);
}

}  // namespace
}  // namespace kebro::intake

// The Quicken import on real keyed books: files and archives read into the paste area, every row
// posted to the dialog's account in chunks, and a second import of the same file posting nothing.
#include "intake/quicken_import_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "intake/import_books.h"
#include "intake/ofx_fixtures.h"
#include "platform/zip.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

using test::ImportBooks;

// Runs the import's dialog state without a window, over real books, with its parse, posting,
// finish and picker services supplied by the fixture. Text goes in by paste or by file, and the
// outcome is read from finished, the error message and the stored entries. Because finished keeps
// the last result, a test that imports again clears it first. The rows made here differ in amount
// and payee, so none repeats another within a file; days cycle through 28 values, which stay
// inside January for a firstDay from 1 to 4.
std::string qifRows(int count, int firstDay = 1) {
    std::string text = "!Type:Bank\n";
    for (int i = 0; i < count; ++i) {
        const int day = firstDay + i % 28;
        text += "D01/" + std::to_string(day) + "/2024\nT-" + std::to_string(i + 1) + ".00\nPShop " + std::to_string(i) +
                "\n^\n";
    }
    return text;
}

class QuickenImportModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        checking = books.account("Checking");
        QuickenImportServices s;
        // The parse service holds this raw pointer; the books keep ownership of the database.
        store::BooksDatabase* db = books.db.get();
        s.parse = [db](std::string text) { return parseStatement(db, std::move(text)); };
        s.posting = books.services();
        // Keeps a copy of the result. The tests take an empty finished to mean that the import
        // ended without reporting one.
        s.finish = [this](const QuickenImportResult& r) { finished = r; };
        // Answers at once with whatever picked holds at the time of the call, so a test sets
        // picked first and needs no picker window.
        s.pickFile = [this]() -> Task<std::optional<std::string>> { co_return picked; };
        state = std::make_unique<QuickenImportDialogState>(checking, "Checking", std::move(s));
        // Stores the status text at every change notice, so the messages can be checked afterwards
        // in the order they appeared. A state built later by a test is not connected here.
        state->changed().connect([this] { statuses.push_back(state->statusText()); });
    }

    // Writes the bytes unchanged and returns the full path; the import calls take that path and
    // the shown name separately.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        kebro::test::writeFile(path, bytes);
        return path;
    }

    // Returns when the import has ended, so finished and the error message can be checked on the
    // next line.
    void importText(const std::string& text) {
        state->setPasteText(text);
        runSync(state->runQuickenImport());
    }

    ImportBooks books;
    // The roots the books are made with.
    const std::int64_t income = 4, expenses = 5;
    std::int64_t checking = 0;
    std::string dir = kebro::test::makeTempDir("quicken");
    // Declared after books and so destroyed before them, which matters because its services point
    // into the books' database.
    std::unique_ptr<QuickenImportDialogState> state;
    std::optional<QuickenImportResult> finished;
    std::optional<std::string> picked;
    std::vector<std::string> statuses;
};

TEST_F(QuickenImportModelTest, ZipEntriesInArchiveOrderAndWindows1252Payees) {
    // The bytes E9 and FC are é and ü in Windows-1252 but do not form valid UTF-8 here, so the
    // reader has to convert them. The escape \xfc ends before the r, which is not a hex digit.
    const std::string jan = file("jan.qif", "!Type:Bank\nD01/05/2024\nT-12.00\nPCaf\xe9 Z\xfcrich\n^\n");
    const std::string feb = file("feb.qif", "!Type:Bank\nD02/05/2024\nT30.00\nPPayroll\n^\n");
    const std::string archive = dir + "/statements.zip";
    // Each pair is the name inside the archive and the path of the file to pack.
    zip::writeArchive(archive, {{"jan.qif", jan}, {"feb.qif", feb}});

    // This one call fills the paste area and also runs the import, which is why finished is set
    // below without a separate run.
    runSync(state->readQuickenFileText(archive, "statements.zip"));

    EXPECT_EQ(state->loadedFileName(), std::optional<std::string>("statements.zip"));
    // Eleven characters are the line break plus the ten of "!Type:Bank": the text of an archive
    // entry starts on a line of its own, so it cannot run into the text before it.
    EXPECT_EQ(state->pasteText().substr(0, 11), "\n!Type:Bank");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->saved, 2u);
    auto entries = books.entries();
    ASSERT_EQ(entries.size(), 2u);
    // Sorting by id gives the order in which the entries were stored, whatever order the query
    // returns, and that shows January was posted before February.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    EXPECT_EQ(entries[0].payee, "Café Zürich");
    EXPECT_EQ(entries[1].payee, "Payroll");
}

TEST_F(QuickenImportModelTest, FileExtensionsAndReadFailures) {
    struct Case {
        const char* name;
        const char* error;  // none: accepted
    };
    const Case cases[] = {
        {"export.csv", "Invalid file extension \".csv\". Please select a .QIF, .QXF, .OFX, .QFX, or .ZIP file."},
        {"statement.PDF", "Invalid file extension \".pdf\". Please select a .QIF, .QXF, .OFX, .QFX, or .ZIP file."},
        {"export.QIF", nullptr},
    };
    for (const Case& c : cases) {
        finished.reset();
        // The content is the same valid QIF in all three cases, so the extension alone decides. It
        // is compared without regard to case: ".PDF" is reported as ".pdf", and ".QIF" is
        // accepted.
        const std::string path = file(c.name, qifRows(1));
        runSync(state->readQuickenFileText(path, c.name));
        if (c.error) {
            EXPECT_EQ(state->errorMessage(), std::optional<std::string>(c.error)) << c.name;
            EXPECT_FALSE(finished) << c.name;
        } else {
            EXPECT_FALSE(state->errorMessage()) << c.name;
            EXPECT_TRUE(finished) << c.name;
        }
    }
    // A directory under an accepted name passes the extension check, so the failure comes from the
    // reading itself.
    runSync(state->readQuickenFileText(dir, "folder.qif"));
    ASSERT_TRUE(state->errorMessage());
    EXPECT_EQ(state->errorMessage()->rfind("Failed to read file: ", 0), 0u);
}

TEST_F(QuickenImportModelTest, PastedCsvIsImportedAndBlankOrEmptyInputPostsNothing) {
    importText("   \n ");
    EXPECT_EQ(state->errorMessage(), std::optional<std::string>("Please paste QIF or QXF data content or select a file."));
    importText("hello, this is no statement");
    EXPECT_EQ(state->errorMessage(),
              std::optional<std::string>("No valid transactions found. Please verify your QIF / QXF file format."));
    // A refusal has to release the busy state, because a running import ignores further presses.
    EXPECT_FALSE(state->isBusy());
    EXPECT_TRUE(books.entries().empty());

    importText("Date,Description,Amount\n2024-03-01,Coffee,-4.50\n2024-03-02,Refund,10.00\n");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->saved, 2u);

    // A row that does not read is counted and left out, never posted as today or as zero.
    finished.reset();
    // Of the three rows, "pending" is no date and 1e400 is beyond the range of a double, so one
    // row is saved and two are counted as unreadable.
    importText("Date,Description,Amount\n2024-03-03,Tea,-2.00\npending,Cake,-3.00\n2024-03-04,Bun,1e400\n");
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->saved, 1u);
    EXPECT_EQ(finished->unreadable, 2u);
    // Two entries from the first list and one from this one.
    EXPECT_EQ(books.entries().size(), 3u);

    // A file none of whose rows reads is refused with what a row needs.
    finished.reset();
    importText("Date,Description,Amount\npending,Cake,-3.00\n");
    EXPECT_FALSE(finished);
    ASSERT_TRUE(state->errorMessage());
    EXPECT_NE(state->errorMessage()->find("Each row needs a date such as 2024-01-31"), std::string::npos)
        << *state->errorMessage();
    EXPECT_EQ(books.entries().size(), 3u);
}

TEST_F(QuickenImportModelTest, RowsMapToTheTargetAndTheRoots) {
    importText("!Type:Bank\nD01/02/2024\nT-50.00\nPGrocer\n^\nD01/03/2024\nT50.00\nPEmployer\n^\n");
    ASSERT_TRUE(finished);
    auto entries = books.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
        // Both amounts are stored as positive cents and the sign picks the direction: -50.00 moves
        // 5000 from Checking to Expenses, 50.00 moves 5000 from Income to Checking.
        EXPECT_EQ(e.amount, 5000);
        EXPECT_TRUE(e.imported);
        if (e.payee == "Grocer") {
            EXPECT_EQ(e.sourceAccountId, checking);
            EXPECT_EQ(e.destinationAccountId, expenses);
        } else {
            EXPECT_EQ(e.payee, "Employer");
            EXPECT_EQ(e.sourceAccountId, income);
            EXPECT_EQ(e.destinationAccountId, checking);
        }
    }
}

// A file of two accounts would merge them into the one target: it is refused, and nothing of it
// (no entry, no category) is written. One account's opening balance comes from Equity.
TEST_F(QuickenImportModelTest, ATwoAccountFileIsRefusedAndAnOpeningBalanceComesFromEquity) {
    // Taken before the import, so that a category written ahead of the refusal would show as a
    // difference.
    const std::size_t categoriesBefore = books.db->allCategories().size();
    importText(kebro::test::readFile(test::fixture("two-accounts.qif")));
    EXPECT_FALSE(finished);
    ASSERT_TRUE(state->errorMessage());
    EXPECT_NE(state->errorMessage()->find("This file holds 2 accounts (Checking, Savings), and this import posts into "
                                          "one account, so nothing was imported."),
              std::string::npos)
        << *state->errorMessage();
    EXPECT_TRUE(books.entries().empty());
    EXPECT_EQ(books.db->allCategories().size(), categoriesBefore);

    importText("!Type:Bank\nD01/01/2026\nT3,000.00\nPOpening Balance\nL[Checking]\n^\n"
               "D01/02/2026\nT-5.00\nPShop\n^\n");
    ASSERT_TRUE(finished) << state->errorMessage().value_or("");
    std::map<std::string, store::Transaction> byPayee;
    for (const auto& e : books.entries()) byPayee[e.payee] = e;
    // The size must be checked before the lookups below, as operator[] on a map adds an empty
    // entry for a missing payee. It also shows that no two entries shared a payee and overwrote
    // each other.
    ASSERT_EQ(byPayee.size(), 2u);
    EXPECT_EQ(byPayee["Opening Balance"].sourceAccountId, 3) << "the Equity root";
    EXPECT_EQ(byPayee["Opening Balance"].destinationAccountId, checking);
    EXPECT_EQ(byPayee["Opening Balance"].amount, 300000);
    // The bracketed name in L[Checking] is an account and not a category, so the entry carries
    // none.
    EXPECT_FALSE(byPayee["Opening Balance"].categoryId);
    EXPECT_EQ(byPayee["Shop"].destinationAccountId, expenses);
}

// A file refused for its rows or for a category the books refuse writes no category; otherwise only
// the categories of rows that can be posted are made. A balance opened in the memo comes from Equity.
TEST_F(QuickenImportModelTest, ARefusedFileWritesNoCategoryAndOnlyPostedRowsMakeTheirs) {
    const std::size_t before = books.db->allCategories().size();
    std::string deep = "Top";
    // "Top" and 50000 times ":L" make 50001 levels, in a name of 100003 characters.
    for (int i = 0; i < 50000; ++i) deep += ":L";
    // Three refusals at different points: listed categories whose single row has no readable date,
    // a category path nested far too deep, and a name of 101 characters, one over the limit.
    const std::pair<std::string, std::string> cases[] = {
        {"!Type:Cat\nNFood\n^\nNRent\n^\n!Type:Bank\nDnot a date\nT-5.00\nPShop\nLFood:Groceries\n^\n",
         "None of the 1 rows"},
        {"!Type:Bank\nD01/02/2024\nT-5.00\nPShop\nL" + deep + "\n^\n", "nests 50001 levels deep"},
        {"!Type:Bank\nD01/02/2024\nT-5.00\nPShop\nLFood:" + std::string(101, 'n') + "\n^\n",
         "is longer than 100 characters"},
    };
    for (const auto& [text, says] : cases) {
        finished.reset();
        importText(text);
        EXPECT_FALSE(finished) << says;
        const std::string error = state->errorMessage().value_or("");
        EXPECT_NE(error.find(says), std::string::npos) << error;
        // The user should see a plain sentence, without the name of an exception type in front of
        // it.
        EXPECT_EQ(error.find("Exception:"), std::string::npos) << error;
        // The deep category name alone is over 100000 characters long, so this bound shows that
        // the message does not quote it whole.
        EXPECT_LT(error.size(), 400u) << says;
    }
    // Checked once after the three refusals, so a category left behind by one of them would raise
    // the count.
    EXPECT_EQ(books.db->allCategories().size(), before);
    EXPECT_TRUE(books.entries().empty());

    importText("!Type:Cat\nNListed Only\n^\nNSalary\nI\n^\n!Type:Bank\n"
               "D01/01/2026\nT42.32\nMStarting Balance\n^\n"
               "D01/02/2026\nT10.00\nPEmployer\nLsalary\n^\n"
               "D01/03/2026\nTten\nPUnreadable\nLOrphan\n^\n");
    ASSERT_TRUE(finished) << state->errorMessage().value_or("");
    std::map<std::string, store::Category> made;
    for (const auto& c : books.db->allCategories()) made[c.name] = c;
    EXPECT_EQ(books.db->allCategories().size(), before + 1);
    ASSERT_TRUE(made.contains("Salary")) << "the listed spelling and type";
    EXPECT_EQ(made["Salary"].type, "income");
    std::map<std::string, store::Transaction> byPayee;
    for (const auto& e : books.entries()) byPayee[e.payee] = e;
    ASSERT_EQ(byPayee.size(), 2u);
    EXPECT_EQ(byPayee["Employer"].categoryId, std::optional<std::int64_t>(made["Salary"].id));
    // The opening row has a memo and no payee line, so the test assumes nothing about its payee
    // and takes the entry that is not Employer. The size check above guarantees that there is one.
    const auto opening = std::find_if(byPayee.begin(), byPayee.end(), [](const auto& p) { return p.first != "Employer"; });
    EXPECT_EQ(opening->second.sourceAccountId, 3) << "the Equity root";
    EXPECT_EQ(opening->second.amount, 4232);
}

TEST_F(QuickenImportModelTest, PostsInChunksOf200WithProgress) {
    // 450 rows split into chunks of 200, 200 and 50, which gives the three progress messages
    // below.
    importText(qifRows(450));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->saved, 450u);
    EXPECT_EQ(books.entries().size(), 450u);
    std::vector<std::string> posting;
    // Other status texts are recorded too, so the posting messages are picked out by their opening
    // words.
    for (const auto& s : statuses)
        if (s.rfind("Posting entry", 0) == 0) posting.push_back(s);
    EXPECT_EQ(posting, (std::vector<std::string>{"Posting entry 200 of 450 to Checking...",
                                                 "Posting entry 400 of 450 to Checking...",
                                                 "Posting entry 450 of 450 to Checking..."}));
    EXPECT_EQ(statuses.back(), "Import Complete!");
    EXPECT_DOUBLE_EQ(state->progress(), 1.0);
}

TEST_F(QuickenImportModelTest, TheSameFileTwiceKeepsStoredEntriesAndPostsNoSecondTransfer) {
    const std::string text = qifRows(3);
    importText(text);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->saved, 3u);
    auto first = books.entries();
    store::TransactionsCompanion mark;
    // The mark is something the file does not contain, so a second import that rewrote the entry
    // would lose it.
    mark.reconciled = true;
    books.db->update(mark, sql::equals(books.db->transactions().col("id"), first.front().id));
    // Read again after the update, so that the comparison at the end includes the mark.
    first = books.entries();
    // The ledger is checked apart from the books: a repeated transfer could leave the entries
    // unchanged and still raise this total.
    const auto debits = books.ledger.debitsPosted();

    finished.reset();
    importText(text);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->saved, 0u);
    EXPECT_EQ(finished->alreadyStored, 3u);
    EXPECT_EQ(books.entries(), first);
    EXPECT_TRUE(books.ledger.debitsPosted() == debits);
}

TEST_F(QuickenImportModelTest, ALedgerThatFailsAfterTheCommitLeavesTheImportStandingAndSaysSo) {
    test::FailingLedger ledger(1);
    store::DataBridgeRepository repo(*books.db, ledger);
    QuickenImportServices s;
    store::BooksDatabase* db = books.db.get();
    s.parse = [db](std::string text) { return parseStatement(db, std::move(text)); };
    s.posting = books.services();
    // Sends the batch through a repository that writes to the same books but to the failing
    // ledger. It is captured by reference, so imports on this state have to finish while the
    // repository is in scope.
    s.posting.recordBatch = [&repo](std::vector<store::TransactionsCompanion> entries, store::BatchProgress progress) {
        return repo.recordTransactionBatch(std::move(entries), std::move(progress));
    };
    s.finish = [this](const QuickenImportResult& r) { finished = r; };
    // Replaces the fixture's state. No picker is supplied, since this test pastes its text.
    state = std::make_unique<QuickenImportDialogState>(checking, "Checking", std::move(s));

    importText(qifRows(3));
    ASSERT_TRUE(finished) << "the rows are in the books: no failure is shown";
    EXPECT_FALSE(state->errorMessage());
    EXPECT_EQ(finished->saved, 3u);
    EXPECT_EQ(books.entries().size(), 3u);
    ASSERT_TRUE(finished->ledgerBehind);
    EXPECT_NE(finished->ledgerBehind->find("The 3 entries were stored in the books, but the ledger did not take 2 of them"),
              std::string::npos)
        << *finished->ledgerBehind;
    // The ledger took one of the three transfers. The repository keeps count of the other two,
    // which agrees with the message.
    EXPECT_EQ(repo.ledgerTransfersBehind(), 2u);
}

TEST_F(QuickenImportModelTest, IgnoresDropsPicksAndPressesWhileRunning) {
    state->setPasteText(qifRows(2));
    Task<void> running = state->runQuickenImport();
    // Starts the import without waiting for its end, so that the calls below meet a state that is
    // still busy.
    start(std::move(running));
    ASSERT_TRUE(kebro::test::runLoopUntil([&] { return state->isBusy(); }));
    // These rows start on day 3, so they differ in date from the two being imported. Had one of
    // the ignored calls gone through, they would be posted as new entries and not be passed over
    // as already stored.
    picked = file("other.qif", qifRows(5, 3));
    runSync(state->pickQuickenFile());
    runSync(state->onQuickenFileDropped({*picked}));
    runSync(state->runQuickenImport());
    ASSERT_TRUE(kebro::test::runLoopUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(books.entries().size(), 2u);
    // The name stays empty because neither the pick nor the drop got as far as loading a file.
    EXPECT_FALSE(state->loadedFileName());
}

}  // namespace
}  // namespace kebro::intake

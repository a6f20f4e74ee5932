/*
 * Drives the print-check page model against a real temporary database while its outside services
 * are lambdas of the fixture. A typical test opens a page with screen(), chooses an account and a
 * check or spool, and calls printChecks(). The resulting PDF bytes land in printed and the texts
 * for the user in messages, while the stored next number is read back from the database. Flags
 * such as applyPrint and failReads are read when a service runs, so they have to be set before the
 * step they should affect.
 */
#include "checks/print_check_model.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/async/task.h"
#include "platform/format.h"
#include "store/data_bridge_repository.h"
#include "support/pdf_probe.h"
#include "support/test_env.h"

using namespace kebro;
using namespace kebro::checks;
using F = PrintCheckField;
using kebro::test::PdfProbe;

namespace {

// A print dialog that stays open until the test closes it.
struct OpenDialog {
    // The awaiter behind co_await wait(). A dialog already closed does not suspend at all;
    // otherwise the handle is parked in the dialog, which has room for one waiter.
    struct Wait {
        OpenDialog* dialog;
        bool await_ready() const noexcept { return dialog->closed; }
        void await_suspend(std::coroutine_handle<> h) noexcept { dialog->waiting = h; }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }
    void close() {
        // Set before resuming, so a wait reached during the resumed code passes straight through.
        // The handle is emptied first as well, so a second close() cannot resume the same
        // coroutine again. The rest of the print runs inside this call.
        closed = true;
        if (auto h = std::exchange(waiting, {})) h.resume();
    }
    std::coroutine_handle<> waiting;
    bool closed = false;
};

class PrintCheckModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved payees live outside the temporary database and would otherwise carry over from one
        // test to the next.
        for (const auto& p : loadSavedPayees()) removeSavedPayee(p.name);
        store::CreateAccountOptions options;
        // One past check 1004, which is recorded below.
        options.nextCheckNumber = 1005;
        options.routingNumber = "011000015";
        options.accountNumber = "12345678";
        options.nickname = "Main Street LLC";
        checkingId = runSync(repo.createAccount("asset", "Checking", 1, options));
        expenseId = runSync(repo.createAccount("expense", "Supplies", 5));
        store::RecordTransactionOptions check;
        check.checkNumber = "1004";
        runSync(repo.recordTransaction(148550, sql::fromUnixSeconds(1700000000), expenseId, std::string("Invoice 9"),
                                       "Acme Supply Co.", checkingId, check));
        // Has no check number, so it must not turn up among the written checks.
        runSync(repo.recordTransaction(100, sql::fromUnixSeconds(1700100000), expenseId, std::nullopt, "No number",
                                       checkingId));
    }

    // Can be called repeatedly to open a fresh page on the same books. The services keep a pointer
    // to the fixture, so a page must not be used after it is gone.
    std::unique_ptr<PrintCheckScreenState> screen() {
        PrintCheckServices s;
        s.database = [this]() -> store::BooksDatabase& {
            // Tested on each request for the database, so a test can break and restore reading
            // while a page is open.
            if (failReads) throw Error("disk I/O error");
            return db;
        };
        s.print = [this](std::string bytes) -> Task<bool> {
            // Recorded before the dialog is answered, so a cancelled print counts in printed too.
            // The result applyPrint is what separates a finished print from a cancelled one.
            printed.push_back(std::move(bytes));
            if (dialogOpen) co_await dialogOpen->wait();
            co_return applyPrint;
        };
        s.pickPrnFile = [this]() -> Task<std::optional<std::string>> { co_return prnPath; };
        s.lookupRouting = [this](const std::string& r) -> std::optional<accounts::BankInfo> {
            lookups.push_back(r);
            return accounts::RoutingNumberLookupService::lookupRoutingNumber(r, db);
        };
        s.lookupRoutingWithPrompt = [this](std::string r) -> Task<std::optional<accounts::BankInfo>> {
            // Noted and then answered with no bank, as if the user had closed the prompt without
            // entering one.
            prompts.push_back(r);
            co_return std::nullopt;
        };
        s.message = [this](const std::string& text, PrintCheckMessageKind) { messages.push_back(text); };
        s.now = [] { return std::int64_t(1700000000); };
        auto state = std::make_unique<PrintCheckScreenState>(s);
        // The accounts are read before the page is handed over, so failReads has to be set before
        // screen() for this read to fail.
        runSync(state->loadCheckBankAccounts());
        return state;
    }

    // Read from the database and not from the page, whose copy of the account may be older.
    std::int64_t storedNext() { return db.getAccountById(checkingId)->nextCheckNumber; }

    // A check already in the journal, written without touching the sequence.
    void recordCheck(const std::string& number, const std::string& payee, std::int64_t date) {
        store::RecordTransactionOptions check;
        check.checkNumber = number;
        runSync(repo.recordTransaction(2500, sql::fromUnixSeconds(date), expenseId, std::nullopt, payee, checkingId, check));
    }

    // The numbers printed, in order, read from the stubs' "Check #: " lines.
    std::vector<std::string> printedNumbers(const std::string& bytes) {
        // Takes the first match on a page, since a voucher repeats the number on both stubs. Pages
        // without a stub are skipped, so this suits the voucher layout. The 9 is the length of
        // "Check #: ", and a check without a number gives "N/A".
        PdfProbe pdf(bytes);
        std::vector<std::string> out;
        for (int page = 0; page < pdf.pageCount(); ++page) {
            const std::string text = pdf.text(page);
            const auto at = text.find("Check #: ");
            if (at == std::string::npos) continue;
            out.push_back(text.substr(at + 9, text.find_first_of(" \n", at + 9) - at - 9));
        }
        return out;
    }

    // Members are built in this order: the path before the database that opens it, and both
    // database and ledger before the repository made from them.
    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("print check", path)};
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo{db, ledger};
    std::int64_t checkingId = 0, expenseId = 0;
    std::vector<std::string> printed;
    bool applyPrint = true;
    bool failReads = false;
    // Null lets a print finish at once. Otherwise it points to a dialog owned by the test, which
    // has to close it for the print to go on.
    OpenDialog* dialogOpen = nullptr;
    // Empty means that no file was picked.
    std::optional<std::string> prnPath;
    std::vector<std::string> lookups, prompts, messages;
};

// The reference points into the page's own list, so copy the account if it has to outlast a
// reload. An unknown name throws and fails the test.
const store::Account& accountNamed(const PrintCheckScreenState& s, const std::string& name) {
    for (const auto& a : s.bankAccounts()) {
        if (a.name == name) return a;
    }
    throw std::runtime_error("no account " + name);
}

const store::Transaction& checkNumbered(const PrintCheckScreenState& s, const std::string& number) {
    for (const auto& t : s.writtenChecks()) {
        if (t.checkNumber == number) return t;
    }
    throw std::runtime_error("no check " + number);
}

}  // namespace

TEST_F(PrintCheckModelTest, ChoosingAnAccountFillsThePayerBlockAndItsChecks) {
    runSync(repo.createAccount("asset", "Hidden", 1));
    auto s = screen();
    EXPECT_FALSE(s->loading());
    // Checking and Hidden; Supplies is an expense account.
    ASSERT_EQ(s->bankAccounts().size(), 2u);  // roots and non-asset accounts are not offered
    s->selectCheckBankAccount(accountNamed(*s, "Checking"));
    EXPECT_EQ(s->field(F::payerName), "Main Street LLC");
    EXPECT_EQ(s->field(F::bankName), "Checking");
    EXPECT_EQ(s->field(F::routingNumber), "011000015");
    EXPECT_EQ(s->field(F::checkNumber), "1005");
    ASSERT_EQ(s->writtenChecks().size(), 1u);
    // The label has no thousands separator, unlike the printed $1,485.50.
    EXPECT_EQ(writtenCheckLabel(s->writtenChecks()[0]), "Check #1004 - Acme Supply Co. ($1485.50)");
    s->selectWrittenCheck(s->writtenChecks()[0]);
    EXPECT_EQ(s->field(F::payee), "Acme Supply Co.");
    EXPECT_EQ(s->field(F::amount), "1485.50");
    EXPECT_EQ(s->field(F::memo), "Invoice 9");
    // Choosing the check replaces the account's next number, 1005, with the check's own.
    EXPECT_EQ(s->field(F::checkNumber), "1004");
    EXPECT_EQ(s->checkDate(), 1700000000);

    s->selectCheckBankAccount(std::nullopt);
    EXPECT_TRUE(s->writtenChecks().empty());
    EXPECT_FALSE(s->selectedCheck());
}

TEST_F(PrintCheckModelTest, AJournalCheckPrintsUnderItsOwnNumberAndMovesTheSequencePastIt) {
    // Both numbers lie above the stored sequence of 1005, so printing one of them has to move it.
    recordCheck("1007", "Landlord", 1700300000);
    recordCheck("1010", "Printer Co", 1700400000);
    auto s = screen();
    s->selectCheckBankAccount(accountNamed(*s, "Checking"));
    s->selectWrittenCheck(checkNumbered(*s, "1004"));
    s->setField(F::payee, "Acme Supply Company (edited)");
    runSync(s->printChecks());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(storedNext(), 1005) << "1004 lies below the sequence";
    // The edited payee is printed; the entry keeps its own.
    PdfProbe voucher(printed[0]);
    const auto payee = voucher.find(0, "Acme Supply Company (edited)");
    ASSERT_TRUE(payee);
    EXPECT_NEAR(payee->x, pdf::mm(15) + 12, 0.5);
    // The same place as on any voucher: a face corner at (15, 12) mm, a 12 point margin, then 28
    // mm down to the payee.
    EXPECT_NEAR(payee->y, pdf::mm(12) + 12 + pdf::mm(28), 0.5);
    EXPECT_TRUE(voucher.contains(0, "$1,485.50"));
    EXPECT_TRUE(voucher.contains(0, "One Thousand Four Hundred Eighty Five and 50/100 ***"));
    EXPECT_TRUE(voucher.find(0, "Check #: 1004", 1));
    EXPECT_EQ(db.allTransactions().back().payee, "Acme Supply Co.");
    EXPECT_EQ(loadSavedPayees().size(), 1u) << "the payee is saved after a print";

    s->selectWrittenCheck(checkNumbered(*s, "1007"));
    runSync(s->printChecks());
    // One past the printed 1007; the unused 1005 and 1006 are passed over.
    EXPECT_EQ(storedNext(), 1008);
    EXPECT_EQ(s->field(F::checkNumber), "1008");
    EXPECT_EQ(s->bankAccount()->nextCheckNumber, 1008);

    // A cancelled dialog leaves the sequence and the form alone.
    applyPrint = false;
    s->selectWrittenCheck(checkNumbered(*s, "1010"));
    runSync(s->printChecks());
    EXPECT_EQ(storedNext(), 1008);
    // 1004, 1007 and the cancelled 1010, whose bytes were made before the dialog was refused.
    EXPECT_EQ(printed.size(), 3u);
    EXPECT_EQ(s->field(F::payee), "Printer Co");

    // Another writer raised the number meanwhile: the stale copy does not lower it.
    applyPrint = true;
    // Marks 2999 as used, so the stored next number becomes 3000. Printing 1010 would ask for
    // 1011, which is lower and therefore changes nothing; the form then shows the stored 3000.
    db.raiseNextCheckNumber(checkingId, 2999);
    runSync(s->printChecks());
    EXPECT_EQ(storedNext(), 3000);
    EXPECT_EQ(s->field(F::checkNumber), "3000");
    EXPECT_TRUE(messages.empty());
}

TEST_F(PrintCheckModelTest, ASecondPressAfterAJournalCheckPrintsNoSecondCheck) {
    auto s = screen();
    s->selectCheckBankAccount(accountNamed(*s, "Checking"));
    s->selectWrittenCheck(checkNumbered(*s, "1004"));
    runSync(s->printChecks());
    ASSERT_EQ(printed.size(), 1u);
    // The printed check has left the form; the cleared fields are not shown as mistakes.
    EXPECT_FALSE(s->selectedCheck());
    // The field's number in the failure text tells which one was not cleared.
    for (F f : {F::payee, F::amount, F::memo}) EXPECT_EQ(s->field(f), "") << int(f);
    EXPECT_EQ(s->field(F::checkNumber), "1005");
    EXPECT_FALSE(s->fieldError(F::payee));

    // The emptied form fails validation, so the press ends before any bytes are made.
    runSync(s->printChecks());
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(s->fieldError(F::writtenCheck), "Please select a check to print");

    // Chosen again, the journal check still prints only under its own number.
    s->selectWrittenCheck(checkNumbered(*s, "1004"));
    // Typing another number does not renumber the check. The print is refused, because paper and
    // journal would then disagree about the same payment.
    s->setField(F::checkNumber, "1005");
    runSync(s->printChecks());
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(messages.back(),
              "Check #1004 to Acme Supply Co. is in the journal under that number and prints only under it.");
    EXPECT_EQ(storedNext(), 1005);
}

TEST_F(PrintCheckModelTest, ThePageOffersTheNumberTheBooksHoldWhenAnAccountIsChosen) {
    auto s = screen();
    // A check written elsewhere after the page read its list of accounts.
    db.raiseNextCheckNumber(checkingId, 1040);
    s->selectCheckBankAccount(accountNamed(*s, "Checking"));
    EXPECT_EQ(s->field(F::checkNumber), "1041");
    EXPECT_EQ(s->bankAccount()->nextCheckNumber, 1041);
}

TEST_F(PrintCheckModelTest, FailedReadsAndAFailedNumberRaiseAreSaid) {
    failReads = true;
    auto s = screen();
    EXPECT_TRUE(s->bankAccounts().empty());
    EXPECT_EQ(messages, (std::vector<std::string>{"The bank accounts could not be read: disk I/O error"}));

    failReads = false;
    s = screen();
    // A copy taken while reading still works, since it is used across later failures.
    const store::Account listed = accountNamed(*s, "Checking");
    messages.clear();
    failReads = true;
    s->selectCheckBankAccount(listed);
    // The number and the list of checks are read separately, so one failure does not hide the
    // other. The page keeps offering the number it had and warns about it.
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "The next check number could not be read, the one shown may be used already: disk I/O error",
                  "The written checks could not be read: disk I/O error"}));

    failReads = false;
    s->selectCheckBankAccount(listed);
    s->selectWrittenCheck(checkNumbered(*s, "1004"));
    // Makes the database refuse writes to that column while reads still work, so the print
    // succeeds and the step after it fails. Such a trigger fires for an update naming the column
    // even if the value would stay the same, which matters here because 1004 is below the stored
    // 1005.
    db.customStatement("CREATE TRIGGER refuse_raise BEFORE UPDATE OF next_check_number ON accounts "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                       {}, {});
    messages.clear();
    runSync(s->printChecks());
    ASSERT_EQ(printed.size(), 1u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Printed, but the next check number could not be moved past #1004: ", 0), 0u)
        << messages[0];
    EXPECT_NE(messages[0].find("disk full"), std::string::npos);
    // Left set, this would block later presses, as a print under way makes further ones do
    // nothing.
    EXPECT_FALSE(s->printing());
}

TEST_F(PrintCheckModelTest, BatchNumbersFromTheRecordsOrTheBase) {
    const std::string prn = test::makeTempDir("prn") + "/spool.prn";
    prnPath = prn;
    // A form feed separates the records, and "Check No." and "Pay to:" may be missing. The three
    // spools differ in which record, if any, brings its own number.
    const char* firstNumbered = "Check No. 2001\nPay to: First\n$10.00\n\fSecond\n$20.00\n\fThird\n$30.00\n";
    const char* lastNumbered = "Pay to: First\n$10.00\n\fSecond\n$20.00\n\fCheck No. 1011\nThird\n$30.00\n";
    const char* noneNumbered = "Pay to: First\n$10.00\n\fSecond\n$20.00\n\fThird\n$30.00\n";
    struct Case {
        const char* spool;
        const char* typed;  // none: the number the page filled in
        bool account;
        std::vector<std::string> numbers;
        std::int64_t nextBefore;
        std::int64_t nextAfter;
    };
    // In the first case 2001 stays with its record and the other two count from the typed 1500;
    // the sequence then goes one past the highest, to 2002. "A" is no number, so the account's
    // next one serves as the base, or N/A without an account. In the fourth, 1010 is followed by
    // 1012 because 1011 belongs to the last record.
    const Case cases[] = {
        // The base itself is the first number handed out.
        {firstNumbered, "1500", true, {"2001", "1500", "1501"}, 1005, 2002},
        {firstNumbered, "A", true, {"2001", "1010", "1011"}, 1010, 2002},
        {firstNumbered, "A", false, {"2001", "N/A", "N/A"}, 1005, 1005},
        // A record's own number is skipped by the others, never repeated.
        {lastNumbered, nullptr, true, {"1010", "1012", "1011"}, 1010, 1013},
        // So is a number the account carries (1004, Acme).
        {noneNumbered, "1003", true, {"1003", "1005", "1006"}, 1005, 1007},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spool) + " / " + (c.typed ? c.typed : "filled in"));
        test::writeFile(prn, c.spool);
        // Written directly because a case may need a lower number than the one before it left,
        // such as 1010 after 2002.
        db.customStatement("UPDATE accounts SET next_check_number = ? WHERE id = ?",
                           {sql::Value{c.nextBefore}, sql::Value{checkingId}}, {"accounts"});
        // Each case prints on books where no batch printed before: a number printed stays printed.
        db.customStatement("DELETE FROM printed_checks", {}, {"printed_checks"});
        printed.clear();
        // Opened after the update so that the page reads this case's number.
        auto s = screen();
        if (c.account) s->selectCheckBankAccount(accountNamed(*s, "Checking"));
        s->selectCheckLayout(CheckLayoutMode::prnFile);
        EXPECT_TRUE(s->plainPaper()) << "the PRN preset switches to plain paper";
        // Plain paper would also require payer and bank fields, which the case without an account
        // leaves empty.
        s->setPlainPaper(false);
        runSync(s->loadPrnFile());
        ASSERT_EQ(s->prnChecks().size(), 3u);
        EXPECT_EQ(s->prnFileName(), "spool.prn");
        EXPECT_EQ(s->field(F::payee), "First");
        // Typed last, since choosing an account fills this field.
        if (c.typed) s->setField(F::checkNumber, c.typed);
        runSync(s->printChecks());
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printedNumbers(printed[0]), c.numbers);
        EXPECT_EQ(storedNext(), c.nextAfter);
    }
}

TEST_F(PrintCheckModelTest, ValidationMessagesAndPlainPaperFields) {
    auto s = screen();
    // An untouched form reports its mistakes together and prints nothing.
    runSync(s->printChecks());
    EXPECT_EQ(s->fieldError(F::bankAccount), "Please select a bank account");
    EXPECT_EQ(s->fieldError(F::writtenCheck), "Please select a check to print");
    EXPECT_EQ(s->fieldError(F::payee), "Payee is required");
    EXPECT_EQ(s->fieldError(F::amount), "Required");
    EXPECT_FALSE(s->fieldError(F::payerName)) << "not on preprinted forms";
    EXPECT_TRUE(printed.empty());

    // After a failed press the errors follow the form: the checks below see new ones without
    // another call to printChecks().
    s->setPlainPaper(true);
    s->setField(F::routingNumber, "12345");
    EXPECT_EQ(s->fieldError(F::payerName), "Required for plain paper");
    EXPECT_EQ(s->fieldError(F::routingNumber), "Must be exactly 9 digits");
    s->setField(F::amount, "1.2.3");
    EXPECT_EQ(s->fieldError(F::amount), "Invalid amount");

    // Batch mode without a loaded file.
    s->selectCheckLayout(CheckLayoutMode::prnFile);
    // Gives the fields values that pass, including an amount of 0, so the missing file is the one
    // reason left to refuse.
    for (F f : {F::payee, F::amount, F::checkNumber, F::payerName, F::bankName, F::routingNumber, F::accountNumber}) {
        s->setField(f, f == F::routingNumber ? "011000015" : f == F::amount ? "0" : "x");
    }
    runSync(s->printChecks());
    EXPECT_EQ(messages.back(), "Please load a .PRN file with at least one check.");

    // A file without a check keeps its name and says so.
    prnPath = test::makeTempDir("prn") + "/empty.prn";
    // Blank lines around a form feed hold no record.
    test::writeFile(*prnPath, "\n\n\f\n");
    runSync(s->loadPrnFile());
    EXPECT_EQ(s->prnFileName(), "empty.prn");
    EXPECT_TRUE(s->prnChecks().empty());
    EXPECT_EQ(messages.back(), "No checks could be parsed from the selected .PRN file.");
    prnPath = "/nonexistent/file.prn";
    runSync(s->loadPrnFile());
    EXPECT_EQ(messages.back().rfind("Failed to read .PRN file: Not a regular file", 0), 0u) << messages.back();

    // At most two decimals, with the leading zero optional and no thousands separators.
    EXPECT_TRUE(isAllowedAmountText("12.34"));
    EXPECT_TRUE(isAllowedAmountText(".5"));
    EXPECT_FALSE(isAllowedAmountText("12.345"));
    EXPECT_FALSE(isAllowedAmountText("1,000"));
    // The bytes are read as Windows-1252, where 0x93 and 0x94 are curly quotes; in Latin-1 they
    // would be control characters.
    EXPECT_EQ(decodePrnText("Caf\xE9 \x93quoted\x94"), "Café “quoted”");
}

TEST_F(PrintCheckModelTest, RoutingNumbersAreLookedUpOnceEach) {
    db.upsert(store::RoutingNumbersCompanion::insert("011000015", "Federal Reserve Bank", "Boston", "555"));
    auto s = screen();
    s->setField(F::routingNumber, "011000015");
    EXPECT_EQ(s->field(F::bankName), "Federal Reserve Bank");
    // Deletes a digit and types it again. The number is complete a second time but must not be
    // looked up a second time.
    s->setField(F::routingNumber, "01100001");
    s->setField(F::routingNumber, "011000015");
    EXPECT_EQ(lookups, (std::vector<std::string>{"011000015"}));

    // Weights 3, 7, 1 repeated give 36 + 105 + 18 = 159, which is not a multiple of 10. Completing
    // the same number again must not repeat the complaint.
    s->setField(F::routingNumber, "123456789");  // fails the checksum
    s->setField(F::routingNumber, "12345678");
    s->setField(F::routingNumber, "123456789");
    EXPECT_EQ(messages, (std::vector<std::string>{"Routing number fails checksum validation. Please verify the 9 digits."}));

    s->setField(F::routingNumber, "021000021");  // valid, in the built-in directory
    s->setField(F::routingNumber, "111000025");  // valid, known nowhere: the prompt asks
    EXPECT_EQ(prompts, (std::vector<std::string>{"111000025"}));
}

TEST_F(PrintCheckModelTest, SavedPayeesFillTheFormAndCanBeRemoved) {
    auto s = screen();
    s->saveCurrentPayee(true);
    EXPECT_EQ(messages.back(), "Enter a Payee Name first to save.");
    // The blanks are trimmed on saving, as the message and the second page show.
    s->setField(F::payee, " Landlord ");
    s->setField(F::amount, "1200.00");
    s->setField(F::memo, "Rent");
    s->saveCurrentPayee(true);
    EXPECT_EQ(messages.back(), "Saved payee \"Landlord\" for quick selection.");
    ASSERT_EQ(s->savedPayees().size(), 1u);
    EXPECT_EQ(s->selectedSavedPayee()->defaultAmountInCents, 120000);

    // A second page shares nothing with the first but the storage, so finding the payee there
    // shows that it was written. screen() loads accounts only, hence the explicit load.
    auto other = screen();
    other->loadSavedPayeesForScreen();
    // The saved default has to replace an amount that is already typed.
    other->setField(F::amount, "5.00");
    other->selectSavedPayee(other->savedPayees()[0]);
    EXPECT_EQ(other->field(F::payee), "Landlord");
    EXPECT_EQ(other->field(F::amount), "1200.00");
    EXPECT_EQ(other->field(F::memo), "Rent");
    // Removes the stored payee but leaves the filled-in form as it is.
    other->removeSelectedSavedPayee();
    EXPECT_TRUE(other->savedPayees().empty());
    EXPECT_FALSE(other->selectedSavedPayee());
    EXPECT_EQ(other->field(F::payee), "Landlord");
    EXPECT_TRUE(loadSavedPayees().empty());
}

TEST_F(PrintCheckModelTest, APrintUsesItsNumberUpEvenWhenThePageIsGone) {
    // Equal to the stored next number, so a finished print has to move it to 1006.
    recordCheck("1005", "Landlord", 1700300000);
    auto s = screen();
    s->selectCheckBankAccount(accountNamed(*s, "Checking"));
    s->selectWrittenCheck(checkNumbered(*s, "1005"));
    OpenDialog dialog;
    dialogOpen = &dialog;
    // Runs the print up to the open dialog and then returns. Waiting for it with runSync would not
    // end, because close() is called further down.
    start(s->printChecks());
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(s->printing());
    // A second press while the dialog is open prints nothing more.
    start(s->printChecks());
    EXPECT_EQ(printed.size(), 1u);
    // The page is destroyed while its print is suspended, so what follows the dialog must raise
    // the number without relying on the page.
    s.reset();
    dialog.close();
    EXPECT_EQ(storedNext(), 1006);
    EXPECT_TRUE(messages.empty());
}

TEST_F(PrintCheckModelTest, APayeeThatCannotBeSavedNeitherUndoesNorBlocksTheNumber) {
    // The application folder is a file, so nothing can be written into it.
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied because a later setenv may invalidate the pointer from getenv.
    const std::string keep = previous ? previous : "";
    const std::string home = test::makeTempDir("unwritable");
    test::writeFile(home + "/com.sorvane.sorvane_kebro", "");
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    recordCheck("1005", "Landlord", 1700300000);
    auto s = screen();
    s->selectCheckBankAccount(accountNamed(*s, "Checking"));
    s->selectWrittenCheck(checkNumbered(*s, "1005"));
    runSync(s->printChecks());
    // Restored before the assertions, so one that ends the test early does not leave later tests
    // with the blocked folder.
    setenv("XDG_DATA_HOME", keep.c_str(), 1);
    ASSERT_EQ(printed.size(), 1u);
    // The payee's failure is reported once, while number and form move on as after any print.
    EXPECT_EQ(storedNext(), 1006);
    EXPECT_EQ(s->field(F::checkNumber), "1006");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("The payee could not be saved: ", 0), 0u) << messages[0];
    EXPECT_FALSE(s->printing());
}

TEST_F(PrintCheckModelTest, ASpoolKeepsItsChecksWhenTheAccountIsChosenAfterIt) {
    // A deposit that carries a reference number is not a check to print.
    store::RecordTransactionOptions reference;
    reference.checkNumber = "7";
    // The two accounts are swapped compared with recordCheck, so the money goes into Checking.
    runSync(repo.recordTransaction(5000000, sql::fromUnixSeconds(1700200000), checkingId, std::nullopt, "Payroll",
                                   expenseId, reference));
    const std::string prn = test::makeTempDir("prn") + "/spool.prn";
    test::writeFile(prn, "Pay to: First\n$10.00\n\fSecond\n$20.00\n\fThird\n$30.00\n");
    prnPath = prn;
    auto s = screen();
    s->selectCheckLayout(CheckLayoutMode::prnFile);
    runSync(s->loadPrnFile());
    ASSERT_EQ(s->prnChecks().size(), 3u);
    // Choosing the account fills in its next number but must not replace the payee and amount
    // taken from the spool.
    s->selectCheckBankAccount(accountNamed(*s, "Checking"));
    ASSERT_EQ(s->writtenChecks().size(), 1u);
    EXPECT_EQ(s->writtenChecks()[0].checkNumber, "1004");
    EXPECT_EQ(s->field(F::payee), "First");
    EXPECT_EQ(s->field(F::amount), "10.00");
    EXPECT_EQ(s->field(F::checkNumber), "1005");

    // A cancelled batch uses no number and stays loaded.
    applyPrint = false;
    runSync(s->printChecks());
    EXPECT_EQ(s->fieldError(F::payee), std::nullopt);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(storedNext(), 1005);
    ASSERT_EQ(s->prnChecks().size(), 3u);

    applyPrint = true;
    runSync(s->printChecks());
    ASSERT_EQ(printed.size(), 2u);
    // The cancelled attempt used nothing, so the batch starts again at 1005.
    EXPECT_EQ(printedNumbers(printed[1]), (std::vector<std::string>{"1005", "1006", "1007"}));
    EXPECT_EQ(storedNext(), 1008);
    EXPECT_TRUE(messages.empty());
    // Printed, the batch has left the page: a second press prints no second set of checks.
    EXPECT_TRUE(s->prnChecks().empty());
    // Printing cleared the form. These two are filled in again so that the press gets past the
    // field checks and is refused for the missing batch.
    s->setField(F::payee, "First");
    s->setField(F::amount, "10.00");
    runSync(s->printChecks());
    EXPECT_EQ(printed.size(), 2u);
    EXPECT_EQ(messages, (std::vector<std::string>{"Please load a .PRN file with at least one check."}));
}

TEST_F(PrintCheckModelTest, ABatchIsRefusedBeforePrintingWhenACheckCannotBe) {
    const std::string prn = test::makeTempDir("prn") + "/spool.prn";
    prnPath = prn;
    struct Case {
        const char* spool;
        std::string typed;
        std::string message;
    };
    // Three checks from here would take the last three values an int64 can hold, leaving no room
    // for the next number after them.
    const std::string nearLimit = std::to_string(std::numeric_limits<std::int64_t>::max() - 2);
    // The first batch is refused for its second record, which has no amount and would have become
    // 1501. The third has two faults, a number repeated within the batch and one used in the
    // journal, and a single message has to name both.
    const Case cases[] = {
        {"First\n$10.00\n\fNothing owed\n", "1500", "Cannot print check #1501 to Nothing owed: its amount is $0.00."},
        {"First\n$10.00\n\fSecond\n$20.00\n\fThird\n$30.00\n", nearLimit,
         "Check number " + nearLimit + " is too large to number 3 check(s) from it."},
        {"Check No. 1011\nFirst\n$10.00\n\fSecond\n$20.00\n\fCheck No. 1011\nThird\n$30.00\n\fCheck No. 1004\nFourth\n$40.00\n",
         "1500",
         "Nothing was printed, the batch's check numbers clash: Check #1011 is twice in the batch. Check #1004 is "
         "already used for Acme Supply Co. on " +
             format::formatUsDate(1700000000) + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        test::writeFile(prn, c.spool);
        messages.clear();
        auto s = screen();
        s->selectCheckBankAccount(accountNamed(*s, "Checking"));
        s->selectCheckLayout(CheckLayoutMode::prnFile);
        s->setPlainPaper(false);
        runSync(s->loadPrnFile());
        s->setField(F::checkNumber, c.typed);
        runSync(s->printChecks());
        // Never cleared between the cases, so it also shows that no earlier one printed.
        EXPECT_TRUE(printed.empty());
        EXPECT_EQ(messages, (std::vector<std::string>{c.message}));
        EXPECT_FALSE(s->printing());
        EXPECT_EQ(storedNext(), 1005);
    }
}

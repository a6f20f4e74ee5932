// A check number is used once per account, whichever way the check is written or printed: the entry
// and edit dialogs, the write-check dialog, a journal check printed and a PRN batch all refuse a
// number the account already carries, name the entry that carries it, and write and print nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "checks/print_check_model.h"
#include "checks/write_check_model.h"
#include "platform/async/task.h"
#include "platform/format.h"
#include "register/edit_transaction_model.h"
#include "register/record_entry_model.h"
#include "store/data_bridge_repository.h"
#include "support/test_env.h"
#include "store/check_numbers.h"

using namespace kebro;
using namespace kebro::checks;
using F = PrintCheckField;

namespace {

// Books with two bank accounts and three checks: #1002 drawn on Savings, #1002 and #1004 drawn on
// Checking, whose next number is 1005. The helpers open the dialog models on these books with an
// otherwise complete entry, so that the check number is what decides. What the dialogs show, print
// or close is kept in messages, printed and closed.
class CheckNumbersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved payees are read without naming these books, so a new database does not clear them;
        // left alone they could carry over between tests.
        for (const auto& p : loadSavedPayees()) removeSavedPayee(p.name);
        store::CreateAccountOptions options;
        options.nextCheckNumber = 1005;
        checkingId = runSync(repo.createAccount("asset", "Checking", 1, options));
        savingsId = runSync(repo.createAccount("asset", "Savings", 1));
        expenseId = runSync(repo.createAccount("expense", "Utilities", 5));
        // Savings draws its own #1002, which Checking's #1002 does not clash with.
        recordCheck("1002", "Savings Check", waterDay - 86400, savingsId);
        recordCheck("1002", "City Water Dept", waterDay);
        recordCheck("1004", "Acme", waterDay + 86400);
    }

    // A check already in the journal, written without touching the sequence.
    void recordCheck(const std::string& number, const std::string& payee, std::int64_t day,
                     std::optional<std::int64_t> account = std::nullopt) {
        // No account given means Checking, since a default argument cannot name the member
        // checkingId.
        store::RecordTransactionOptions check;
        check.checkNumber = number;
        runSync(repo.recordTransaction(1999, sql::fromUnixSeconds(day), expenseId, std::nullopt, payee,
                                       account.value_or(checkingId), check));
    }

    // Reads the database at each call, so a test sees what a save really stored. The first match
    // by payee is taken, so payees have to stay distinct within a test.
    std::optional<store::Transaction> entryOf(const std::string& payee) {
        for (const auto& t : db.allTransactions()) {
            if (t.payee == payee) return t;
        }
        return std::nullopt;
    }

    journal::AccountList accounts() {
        journal::AccountList out;
        for (const auto& a : db.getAllAccounts()) out.push_back({a, 0});
        return out;
    }

    // Opened on Checking with payee and amount filled in; the check number stays as offered, the
    // account's next one, until a test overwrites it.
    journal::RecordEntryState entryDialog() {
        auto s = *journal::RecordEntryState::open(*db.getAccountById(checkingId), accounts(), db.allCategories(),
                                                  sql::nowInSeconds());
        s.payee = "Someone";
        s.amount = "10";
        return s;
    }

    // The callbacks capture the fixture, so the state must not outlive it. messages collects the
    // texts and closed counts the requests to close, which is how a test tells a refused post from
    // a finished one.
    std::unique_ptr<WriteCheckDialogState> writeCheckDialog() {
        WriteCheckServices services;
        services.database = [this]() -> store::BooksDatabase& { return db; };
        services.repository = [this]() -> store::DataBridgeRepository& { return repo; };
        services.message = [this](const std::string& text, WriteCheckMessageKind) { messages.push_back(text); };
        services.close = [this] { ++closed; };
        auto s = std::make_unique<WriteCheckDialogState>(services, *db.getAccountById(checkingId), 1700000000);
        s->setPayeeText("Someone");
        s->setAmountText("10");
        return s;
    }

    // Opens the print page with its first bank account chosen, which has to follow the loading of
    // the accounts. The PRN path is read when the file is asked for, so a test may set prnPath up
    // to that moment.
    std::unique_ptr<PrintCheckScreenState> printPage() {
        PrintCheckServices s;
        s.database = [this]() -> store::BooksDatabase& { return db; };
        s.print = [this](std::string bytes) -> Task<bool> {
            printed.push_back(std::move(bytes));
            co_return true;
        };
        s.pickPrnFile = [this]() -> Task<std::optional<std::string>> { co_return prnPath; };
        s.message = [this](const std::string& text, PrintCheckMessageKind) { messages.push_back(text); };
        s.now = [] { return std::int64_t(1700000000); };
        auto page = std::make_unique<PrintCheckScreenState>(s);
        runSync(page->loadCheckBankAccounts());
        page->selectCheckBankAccount(page->bankAccounts().front());
        return page;
    }

    std::int64_t storedNext() { return db.getAccountById(checkingId)->nextCheckNumber; }

    // The last message shown; a failure, not a crash, when none was, so that the cases after it still run.
    std::string lastMessage() {
        if (messages.empty()) {
            ADD_FAILURE() << "no message was shown";
            return "(no message)";
        }
        return messages.back();
    }

    // Noon local time keeps the entry well inside 01/15/2026, the date the refusal names, and
    // 86400 seconds more or less land on the neighbouring days.
    const std::int64_t waterDay = format::localUnixSeconds(2026, 1, 15, 12);
    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("check numbers", path)};
    store::TigerBeetleClient ledger;
    // Refers to db and ledger, which must therefore be declared before it.
    store::DataBridgeRepository repo{db, ledger};
    std::int64_t checkingId = 0, savingsId = 0, expenseId = 0;
    std::vector<std::string> messages, printed;
    std::optional<std::string> prnPath;
    int closed = 0;
};

TEST_F(CheckNumbersTest, AUsedNumberIsRefusedOnEveryPathAndNothingIsWritten) {
    const std::string named = "Check #1002 is already used for City Water Dept on 01/15/2026.";
    struct Path {
        const char* name;
        std::function<std::string()> attempt;  // the message the user sees
    };
    // One set of books serves all the paths, because a refusal must leave no trace; the checks
    // after each attempt confirm that before the next one starts. The edit paths return "saved" if
    // no exception comes, which cannot match the expected sentence.
    const Path paths[] = {
        {"entry dialog",
         [&] {
             auto s = entryDialog();
             // The blanks must not hide the clash with the stored 1002.
             s.checkNumber = " 1002 ";
             const auto outcome = runSync(journal::submitNewEntry(std::move(s), &repo));
             EXPECT_FALSE(outcome.recordedMessage);
             return outcome.refusal.value_or("");
         }},
        {"entry dialog, transfer",
         [&] {
             auto s = entryDialog();
             s.setMode(journal::TransactionEntryMode::transfer);
             // Savings has a #1002 of its own, yet the refusal must name City Water Dept: the
             // number belongs to the account the money leaves, which is Checking.
             s.chooseCounter(savingsId);
             s.checkNumber = "1002";
             const auto outcome = runSync(journal::submitNewEntry(std::move(s), &repo));
             EXPECT_FALSE(outcome.recordedMessage);
             return outcome.refusal.value_or("");
         }},
        {"edit dialog, new number",
         [&] {
             journal::EditEntryState s(*entryOf("Acme"), checkingId, accounts(), db.allCategories());
             s.checkNumber = "1002";
             try {
                 journal::saveEditedTransaction(db, s.editedRow());
             } catch (const store::CheckNumberUsedError& e) {
                 EXPECT_EQ(entryOf("Acme")->checkNumber, "1004");
                 return e.message();
             }
             return std::string("saved");
         }},
        {"edit dialog, number kept and the entry moved to the account that used it",
         [&] {
             // Seen from the expense register, the money comes from Savings; Checking is chosen instead.
             journal::EditEntryState s(*entryOf("Savings Check"), expenseId, accounts(), db.allCategories());
             // The number stays 1002 and just the account changes, so the check has to look at
             // account and number together.
             s.setEditCounterpartAccount(checkingId);
             try {
                 journal::saveEditedTransaction(db, s.editedRow());
             } catch (const store::CheckNumberUsedError& e) {
                 EXPECT_EQ(entryOf("Savings Check")->sourceAccountId, savingsId);
                 return e.message();
             }
             return std::string("saved");
         }},
        {"write check",
         [&] {
             auto s = writeCheckDialog();
             s->setCheckNumberText("1002");
             runSync(s->postWrittenCheck());
             EXPECT_EQ(closed, 0) << "the dialog stays open";
             EXPECT_FALSE(s->posting());
             EXPECT_EQ(s->payeeText(), "Someone");
             return lastMessage();
         }},
        {"print check",
         [&] {
             auto page = printPage();
             // The list runs newest first, and Acme's check is dated a day after City Water
             // Dept's.
             page->selectWrittenCheck(page->writtenChecks().front());  // Acme, #1004
             page->setField(F::checkNumber, "1002");
             runSync(page->printChecks());
             EXPECT_EQ(page->field(F::payee), "Acme") << "the form keeps what was there";
             return lastMessage();
         }},
        {"PRN batch",
         [&] {
             prnPath = test::makeTempDir("prn") + "/spool.prn";
             // A form feed separates the checks. The first carries no number; the clash of the
             // second is enough to hold back the whole batch, and the sequence stays at 1005.
             test::writeFile(*prnPath, "Pay to: First\n$10.00\n\fCheck No. 1002\nPay to: Second\n$20.00\n");
             auto page = printPage();
             page->selectCheckLayout(CheckLayoutMode::prnFile);
             page->setPlainPaper(false);
             runSync(page->loadPrnFile());
             runSync(page->printChecks());
             return lastMessage();
         }},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.name);
        // Without this, a path that shows nothing could pass on the message of the path before.
        messages.clear();
        const std::string said = p.attempt();
        EXPECT_NE(said.find(named), std::string::npos) << said;
        EXPECT_EQ(db.allTransactions().size(), 3u);
        EXPECT_EQ(storedNext(), 1005);
        EXPECT_TRUE(printed.empty());
    }
}

TEST_F(CheckNumbersTest, TwoDialogsOpenAtOnceCannotPostOneNumberTwice) {
    // Both offer 1005; whichever posts second is refused in the commit, naming the first.
    auto entry = entryDialog();
    auto check = writeCheckDialog();
    ASSERT_EQ(entry.checkNumber, "1005");
    ASSERT_EQ(check->checkNumberText(), "1005");
    entry.payee = "Hardware Store";
    // The entry takes 1005 and moves the sequence to 1006, but the write-check dialog opened
    // earlier still holds 1005.
    ASSERT_TRUE(runSync(journal::submitNewEntry(std::move(entry), &repo)).recordedMessage);
    runSync(check->postWrittenCheck());
    EXPECT_EQ(closed, 0);
    EXPECT_NE(lastMessage().find("Check #1005 is already used for Hardware Store on"), std::string::npos)
        << lastMessage();
    EXPECT_EQ(db.allTransactions().size(), 4u);
    EXPECT_EQ(storedNext(), 1006);

    // A fresh dialog offers the next number and posts it; the sequence moved, so it says so.
    auto next = writeCheckDialog();
    EXPECT_EQ(next->checkNumberText(), "1006");
    runSync(next->postWrittenCheck());
    EXPECT_EQ(lastMessage(), "Check #1006 posted & check sequence incremented!");
    // A free number below the sequence is posted, and the message claims no move.
    auto older = writeCheckDialog();
    // 1003 is unused but lies below the next number, 1007 by now, so posting it must not pull the
    // sequence back.
    older->setCheckNumberText("1003");
    runSync(older->postWrittenCheck());
    EXPECT_EQ(lastMessage(), "Check #1003 posted.");
    EXPECT_EQ(storedNext(), 1007);
}

TEST_F(CheckNumbersTest, AnEditedOrMovedNumberMovesItsAccountsSequence) {
    journal::EditEntryState renumbered(*entryOf("Acme"), checkingId, accounts(), db.allCategories());
    // 1020 is beyond the next number 1005, so the sequence jumps to 1020 + 1 = 1021 and the
    // numbers between are passed over.
    renumbered.checkNumber = "1020";
    journal::saveEditedTransaction(db, renumbered.editedRow());
    EXPECT_EQ(storedNext(), 1021);
    // The check taken to Savings with its number: free there, and Savings moves past it.
    journal::EditEntryState moved(*entryOf("Acme"), expenseId, accounts(), db.allCategories());
    moved.setEditCounterpartAccount(savingsId);
    journal::saveEditedTransaction(db, moved.editedRow());
    EXPECT_EQ(entryOf("Acme")->sourceAccountId, savingsId);
    EXPECT_EQ(db.getAccountById(savingsId)->nextCheckNumber, 1021);
}

TEST_F(CheckNumbersTest, NumbersPrintedFromABatchAreRememberedWithTheirAccount) {
    prnPath = test::makeTempDir("prn") + "/spool.prn";
    // Loads and prints each spool on a new page, so a later refusal cannot come from what an
    // earlier page remembered: it has to come from the books. prnPath must be set before the call,
    // and the layout is chosen before the file is loaded.
    const auto printBatch = [&](const std::string& spool) {
        test::writeFile(*prnPath, spool);
        auto page = printPage();
        page->selectCheckLayout(CheckLayoutMode::prnFile);
        page->setPlainPaper(false);
        runSync(page->loadPrnFile());
        runSync(page->printChecks());
        return page;
    };
    printBatch("Check No. 1005\nDate: 01/20/2026\nPay to: Gas Co\n$45.10\n\f"
               "Check No. 1006\nDate: 01/20/2026\nPay to: Phone Co\n$20.00\n");
    // Both checks go into one print job, and the sequence moves past the higher number, 1006.
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(storedNext(), 1007);
    const auto gas = store::findPrintedCheck(db, checkingId, " 1005 ");
    ASSERT_TRUE(gas);
    EXPECT_EQ(gas->payee, "Gas Co");
    EXPECT_EQ(gas->amountCents, 4510);
    EXPECT_FALSE(store::findPrintedCheck(db, savingsId, "1005")) << "remembered with its own account only";

    // A later spool asking for #1005 again prints nothing and names the check.
    const std::string refusal = "Check #1005 was already printed for Gas Co ($45.10, 01/20/2026).";
    // No journal entry carries 1005 yet, so this refusal rests on the record kept of printed
    // checks.
    auto page = printBatch("Check No. 1005\nPay to: Someone Else\n$9.00\n");
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_NE(lastMessage().find(refusal), std::string::npos) << lastMessage();
    EXPECT_EQ(storedNext(), 1007);

    // Write Check says which check the number was printed for, and records that very check.
    auto check = writeCheckDialog();
    EXPECT_FALSE(check->checkNumberNote()) << "1007 was never printed";
    // A number that was printed can still be posted, since the paper check has to reach the
    // journal too; the dialog adds a note that names the check it was printed for.
    check->setCheckNumberText("1005");
    EXPECT_EQ(check->checkNumberNote(), "Check #1005 was printed for Gas Co ($45.10, 01/20/2026): record it only for "
                                        "that check.");
    check->setPayeeText("Gas Co");
    check->setAmountText("45.10");
    runSync(check->postWrittenCheck());
    EXPECT_EQ(closed, 1);
    ASSERT_TRUE(entryOf("Gas Co"));
    EXPECT_EQ(entryOf("Gas Co")->checkNumber, "1005");

    // That journal check, under its own number, does not print a second paper either.
    page = printPage();
    // The number now stands in the journal as well, but under this very entry, so the refusal
    // again comes from the printed record.
    page->selectWrittenCheck(*entryOf("Gas Co"));
    ASSERT_EQ(page->field(F::checkNumber), "1005");
    runSync(page->printChecks());
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_EQ(lastMessage(), refusal);
}

TEST_F(CheckNumbersTest, BooksThatAlreadyRepeatANumberStillTakeEditsOfThoseEntries) {
    // Written before numbers were checked (or imported): two entries carry 1009.
    recordCheck("1009", "First", waterDay + 2 * 86400);
    recordCheck("1009", "Second", waterDay + 3 * 86400);
    // The newest entry comes first, so this is Second, dated a day after First.
    store::Transaction second = db.allTransactions().front();
    second.payee = "Second, corrected";
    // Number and account are unchanged, so the save goes through although First carries 1009 too.
    journal::saveEditedTransaction(db, second);
    EXPECT_EQ(db.allTransactions().front().payee, "Second, corrected");
    // Each of them still prints under its own number.
    auto page = printPage();
    // Printing an entry under its stored number must not count the other 1009 as a clash; the
    // empty message list shows that nothing was refused.
    page->selectWrittenCheck(page->writtenChecks().front());
    ASSERT_EQ(page->field(F::checkNumber), "1009");
    runSync(page->printChecks());
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_TRUE(messages.empty());
}

}  // namespace

/*
 * Tests the state behind the write-check dialog without any widgets: the texts it derives, its
 * field errors, and what posting a check does to the books. The fixture keeps real books in a
 * temporary directory and a ledger that can be made to fail, and hands the state callbacks for the
 * database, the repository, messages and closing. The post helper fills the fields, runs the
 * posting to its end and finds the new entry by comparing the books before and after. Tests then
 * read the recorded messages, the close count and the account's next check number to tell success,
 * warning and failure apart.
 */
#include "checks/write_check_model.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/async/task.h"
#include "platform/error.h"
#include "platform/text.h"
#include "support/test_env.h"

using namespace kebro;
using namespace kebro::checks;
using store::Account;

namespace {

// A ledger that fails every transfer while `down` is set.
class SwitchableLedger : public store::TigerBeetleClient {
public:
    // This is a plain function that returns a task, not a coroutine, so with `down` set the error
    // is thrown by the call itself, before there is a task to wait for.
    Task<bool> executeTransfer(store::LedgerTransfer transfer,
                               store::TransferLine line = store::TransferLine::logged) override {
        if (down) throw Error("ledger down");
        return store::TigerBeetleClient::executeTransfer(transfer, line);
    }
    bool down = false;
};

class WriteCheckModelTest : public ::testing::Test {
protected:
    // The account gets a routing number but no account number, so the MICR preview has to mix a
    // stored value with a default one.
    void SetUp() override {
        store::CreateAccountOptions options;
        options.nextCheckNumber = 1042;
        options.routingNumber = "011000015";
        checkingId = runSync(repo.createAccount("asset", "Checking", 1, options));
    }

    // Reads the row again on each call, so a test sees the next check number as stored now. It
    // dereferences without a check and needs the account to exist.
    Account checking() { return *db.getAccountById(checkingId); }

    // The callbacks capture the fixture, so a state must not outlive the test. The last argument
    // is a fixed time in Unix seconds, which the posted entry carries as its date.
    std::unique_ptr<WriteCheckDialogState> dialog(std::optional<Account> account) {
        WriteCheckServices services;
        services.database = [this]() -> store::BooksDatabase& { return db; };
        services.repository = [this]() -> store::DataBridgeRepository& { return repo; };
        services.message = [this](const std::string& text, WriteCheckMessageKind kind) {
            messages.push_back({text, kind});
        };
        services.close = [this] { ++closed; };
        return std::make_unique<WriteCheckDialogState>(services, std::move(account), 1700000000);
    }

    // Fills and posts a check; answers the new entry, if any.
    std::optional<store::Transaction> post(WriteCheckDialogState& state, std::string number, std::string amount,
                                           std::optional<store::Category> category = {}, std::string memo = {}) {
        state.setCheckNumberText(std::move(number));
        state.setPayeeText("Acme Supplies");
        state.setAmountText(std::move(amount));
        state.setMemoText(std::move(memo));
        if (category) state.chooseCategory(category);
        // Posting reports its failures through the message callback, so success is judged by the
        // number of entries: an unchanged count means nothing was stored. Otherwise the entry with
        // the highest id is taken as the new one.
        const auto before = db.allTransactions().size();
        runSync(state.postWrittenCheck());
        const auto entries = db.allTransactions();
        if (entries.size() == before) return std::nullopt;
        return *std::max_element(entries.begin(), entries.end(),
                                 [](const auto& a, const auto& b) { return a.id < b.id; });
    }

    int expenseAccountsNamed(const std::string& lowerName) {
        int n = 0;
        // The comparison adds 0 or 1 for each account. The argument must already be lower case,
        // since only the stored name is folded.
        for (const Account& a : db.getAllAccounts()) n += a.accountType == "expense" && text::lowerCase(a.name) == lowerName;
        return n;
    }

    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    // Member order matters here: the path must exist before the connection opens it, and the
    // repository takes both the database and the ledger, so they are built before it and destroyed
    // after it.
    store::BooksDatabase db{store::EncryptedConnection("write check", path)};
    SwitchableLedger ledger;
    store::DataBridgeRepository repo{db, ledger};
    std::int64_t checkingId = 0;
    std::vector<std::pair<std::string, WriteCheckMessageKind>> messages;
    int closed = 0;
};

}  // namespace

TEST(WriteCheckWords, AmountTextToWordsFromCents) {
    // The rows cover rounding, limits and bad input. "0.995" is 99.5 cents and rounds up to a full
    // dollar, one billion is written in figures instead of words, and negative, unreadable or far
    // too large amounts read as zero.
    const std::pair<const char*, const char*> cases[] = {
        {"1234567.89", "One Million Two Hundred Thirty-Four Thousand Five Hundred Sixty-Seven and 89/100 Dollars"},
        {"1,234.50", "One Thousand Two Hundred Thirty-Four and 50/100 Dollars"},
        {"0.75", "Zero and 75/100 Dollars"},
        {"", "Zero and 00/100 Dollars"},
        {"0.995", "One and 00/100 Dollars"},
        {"2.675", "Two and 68/100 Dollars"},
        {"1,000,000,000", "1000000000 and 00/100 Dollars"},
        {"42", "Forty-Two and 00/100 Dollars"},
        {"-5", "Zero and 00/100 Dollars"},
        {"99999999999999999999", "Zero and 00/100 Dollars"},
        {"abc", "Zero and 00/100 Dollars"},
    };
    for (auto [amount, words] : cases) {
        WriteCheckDialogState state({}, std::nullopt, 0);
        state.setAmountText(amount);
        EXPECT_EQ(state.amountWordsText(), words) << amount;
    }
    // The binary double nearest to 2.675 lies slightly below it, so rounding that exact value to
    // cents would give 267. The expected 268 follows the decimal digits as typed.
    EXPECT_EQ(amountTextCents("2.675"), 268);
}

TEST(WriteCheckForm, ValidationAndChoices) {
    WriteCheckDialogState state({}, std::nullopt, 0);
    EXPECT_EQ(state.checkNumberText(), "1001");
    // Without an account the preview still has its full shape, using default routing and account
    // numbers around the check number.
    EXPECT_EQ(state.micrPreview(), "⑆123456789⑆   987654321⑈   1001");
    // A blank field and a wrong one get different texts: "Req" for nothing but spaces or no input,
    // "Invalid" for something typed that cannot be used.
    state.setCheckNumberText("  ");
    EXPECT_EQ(state.checkNumberError(), "Req");
    EXPECT_EQ(state.amountError(), "Req");
    // "0.001" is here because it rounds to zero cents: a text that reads as a number is still
    // refused when no whole cent is left.
    for (const char* invalid : {"0", "abc", "-3", "0.001", "99999999999999999999"}) {
        state.setAmountText(invalid);
        EXPECT_EQ(state.amountError(), "Invalid") << invalid;
    }
    state.setAmountText("1,234.50");
    EXPECT_FALSE(state.amountError());
    EXPECT_EQ(state.payeeError(), "Payee required");
    state.choosePayee("Chosen");
    EXPECT_FALSE(state.payeeError());

    // The first offered account by name, without roots, hidden or non-asset accounts.
    auto account = [](std::int64_t id, std::string name, std::string type, std::int64_t next) {
        store::AccountWithBalance a;
        a.account.id = id;
        a.account.name = std::move(name);
        a.account.accountType = std::move(type);
        a.account.nextCheckNumber = next;
        return a;
    };
    std::vector<store::AccountWithBalance> list{account(1, "Assets", "asset", 1), account(7, "b savings", "asset", 300),
                                                account(8, "Credit", "liability", 5), account(9, "A Checking", "asset", 77),
                                                account(10, "Hidden", "asset", 9)};
    list[0].account.isRoot = true;
    list[4].account.isHidden = true;
    // Accounts 7 and 9 remain: 1 is a root, 8 is a liability and 10 is hidden.
    EXPECT_EQ(writeCheckBankAccounts(list).size(), 2u);
    // With nothing chosen yet, applying the list selects "A Checking" ahead of "b savings" and
    // takes over its next number, 77.
    state.applyAccounts(list);
    EXPECT_EQ(state.bankAccount()->id, 9);
    EXPECT_EQ(state.checkNumberText(), "77");
    // The new list lacks account 9, and the selection must survive that; a refreshed list may not
    // switch the account under a half-filled check.
    state.applyAccounts({list[1]});
    EXPECT_EQ(state.bankAccount()->id, 9) << "a chosen account stays";

    // Empty names are dropped and exact repeats merged, but "Alpha" and "alpha" differ in case and
    // both stay.
    EXPECT_EQ(sortPayeeChoices({"beta", "", "Alpha", "beta", "alpha"}),
              (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST_F(WriteCheckModelTest, PostRecordsTheEntryAndRaisesTheNumber) {
    auto state = dialog(checking());
    EXPECT_EQ(state->checkNumberText(), "1042");
    EXPECT_EQ(state->micrPreview(), "⑆011000015⑆   987654321⑈   1042");
    const auto entry = post(*state, "1042", "1,234.50");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->amount, 123450);
    EXPECT_EQ(entry->sourceAccountId, checkingId);
    // A check without a category is booked against an expense account of this name, which the
    // posting creates as SetUp makes none.
    EXPECT_EQ(db.getAccountById(entry->destinationAccountId)->name, "General Expense");
    EXPECT_EQ(entry->categoryId, std::nullopt);
    EXPECT_EQ(entry->payee, "Acme Supplies");
    EXPECT_EQ(entry->checkNumber, "1042");
    // With no memo typed, the entry's memo is made from the number and the amount in words. A
    // typed memo is trimmed and followed by the number instead, as the "Rent" check below shows.
    EXPECT_EQ(entry->memo, "Check #1042 - One Thousand Two Hundred Thirty-Four and 50/100 Dollars");
    EXPECT_EQ(sql::toUnixSeconds(entry->date), 1700000000);
    EXPECT_EQ(checking().nextCheckNumber, 1043);
    EXPECT_EQ(closed, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Check #1042 posted & check sequence incremented!");
    EXPECT_EQ(messages[0].second, WriteCheckMessageKind::success);

    // An older number and a non-numeric one leave the sequence where it is.
    EXPECT_TRUE(post(*dialog(checking()), "1030", "5"));
    // Going on from 1030 would give 1031, which is below 1043. The sequence only moves forward, so
    // old numbers are not offered again.
    EXPECT_EQ(checking().nextCheckNumber, 1043);
    EXPECT_EQ(messages.back().first, "Check #1030 posted.");
    const auto lettered = post(*dialog(checking()), "A-100", "5", std::nullopt, "  Rent ");
    ASSERT_TRUE(lettered);
    EXPECT_EQ(lettered->checkNumber, "A-100");
    EXPECT_EQ(lettered->memo, "Rent (Check #A-100)");
    EXPECT_EQ(checking().nextCheckNumber, 1043);
    EXPECT_EQ(messages.back().first, "Check #A-100 posted.");
    // Three checks without a category were posted by now, and all share one expense account.
    EXPECT_EQ(expenseAccountsNamed("general expense"), 1);
}

TEST_F(WriteCheckModelTest, CategoryNamesTheExpenseAccountInAnyCase) {
    const std::int64_t categoryId = db.insert(store::CategoriesCompanion::insert("Office Supplies"));
    store::Category category = *db.selectOne(db.categories(), sql::equals(db.categories().col("id"), categoryId));
    // This check has no category and leaves a General Expense account in the books, so the next
    // check has to create its own account and not settle for the expense account already there.
    const auto first = post(*dialog(checking()), "1042", "10");
    (void)first;
    const auto a = post(*dialog(checking()), "1043", "10", category);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->categoryId, categoryId);
    const Account created = *db.getAccountById(a->destinationAccountId);
    EXPECT_EQ(created.name, "Office Supplies");
    EXPECT_EQ(created.accountType, "expense");
    EXPECT_EQ(created.currency, checking().currency);
    EXPECT_EQ(created.parentTbIdLow, 5);

    // Only the copy in memory is renamed; the id is unchanged. The posting must match the existing
    // account by name regardless of case, or a second one would appear.
    category.name = "office SUPPLIES";
    const auto b = post(*dialog(checking()), "1044", "10", category);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->destinationAccountId, a->destinationAccountId);
    EXPECT_EQ(expenseAccountsNamed("office supplies"), 1);
}

TEST_F(WriteCheckModelTest, FailuresKeepTheDialogAndItsInput) {
    // No bank account at all.
    auto none = dialog(std::nullopt);
    // An empty account list leaves nothing to select, so the posting stops at the missing account
    // although the other fields are valid.
    none->applyAccounts({});
    EXPECT_FALSE(post(*none, "1001", "10"));
    EXPECT_EQ(messages.back().first, "Please select a bank checking account.");
    EXPECT_FALSE(none->posting());

    // Invalid fields: nothing is posted or said.
    auto invalid = dialog(checking());
    // Remembers the message count, because field errors are to appear in the form alone and add no
    // message.
    const auto said = messages.size();
    EXPECT_FALSE(post(*invalid, "1042", "0"));
    EXPECT_TRUE(invalid->showErrors());
    EXPECT_EQ(messages.size(), said);

    // The repository refuses an account that is gone.
    Account gone = checking();
    // Only the id is changed, to one the books don't have. The form itself stays valid, so the
    // failure comes from the repository and not from the field checks.
    gone.id = 999;
    auto failing = dialog(gone);
    EXPECT_FALSE(post(*failing, "1042", "12.00"));
    EXPECT_EQ(messages.back().second, WriteCheckMessageKind::error);
    // Searching with rfind from position 0 and expecting 0 tests for a prefix; the rest of the
    // message is left open.
    EXPECT_EQ(messages.back().first.rfind("Error posting check: Account not found (Source ID: 999", 0), 0u)
        << messages.back().first;
    EXPECT_FALSE(failing->posting());
    EXPECT_EQ(failing->amountText(), "12.00");
    EXPECT_EQ(failing->payeeText(), "Acme Supplies");
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(checking().nextCheckNumber, 1042);
}

TEST_F(WriteCheckModelTest, ACheckTheBooksStoredIsPostedWhileTheLedgerFallsBehind) {
    // Switched off only now, after SetUp created the account with the ledger working, so just the
    // check's own transfer fails.
    ledger.down = true;
    auto state = dialog(checking());
    const auto entry = post(*state, "1042", "12.00");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->checkNumber, "1042");
    EXPECT_EQ(checking().nextCheckNumber, 1043);
    EXPECT_EQ(closed, 1) << "the check is posted: the dialog closes";
    EXPECT_EQ(messages.back().second, WriteCheckMessageKind::warning);
    EXPECT_EQ(messages.back().first.rfind("Check #1042 posted. ", 0), 0u) << messages.back().first;
    EXPECT_NE(messages.back().first.find("ledger down"), std::string::npos) << messages.back().first;
    // The books are committed first and the transfer that failed is counted as outstanding, which
    // is why this case is a warning and not an error.
    EXPECT_EQ(repo.ledgerTransfersBehind(), 1u);

    // The ledger catches up with the next write.
    ledger.down = false;
    // The count falls to zero, not merely stays at one, so this posting also delivered the
    // transfer left over from check 1042.
    ASSERT_TRUE(post(*dialog(checking()), "1043", "1.00"));
    EXPECT_EQ(repo.ledgerTransfersBehind(), 0u);
}

TEST_F(WriteCheckModelTest, EachDialogOffersTheNumberTheBooksHoldNow) {
    // The register hands over the account as it read it before either check was written.
    const Account stale = checking();
    // The stale copy says 1042 throughout this test. Each new state has to read the number from
    // the database, or the second dialog would offer 1042 again.
    auto first = dialog(stale);
    EXPECT_EQ(first->checkNumberText(), "1042");
    ASSERT_TRUE(post(*first, first->checkNumberText(), "10"));
    auto second = dialog(stale);
    EXPECT_EQ(second->checkNumberText(), "1043");
    const auto entry = post(*second, second->checkNumberText(), "10");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->checkNumber, "1043");
    EXPECT_EQ(checking().nextCheckNumber, 1044);
    // Choosing the account from a list read earlier does the same.
    auto third = dialog(std::nullopt);
    third->chooseBankAccount(stale);
    EXPECT_EQ(third->checkNumberText(), "1044");
}

TEST_F(WriteCheckModelTest, TheExpenseAccountEntryAndNumberShareOneCommit) {
    // The trigger lets inserts pass and aborts only an update that sets the next check number. The
    // expense account and the entry can therefore be written before the failure, and their absence
    // afterwards proves that all three steps are rolled back together.
    db.customStatement(
        "CREATE TRIGGER refuse_raise BEFORE UPDATE OF next_check_number ON accounts BEGIN SELECT RAISE(ABORT, 'disk "
        "full'); END",
        {}, {});
    // Counted before the posting, so a General Expense account that survived the rollback would
    // show as one more.
    const auto accountsBefore = db.getAllAccounts().size();
    auto state = dialog(checking());
    EXPECT_FALSE(post(*state, "1042", "10"));
    EXPECT_EQ(messages.back().second, WriteCheckMessageKind::error);
    EXPECT_NE(messages.back().first.find("disk full"), std::string::npos) << messages.back().first;
    EXPECT_EQ(db.getAllAccounts().size(), accountsBefore) << "no General Expense account left behind";
    EXPECT_EQ(checking().nextCheckNumber, 1042);
    EXPECT_FALSE(state->posting());
    EXPECT_EQ(closed, 0);
}

TEST_F(WriteCheckModelTest, ANumberTheSequenceCannotPassIsPostedWithAWarning) {
    // Adding one to 9223372036854775807 does not fit a signed 64-bit integer, so no next number
    // can be stored. The check itself is still valid and gets posted, and the sequence stays at
    // 1042.
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    const auto entry = post(*dialog(checking()), largest, "10");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->checkNumber, largest);
    EXPECT_EQ(checking().nextCheckNumber, 1042);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, "Check #" + largest + " posted; the check sequence was not advanced: Check number out of range");
    EXPECT_EQ(messages[0].second, WriteCheckMessageKind::warning);
    EXPECT_EQ(closed, 1);
}

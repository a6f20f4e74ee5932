/*
 * Checks how a new-account form turns typed text into validated cents and then into stored books.
 * The first two tests work on the form alone: validation yields either an account or one message,
 * and routing lookups move the form through its steps. The fixture tests after them run the
 * asynchronous creation against a fresh database, repository and ledger, then read balances and
 * entries back from the books. In the bank flow the order matters: look up the routing number,
 * confirm the bank, and only then rename the account.
 */
#include "accounts/create_account_form.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace kebro::accounts {
namespace {

// Each row is one form; the expected variant picks the outcome, cents for acceptance and text for
// refusal. Amounts become whole cents with surrounding blanks and thousands commas dropped, so
// "1,000.00" gives 100000, and a third decimal rounds, so "12.345" gives 1235. An empty opening
// balance counts as zero. The smallest 64-bit cent value, -92233720368547758.08, is refused; its
// magnitude has no 64-bit counterpart. The nine-digit routing rule binds an asset but not a
// liability, as the two rows with "12345678" show.
TEST(CreateAccountForm, ChecksBeforeAnythingIsWritten) {
    struct Case {
        const char* opening;
        const char* routing;
        const char* cls;
        const char* check;
        std::variant<std::int64_t, std::string> expected;  // opening cents, or the message
        // Rows that leave this out expect 1001, which is also the fallback when the check field is
        // empty or not a number, as with "abc".
        std::int64_t nextCheck = 1001;
    };
    const Case cases[] = {
        {"1,000.00", "", "asset", "1001", std::int64_t(100000)},
        {"250", "", "liability", "2500", std::int64_t(25000), 2500},
        {" 19.99 ", "121000248", "asset", "abc", std::int64_t(1999)},
        {"12.345", "", "expense", "", std::int64_t(1235)},
        {"", "", "income", "1001", std::int64_t(0)},
        {"0.00", "", "asset", "1001", std::int64_t(0)},
        {"abc", "", "asset", "1001", std::string(kOpeningBalanceInvalidText)},
        {"-50", "", "liability", "1001", std::int64_t(-5000)},
        {"1e", "", "asset", "1001", std::string(kOpeningBalanceInvalidText)},
        {"-92233720368547758.08", "", "asset", "1001", std::string(kOpeningBalanceInvalidText)},
        {"0", "12345678", "asset", "1001", std::string(kRoutingNotNineDigitsText)},
        {"0", "12345678x", "asset", "1001", std::string(kRoutingNotNineDigitsText)},
        {"0", "12345678", "liability", "1001", std::int64_t(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opening) + " / " + c.routing + " / " + c.cls);
        CreateAccountForm form;
        form.nameField = "Account";
        form.openingBalanceField = c.opening;
        form.routingField = c.routing;
        form.checkSequenceField = c.check;
        form.selectAccountClass(c.cls);
        const auto result = validateNewAccount(form);
        if (const auto* cents = std::get_if<std::int64_t>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<ValidatedAccount>(result));
            EXPECT_EQ(std::get<ValidatedAccount>(result).openingCents, *cents);
            EXPECT_EQ(std::get<ValidatedAccount>(result).nextCheckNumber, c.nextCheck);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result));
            EXPECT_EQ(std::get<std::string>(result), std::get<std::string>(c.expected));
        }
    }
    CreateAccountForm blank;
    blank.nameField = "   ";
    // A name of blanks alone counts as missing. If validation accepted the form, std::get would
    // throw on the wrong alternative and the test would fail.
    EXPECT_EQ(std::get<std::string>(validateNewAccount(blank)), kAccountNameMissingText);
}

// Asking for the routing number to look up changes the form: it hands out a given number once and
// then stays empty until the field changes. Call it once per change and keep the result.
TEST(CreateAccountForm, RoutingChangesLookUpOnlyNewNineCharacterIntegers) {
    CreateAccountForm form;
    form.routingField = "12100024";
    EXPECT_FALSE(form.routingToLookUp());
    EXPECT_FALSE(form.canGoNext());
    form.routingField = "121000248";
    EXPECT_TRUE(form.canGoNext());
    EXPECT_EQ(form.routingToLookUp(), "121000248");
    EXPECT_FALSE(form.routingToLookUp()) << "the same nine characters again";
    form.routingField = "12100024x";
    EXPECT_FALSE(form.routingToLookUp());

    // The lookup has three outcomes. No value means the checksum failed, and the form stays on
    // step 1 with an error. A BankInfo with empty fields means the number is sound but the bank
    // unknown, which still advances to step 2. A filled BankInfo names the bank.
    form.applyLocalRoutingLookup(std::nullopt);
    EXPECT_EQ(form.errorText, kChecksumFailedText);
    EXPECT_EQ(form.step, 1);
    form.applyLocalRoutingLookup(BankInfo{});
    EXPECT_FALSE(form.errorText);
    EXPECT_TRUE(form.bankNotFound);
    EXPECT_EQ(form.step, 2);
    // With no bank name, confirming sets an error instead of advancing. The online result then
    // supplies the name, so the same call reaches step 3 and clears the error.
    form.confirmBankDetails();
    EXPECT_EQ(form.errorText, kBankNameMissingText);
    form.applyOnlineRoutingLookup(BankInfo{"Found Bank", "Somewhere", "555"});
    EXPECT_FALSE(form.bankNotFound);
    form.confirmBankDetails();
    EXPECT_EQ(form.step, 3);
    EXPECT_FALSE(form.errorText);
}

class CreateAccountBooks : public ::testing::Test {
protected:
    CreateAccountBooks() { resetAppScope(); }
    ~CreateAccountBooks() override { resetAppScope(); }

    // Gives -1 for an account that is not listed. No balance expected in these tests is -1, so a
    // missing account fails the comparison.
    std::int64_t balanceOf(std::int64_t id) {
        for (const auto& e : repo.accountsWithBalances())
            if (e.account.id == id) return e.balance;
        return -1;
    }
    std::int64_t count(const char* table) {
        return *db.customSelect(std::string("SELECT COUNT(*) AS n FROM ") + table)[0].integer("n");
    }

    std::string path = test::makeTempDir("create") + "/books.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("create test", path)};
    store::TigerBeetleClient ledger;
    // Holds on to the database and ledger declared above it, so it must stay declared last:
    // members are built in this order and destroyed in reverse.
    store::DataBridgeRepository repo{db, ledger};
};

TEST_F(CreateAccountBooks, CardOpenedWith250OwesIt) {
    CreateAccountForm form;
    form.selectAccountClass("liability");
    form.nameField = "Visa Card";
    form.currencyChoice = "GBP";
    form.openingBalanceField = "250";
    const auto account = runSync(createAccountFromForm(&form, &repo));
    ASSERT_TRUE(account);
    EXPECT_FALSE(form.errorText);
    EXPECT_EQ(account->accountType, "liability");
    EXPECT_EQ(account->currency, "GBP");
    EXPECT_EQ(account->parentTbIdLow, 2);
    EXPECT_FALSE(account->subtype);
    EXPECT_EQ(balanceOf(account->id), 25000);
    const auto entries = db.allTransactions();
    ASSERT_EQ(entries.size(), 1u);
    // A positive opening balance on a liability runs from the account to equity. For an asset the
    // direction is reversed, as the bank account test below expects.
    EXPECT_EQ(entries[0].sourceAccountId, account->id);
    EXPECT_EQ(entries[0].destinationAccountId, kEquityRootId);
    EXPECT_EQ(entries[0].payee, "Opening Balance");
    EXPECT_EQ(entries[0].memo, "Initial Account Deposit");
}

TEST_F(CreateAccountBooks, TheAccountShowsTheOpeningBalanceAsTyped) {
    struct Case {
        const char* cls;
        const char* opening;
        std::int64_t balance;
        std::size_t entries;
    };
    const Case cases[] = {
        {"liability", "-50", -5000, 1},  // a card in credit
        {"asset", "-5", -500, 1},        // an overdrawn account
        {"income", "-1.25", -125, 1},
        {"expense", "-7", -700, 1},
        {"asset", "0", 0, 0},
        {"liability", "", 0, 0},
    };
    // Running total of entries, since all cases share one set of books: it goes 1, 2, 3, 4 and
    // stays at 4 for the two zero balances, which post nothing.
    std::size_t posted = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cls) + " " + c.opening);
        CreateAccountForm form;
        form.selectAccountClass(c.cls);
        form.step = 3;
        form.nameField = std::string("Opened ") + c.cls + c.opening;
        form.openingBalanceField = c.opening;
        const auto account = runSync(createAccountFromForm(&form, &repo));
        ASSERT_TRUE(account);
        EXPECT_FALSE(form.errorText);
        EXPECT_EQ(balanceOf(account->id), c.balance);
        posted += c.entries;
        EXPECT_EQ(db.allTransactions().size(), posted);
        if (c.entries) {
            // The entry holds the magnitude, so "-5" shows a balance of -500 but an amount of 500.
            // The four posted amounts differ, so this also pins down that the newest entry comes
            // first.
            EXPECT_EQ(db.allTransactions().front().amount, c.balance < 0 ? -c.balance : c.balance);
        }
    }
}

TEST_F(CreateAccountBooks, BankAccountKeepsTheBankNameForTheDirectory) {
    CreateAccountForm form;
    form.routingField = "121000248";
    const auto routing = form.routingToLookUp();
    ASSERT_TRUE(routing);
    form.applyLocalRoutingLookup(RoutingNumberLookupService::lookupRoutingNumber(*routing, db));
    ASSERT_EQ(form.nameField, "Wells Fargo Bank, N.A.");
    // Confirming while the name field still holds the bank's name is what lets the directory keep
    // it. The rename on the next line then affects only the account.
    form.confirmBankDetails();
    form.nameField = "Everyday Checking";
    form.openingBalanceField = "1,250.00";
    form.checkSequenceField = "abc";
    const auto account = runSync(createAccountFromForm(&form, &repo));
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name, "Everyday Checking");
    EXPECT_EQ(account->subtype, "Checking");
    EXPECT_EQ(account->nextCheckNumber, 1001);
    EXPECT_EQ(account->routingNumber, "121000248");
    EXPECT_EQ(balanceOf(account->id), 125000);
    EXPECT_EQ(db.allTransactions()[0].sourceAccountId, kEquityRootId);
    ASSERT_TRUE(db.findRoutingNumber("121000248"));
    EXPECT_EQ(db.findRoutingNumber("121000248")->bankName, "Wells Fargo Bank, N.A.");

    // A second press after success makes no second account.
    const std::int64_t accounts = count("accounts");
    EXPECT_TRUE(runSync(createAccountFromForm(&form, &repo)));
    EXPECT_EQ(count("accounts"), accounts);
}

TEST_F(CreateAccountBooks, BadInputWritesNothingAndAFailedCreationSaysSo) {
    const std::int64_t before = count("accounts");
    CreateAccountForm form;
    form.selectAccountClass("expense");
    form.nameField = "Groceries";
    form.openingBalanceField = "abc";
    EXPECT_FALSE(runSync(createAccountFromForm(&form, &repo)));
    EXPECT_EQ(form.errorText, kOpeningBalanceInvalidText);
    form.openingBalanceField = "0";
    // This name passes the form's own checks and is refused further down, so the message carries
    // the "Failed to create account: " prefix that validation messages lack.
    form.nameField = std::string(101, 'x');  // longer than the books allow
    EXPECT_FALSE(runSync(createAccountFromForm(&form, &repo)));
    ASSERT_TRUE(form.errorText);
    EXPECT_EQ(form.errorText->rfind("Failed to create account: ", 0), 0u) << *form.errorText;
    // A full disk refuses the row.
    db.customStatement("CREATE TEMP TRIGGER full BEFORE INSERT ON accounts BEGIN SELECT RAISE(ABORT, 'disk full'); END",
                       {}, {});
    form.nameField = "Groceries";
    EXPECT_FALSE(runSync(createAccountFromForm(&form, &repo)));
    // 1811 is SQLite's extended code for a constraint raised by a trigger: 7 * 256 + 19.
    EXPECT_EQ(form.errorText, "Failed to create account: disk full (code 1811)");
    EXPECT_EQ(count("accounts"), before);
    EXPECT_EQ(count("transactions"), 0);
    EXPECT_TRUE(ledger.debitsPosted().empty()) << "nothing the books refused is registered with the ledger";
    EXPECT_TRUE(ledger.creditsPosted().empty());
}

}  // namespace
}  // namespace kebro::accounts

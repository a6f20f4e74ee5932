// The year-end close on real books: the year's net income, the closing entries and the dialog's
// flow (loading, year change, confirmation, failure), with the clock and the time zone fixed.
#include "shell/tools/year_end_close_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/sql/condition.h"
#include "widgets/colour.h"
#include "store/data_bridge_repository.h"
#include "store/tiger_beetle_client.h"
#include "support/test_env.h"

namespace kebro::shell {
using namespace kebro::widgets;
namespace {

using store::Account;
using store::Transaction;

// Stands in for the confirmation dialog: the coroutine finishes with the given answer without
// waiting for anything, so the model's co_await on it gets its result at once.
Task<bool> answerWith(bool answer, std::string) { co_return answer; }

// One call of showMessage as the model made it. An empty colour means the model passed none, which
// is how success differs from the red of a failure.
struct Message {
    std::string text;
    std::optional<Rgb> colour;
};

class YearEndCloseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // New York time: the local year starts five hours after the UTC one, so boundaries in UTC
        // would put the entries at the year's edges in the wrong year.
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        ::tzset();
    }

    void SetUp() override {
        // The last argument is the id of the root to hang the account under, in the order the
        // books are seeded: 1 asset, 3 equity, 4 income, 5 expense.
        checking = create("asset", "Checking", 1);
        salary = create("income", "Salary", 4);
        rent = create("expense", "Rent", 5);
        retained = create("equity", "Retained Earnings", 3);
        // The roots can carry entries themselves, and recordYear2023 posts to both of these, so a
        // close has to empty them like the accounts below them.
        incomeRoot = accountNamed("Income").id;
        expensesRoot = accountNamed("Expenses").id;
    }

    std::int64_t create(const std::string& type, const std::string& name, std::int64_t root) {
        return runSync(repo.createAccount(type, name, root));
    }
    // Throws when the name is missing, so a broken fixture stops here rather than carrying on with
    // a made-up id.
    Account accountNamed(const std::string& name) {
        for (const Account& a : db.getAllAccounts())
            if (a.name == name) return a;
        throw std::runtime_error("no account " + name);
    }
    // Moves `amount` cents from `source` to `dest` and answers the entry's id. The helper takes
    // the source first, while the repository wants the destination before it, so the two are
    // swapped in the call. Earning is salary to checking, spending is checking to rent.
    std::int64_t record(std::int64_t amount, std::int64_t source, std::int64_t dest, std::int64_t when) {
        return runSync(repo.recordTransaction(amount, sql::fromUnixSeconds(when), dest, std::nullopt, "Entry", source));
    }
    // Sets just the voided column of one row; the companion's other fields stay unset and the
    // condition picks the row by id.
    void voidEntry(std::int64_t id) {
        store::TransactionsCompanion c;
        c.voided = true;
        db.update(c, sql::equals(db.transactions().col("id"), id));
    }
    std::size_t entryCount() { return db.allTransactions().size(); }
    // Keyed by name, so two accounts of the same name would leave one balance; the fixture's names
    // are distinct.
    std::map<std::string, std::int64_t> balancesByName() {
        std::map<std::string, std::int64_t> out;
        for (const auto& a : repo.accountsWithBalances()) out[a.account.name] = a.balance;
        return out;
    }

    // The year 2023 of the fixture: 5,010.00 earned, 1,152.50 spent.
    void recordYear2023() {
        record(500000, salary, checking, localUnixSeconds(2023, 3, 1, 9));
        record(120000, checking, rent, localUnixSeconds(2023, 6, 15, 12));
        record(5000, rent, checking, localUnixSeconds(2023, 7, 1, 12));                  // a refund
        record(1000, incomeRoot, checking, localUnixSeconds(2023, 1, 1, 0, 0, 0));        // first second
        // In UTC this is already 04:59:59 on 1 January 2024, so a year cut at UTC midnight would
        // lose these 2.50.
        record(250, checking, expensesRoot, localUnixSeconds(2023, 12, 31, 23, 59, 59));  // last second
        // Would raise the income by 999.99 if voided entries were counted.
        voidEntry(record(99999, salary, checking, localUnixSeconds(2023, 8, 1)));
        // In UTC this is 04:00 on 1 January 2023, so a UTC boundary would pull it into 2023. It is
        // the whole income of 2022.
        record(7777, salary, checking, localUnixSeconds(2022, 12, 31, 23, 0, 0));
        // The first second after the year, which must count for 2024 and not for 2023.
        record(3333, checking, rent, localUnixSeconds(2024, 1, 1, 0, 0, 0));
    }

    // The lambdas hold the fixture's `this`; the dialog states are locals of the tests and so go
    // before the fixture does.
    YearEndCloseServices services() {
        YearEndCloseServices s;
        // The return type is spelled out because a lambda without it would deduce a value and not
        // a reference to the fixture's books.
        s.database = [this]() -> store::BooksDatabase& { return db; };
        s.recordTransactionBatch = [this](std::vector<store::TransactionsCompanion> e) {
            return repo.recordTransactionBatch(std::move(e));
        };
        // With the clock at 2026 the choices start there, while the year selected by default is
        // the one before, 2025.
        s.currentYear = [] { return 2026; };
        return s;
    }

    // Records what the model says to the user and answers each confirmation with `answer`. A test
    // reads the outcome from confirmations, closes and messages.
    YearEndCloseUi ui(bool answer) {
        YearEndCloseUi u;
        u.confirm = [this, answer](std::string text) {
            // The copy is stored before the text is moved on in the next statement.
            confirmations.push_back(text);
            return answerWith(answer, std::move(text));
        };
        u.close = [this] { ++closes; };
        u.showMessage = [this](const std::string& text, std::optional<Rgb> colour, int) {
            messages.push_back({text, colour});
        };
        return u;
    }

    // A loaded dialog state with its first figure computed.
    std::unique_ptr<YearEndCloseDialogState> loadedState(YearEndCloseServices s) {
        // Held by pointer so that the state keeps one address while tasks refer to it and when it
        // is handed to the test.
        auto state = std::make_unique<YearEndCloseDialogState>(std::move(s));
        start(state->loadEquityAccounts());
        // Both flags are awaited because loading the accounts is followed by computing the first
        // figure. EXPECT is used since ASSERT returns without a value and would not compile in a
        // function that returns one.
        EXPECT_TRUE(test::runLoopUntil([&] { return !state->isLoading() && !state->isComputing(); }));
        return state;
    }

    // Selects the year, waits for its figure and runs the whole close with the given answer. The
    // wait comes first because a close is refused while the figure is being computed. A failing
    // ASSERT leaves this helper, not the test that called it.
    void closeYear(YearEndCloseDialogState& state, int year, bool answer = true) {
        state.selectYear(year);
        ASSERT_TRUE(test::runLoopUntil([&] { return !state.isComputing(); }));
        bool done = false;
        // Everything reaches the coroutine as a parameter, since parameters are copied into its
        // frame while captures would stay behind in the lambda object.
        auto run = [](YearEndCloseDialogState* s, YearEndCloseUi u, bool* flag) -> Task<void> {
            co_await s->performHardClose(std::move(u));
            *flag = true;
        };
        start(run(&state, ui(answer), &done));
        // The flag is set once performHardClose has returned, which also covers a cancelled or
        // failed close, so the caller may check the results straight away.
        ASSERT_TRUE(test::runLoopUntil([&] { return done; }));
    }

    // The order of these members matters: the database needs the path, and the repository needs
    // both the database and the ledger, and members are built from top to bottom.
    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("year end", path)};
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo{db, ledger};
    std::int64_t checking = 0, salary = 0, rent = 0, retained = 0, incomeRoot = 0, expensesRoot = 0;

    std::vector<std::string> confirmations;
    std::vector<Message> messages;
    int closes = 0;
};

// The minus stands behind the dollar sign. For -7 the whole dollars are 0 and carry no sign, so it
// must be written separately. INT64_MIN has no positive counterpart in 64 bits, so simply negating
// the amount would overflow.
TEST(YearEndCloseTexts, FiguresLabelsAndYears) {
    const std::vector<std::pair<std::int64_t, std::string>> figures{
        {0, "$0.00"}, {5, "$0.05"}, {123456, "$1234.56"}, {-1230, "$-12.30"}, {-7, "$-0.07"},
        {INT64_MIN, "$-92233720368547758.08"}};
    for (const auto& [cents, text] : figures) EXPECT_EQ(formatNetIncome(cents), text) << cents;

    Account a;
    a.name = "Retained Earnings";
    a.currency = "USD";
    EXPECT_EQ(equityAccountLabel(a), "Retained Earnings (USD)");
    // Ten years, the current one first.
    EXPECT_EQ(closeYearChoices(2026), (std::vector<int>{2026, 2025, 2024, 2023, 2022, 2021, 2020, 2019, 2018, 2017}));
}

// The figure is income less expenses in cents: 501000 earned less 115250 spent is 385750. A refund
// lowers the expenses instead of counting as income, and a year without entries gives 0.
TEST_F(YearEndCloseTest, NetIncomeCountsTheYearsKeptEntriesOfIncomeAndExpenseAccounts) {
    recordYear2023();
    // (5,000.00 + 10.00) − (1,200.00 − 50.00 + 2.50)
    EXPECT_EQ(computeNetIncome(db, 2023), 385750);
    EXPECT_EQ(computeNetIncome(db, 2022), 7777);
    EXPECT_EQ(computeNetIncome(db, 2024), -3333);
    EXPECT_EQ(computeNetIncome(db, 2021), 0);
}

TEST_F(YearEndCloseTest, LoadingOffersVisibleEquityAccountsAndComputesTheDefaultYear) {
    // The name sorts ahead of the others, so in a list ordered by name a missed filter would also
    // change the account selected by default.
    const std::int64_t hidden = create("equity", "Aaa Hidden Reserve", 3);
    Account h = *db.getAccountById(hidden);
    db.updateAccount(h.copyWith({.isHidden = true}));
    // Dated in 2025, the default year, so that the first figure differs from the 0 of an empty
    // year.
    record(4200, salary, checking, localUnixSeconds(2025, 5, 5));

    auto state = loadedState(services());
    EXPECT_EQ(state->yearChoices().front(), 2026);
    EXPECT_EQ(state->selectedYear(), 2025);
    std::vector<std::string> names;
    for (const Account& a : state->equityAccounts()) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Equity", "Retained Earnings"}));  // the root stays offered
    ASSERT_TRUE(state->selectedEquityAccount().has_value());
    // The first account of the list is the default choice.
    EXPECT_EQ(state->selectedEquityAccount()->name, "Equity");
    EXPECT_EQ(state->netIncome(), 4200);
    EXPECT_TRUE(state->canPerformHardClose());

    // Another account leaves the figure; another year computes anew.
    state->selectEquityAccount(1);
    EXPECT_FALSE(state->isComputing());
    state->selectYear(2024);
    // The flag is up as soon as selectYear returns, before the loop runs, so the old year's figure
    // cannot be confirmed for the new year.
    EXPECT_TRUE(state->isComputing());
    EXPECT_FALSE(state->canPerformHardClose());
    ASSERT_TRUE(test::runLoopUntil([&] { return !state->isComputing(); }));
    EXPECT_EQ(state->netIncome(), 0);
    // Changing the year keeps the chosen account.
    EXPECT_EQ(state->selectedEquityAccount()->name, "Retained Earnings");
}

TEST_F(YearEndCloseTest, QuickYearChangesEndOnTheLastYearsFigure) {
    recordYear2023();
    auto state = loadedState(services());
    // Two computations are now under way, and no loop turn separates them. The result for 2022
    // would be 7777.
    state->selectYear(2022);
    state->selectYear(2023);
    ASSERT_TRUE(test::runLoopUntil([&] { return !state->isComputing(); }));
    // Gives a late answer for 2022 time to arrive; it must not replace the figure of 2023.
    test::runLoopFor(50);
    EXPECT_EQ(state->selectedYear(), 2023);
    EXPECT_EQ(state->netIncome(), 385750);
}

TEST_F(YearEndCloseTest, HardCloseZeroesTheYearIntoTheEquityAccountOnce) {
    recordYear2023();
    auto state = loadedState(services());
    state->selectEquityAccount(1);  // Retained Earnings
    // Counted after the fixture's entries, so the difference is what the close itself posts.
    const std::size_t before = entryCount();

    closeYear(*state, 2023);
    ASSERT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(confirmations[0], hardCloseConfirmationText(2023, "Retained Earnings"));
    EXPECT_EQ(closes, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Books for 2023 have been successfully closed.");
    EXPECT_FALSE(messages[0].colour.has_value());

    // Salary, Rent and the two roots had a balance in 2023.
    ASSERT_EQ(entryCount(), before + 4);
    const auto transfer = transferCategoryId(db);
    ASSERT_TRUE(transfer.has_value());
    for (const Transaction& t : db.allTransactions()) {
        if (t.payee != "Year-End Close 2023") continue;
        // The closing entries carry the year's last local second, so they fall inside the year
        // they close and leave the figure of 2024 alone.
        EXPECT_EQ(sql::toUnixSeconds(t.date), localUnixSeconds(2023, 12, 31, 23, 59, 59));
        EXPECT_EQ(t.categoryId, transfer);
        // Amounts stay positive; the direction lies in which side is the retained earnings
        // account.
        EXPECT_GT(t.amount, 0);
        EXPECT_TRUE(t.sourceAccountId == retained || t.destinationAccountId == retained);
    }
    // Because the closing entries belong to the year, its totals now cancel out account by
    // account.
    for (const YearAccountTotals& t : incomeAndExpenseTotals(db, 2023)) EXPECT_EQ(t.debitBalance(), 0) << t.accountId;
    // Salary and the income root bring in 500000 + 1000, Rent and the expenses root take out
    // 115000 + 250, which leaves 385750.
    EXPECT_EQ(balancesByName()["Retained Earnings"], 385750);
    // Other years keep their figures.
    EXPECT_EQ(computeNetIncome(db, 2022), 7777);
    EXPECT_EQ(computeNetIncome(db, 2024), -3333);

    // A second close finds nothing to move.
    closeYear(*state, 2023);
    EXPECT_EQ(entryCount(), before + 4);
    EXPECT_EQ(balancesByName()["Retained Earnings"], 385750);
}

TEST_F(YearEndCloseTest, ALossMovesIntoEquityAsADebit) {
    record(90000, checking, rent, localUnixSeconds(2021, 4, 1));
    record(10000, salary, checking, localUnixSeconds(2021, 4, 2));
    auto state = loadedState(services());
    state->selectEquityAccount(1);
    closeYear(*state, 2021);
    auto balances = balancesByName();
    // 10000 earned less 90000 spent: the loss leaves the equity account 800.00 below zero.
    EXPECT_EQ(balances["Retained Earnings"], -80000);
    EXPECT_EQ(balances["Rent"], 0);
    EXPECT_EQ(balances["Salary"], 0);
}

TEST_F(YearEndCloseTest, CancelPostsNothingAndKeepsTheDialog) {
    recordYear2023();
    auto state = loadedState(services());
    const std::size_t before = entryCount();
    // The confirmation is still asked for once; the refusal comes back through the same awaited
    // answer.
    closeYear(*state, 2023, /*answer=*/false);
    EXPECT_EQ(confirmations.size(), 1u);
    EXPECT_EQ(entryCount(), before);
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(state->selectedYear(), 2023);
    // The state must have left its closing phase, so the user can try again from the same dialog.
    EXPECT_TRUE(state->canPerformHardClose());
}

TEST_F(YearEndCloseTest, AFailingBatchPostsNothingAndSaysSo) {
    recordYear2023();
    YearEndCloseServices s = services();
    // The real batch, spoiled by one entry the books refuse: its transaction must take nothing.
    s.recordTransactionBatch = [this](std::vector<store::TransactionsCompanion> e) {
        store::TransactionsCompanion others;
        others.tbTransferIdHigh = 7;
        // The spoiled entry names account 999999, which the fixture does not create, and goes
        // last, so the valid closing entries precede it in the batch.
        e.push_back(store::TransactionsCompanion::insert(1, checking, 999999, 100, sql::fromUnixSeconds(0), "Bad", others));
        return repo.recordTransactionBatch(std::move(e));
    };
    auto state = loadedState(std::move(s));
    const std::size_t before = entryCount();
    closeYear(*state, 2023);

    EXPECT_EQ(entryCount(), before);
    EXPECT_EQ(closes, 0);
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 tests for a prefix: it gives 0 when the text starts with it and npos
    // otherwise.
    EXPECT_EQ(messages[0].text.rfind("Hard close failed: ", 0), 0u) << messages[0].text;
    // The user reads the failure's message, not the name of a C++ type.
    EXPECT_EQ(messages[0].text.find("Exception"), std::string::npos) << messages[0].text;
    EXPECT_EQ(messages[0].colour, colours::red);
    EXPECT_FALSE(state->isClosing());
    // The full figure is still there, so no closing entry of the batch remained.
    EXPECT_EQ(computeNetIncome(db, 2023), 385750);
}

TEST_F(YearEndCloseTest, NoVisibleEquityAccountMeansNoCloseButAFigure) {
    // Hides the equity root too, which would otherwise still be offered.
    for (const Account& a : db.getAllAccounts())
        if (a.accountType == "equity") db.updateAccount(a.copyWith({.isHidden = true}));
    record(1500, salary, checking, localUnixSeconds(2025, 2, 2));
    auto state = loadedState(services());
    EXPECT_TRUE(state->equityAccounts().empty());
    EXPECT_FALSE(state->selectedEquityAccount().has_value());
    // The figure depends on the year alone and is computed without an account to move it to.
    EXPECT_EQ(state->netIncome(), 1500);
    EXPECT_FALSE(state->canPerformHardClose());
}

// A read that fails is said in the failure's own words and leaves nothing loading or computing; the
// close waits for a figure that did compute.
TEST_F(YearEndCloseTest, AFailedReadIsSaidAndLeavesNothingLoading) {
    // The lambda below holds this flag by reference, so each copy of the services sees the change,
    // including those inside states already built.
    bool locked = true;
    YearEndCloseServices s = services();
    s.database = [this, &locked]() -> store::BooksDatabase& {
        if (locked) throw Error("Database password not provided");
        return db;
    };
    YearEndCloseDialogState unread(s);
    start(unread.loadEquityAccounts());
    ASSERT_TRUE(test::runLoopUntil([&] { return !unread.isLoading(); }));
    // Turns the loop on after the failure, so a computation wrongly started afterwards would show
    // in the checks.
    test::runLoopFor(50);
    EXPECT_EQ(unread.readFailure(), "Could not read the accounts: Database password not provided");
    EXPECT_FALSE(unread.accountsRead());
    EXPECT_FALSE(unread.isComputing());
    EXPECT_FALSE(unread.canPerformHardClose());

    // The accounts read, then the figure of a year cannot be computed: no figure and no close until
    // another year computes.
    record(4200, salary, checking, localUnixSeconds(2024, 5, 5));
    locked = false;
    auto state = loadedState(s);
    // The default year 2025 has no entries here; a figure of 0 that did compute still allows the
    // close.
    ASSERT_TRUE(state->canPerformHardClose());
    locked = true;
    state->selectYear(2024);
    ASSERT_TRUE(test::runLoopUntil([&] { return !state->isComputing(); }));
    EXPECT_EQ(state->readFailure(), "Could not compute the net income of 2024: Database password not provided");
    // The accounts loaded earlier stay valid; the failure concerns the year's figure alone.
    EXPECT_TRUE(state->accountsRead());
    EXPECT_FALSE(state->canPerformHardClose());
    locked = false;
    // Selecting the same year again computes it again and, on success, clears the earlier failure.
    state->selectYear(2024);
    ASSERT_TRUE(test::runLoopUntil([&] { return !state->isComputing(); }));
    EXPECT_FALSE(state->readFailure());
    EXPECT_EQ(state->netIncome(), 4200);
    EXPECT_TRUE(state->canPerformHardClose());
}

}  // namespace
}  // namespace kebro::shell

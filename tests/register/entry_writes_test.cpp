// Recording, editing and re-categorising entries over real books: the sides each mode makes, the
// counter account found or made, the check number, the edited row and the bulk step's writes.
#include <gtest/gtest.h>

#include <memory>

#include "platform/format.h"
#include "register/bulk_category_update.h"
#include "register/edit_transaction_model.h"
#include "register/record_entry_model.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "support/test_env.h"

namespace kebro::journal {
namespace {

using store::Transaction;

// The parser only turns text into cents. "0" and "-5" succeed here as 0 and -500, and refusing
// amounts that are not positive is a separate step, which RefusedInputWritesNothing covers.
TEST(TypedAmounts, ReadExactlyWithGroupingRemoved) {
    struct Case {
        const char* typed;
        std::optional<std::int64_t> cents;
    };
    // Halves round up on the decimal digits: "12.345" gives 1235 and "1.005" gives 101.
    // Multiplying a double by 100 would give about 100.4999 for the latter and round to 100.
    // Exponents are read, so "1e3" is 1000.00, or 100000 cents. A value too large for 64 bits
    // yields nothing rather than wrapping.
    const Case cases[] = {
        {"1,234.50", 123450}, {"12.345", 1235}, {"1.005", 101}, {"", std::nullopt}, {"0", 0}, {"-5", -500},
        {"abc", std::nullopt}, {"NaN", std::nullopt}, {"Infinity", std::nullopt}, {"1e3", 100000},
        {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseTypedAmountCents(c.typed), c.cents) << c.typed;
}

class EntryWritesTest : public ::testing::Test {
protected:
    // Each test gets its own books in a new temporary directory, so numbers and counts start from
    // the same state. The category list is a snapshot taken here, and categories a test adds later
    // are not in it.
    void SetUp() override {
        db = std::make_unique<store::BooksDatabase>(
            store::EncryptedConnection("entries", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"));
        repo = std::make_unique<store::DataBridgeRepository>(*db, ledger);
        checking = runSync(repo->createAccount("asset", "Checking", 1));
        savings = runSync(repo->createAccount("asset", "Savings", 1));
        categories = db->allCategories();
    }
    // Reads the books on each call, so accounts made or hidden since SetUp show up as they are
    // now.
    AccountList accounts() {
        AccountList out;
        for (const auto& a : db->getAllAccounts()) out.push_back({a, 0});
        return out;
    }
    // Dereferences the result without a check, which holds because the list contains checking.
    // OpeningDefaults shows the case in which open yields nothing. The account is read again each
    // time, so the state sees the latest next check number.
    RecordEntryState opened() {
        return *RecordEntryState::open(*db->getAccountById(checking), accounts(), categories, sql::nowInSeconds());
    }
    // Looks only in the SetUp snapshot. A name missing there is inserted on every call, so a test
    // should call this once per new name and keep the id.
    std::int64_t categoryNamed(const std::string& name) {
        for (const auto& c : categories) {
            if (c.name == name) return c.id;
        }
        // The fallback is always an expense category. A test that needs an income category has to
        // name one the new books already hold.
        return db->insert(store::CategoriesCompanion::insert(name, {.type = "expense", .color = "#123456"}));
    }
    SubmitOutcome submit(RecordEntryState s) { return runSync(submitNewEntry(std::move(s), repo.get())); }
    // Type is part of the key because one name can exist on both sides: PostingTable expects an
    // income "Uncategorized" and an expense "Uncategorized".
    std::optional<store::Account> accountNamed(const std::string& name, const std::string& type) {
        for (const auto& a : db->getAllAccounts()) {
            if (a.name == name && a.accountType == type) return a;
        }
        return std::nullopt;
    }
    // Relies on allTransactions() listing the newest entry first. Call it only after a successful
    // submit, since front() on an empty list is undefined.
    Transaction last() { return db->allTransactions().front(); }

    // Members are destroyed in reverse order, so repo goes before the ledger client and the
    // database it was built from. Keep repo declared after both.
    std::unique_ptr<store::BooksDatabase> db;
    store::TigerBeetleClient ledger;
    std::unique_ptr<store::DataBridgeRepository> repo;
    std::int64_t checking = 0;
    std::int64_t savings = 0;
    CategoryList categories;
};

TEST_F(EntryWritesTest, OpeningDefaults) {
    const auto s = opened();
    EXPECT_EQ(s.primary().id, checking);
    EXPECT_EQ(s.mode(), TransactionEntryMode::payment);
    EXPECT_EQ(s.categoryId(), std::nullopt) << "no category until one is picked";
    EXPECT_EQ(s.checkNumber, "1001");
    // A payment debits the counter side and credits the primary account. With no counter and no
    // category, the debit side shows this placeholder name.
    EXPECT_EQ(s.debitName(), "Uncategorized (Expense)");
    EXPECT_EQ(s.creditName(), "Checking");
    // Each mode starts from a fresh state, so a category slipped in by one switch cannot hide
    // behind another.
    for (auto mode : {TransactionEntryMode::deposit, TransactionEntryMode::transfer, TransactionEntryMode::payment}) {
        auto other = opened();
        other.setMode(mode);
        EXPECT_EQ(other.categoryId(), std::nullopt) << static_cast<int>(mode);
    }
    // With nothing but root accounts in the list there is no account to record against, so open
    // must return empty instead of a half-filled state.
    AccountList roots;
    for (const auto& a : db->getAllAccounts()) {
        if (a.isRoot) roots.push_back({a, 0});
    }
    EXPECT_FALSE(RecordEntryState::open(*db->getAccountById(checking), roots, categories, sql::nowInSeconds()));
}

// All rows write to the same books, so an account made by an early row is there for later ones.
// The last row depends on this: its refund must find the expense account "Groceries" made by the
// first payment.
TEST_F(EntryWritesTest, PostingTable) {
    const auto groceries = categoryNamed("Groceries");
    const auto salary = categoryNamed("Salary & Wages");
    struct Case {
        TransactionEntryMode mode;
        bool counterChosen;
        std::optional<std::int64_t> category;
        const char* counterName;  // the account found or made without a counter account
        const char* counterType;
    };
    const Case cases[] = {
        {TransactionEntryMode::payment, false, groceries, "Groceries", "expense"},
        {TransactionEntryMode::payment, true, groceries, "", ""},
        {TransactionEntryMode::deposit, false, salary, "Salary & Wages", "income"},
        {TransactionEntryMode::deposit, true, salary, "", ""},
        {TransactionEntryMode::transfer, true, groceries, "", ""},
        // A deposit left without a category is uncategorized income, never filed under an expense.
        {TransactionEntryMode::deposit, false, std::nullopt, "Uncategorized", "income"},
        {TransactionEntryMode::payment, false, std::nullopt, "Uncategorized", "expense"},
        // A refund is credited to the expense account it was spent from.
        {TransactionEntryMode::deposit, false, groceries, "Groceries", "expense"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.counterChosen);
        auto s = opened();
        // The order matters. Switching to transfer preselects a counter, and choosing a counter in
        // that mode sets the transfer category, so the row's own category is applied last to be
        // the one recorded.
        s.setMode(c.mode);
        s.chooseCounter(c.counterChosen ? std::optional<std::int64_t>(savings) : std::nullopt);
        if (c.category) s.applyPickedCategory(c.category);
        s.payee = "  Corner Grocery ";
        s.amount = "42.10";
        s.memo = "  ";
        const auto outcome = submit(std::move(s));
        ASSERT_TRUE(outcome.recordedMessage);
        EXPECT_EQ(*outcome.recordedMessage, "Transaction recorded: Corner Grocery ($42.10)");
        const Transaction t = last();
        EXPECT_EQ(t.payee, "Corner Grocery");
        EXPECT_EQ(t.memo, std::nullopt);
        EXPECT_EQ(t.amount, 4210);
        // The category is stored as picked even when a counter account was chosen, so the transfer
        // row keeps Groceries and not the transfer category.
        EXPECT_EQ(t.categoryId, c.category);
        std::int64_t counter = savings;
        if (!c.counterChosen) {
            const auto made = accountNamed(c.counterName, c.counterType);
            ASSERT_TRUE(made);
            // The made account's parent follows its type, not the entry mode: the Groceries refund
            // is a deposit, yet its account sits under 5 with the expenses.
            EXPECT_EQ(made->parentTbIdLow, std::string(c.counterType) == "expense" ? 5 : 4);
            counter = made->id;
        }
        // Money runs from source to destination. Payments and transfers leave checking, so it is
        // the source; a deposit swaps the two sides.
        const bool deposit = c.mode == TransactionEntryMode::deposit;
        EXPECT_EQ(t.sourceAccountId, deposit ? counter : checking);
        EXPECT_EQ(t.destinationAccountId, deposit ? checking : counter);
    }
    // A second payment to the same category found the account the first one made.
    std::size_t groceriesAccounts = 0;
    // Counts the name whatever the account type, so a refund wrongly filed under a new income
    // account "Groceries" would raise the count to 2.
    for (const auto& a : db->getAllAccounts()) groceriesAccounts += a.name == "Groceries";
    EXPECT_EQ(groceriesAccounts, 1u);
}

TEST_F(EntryWritesTest, CheckNumbersMoveOnOnlyForOutflowsThatReachTheNextNumber) {
    struct Case {
        TransactionEntryMode mode;
        const char* check;
        std::int64_t next;
    };
    // The rows build on each other. A numeric check at or above the stored next number moves it to
    // check plus one: 1005 against 1001 gives 1006, then 1003 leaves 1006, and 1010 gives 1011.
    // "A12" has no successor, and the deposit's 1500 would have given 1501 if inflows counted.
    const Case cases[] = {
        {TransactionEntryMode::payment, "998", 1001},
        {TransactionEntryMode::payment, "A12", 1001},
        {TransactionEntryMode::deposit, "1500", 1001},
        {TransactionEntryMode::payment, "1005", 1006},
        {TransactionEntryMode::payment, "1003", 1006},  // never lowered
        {TransactionEntryMode::transfer, "1010", 1011},  // a transfer out of the account by check
        {TransactionEntryMode::transfer, "1008", 1011},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        auto s = opened();
        s.setMode(c.mode);
        s.payee = "Payee";
        s.amount = "1";
        // Set after the mode, because leaving payment mode clears a number that was only offered.
        s.checkNumber = c.check;
        ASSERT_TRUE(submit(std::move(s)).recordedMessage);
        EXPECT_EQ(last().checkNumber, std::string(c.check));
        EXPECT_EQ(db->getAccountById(checking)->nextCheckNumber, c.next);
    }
}

TEST_F(EntryWritesTest, OnlyAPaymentOffersACheckNumber) {
    for (auto mode : {TransactionEntryMode::deposit, TransactionEntryMode::transfer}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto s = opened();
        ASSERT_EQ(s.checkNumber, "1001");
        s.setMode(mode);
        EXPECT_EQ(s.checkNumber, "") << "the payment's number goes with the payment";
        s.payee = "Payroll";
        s.amount = "10";
        ASSERT_TRUE(submit(std::move(s)).recordedMessage);
        // An empty check number is stored as null, not as an empty string.
        EXPECT_EQ(last().checkNumber, std::nullopt);
    }
    // Back in payment mode the number returns; a number the user typed stays in every mode.
    auto s = opened();
    s.setMode(TransactionEntryMode::deposit);
    s.setMode(TransactionEntryMode::payment);
    EXPECT_EQ(s.checkNumber, "1001");
    s.checkNumber = "1001";
    s.setMode(TransactionEntryMode::deposit);
    s.checkNumber = "REF-77";
    s.setMode(TransactionEntryMode::transfer);
    EXPECT_EQ(s.checkNumber, "REF-77");
    s.payee = "Move";
    s.amount = "3";
    ASSERT_TRUE(submit(std::move(s)).recordedMessage);
    EXPECT_EQ(last().checkNumber, "REF-77");
    // The transfer is an outflow, but "REF-77" is not a number, so the next number stays where it
    // was.
    EXPECT_EQ(db->getAccountById(checking)->nextCheckNumber, 1001);
}

TEST_F(EntryWritesTest, TheCounterAccountEntryAndNumberShareOneCommit) {
    // A failure between the entry and the number raise.
    db->customStatement(
        "CREATE TRIGGER refuse_raise BEFORE UPDATE OF next_check_number ON accounts BEGIN SELECT RAISE(ABORT, 'disk "
        "full'); END",
        {}, {});
    // Counted before the submit, which would have to make an expense account for the category on
    // its way to the failing update.
    const auto accountsBefore = db->getAllAccounts().size();
    auto s = opened();
    s.applyPickedCategory(categoryNamed("Office Supplies"));
    s.payee = "Stationer";
    s.amount = "12";
    // The untouched offer of 1001 equals the stored next number, so recording must raise it to
    // 1002, and that update trips the trigger. The error reaches the caller as an exception, not
    // as a refusal.
    EXPECT_THROW(submit(std::move(s)), Error);
    EXPECT_TRUE(db->allTransactions().empty());
    EXPECT_EQ(db->getAllAccounts().size(), accountsBefore) << "no counter account made";
    EXPECT_EQ(db->getAccountById(checking)->nextCheckNumber, 1001);

    db->customStatement("DROP TRIGGER refuse_raise", {}, {});
    // A list read before the last check was posted offers the number the books hold now.
    const AccountList stale = accounts();
    auto first = opened();
    first.payee = "Stationer";
    first.amount = "12";
    ASSERT_TRUE(submit(std::move(first)).recordedMessage);
    EXPECT_EQ(last().checkNumber, "1001");
    // The stale list still carries 1001 for checking. withStoredCheckNumbers brings in the number
    // from the freshly read accounts, so the second entry does not offer 1001 again.
    auto second = *RecordEntryState::open(*db->getAccountById(checking),
                                          withStoredCheckNumbers(stale, db->getAllAccounts()), categories,
                                          sql::nowInSeconds());
    EXPECT_EQ(second.checkNumber, "1002");
}

TEST_F(EntryWritesTest, RefusedInputWritesNothing) {
    struct Case {
        const char* amount;
        const char* payee;
        TransactionEntryMode mode;
        const char* message;
    };
    // "0" and "-5" parse as valid amounts, so they reach the separate rule that an amount must be
    // positive. The last row has a good amount, which leaves the blank payee as the only reason to
    // refuse.
    const Case cases[] = {
        {"", "Payee", TransactionEntryMode::payment, kInvalidAmount},
        {"0", "Payee", TransactionEntryMode::payment, kInvalidAmount},
        {"-5", "Payee", TransactionEntryMode::payment, kInvalidAmount},
        {"NaN", "Payee", TransactionEntryMode::payment, kInvalidAmount},
        {"5", "   ", TransactionEntryMode::payment, kMissingPayee},
    };
    for (const auto& c : cases) {
        auto s = opened();
        s.setMode(c.mode);
        s.amount = c.amount;
        s.payee = c.payee;
        EXPECT_EQ(submit(std::move(s)).refusal, std::string(c.message)) << c.amount;
    }
    // A transfer with only one account to choose has no destination.
    AccountList one = {{*db->getAccountById(checking), 0}};
    auto lone = *RecordEntryState::open(*db->getAccountById(checking), one, categories, sql::nowInSeconds());
    lone.setMode(TransactionEntryMode::transfer);
    lone.amount = "5";
    lone.payee = "Move";
    EXPECT_EQ(submit(std::move(lone)).refusal, std::string(kMissingTransferDestination));
    // Checked once at the end, so it covers the refused transfer as well as every row of the
    // table.
    EXPECT_TRUE(db->allTransactions().empty());
}

TEST_F(EntryWritesTest, ModeAndPrimaryChanges) {
    auto s = opened();
    s.applyPickedCategory(-1);
    s.setMode(TransactionEntryMode::transfer);
    EXPECT_EQ(s.counterId(), savings) << "the first other account by name";
    EXPECT_EQ(s.debitName(), "Savings");
    s.chooseCounter(savings);
    EXPECT_EQ(s.categoryName(), "Transfer") << "a transfer destination brings the transfer category";
    s.setMode(TransactionEntryMode::payment);
    s.checkNumber = "77";
    // Savings was the chosen counter, so making it primary would put the same account on both
    // sides. The typed "77" belonged to checking's sequence and gives way to savings' own next
    // number.
    s.choosePrimary(savings);
    EXPECT_EQ(s.counterId(), std::nullopt) << "the counter cannot be the primary account";
    EXPECT_EQ(s.checkNumber, "1001") << "a payment takes the new account's next number";
}

TEST_F(EntryWritesTest, EditStateSidesCounterAndSave) {
    const auto hidden = runSync(repo->createAccount("asset", "Old Bank", 1));
    // The destination comes before the source in this call: the money goes from the account later
    // hidden into checking.
    const auto id = runSync(repo->recordTransaction(105000, sql::fromUnixSeconds(1'700'000'000), checking, "memo",
                                                    "Pay", hidden, {.categoryId = categoryNamed("Groceries")}));
    db->updateAccount(db->getAccountById(hidden)->copyWith({.isHidden = true}));
    const Transaction row = *db->selectOne(db->transactions(), sql::equals(db->transactions().col("id"), id));

    // The second argument is the register the row is edited from. Checking is the destination
    // here, so the counter is the source side, and counter changes below move sourceId.
    EditEntryState s(row, checking, accounts(), categories);
    EXPECT_FALSE(s.outflow()) << "edited in its destination's register";
    EXPECT_EQ(s.counterId(), hidden) << "a hidden counter is still listed";
    EXPECT_EQ(s.amount, "1050.00");
    // Clearing the counter falls back to a root account chosen by direction: the income root for
    // an inflow, the expenses root for an outflow, as the second state below shows.
    s.setEditCounterpartAccount(std::nullopt);
    EXPECT_EQ(s.sourceId(), kIncomeRootId);
    s.setEditCounterpartAccount(savings);
    EXPECT_EQ(s.sourceId(), savings);
    // Changing accounts alone does not count as a category change.
    EXPECT_FALSE(s.categoryChanged());

    s.amount = "1,234.50";
    s.payee = " Paid ";
    s.memo = " keep ";
    s.voided = true;
    ASSERT_EQ(s.validate(), std::nullopt);
    saveEditedTransaction(*db, s.editedRow());
    const Transaction saved = *db->selectOne(db->transactions(), sql::equals(db->transactions().col("id"), id));
    EXPECT_EQ(saved.amount, 123450);
    EXPECT_EQ(saved.payee, "Paid");
    // An edit trims the payee but keeps the memo's surrounding spaces.
    EXPECT_EQ(saved.memo, " keep ");
    EXPECT_TRUE(saved.voided);
    EXPECT_EQ(saved.sourceAccountId, savings);
    // The ledger transfer id survives the edit even though the amount and source account changed.
    EXPECT_EQ(saved.tbTransferIdLow, row.tbTransferIdLow);

    // The saved row now leaves savings, so opening it from that register makes it an outflow.
    EditEntryState outflow(saved, savings, accounts(), categories);
    EXPECT_TRUE(outflow.outflow());
    outflow.setEditCounterpartAccount(std::nullopt);
    EXPECT_EQ(outflow.destinationId(), kExpensesRootId);
    outflow.amount = "0";
    EXPECT_EQ(outflow.validate(), std::string(kInvalidAmount));
    // The amount is made valid again so that the payee is the only thing left to refuse.
    outflow.amount = "1";
    outflow.payee = "  ";
    EXPECT_EQ(outflow.validate(), std::string(kMissingPayee));
}

class BulkTest : public EntryWritesTest {
protected:
    // Takes source before destination, the reverse of recordTransaction, so the calls below read
    // in the direction the money moves.
    std::int64_t entry(const std::string& payee, std::optional<std::int64_t> category, std::int64_t source,
                       std::int64_t destination) {
        return runSync(repo->recordTransaction(100, sql::nowInSeconds(), destination, std::nullopt, payee, source,
                                               {.categoryId = category}));
    }
    Transaction row(std::int64_t id) { return *db->selectOne(db->transactions(), sql::equals(db->transactions().col("id"), id)); }
};

TEST_F(BulkTest, CountsTheOthersOfTheExactPayee) {
    const auto groceries = categoryNamed("Groceries");
    const auto gone = categoryNamed("Gone");
    const auto shouting = categoryNamed("UNCATEGORIZED");
    const auto uncatExpense = categoryNamed("Uncategorized Expense");
    const auto current = entry("Shop", groceries, checking, 5);
    entry("Shop", std::nullopt, checking, 5);
    entry("Shop", gone, savings, 5);
    entry("Shop", shouting, checking, 5);
    entry("Shop", uncatExpense, savings, 5);
    entry("shop", std::nullopt, checking, 5);
    entry("Shop ", std::nullopt, checking, 5);
    // A category missing from the list the caller supplies counts as deleted.
    auto names = categoryNameMap(db->allCategories());
    names.erase(gone);
    const auto others = findBulkOthers(*db, "Shop", current, names);
    // Of the seven rows, the edited one is left out, and "shop" and "Shop " differ in case or a
    // trailing space, which leaves four.
    EXPECT_EQ(others.n(), 4u);
    // The name "uncategorized" matches in any case but only as a whole, which is why
    // "Uncategorized Expense" falls in the other group.
    EXPECT_EQ(others.u(), 3u) << "none, a deleted category and UNCATEGORIZED";
    EXPECT_EQ(others.c(), 1u) << "Uncategorized Expense is a category";
    EXPECT_EQ(bulkPromptBody(others, "Groceries"),
              "• 3 currently Uncategorized\n• 1 already assigned to other categories\n\nDo you want to update the "
              "other transactions to \"Groceries\"?");
}

TEST_F(BulkTest, ChoicesWriteTheChosenRowsAndTheAccountSideOnlyWhereItFits) {
    const auto rent = categoryNamed("Housing & Rent");
    const auto groceries = categoryNamed("Groceries");
    const auto card = runSync(repo->createAccount("liability", "Card", 2));
    const auto current = entry("Landlord", rent, checking, card);        // the edited outflow
    const auto outflow = entry("Landlord", std::nullopt, checking, 5);    // checking → expense: gets the card
    const auto inflow = entry("Landlord", std::nullopt, 5, checking);     // a refund into checking: category only
    const auto elsewhere = entry("Landlord", groceries, savings, 5);      // another account's row: category only
    const auto locked = entry("Landlord", std::nullopt, checking, 5);     // reconciled: category only
    store::TransactionsCompanion mark;
    mark.reconciled = true;
    db->update(mark, sql::equals(db->transactions().col("id"), locked));
    const auto names = categoryNameMap(db->allCategories());
    // Describes the edited entry: an outflow from checking whose counter is now the card. Only
    // unreconciled rows that also leave checking may take the card as their destination.
    const BulkAccountSide side{true, card, checking};

    auto others = findBulkOthers(*db, "Landlord", current, names);
    // The three are outflow, inflow and locked. The edited row is not counted, and elsewhere
    // already has Groceries.
    EXPECT_EQ(applyBulkCategoryChoice(*db, kOnlyUncategorized, "Landlord", current, rent, side, others), 3u);
    EXPECT_EQ(row(locked).categoryId, rent);
    EXPECT_EQ(row(locked).destinationAccountId, 5) << "a reconciled entry keeps its accounts";
    EXPECT_EQ(row(outflow).categoryId, rent);
    EXPECT_EQ(row(outflow).destinationAccountId, card);
    EXPECT_EQ(row(inflow).categoryId, rent);
    EXPECT_EQ(row(inflow).sourceAccountId, 5);
    EXPECT_EQ(row(inflow).destinationAccountId, checking);
    EXPECT_EQ(row(elsewhere).categoryId, groceries) << "categorized rows are not chosen";

    // The first choice gave three rows a category, so the earlier grouping is out of date and must
    // be read again.
    others = findBulkOthers(*db, "Landlord", current, names);
    // This choice also writes the edited row, giving five with the four others. An empty category
    // clears the field, and without an account side no accounts move.
    EXPECT_EQ(applyBulkCategoryChoice(*db, kUpdateAll, "Landlord", current, std::nullopt, std::nullopt, others), 5u);
    for (auto id : {current, outflow, inflow, elsewhere, locked}) EXPECT_EQ(row(id).categoryId, std::nullopt);
    EXPECT_EQ(row(elsewhere).destinationAccountId, 5);
    // Keeping the change to this entry returns no count at all, which a caller can tell apart from
    // a bulk step that updated zero rows.
    EXPECT_EQ(applyBulkCategoryChoice(*db, kOnlyThis, "Landlord", current, rent, side, others), std::nullopt);
    EXPECT_EQ(bulkOutcomeMessage(kUpdateAll, 4, 3, "Landlord", "Rent")->text,
              "Updated all 4 transactions for \"Landlord\" to \"Rent\".");
}

}  // namespace
}  // namespace kebro::journal

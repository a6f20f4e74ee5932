// An entry's category and its counter account moving together: which side moves where (a table of
// entry kinds), and over real books the moves of the grid, the edit dialog and the bulk step, down
// to a payee with more entries than one statement can bind. Also the lock the books put on the
// figures of a reconciled entry.
#include <gtest/gtest.h>

#include <memory>

#include "register/bulk_category_update.h"
#include "register/category_account.h"
#include "register/edit_transaction_model.h"
#include "register/record_entry_model.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/flow_classification.h"
#include "store/migrations.h"
#include "support/test_env.h"

namespace kebro::journal {
namespace {

using store::Account;
using store::Category;
using store::Transaction;

Account account(std::int64_t id, const char* name, const char* type, bool root = false) {
    return Account{.id = id, .name = name, .accountType = type, .isRoot = root};
}

// The planning works on plain values, with no database. Each row gives the two accounts of an
// entry, its old and new category and the expected move, or nullopt where the accounts must stay
// as they are.
TEST(CategoryAccount, WhichSideMovesWhere) {
    AccountsById accounts;
    for (const auto& a : {account(1, "Checking", "asset"), account(2, "Card", "liability"), account(3, "Equity", "equity", true),
                          account(4, "Income", "income", true), account(5, "Expenses", "expense", true),
                          account(10, "Groceries", "expense"), account(11, "Uncategorized", "expense"),
                          account(13, "Salary & Wages", "income"), account(14, "Dining", "expense")})
        accounts.emplace(a.id, a);
    // Categories and accounts have separate ids and no link between them: Groceries is category 1
    // but account 10. The plan has to match them by type and name.
    const Category groceries{.id = 1, .name = "Groceries", .type = "expense"};
    const Category dining{.id = 2, .name = "Dining", .type = "expense"};
    const Category salary{.id = 3, .name = "Salary & Wages", .type = "income"};
    const Category transfer{.id = 4, .name = "Transfer", .type = "transfer"};
    // The account list has no Takeaway, so a plan for this category can only name its target by
    // type and name.
    const Category takeaway{.id = 5, .name = "Takeaway", .type = "expense"};

    struct Case {
        const char* what;
        std::int64_t source;
        std::int64_t destination;
        const Category* from;
        const Category* to;
        std::optional<CounterMove> expected;
    };
    // The flag says which side moves: true for the destination, false for the source. The last
    // field is left empty and is not compared below.
    const auto move = [](bool destination, const char* type, const char* name) {
        return std::optional<CounterMove>(CounterMove{destination, {type, name}, ""});
    };
    // In the first row money goes from Checking (1) to Groceries (10), the old category's own
    // account, so the destination moves to Takeaway. In the refund row it comes from the Income
    // root (4) into Checking under an expense category, so the source moves and its type turns
    // from income to expense. Dining (14) belongs to neither category of its row and stays. In the
    // last row Groceries is already the source, and a move would put the same account on both
    // sides.
    const Case cases[] = {
        {"the old category's account", 1, 10, &groceries, &takeaway, move(true, "expense", "Takeaway")},
        {"the Expenses root", 1, 5, nullptr, &groceries, move(true, "expense", "Groceries")},
        {"an Uncategorized account", 1, 11, &groceries, &takeaway, move(true, "expense", "Takeaway")},
        {"income to no category", 13, 1, &salary, nullptr, move(false, "income", "Uncategorized")},
        {"a refund into the expense account", 4, 1, nullptr, &groceries, move(false, "expense", "Groceries")},
        {"a balance-sheet counter stays", 1, 2, &groceries, &takeaway, std::nullopt},
        {"an opening balance stays", 3, 1, nullptr, &salary, std::nullopt},
        {"a transfer category keeps the accounts", 1, 10, &groceries, &transfer, std::nullopt},
        {"already there", 1, 10, &groceries, &groceries, std::nullopt},
        {"another category's own account", 1, 14, &groceries, &takeaway, std::nullopt},
        {"the target on the other side", 10, 5, nullptr, &groceries, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Transaction t{.id = 1, .sourceAccountId = c.source, .destinationAccountId = c.destination};
        const auto got = planCounterMove(t, accounts, c.from, c.to);
        // A mismatch ends the test here, so the expected value is not read below when it is empty.
        // Two empty values agree and leave nothing more to compare.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->destination, c.expected->destination);
        EXPECT_EQ(got->target, c.expected->target);
    }
}

// Keeps real encrypted books in a temporary directory, with a repository on top. The entries are
// seen from the side of Checking: the counter account is whichever of the two is not Checking.
class CategoryMovesTest : public ::testing::Test {
protected:
    void SetUp() override {
        open();
        checking = runSync(repo->createAccount("asset", "Checking", 1));
        card = runSync(repo->createAccount("liability", "Card", 2));
    }
    // The repository was built on the old database and goes before it. A second call opens the
    // same file again, which the last test uses to see what opening does to the books. The new
    // connection is made before the assignment releases the old one.
    void open() {
        repo.reset();
        db = std::make_unique<store::BooksDatabase>(store::EncryptedConnection("moves", path));
        repo = std::make_unique<store::DataBridgeRepository>(*db, ledger);
    }
    // An unknown name is reported as a failure and gives 0, so the test runs on and its report
    // shows which name was missing.
    std::int64_t category(const std::string& name) {
        for (const auto& c : db->allCategories()) {
            if (c.name == name) return c.id;
        }
        ADD_FAILURE() << name;
        return 0;
    }
    // Records as "New Entry" does, without a counter account.
    std::int64_t record(TransactionEntryMode mode, std::optional<std::int64_t> categoryId, const std::string& payee = "Shop") {
        AccountList list;
        for (const auto& a : db->getAllAccounts()) list.push_back({a, 0});
        auto s = *RecordEntryState::open(*db->getAccountById(checking), list, db->allCategories(), sql::nowInSeconds());
        s.setMode(mode);
        if (categoryId) s.applyPickedCategory(categoryId);
        s.payee = payee;
        s.amount = "10";
        // The opened state comes with a check number filled in; clearing it keeps these entries
        // free of check numbers.
        s.checkNumber.clear();
        EXPECT_TRUE(runSync(submitNewEntry(std::move(s), repo.get())).recordedMessage);
        // This relies on the newest entry standing first in the list. With another order the
        // helper would hand back the id of some other entry.
        return db->allTransactions().front().id;
    }
    // Reads the entry afresh from the table, so a test sees what was stored. The id must exist,
    // since the result is dereferenced at once.
    Transaction row(std::int64_t id) { return *db->selectOne(db->transactions(), sql::equals(db->transactions().col("id"), id)); }
    // Gives type and name together, as in "expense:Groceries". The type is needed because an
    // income and an expense account can share a name, as Uncategorized does.
    std::string counterOf(std::int64_t id) {
        const Transaction t = row(id);
        const auto a = db->getAccountById(t.sourceAccountId == checking ? t.destinationAccountId : t.sourceAccountId);
        return a->accountType + ":" + a->name;
    }
    // An account that does not exist counts as 0, so an expected 0 also holds when no such account
    // was ever made.
    std::int64_t balance(const std::string& type, const std::string& name) {
        for (const auto& e : repo->accountsWithBalances()) {
            if (e.account.accountType == type && e.account.name == name) return e.balance;
        }
        return 0;
    }

    std::string path = kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    std::unique_ptr<store::BooksDatabase> db;
    store::TigerBeetleClient ledger;
    // Declared after the database and the ledger client that it is given, so that it is destroyed
    // before both.
    std::unique_ptr<store::DataBridgeRepository> repo;
    std::int64_t checking = 0;
    std::int64_t card = 0;
};

TEST_F(CategoryMovesTest, TheCounterSideFollowsTheCategoryAndTheAccountsAgree) {
    const auto groceries = category("Groceries");
    const auto dining = category("Dining & Restaurants");
    const auto shopping = record(TransactionEntryMode::payment, groceries);
    const auto deposit = record(TransactionEntryMode::deposit, std::nullopt);
    EXPECT_EQ(counterOf(deposit), "income:Uncategorized") << "a deposit left alone is uncategorized income";
    EXPECT_EQ(row(deposit).categoryId, std::nullopt);

    // The grid's or the edit dialog's change of one entry.
    Transaction edited = row(shopping);
    edited.categoryId = dining;
    // The old category is passed on its own because the row already carries the new one. The
    // returned row has its destination moved, and the save below stores it.
    edited = runSync(followCategory(db.get(), repo.get(), edited, groceries));
    EXPECT_EQ(db->getAccountById(edited.destinationAccountId)->name, "Dining & Restaurants");
    EXPECT_EQ(edited.sourceAccountId, checking);
    saveEditedTransaction(*db, edited);

    // A balance-sheet counter side stays where it is.
    const auto cardPayment = runSync(repo->recordTransaction(2500, sql::nowInSeconds(), card, std::nullopt, "Shop", checking,
                                                             {.categoryId = groceries}));
    Transaction paid = row(cardPayment);
    paid.categoryId = dining;
    EXPECT_EQ(runSync(followCategory(db.get(), repo.get(), paid, groceries)).destinationAccountId, card);

    // "Update All" for the payee: every other entry follows, each from its own old category.
    const auto names = categoryNameMap(db->allCategories());
    const BulkOthers others = findBulkOthers(*db, "Shop", shopping, names);
    // The moves are worked out before the bulk write, which takes them as an argument. The deposit
    // still has its income account as the source and gets a move; the card payment gets none.
    const auto moves = runSync(resolveCounterMoves(db.get(), repo.get(), chosenBulkOthers(kUpdateAll, others), dining));
    ASSERT_EQ(moves.size(), 1u) << "the deposit moves; the card payment does not";
    // Three entries carry this payee: the edited one, the deposit and the card payment.
    EXPECT_EQ(applyBulkCategoryChoice(*db, kUpdateAll, "Shop", shopping, dining, std::nullopt, others, moves), 3u);
    EXPECT_EQ(counterOf(deposit), "expense:Dining & Restaurants") << "a refund credits the category's expense account";
    EXPECT_EQ(balance("expense", "Groceries"), 0);
    EXPECT_EQ(balance("expense", "Dining & Restaurants"), 0) << "10.00 spent, 10.00 refunded";
    EXPECT_EQ(balance("income", "Uncategorized"), 0);
    // The card received 25.00. A liability account shows money received as a negative balance,
    // while an expense account shows it as a positive one.
    EXPECT_EQ(balance("liability", "Card"), -2500);
}

TEST_F(CategoryMovesTest, APayeeWithMoreEntriesThanOneStatementBinds) {
    // With 100 entries more than one statement can bind values, a single list of all their ids
    // would not fit. The search and the bulk write both have to cope with that.
    const std::int64_t limit = db->maxBoundValues();
    const std::int64_t count = limit + 100;
    // The recursive query counts from 1 to count and uses each number as the low half of a
    // transfer id, which keeps those ids distinct. The rows go straight into the table, from
    // Checking to account 5, and no category is set on them.
    db->customStatement(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "INSERT INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, destination_account_id, "
        "amount, date, payee) SELECT 0, i, ?2, 5, 100, 1700000000, 'Big Payee' FROM n",
        {sql::Value{count}, sql::Value{checking}}, {"transactions"});
    const auto current = db->allTransactions().front().id;
    const auto groceries = category("Groceries");
    const auto names = categoryNameMap(db->allCategories());
    const BulkOthers others = findBulkOthers(*db, "Big Payee", current, names);
    ASSERT_EQ(static_cast<std::int64_t>(others.u()), count - 1);
    const auto moves = runSync(resolveCounterMoves(db.get(), repo.get(), chosenBulkOthers(kOnlyUncategorized, others), groceries));
    EXPECT_EQ(applyBulkCategoryChoice(*db, kOnlyUncategorized, "Big Payee", current, groceries, std::nullopt, others, moves),
              static_cast<std::size_t>(count - 1));
    // The join checks both halves of the change at once: the category on the entry and the account
    // that its destination now points to. The current entry is not part of the bulk step, which
    // leaves count - 1.
    const auto rows = db->customSelect(
        "SELECT COUNT(*) AS n FROM transactions t JOIN accounts a ON a.id = t.destination_account_id "
        "WHERE t.category_id = ?1 AND a.name = 'Groceries' AND a.account_type = 'expense'",
        {sql::Value{groceries}});
    EXPECT_EQ(rows[0].integer("n"), count - 1);
}

TEST_F(CategoryMovesTest, AReconciledEntryKeepsItsFiguresWhicheverPathAsks) {
    const auto groceries = category("Groceries");
    const auto id = record(TransactionEntryMode::payment, groceries);
    // Only the fields set on a companion are written, so this update touches nothing but the mark.
    store::TransactionsCompanion mark;
    mark.reconciled = true;
    const auto byId = sql::equals(db->transactions().col("id"), id);
    db->update(mark, byId);

    const Transaction before = row(id);
    ASSERT_EQ(before.sourceAccountId, checking);

    // The edit dialog shows the stored figures and saves them whatever its fields hold.
    AccountList list;
    for (const auto& a : db->getAllAccounts()) list.push_back({a, 0});
    // The state is built from the row as stored, so it sees the mark that was just written and
    // locks itself.
    EditEntryState s(row(id), checking, list, db->allCategories());
    ASSERT_TRUE(s.locked());
    // The state accepts these values without complaint, and validate finds nothing wrong either.
    // The edited row still carries the stored amount of 1000 cents, the void mark and both
    // accounts, while payee, memo and category take their new values.
    s.amount = "999.00";
    s.voided = true;
    s.pickDate(sql::fromUnixSeconds(946'684'800));
    s.setEditCounterpartAccount(card);
    s.payee = "Corner Shop";
    s.memo = "receipt kept";
    s.applyPickedCategory(category("Dining & Restaurants"));
    ASSERT_EQ(s.validate(), std::nullopt);
    saveEditedTransaction(*db, s.editedRow());
    Transaction saved = row(id);
    EXPECT_EQ(saved.amount, 1000);
    EXPECT_FALSE(saved.voided);
    EXPECT_EQ(saved.sourceAccountId, before.sourceAccountId);
    EXPECT_EQ(saved.destinationAccountId, before.destinationAccountId);
    EXPECT_EQ(saved.payee, "Corner Shop");
    EXPECT_EQ(saved.memo, "receipt kept");
    EXPECT_EQ(saved.categoryId, category("Dining & Restaurants"));

    // Any other path is refused by the books themselves.
    struct Case {
        const char* what;
        store::TransactionsCompanion change;
    };
    // The cases are filled in by index, so a new one needs a larger size here as well as its own
    // slot.
    std::vector<Case> refused(6);
    refused[0] = {"void", {}};
    refused[0].change.voided = true;
    refused[1] = {"amount", {}};
    refused[1].change.amount = 1;
    refused[2] = {"date", {}};
    refused[2].change.date = sql::fromUnixSeconds(946'684'800);
    refused[3] = {"the bank side", {}};
    refused[3].change.sourceAccountId = card;
    // The category's side is not frozen outright: a card or the equity root is refused as its new
    // account, while another expense account is accepted further down.
    refused[4] = {"the category's side onto a card", {}};
    refused[4].change.destinationAccountId = card;
    refused[5] = {"the category's side onto equity", {}};
    refused[5].change.destinationAccountId = store::kEquityRootId;
    for (const auto& c : refused) {
        // Reaching the line after the update means that it was not refused. The message is
        // compared with the lock's own text, so an error with another cause does not pass for a
        // refusal.
        try {
            db->update(c.change, byId);
            ADD_FAILURE() << c.what << " was written";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(store::migrations::kReconciledEntryLocked), std::string::npos) << e.what();
        }
    }
    // A refusal must also leave the row as it was, with none of the six changes half applied.
    EXPECT_EQ(row(id).amount, 1000);
    EXPECT_FALSE(row(id).voided);
    EXPECT_EQ(row(id).sourceAccountId, checking);
    EXPECT_EQ(row(id).destinationAccountId, before.destinationAccountId);

    // The category's side may still follow its category to another expense account.
    const std::int64_t dining = runSync(repo->createAccount("expense", "Dining & Restaurants", store::kExpensesRootId));
    // The mark is still set here. Only the destination changes, and it stays within the expense
    // accounts, so the lock lets the write through.
    store::TransactionsCompanion follow;
    follow.destinationAccountId = dining;
    db->update(follow, byId);
    EXPECT_EQ(row(id).destinationAccountId, dining);

    // Unmarked (the register's R switch, or "Reset All [R] Locks"), it can be voided again.
    mark.reconciled = false;
    db->update(mark, byId);
    store::TransactionsCompanion voiding;
    voiding.voided = true;
    db->update(voiding, byId);
    EXPECT_TRUE(row(id).voided);
}

TEST_F(CategoryMovesTest, BooksLockedBeforeTheAccountsWereGetTheWholeLockOnOpening) {
    const auto id = record(TransactionEntryMode::payment, category("Groceries"));
    db->customStatement("UPDATE transactions SET reconciled = 1 WHERE id = ?", {sql::Value(id)}, {"transactions"});
    // The lock is swapped for a narrower trigger of the same name that watches the amount, the
    // date and the void mark but neither account. Because the name is taken, opening the books
    // must replace the trigger and not merely add it when it is absent.
    db->customStatement("DROP TRIGGER trg_tx_reconciled_lock", {}, {});
    db->customStatement(
        "CREATE TRIGGER trg_tx_reconciled_lock BEFORE UPDATE OF amount, date, voided ON transactions "
        "WHEN OLD.reconciled = 1 AND (NEW.amount IS NOT OLD.amount OR NEW.date IS NOT OLD.date "
        "OR NEW.voided IS NOT OLD.voided) BEGIN SELECT RAISE(ABORT, 'locked'); END",
        {}, {});
    open();
    // The source account is the one field changed, and the narrow trigger does not look at it. A
    // throw therefore shows that opening put the wider lock in place.
    store::TransactionsCompanion moved;
    moved.sourceAccountId = card;
    EXPECT_THROW(db->update(moved, sql::equals(db->transactions().col("id"), id)), Error);
    EXPECT_EQ(row(id).sourceAccountId, checking);
}

}  // namespace
}  // namespace kebro::journal

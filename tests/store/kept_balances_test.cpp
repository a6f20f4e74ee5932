// The balances and the flow sums kept between deliveries against their queries, the source of truth:
// after every kind of write the program makes, in a random order on generated books, both give the
// same list.
#include "store/kept_balances.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/error.h"
#include "store/data_bridge_repository.h"
#include "store/flow_sums.h"
#include "store/kept_flow_sums.h"
#include "store/ledger_id.h"
#include "support/test_env.h"

namespace kebro::store {
namespace {

using sql::DateTime;

DateTime day(std::int64_t n) { return sql::fromUnixSeconds(1'700'000'000 + n * 86'400); }

struct Write {
    const char* name;
    // Whether the balances are kept through it, rather than read anew by the query.
    bool kept;
    std::function<void()> run;
};

class KeptBalancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* types[] = {"asset", "liability", "equity", "income", "expense", "savings"};
        // Names equal but for letter case, so the order of ties is checked too.
        const char* names[] = {"Cash", "cash", "CASH", "Card", "Salary", "Rent", "Zebra", "apple", "Loan", "Gift"};
        for (int i = 0; i < 10; ++i)
            accounts.push_back(runSync(repo.createAccount(types[i % 6], names[i], i % 5 + 1)));
        categories = {db.insert(CategoriesCompanion::insert("Food", {.type = "expense"})),
                      db.insert(CategoriesCompanion::insert("Pay", {.type = "income"}))};
        std::vector<TransactionsCompanion> first;
        for (int i = 0; i < 300; ++i) first.push_back(entry());
        runSync(repo.recordTransactionBatch(std::move(first)));
        expectKeptEqualsQuery("the first delivery");
        ASSERT_TRUE(repo.keptBalances().lastDeliveryQueried());
    }

    std::int64_t anyAccount() { return accounts[pick(accounts.size())]; }
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }
    std::int64_t amount() { return std::uniform_int_distribution<std::int64_t>(-50'000, 200'000)(random); }
    // An entry at random; a reconciled one keeps its amount, date and void status (the books refuse
    // to change them), so the edits take an unreconciled one.
    std::int64_t anyEntry(const char* where = "1") {
        const auto rows = db.customSelect(std::string("SELECT id FROM transactions WHERE ") + where +
                                          " ORDER BY random() LIMIT 1");
        return rows.empty() ? 0 : *rows[0].integer("id");
    }
    std::int64_t anyUnreconciledEntry() { return anyEntry("reconciled = 0"); }
    TransactionsCompanion entry(std::optional<std::string> fitid = std::nullopt) {
        const LedgerId id = generateLedgerId();
        TransactionsCompanion others;
        others.tbTransferIdHigh = id.high;
        others.fitid = fitid;
        others.voided = pick(10) == 0;
        return TransactionsCompanion::insert(id.low, anyAccount(), anyAccount(), amount(),
                                             day(static_cast<std::int64_t>(pick(400))), "Payee", others);
    }
    sql::Condition byId(std::int64_t id) { return sql::equals(db.transactions().col("id"), id); }

    // The kept figures and the books' stored sums against every entry counted.
    void expectKeptEqualsQuery(const std::string& after) {
        const auto kept = repo.accountsWithBalances();
        const auto counted = countAccountsWithBalances(db, kProgramNamespace);
        ASSERT_EQ(kept, counted) << "after " << after;
        ASSERT_EQ(queryAccountsWithBalances(db, kProgramNamespace), counted) << "stored sums after " << after;
    }

    std::vector<Write> everyKindOfWrite();

    std::string path = test::makeTempDir("kept") + "/sorvane_kebro.sqlite";
    BooksDatabase db{EncryptedConnection("kept balances test", path)};
    TigerBeetleClient ledger;
    DataBridgeRepository repo{db, ledger};
    std::mt19937_64 random{20'261'216};
    std::vector<std::int64_t> accounts;
    std::vector<std::int64_t> categories;
    int fitids = 0;
};

std::vector<Write> KeptBalancesTest::everyKindOfWrite() {
    return {
        {"a new entry", true,
         [&] { runSync(repo.recordTransaction(amount(), day(3), anyAccount(), std::nullopt, "One", anyAccount())); }},
        {"a batch replacing stored statement ids", true,
         [&] {
             std::vector<TransactionsCompanion> batch;
             for (int i = 0; i < 40; ++i) batch.push_back(entry("F" + std::to_string(fitids++ % 60)));
             runSync(repo.recordTransactionBatch(std::move(batch)));
         }},
        {"a failed batch", true,
         [&] {
             std::vector<TransactionsCompanion> batch;
             for (int i = 0; i < 30; ++i) batch.push_back(entry("F" + std::to_string(fitids++ % 60)));
             batch.push_back(TransactionsCompanion::insert(7, anyAccount(), 9'999, 500, day(1), "Nobody"));
             EXPECT_THROW(runSync(repo.recordTransactionBatch(std::move(batch))), Error);
         }},
        {"an edit of amount and accounts", true,
         [&] {
             TransactionsCompanion edit;
             edit.amount = amount();
             edit.sourceAccountId = anyAccount();
             edit.destinationAccountId = anyAccount();
             db.update(edit, byId(anyUnreconciledEntry()));
         }},
        {"a void and an unvoid", true,
         [&] {
             TransactionsCompanion v;
             v.voided = pick(2) == 0;
             db.update(v, byId(anyUnreconciledEntry()));
         }},
        {"a category move", true,
         [&] {
             db.customStatement("UPDATE transactions SET category_id = ? WHERE id % 7 = ?",
                                {sql::Value{categories[pick(2)]}, sql::Value{static_cast<std::int64_t>(pick(7))}},
                                {"transactions"});
         }},
        {"a reconciliation", true,
         [&] {
             db.customStatement("UPDATE transactions SET reconciled = 1 WHERE destination_account_id = ?",
                                {sql::Value{anyAccount()}}, {"transactions"});
         }},
        {"a change the books refuse", true,
         [&] {
             const std::int64_t locked = anyEntry("reconciled = 1");
             if (locked == 0) return;
             TransactionsCompanion edit;
             edit.amount = amount();
             edit.voided = true;
             EXPECT_THROW(db.update(edit, byId(locked)), Error);
         }},
        {"a deletion", true, [&] { db.deleteWhere(db.transactions(), byId(anyEntry())); }},
        {"many rows voided by one statement", true,
         [&] {
             db.customStatement("UPDATE transactions SET voided = 1 - voided WHERE id % 11 = ? AND reconciled = 0",
                                {sql::Value{static_cast<std::int64_t>(pick(11))}}, {"transactions"});
         }},
        {"a transaction rolled back", true,
         [&] {
             EXPECT_THROW(db.transaction([&] {
                 runSync(repo.recordTransaction(amount(), day(4), anyAccount(), std::nullopt, "Gone", anyAccount()));
                 db.deleteWhere(db.transactions(), byId(anyEntry()));
                 throw Error("changed my mind");
             }),
                          Error);
         }},
        {"a commit group with a failed write inside", true,
         [&] {
             sql::Mapper::CommitGroup group = db.groupCommits();
             runSync(repo.recordTransaction(amount(), day(5), anyAccount(), std::nullopt, "Grouped", anyAccount()));
             EXPECT_THROW(db.transaction([&] {
                 db.deleteWhere(db.transactions(), byId(anyEntry()));
                 db.insert(TransactionsCompanion::insert(8, anyAccount(), 9'999, 100, day(1), "Nobody"));
             }),
                          Error);
             group.end();
         }},
        {"a new account and its opening balance", true,
         [&] {
             accounts.push_back(runSync(repo.createAccount("asset", "New " + std::to_string(accounts.size()), 1)));
             runSync(repo.recordTransaction(12'345, day(6), accounts.back(), "Initial Account Deposit",
                                            "Opening Balance", 3));
         }},
        {"an account renamed, hidden or moved out of the namespace and back", true,
         [&] {
             const std::int64_t id = anyAccount();
             AccountsCompanion change;
             switch (pick(3)) {
                 case 0: change.name = "renamed " + std::to_string(pick(1000)); break;
                 case 1: change.isHidden = pick(2) == 0; break;
                 default: change.projectNamespace = std::string(pick(2) == 0 ? "mortgage" : "kebro"); break;
             }
             db.update(change, sql::equals(db.accounts().col("id"), id));
         }},
        {"an entry moved to another date", true,
         [&] {
             TransactionsCompanion edit;
             edit.date = day(static_cast<std::int64_t>(pick(400)));
             db.update(edit, byId(anyUnreconciledEntry()));
         }},
        {"a category made, or retyped", true,
         [&] {
             if (pick(2) == 0) {
                 categories.push_back(db.insert(CategoriesCompanion::insert("Made " + std::to_string(categories.size()),
                                                                            {.type = pick(2) ? "income" : "expense"})));
                 return;
             }
             const char* types[] = {"income", "expense", "transfer"};
             db.customStatement("UPDATE categories SET type = ? WHERE id = ?",
                                {sql::Value{std::string(types[pick(3)])}, sql::Value{categories[pick(categories.size())]}},
                                {"categories"});
         }},
    };
}

TEST_F(KeptBalancesTest, EveryKindOfWriteKeepsTheFiguresOfTheQuery) {
    const std::vector<Write> writes = everyKindOfWrite();
    for (int step = 0; step < 300; ++step) {
        const Write& w = writes[pick(writes.size())];
        w.run();
        expectKeptEqualsQuery(w.name);
        EXPECT_EQ(repo.keptBalances().lastDeliveryQueried(), !w.kept) << w.name;
    }
}

// The income and expense sums of a span and of all time, kept through the same writes, against the
// query; a new entry is followed, never summed again over the span.
TEST_F(KeptBalancesTest, EveryKindOfWriteKeepsTheFlowSumsOfTheQuery) {
    db.customStatement("UPDATE transactions SET category_id = CASE id % 3 WHEN 0 THEN ?1 WHEN 1 THEN ?2 END",
                       {sql::Value{categories[0]}, sql::Value{categories[1]}}, {"transactions"});
    const DateSpan span{sql::toUnixSeconds(day(100)), sql::toUnixSeconds(day(250))};
    KeptFlowSums allTime(db, repo.keptBalances(), kProgramNamespace, std::nullopt);
    KeptFlowSums part(db, repo.keptBalances(), kProgramNamespace, span);
    ASSERT_EQ(allTime.deliver(), flowSumsByCategory(db, kProgramNamespace, std::nullopt));
    ASSERT_EQ(part.deliver(), flowSumsByCategory(db, kProgramNamespace, span));
    const std::vector<Write> writes = everyKindOfWrite();
    int followed = 0;
    for (int step = 0; step < 300; ++step) {
        const Write& w = writes[pick(writes.size())];
        w.run();
        ASSERT_EQ(allTime.deliver(), flowSumsByCategory(db, kProgramNamespace, std::nullopt)) << "after " << w.name;
        ASSERT_EQ(part.deliver(), flowSumsByCategory(db, kProgramNamespace, span)) << "after " << w.name;
        if (std::string(w.name) == "a new entry") {
            EXPECT_FALSE(allTime.lastDeliveryQueried());
            EXPECT_FALSE(part.lastDeliveryQueried());
        }
        if (!allTime.lastDeliveryQueried()) ++followed;
    }
    EXPECT_GT(followed, 100) << "most writes are followed, not summed again";
    // The repository keeps one such keeper per span the screens ask for.
    EXPECT_EQ(repo.flowSums(span), flowSumsByCategory(db, kProgramNamespace, span));
    runSync(repo.recordTransaction(2'500, day(150), accounts[4], std::nullopt, "Pay day", accounts[3]));
    EXPECT_EQ(repo.flowSums(span), flowSumsByCategory(db, kProgramNamespace, span));
}

TEST_F(KeptBalancesTest, AFailedBatchChangesNothing) {
    const auto before = repo.accountsWithBalances();
    std::vector<TransactionsCompanion> batch;
    for (int i = 0; i < 50; ++i) batch.push_back(entry());
    batch.push_back(TransactionsCompanion::insert(7, anyAccount(), 9'999, 500, day(1), "Nobody"));
    EXPECT_THROW(runSync(repo.recordTransactionBatch(std::move(batch))), Error);
    EXPECT_EQ(repo.accountsWithBalances(), before);
    EXPECT_FALSE(repo.keptBalances().lastDeliveryQueried());
}

TEST_F(KeptBalancesTest, WhatTheTriggersCannotVouchForIsCountedAgainByTheQuery) {
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const std::vector<Case> cases{
        {"the ledger purge",
         [&] {
             db.customStatement("DELETE FROM transactions", {}, {"transactions"});
             db.noteJournalReplaced();
         }},
        {"a write outside the mapper",
         [&] {
             sqlite3_exec(db.nativeHandle(), "UPDATE transactions SET amount = amount + 1", nullptr, nullptr, nullptr);
         }},
        {"a commit by another connection to the same books (a restore in place)",
         [&] {
             BooksDatabase other{EncryptedConnection("kept balances test", path)};
             other.customStatement("UPDATE transactions SET amount = amount * 2", {}, {"transactions"});
             other.closeDatabase();
         }},
        {"a change of the schema",
         [&] {
             db.customStatement("CREATE INDEX kept_test_index ON transactions(memo)", {}, {});
             db.customStatement("UPDATE transactions SET amount = amount + 3", {}, {"transactions"});
         }},
        {"a sum beyond 64 bits",
         [&] {
             runSync(repo.recordTransaction(std::numeric_limits<std::int64_t>::max(), day(1), accounts[0], std::nullopt,
                                            "Huge", accounts[1]));
             runSync(repo.recordTransaction(std::numeric_limits<std::int64_t>::max(), day(1), accounts[0], std::nullopt,
                                            "Huge", accounts[1]));
         }},
    };
    KeptFlowSums allTime(db, repo.keptBalances(), kProgramNamespace, std::nullopt);
    for (const Case& c : cases) {
        for (int i = 0; i < 20; ++i)
            runSync(repo.recordTransaction(amount(), day(2), anyAccount(), std::nullopt, "Before", anyAccount()));
        expectKeptEqualsQuery(std::string("the entries before ") + c.name);
        ASSERT_EQ(allTime.deliver(), flowSumsByCategory(db, kProgramNamespace, std::nullopt)) << "before " << c.name;
        c.write();
        if (std::string(c.name) == "a sum beyond 64 bits") {
            // The query refuses such books as well: the stream shows the same error either way.
            EXPECT_THROW(repo.accountsWithBalances(), Error) << c.name;
            EXPECT_THROW(queryAccountsWithBalances(db, kProgramNamespace), Error) << c.name;
            EXPECT_THROW(countAccountsWithBalances(db, kProgramNamespace), Error) << c.name;
            continue;
        }
        expectKeptEqualsQuery(c.name);
        EXPECT_TRUE(repo.keptBalances().lastDeliveryQueried()) << c.name;
        EXPECT_EQ(allTime.deliver(), flowSumsByCategory(db, kProgramNamespace, std::nullopt)) << c.name;
        EXPECT_TRUE(allTime.lastDeliveryQueried()) << c.name;
    }
}

TEST_F(KeptBalancesTest, ALargeBatchIsCountedAfterwardsByTheQueryAndTheFiguresAreKeptAgainFromThere) {
    std::vector<TransactionsCompanion> batch;
    for (std::size_t i = 0; i < kLargestFollowedBatch; ++i) batch.push_back(entry());
    runSync(repo.recordTransactionBatch(std::move(batch)));
    expectKeptEqualsQuery("a large batch");
    EXPECT_TRUE(repo.keptBalances().lastDeliveryQueried());
    runSync(repo.recordTransaction(4321, day(1), accounts[2], std::nullopt, "After", accounts[3]));
    expectKeptEqualsQuery("an entry after the large batch");
    EXPECT_FALSE(repo.keptBalances().lastDeliveryQueried());
}

TEST_F(KeptBalancesTest, ADeliveryInsideAnOpenTransactionIsTheQuerysAndKeepsNothingOfIt) {
    sql::Mapper::CommitGroup group = db.groupCommits();
    runSync(repo.recordTransaction(777, day(1), accounts[0], std::nullopt, "Pending", accounts[1]));
    expectKeptEqualsQuery("a write not yet committed");
    EXPECT_TRUE(repo.keptBalances().lastDeliveryQueried());
    group.end();
    expectKeptEqualsQuery("the commit");
    EXPECT_FALSE(repo.keptBalances().lastDeliveryQueried());
}

TEST_F(KeptBalancesTest, ANewRepositoryOnReopenedBooksStartsFromTheQuery) {
    db.closeDatabase();
    BooksDatabase reopened{EncryptedConnection("kept balances test", path)};
    DataBridgeRepository again{reopened, ledger};
    EXPECT_EQ(again.accountsWithBalances(), countAccountsWithBalances(reopened, kProgramNamespace));
    EXPECT_TRUE(again.keptBalances().lastDeliveryQueried());
}

// The stored sums are trusted only while their triggers have followed every write: books whose
// triggers were missing, or whose sums are not whole, have them counted again at the opening; a
// stored sum that is not whole is never delivered.
TEST_F(KeptBalancesTest, StoredSumsThatCannotBeTrustedAreCountedAgain) {
    struct Case {
        const char* name;
        const char* statements;
    };
    const Case cases[] = {
        {"books from before the stored sums",
         "DROP TRIGGER trg_tx_sums_insert; DROP TRIGGER trg_tx_sums_delete; DROP TRIGGER trg_tx_sums_update; "
         "DROP TABLE account_sums; UPDATE transactions SET amount = amount + 5 WHERE reconciled = 0;"},
        {"a trigger dropped while entries changed",
         "DROP TRIGGER trg_tx_sums_insert; DROP TRIGGER trg_tx_sums_delete; PRAGMA recursive_triggers = OFF; "
         "INSERT OR REPLACE INTO transactions SELECT * FROM transactions WHERE id % 3 = 0; "
         "DELETE FROM transactions WHERE id % 5 = 0;"},
        {"a sum that is not whole", "UPDATE account_sums SET debits = debits + 0.5;"},
    };
    db.closeDatabase();
    for (const Case& c : cases) {
        const std::int64_t moved = anyAccount();
        {
            BooksDatabase raw{EncryptedConnection("kept balances test", path)};
            ASSERT_EQ(sqlite3_exec(raw.nativeHandle(), c.statements, nullptr, nullptr, nullptr), SQLITE_OK) << c.name;
            if (std::string(c.name) == "a sum that is not whole") {
                // Before any opening repairs it, a reader counts the entries instead.
                EXPECT_EQ(queryAccountsWithBalances(raw, kProgramNamespace), countAccountsWithBalances(raw, kProgramNamespace));
            }
            raw.closeDatabase();
        }
        BooksDatabase reopened{EncryptedConnection("kept balances test", path)};
        EXPECT_EQ(queryAccountsWithBalances(reopened, kProgramNamespace), countAccountsWithBalances(reopened, kProgramNamespace))
            << c.name;
        EXPECT_EQ(reopened.customSelect("SELECT count(*) AS n FROM account_sums WHERE typeof(debits) <> 'integer'")
                      .at(0)
                      .integer("n"),
                  0)
            << c.name;
        // The triggers follow the reopened books again.
        DataBridgeRepository again{reopened, ledger};
        runSync(again.recordTransaction(4'321, day(1), moved, std::nullopt, "After", accounts[0]));
        reopened.customStatement("INSERT OR REPLACE INTO transactions SELECT * FROM transactions WHERE id % 4 = 0", {},
                                 {"transactions"});
        EXPECT_EQ(queryAccountsWithBalances(reopened, kProgramNamespace), countAccountsWithBalances(reopened, kProgramNamespace))
            << c.name;
        reopened.closeDatabase();
    }
}

// Books whose sums leave 64 bits open all the same and report the overflow where the balances are
// read, as before; once the entry is gone, the next opening counts whole sums again.
TEST_F(KeptBalancesTest, BooksWhoseSumsLeaveSixtyFourBitsOpenAndReportTheOverflow) {
    for (int i = 0; i < 2; ++i)
        runSync(repo.recordTransaction(std::numeric_limits<std::int64_t>::max(), day(1), accounts[0], std::nullopt, "Huge",
                                       accounts[1]));
    db.closeDatabase();
    {
        BooksDatabase reopened{EncryptedConnection("kept balances test", path)};
        EXPECT_THROW(queryAccountsWithBalances(reopened, kProgramNamespace), Error);
        EXPECT_THROW(countAccountsWithBalances(reopened, kProgramNamespace), Error);
        reopened.customStatement("DELETE FROM transactions WHERE payee = 'Huge'", {}, {"transactions"});
        EXPECT_EQ(queryAccountsWithBalances(reopened, kProgramNamespace), countAccountsWithBalances(reopened, kProgramNamespace));
        reopened.closeDatabase();
    }
    BooksDatabase again{EncryptedConnection("kept balances test", path)};
    EXPECT_EQ(again.customSelect("SELECT count(*) AS n FROM account_sums WHERE typeof(debits) <> 'integer' OR "
                                 "typeof(credits) <> 'integer'")
                  .at(0)
                  .integer("n"),
              0);
    EXPECT_EQ(queryAccountsWithBalances(again, kProgramNamespace), countAccountsWithBalances(again, kProgramNamespace));
}

}  // namespace
}  // namespace kebro::store

// The balances and the flow sums kept between deliveries against their queries, the source of truth:
// after every kind of write the program makes, in a random order on generated books, both give the
// same list.
#include "store/kept_balances.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/async/task.h"
#include "platform/error.h"
#include "store/data_bridge_repository.h"
#include "store/flow_sums.h"
#include "store/kept_flow_sums.h"
#include "store/ledger_id.h"
#include "support/test_env.h"

// The keying function belongs to encrypting builds of SQLite such as SQLCipher, whose header shows
// it only under a build macro. C linkage lets this declaration meet the library's symbol at link
// time.
extern "C" int sqlite3_key(sqlite3* db, const void* key, int length);

namespace kebro::store {
namespace {

using sql::DateTime;

// Whole days of 86,400 seconds from a fixed start, so day(1) is second 1,700,086,400. Neither the
// clock nor a time zone enters into it, and a larger n is a later date.
DateTime day(std::int64_t n) { return sql::fromUnixSeconds(1'700'000'000 + n * 86'400); }

// A second connection to the books as any other program opens them: keyed, nothing else set
// (recursive triggers off, foreign keys off).
sql::Connection plainConnection(const std::string& path, const std::string& password) {
    // The key has to be given before the first statement reads the file, because until then its
    // pages are unreadable to SQLite.
    sql::Connection c = sql::Connection::open(path);
    if (sqlite3_key(c.handle(), password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        throw Error("sqlite3_key failed");
    return c;
}

// Each account's (id, debits, credits) as the books keep them and as counted from the entries, read on `c`.
using SideSums = std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>;
// Works for any query that takes the namespace as its one parameter and yields id, debits and
// credits, none of them null. The rows stay in the query's order, so two results are equal only if
// both queries also list the accounts alike.
SideSums sideSums(sql::Connection& c, const char* query) {
    SideSums out;
    for (const auto& r : c.query(query, {sql::Value{std::string(kProgramNamespace)}}))
        out.emplace_back(*r.integer("id"), *r.integer("debits"), *r.integer("credits"));
    return out;
}
// Both queries run on the connection passed in, so inside an open transaction they see its
// uncommitted writes. EXPECT rather than ASSERT lets the remaining statements of a test run after
// a mismatch.
void expectStoredSumsCounted(sql::Connection& c, const std::string& after) {
    EXPECT_EQ(sideSums(c, kStoredBalancesSql), sideSums(c, kAccountsWithBalancesSql)) << "after " << after;
}

struct Write {
    // Used in failure texts, and also compared: the flow sums test finds "a new entry" by this
    // name, so renaming that write would silently drop the checks tied to it.
    const char* name;
    // Whether the balances are kept through it, rather than read anew by the query.
    bool kept;
    std::function<void()> run;
};

// One database, one repository and a fixed random seed serve each test. A test makes a write,
// takes a delivery from the repository's keeper and compares it with the entries counted afresh;
// lastDeliveryQueried then tells whether the keeper followed the write in memory or fell back to
// the query.
class KeptBalancesTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* types[] = {"asset", "liability", "equity", "income", "expense", "savings"};
        // Names equal but for letter case, so the order of ties is checked too.
        const char* names[] = {"Cash", "cash", "CASH", "Card", "Salary", "Rent", "Zebra", "apple", "Loan", "Gift"};
        // Types repeat after six and the last argument after five, so they drift apart: the sixth
        // account is savings with 1, the seventh an asset with 2. The figures must agree for such
        // mixed accounts too.
        for (int i = 0; i < 10; ++i)
            accounts.push_back(runSync(repo.createAccount(types[i % 6], names[i], i % 5 + 1)));
        // The order matters: categories[0] is the expense and categories[1] the income category,
        // and later writes pick from these first two by index.
        categories = {db.insert(CategoriesCompanion::insert("Food", {.type = "expense"})),
                      db.insert(CategoriesCompanion::insert("Pay", {.type = "income"}))};
        std::vector<TransactionsCompanion> first;
        for (int i = 0; i < 300; ++i) first.push_back(entry());
        runSync(repo.recordTransactionBatch(std::move(first)));
        // The keeper has nothing to follow from yet, so this delivery has to come from the query.
        // It also gives the keeper its starting figures, without which no later test could expect
        // a write to be followed.
        expectKeptEqualsQuery("the first delivery");
        ASSERT_TRUE(repo.keptBalances().lastDeliveryQueried());
    }

    std::int64_t anyAccount() { return accounts[pick(accounts.size())]; }
    // The bounds are inclusive, so pick(3) gives 0, 1 or 2. n must be at least 1, because 0 - 1
    // wraps round to the largest size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); }
    // From -$500.00 to $2,000.00 in cents, so negative and zero amounts pass through the sums as
    // well.
    std::int64_t amount() { return std::uniform_int_distribution<std::int64_t>(-50'000, 200'000)(random); }
    // An entry at random; a reconciled one keeps its amount, date and void status (the books refuse
    // to change them), so the edits take an unreconciled one.
    std::int64_t anyEntry(const char* where = "1") {
        // The condition is pasted into the statement as it is, and the default "1" holds for every
        // row. SQLite's random() does not draw from the fixture's seeded generator, so the chosen
        // entry can differ from run to run.
        const auto rows = db.customSelect(std::string("SELECT id FROM transactions WHERE ") + where +
                                          " ORDER BY random() LIMIT 1");
        // 0 means that no entry matched. SQLite numbers rows from 1 by itself, so an edit or
        // deletion by id 0 touches nothing and the write becomes a harmless no-op.
        return rows.empty() ? 0 : *rows[0].integer("id");
    }
    std::int64_t anyUnreconciledEntry() { return anyEntry("reconciled = 0"); }
    // Source and destination are drawn separately, so an entry may run from an account to itself.
    // About one in ten is voided, and the dates spread over days 0 to 399. The ledger id is stored
    // in two halves, the high one among the optional columns.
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
        // The keeper delivers before the other two readings, so lastDeliveryQueried, asked after
        // this helper, speaks of this delivery. The plain count of the entries is the yardstick
        // for both the kept and the stored figures. A failed ASSERT leaves only this helper, and
        // the calling test goes on.
        const auto kept = repo.accountsWithBalances();
        const auto counted = countAccountsWithBalances(db, kProgramNamespace);
        ASSERT_EQ(kept, counted) << "after " << after;
        ASSERT_EQ(queryAccountsWithBalances(db, kProgramNamespace), counted) << "stored sums after " << after;
    }

    std::vector<Write> everyKindOfWrite();
    // A statement run by another program on the same books, committed at once.
    void elsewhere(const std::string& statement) {
        // The connection opens at the first such write and then stays open. No transaction is
        // begun on it, so each statement commits by itself and is visible to the repository's
        // connection at its next read.
        if (!other) other.emplace(plainConnection(path, "kept balances test"));
        other->execute(statement);
        expectStoredSumsCounted(*other, statement);
    }

    std::string path = test::makeTempDir("kept") + "/sorvane_kebro.sqlite";
    // Members are built in the order they are declared: path must stay above db, and db and ledger
    // above repo, which is built from both. They are destroyed in the reverse order, so repo goes
    // before the database it uses.
    BooksDatabase db{EncryptedConnection("kept balances test", path)};
    TigerBeetleClient ledger;
    DataBridgeRepository repo{db, ledger};
    std::mt19937_64 random{20'261'216};
    std::vector<std::int64_t> accounts;
    std::vector<std::int64_t> categories;
    // Shared by the batches that carry statement ids and taken modulo 60: a first batch of 40 uses
    // F0 to F39, the next F40 to F59 and then F0 to F19 again, which may be stored by then. A
    // failed batch moves the counter on too.
    int fitids = 0;
    std::optional<sql::Connection> other;
};

// The writes capture the fixture, so the list must not outlive it. Their random choices are made
// when a write runs, not when the list is built, so running the same write again gives a different
// change.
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
             // There is no account 9,999, so the last entry makes the whole batch fail after 30
             // good ones. Those 30, with any stored entries they replaced, must leave no trace in
             // the kept figures.
             batch.push_back(TransactionsCompanion::insert(7, anyAccount(), 9'999, 500, day(1), "Nobody"));
             EXPECT_THROW(runSync(repo.recordTransactionBatch(std::move(batch))), Error);
         }},
        {"an edit of amount and accounts", true,
         [&] {
             // Amount and both accounts change in one update: the old amount has to come off the
             // two old accounts and the new amount go onto the two new ones. Mixing old and new
             // values would shift up to four balances.
             TransactionsCompanion edit;
             edit.amount = amount();
             edit.sourceAccountId = anyAccount();
             edit.destinationAccountId = anyAccount();
             db.update(edit, byId(anyUnreconciledEntry()));
         }},
        {"a void and an unvoid", true,
         [&] {
             TransactionsCompanion v;
             // The mark is set without looking at the present one, so the update may also change
             // nothing, and then the figures must stay put.
             v.voided = pick(2) == 0;
             db.update(v, byId(anyUnreconciledEntry()));
         }},
        {"a category move", true,
         [&] {
             // Filing entries elsewhere leaves the balances alone but moves money between the flow
             // sums. About one entry in seven is touched, reconciled ones included, since the lock
             // does not cover the category.
             db.customStatement("UPDATE transactions SET category_id = ? WHERE id % 7 = ?",
                                {sql::Value{categories[pick(2)]}, sql::Value{static_cast<std::int64_t>(pick(7))}},
                                {"transactions"});
         }},
        {"a reconciliation", true,
         [&] {
             // No figure changes here, but entries get locked as the run goes on, which gives the
             // refused change below something to try.
             db.customStatement("UPDATE transactions SET reconciled = 1 WHERE destination_account_id = ?",
                                {sql::Value{anyAccount()}}, {"transactions"});
         }},
        {"a change the books refuse", true,
         [&] {
             // Until a reconciliation has run there may be no locked entry, and the write then
             // does nothing.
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
             // 1 - voided turns 0 into 1 and 1 into 0, so some entries join the sums while others
             // leave them. The reconciled ones must be left out, because one refused row would
             // fail the whole statement.
             db.customStatement("UPDATE transactions SET voided = 1 - voided WHERE id % 11 = ? AND reconciled = 0",
                                {sql::Value{static_cast<std::int64_t>(pick(11))}}, {"transactions"});
         }},
        {"a transaction rolled back", true,
         [&] {
             // By the time the exception is thrown, a new entry and a deletion have both been
             // carried out. The rollback undoes them in the file, and the keeper must drop them
             // too, without going back to the query.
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
             // The deletion succeeds before the insert fails on the unknown account, so the inner
             // transaction has real work to take back while the group is still open. The group's
             // end then commits what remains.
             EXPECT_THROW(db.transaction([&] {
                 db.deleteWhere(db.transactions(), byId(anyEntry()));
                 db.insert(TransactionsCompanion::insert(8, anyAccount(), 9'999, 100, day(1), "Nobody"));
             }),
                          Error);
             group.end();
         }},
        {"a new account and its opening balance", true,
         [&] {
             // The new account joins the list, so later writes post to it as well. Its name is
             // built from the number of accounts so far, which keeps it apart from the others made
             // here.
             accounts.push_back(runSync(repo.createAccount("asset", "New " + std::to_string(accounts.size()), 1)));
             // The money goes from the last argument to the third: $123.45 from the equity root 3
             // into the new account.
             runSync(repo.recordTransaction(12'345, day(6), accounts.back(), "Initial Account Deposit",
                                            "Opening Balance", 3));
         }},
        {"an account renamed, hidden or moved out of the namespace and back", true,
         [&] {
             const std::int64_t id = anyAccount();
             AccountsCompanion change;
             // A new name can change the account's place in the sorted list. Moving it to
             // "mortgage" takes it out of the namespace while entries still point to it and new
             // ones keep coming, so its sums must be right when a later draw brings it back.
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
             // The balances do not depend on the date, but the flow sums of a span do: moving an
             // entry from day 90 to day 120 brings it into a span of days 100 to 250.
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
             // One changed row here reclassifies all entries filed under the category. From
             // expense to transfer, for example, they leave the expense sum and enter neither one,
             // although no entry was written.
             db.customStatement("UPDATE categories SET type = ? WHERE id = ?",
                                {sql::Value{std::string(types[pick(3)])}, sql::Value{categories[pick(categories.size())]}},
                                {"categories"});
         }},
        // Another program's writes, on a connection with recursive triggers off: the books' own sums
        // follow them, and the keeper reads them anew.
        {"another program's insert-or-replace of stored rows", false,
         [&] {
             // The rows are replaced by themselves, so the true sums do not move. With recursive
             // triggers off, SQLite fires no delete triggers for the rows a REPLACE removes, so
             // sums that relied on those would count these entries twice.
             elsewhere("INSERT OR REPLACE INTO transactions SELECT * FROM transactions WHERE id % 5 = " +
                       std::to_string(pick(5)));
         }},
        {"another program's replace of a stored statement id", false,
         [&] {
             const auto rows = db.customSelect("SELECT id FROM transactions WHERE fitid IS NOT NULL ORDER BY random() LIMIT 1");
             if (rows.empty()) return;
             // No id is given, so the new row gets a fresh one and collides through the statement
             // id alone. The row that disappears therefore has a different id from the one that
             // replaces it, and its old amount must still come off its old accounts.
             elsewhere("INSERT OR REPLACE INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
                       "destination_account_id, amount, date, payee, fitid, statement_account_id) SELECT 0, 1, " +
                       std::to_string(anyAccount()) + ", " + std::to_string(anyAccount()) + ", " + std::to_string(amount()) +
                       ", date, 'Again', fitid, statement_account_id FROM transactions WHERE id = " +
                       std::to_string(*rows[0].integer("id")));
         }},
        {"another program's update of one side, the amount or the void mark", false,
         [&] {
             const char* columns[] = {"source_account_id", "destination_account_id", "amount", "voided"};
             const std::size_t c = pick(4);
             // One column changes at a time, so the stored sums must combine its new value with
             // the old values of the other three. The branches follow the array: the first two are
             // accounts, the third is the amount and the last flips the void mark.
             const std::string value = c < 2 ? std::to_string(anyAccount()) : c == 2 ? std::to_string(amount()) : "1 - voided";
             elsewhere(std::string("UPDATE transactions SET ") + columns[c] + " = " + value +
                       " WHERE id = " + std::to_string(anyUnreconciledEntry()));
         }},
        {"another program's update that moves an entry onto another's id", false,
         [&] {
             const std::int64_t from = anyUnreconciledEntry();
             const std::int64_t onto = anyEntry();
             // Moving an entry onto its own id would replace nothing. Otherwise the entry already
             // at that id vanishes and the moved one lives on under it, so the sums lose exactly
             // one entry.
             if (from == onto) return;
             elsewhere("UPDATE OR REPLACE transactions SET id = " + std::to_string(onto) + " WHERE id = " +
                       std::to_string(from));
         }},
        {"another program's deletion", false,
         [&] { elsewhere("DELETE FROM transactions WHERE id = " + std::to_string(anyEntry())); }},
    };
}

TEST_F(KeptBalancesTest, EveryKindOfWriteKeepsTheFiguresOfTheQuery) {
    const std::vector<Write> writes = everyKindOfWrite();
    for (int step = 0; step < 300; ++step) {
        const Write& w = writes[pick(writes.size())];
        w.run();
        expectKeptEqualsQuery(w.name);
        // Only the program's own writes are held to being followed. The others are not required to
        // cause a query, since some of them may find nothing to change. After a delivery that did
        // query, the next write of the program must be followed again.
        if (w.kept) {
            EXPECT_FALSE(repo.keptBalances().lastDeliveryQueried()) << w.name;
        }
    }
}

// The income and expense sums of a span and of all time, kept through the same writes, against the
// query; a new entry is followed, never summed again over the span.
TEST_F(KeptBalancesTest, EveryKindOfWriteKeepsTheFlowSumsOfTheQuery) {
    // The CASE has no ELSE, so entries whose id leaves 2 when divided by 3 get no category. The
    // sums then cover expense, income and uncategorised entries from the start.
    db.customStatement("UPDATE transactions SET category_id = CASE id % 3 WHEN 0 THEN ?1 WHEN 1 THEN ?2 END",
                       {sql::Value{categories[0]}, sql::Value{categories[1]}}, {"transactions"});
    const DateSpan span{sql::toUnixSeconds(day(100)), sql::toUnixSeconds(day(250))};
    // Both flow keepers are built over the repository's balance keeper, one for all time and one
    // for days 100 to 250, while the entries spread over days 0 to 399. The same write can thus
    // fall inside one and outside the other.
    KeptFlowSums allTime(db, repo.keptBalances(), kProgramNamespace, std::nullopt);
    KeptFlowSums part(db, repo.keptBalances(), kProgramNamespace, span);
    // These first deliveries give both keepers figures to follow from, so they have to come before
    // the writes.
    ASSERT_EQ(allTime.deliver(), flowSumsByCategory(db, kProgramNamespace, std::nullopt));
    ASSERT_EQ(part.deliver(), flowSumsByCategory(db, kProgramNamespace, span));
    const std::vector<Write> writes = everyKindOfWrite();
    int followed = 0;
    for (int step = 0; step < 300; ++step) {
        const Write& w = writes[pick(writes.size())];
        w.run();
        ASSERT_EQ(allTime.deliver(), flowSumsByCategory(db, kProgramNamespace, std::nullopt)) << "after " << w.name;
        ASSERT_EQ(part.deliver(), flowSumsByCategory(db, kProgramNamespace, span)) << "after " << w.name;
        // The new entry is dated day 3, outside the partial span, so that keeper must recognise it
        // as no concern of its own without summing the span again. Other writes may fall back to
        // the query here, provided the result is right.
        if (std::string(w.name) == "a new entry") {
            EXPECT_FALSE(allTime.lastDeliveryQueried());
            EXPECT_FALSE(part.lastDeliveryQueried());
        }
        if (!allTime.lastDeliveryQueried()) ++followed;
    }
    // Sixteen of the 21 kinds of write are the program's own, about 228 of 300 steps, so a floor
    // of 100 leaves ample room for those that need the query. Without it, a keeper that queried
    // nearly every time would pass.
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
    // A rolled-back batch is to be forgotten in memory; treating it as a reason to count
    // everything again would fail here.
    EXPECT_FALSE(repo.keptBalances().lastDeliveryQueried());
}

// Each case changes the books in a way that the keeper is not to follow entry by entry. It must
// notice this at the next delivery and query, because going on from its old figures would deliver
// wrong balances without any error.
TEST_F(KeptBalancesTest, WhatTheTriggersCannotVouchForIsCountedAgainByTheQuery) {
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const std::vector<Case> cases{
        {"the ledger purge",
         [&] {
             db.customStatement("DELETE FROM transactions", {}, {"transactions"});
             // The note comes after the deletion and says that the journal as a whole has been
             // replaced, so the next delivery may not build on figures from before it.
             db.noteJournalReplaced();
         }},
        {"a write outside the mapper",
         [&] {
             // This goes through the raw handle of the same connection: the mapper is not told,
             // and SQLite's data_version does not move for a connection's own changes. The keeper
             // has to find it out some other way.
             sqlite3_exec(db.nativeHandle(), "UPDATE transactions SET amount = amount + 1", nullptr, nullptr, nullptr);
         }},
        {"a commit by another connection to the same books (a restore in place)",
         [&] {
             // This local database hides the fixture's member of the same name. It commits and
             // closes while the fixture's own connection stays open, so the file changes beneath
             // figures that are still kept.
             BooksDatabase other{EncryptedConnection("kept balances test", path)};
             other.customStatement("UPDATE transactions SET amount = amount * 2", {}, {"transactions"});
             other.closeDatabase();
         }},
        {"a change of the schema",
         [&] {
             db.customStatement("CREATE INDEX kept_test_index ON transactions(memo)", {}, {});
             // The mapper runs this update in the usual way, and one statement changing many
             // entries is otherwise followed. After the schema change before it, the delivery must
             // come from the query all the same.
             db.customStatement("UPDATE transactions SET amount = amount + 3", {}, {"transactions"});
         }},
        {"a sum beyond 64 bits",
         [&] {
             // Two of the largest 64-bit amounts flow into one account, which no 64-bit sum can
             // hold. This case has to stay last, because afterwards the balances can no longer be
             // read and the checks before a further case would fail.
             runSync(repo.recordTransaction(std::numeric_limits<std::int64_t>::max(), day(1), accounts[0], std::nullopt,
                                            "Huge", accounts[1]));
             runSync(repo.recordTransaction(std::numeric_limits<std::int64_t>::max(), day(1), accounts[0], std::nullopt,
                                            "Huge", accounts[1]));
         }},
    };
    KeptFlowSums allTime(db, repo.keptBalances(), kProgramNamespace, std::nullopt);
    for (const Case& c : cases) {
        // Fresh entries give each case something to change, even after the purge has emptied the
        // books. The two checks that follow bring both keepers up to date, so a query after the
        // write is owed to that write alone.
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
    // The batch has exactly kLargestFollowedBatch entries and must already be counted by the
    // query, so the limit itself lies outside what is followed.
    for (std::size_t i = 0; i < kLargestFollowedBatch; ++i) batch.push_back(entry());
    runSync(repo.recordTransactionBatch(std::move(batch)));
    expectKeptEqualsQuery("a large batch");
    EXPECT_TRUE(repo.keptBalances().lastDeliveryQueried());
    // One query is enough to start again: the small write after the large batch must be followed
    // in memory.
    runSync(repo.recordTransaction(4321, day(1), accounts[2], std::nullopt, "After", accounts[3]));
    expectKeptEqualsQuery("an entry after the large batch");
    EXPECT_FALSE(repo.keptBalances().lastDeliveryQueried());
}

// Batches of new entries dated after the books' or among them, small and large, and batches that
// repeat statement ids (stored ones, or their own): the balances kept in memory and in the books are
// those of the entries, and a repeated statement id leaves one entry, the batch's last.
TEST_F(KeptBalancesTest, BatchesOfEveryShapeKeepTheFiguresOfTheQuery) {
    struct Case {
        const char* name;
        std::size_t size;
        // Added to a random day from 0 to 399. With 500 the batch falls on days 500 to 899, after
        // all entries of the books; with 0 it is mixed in among them.
        std::int64_t firstDay;
        // Gives the statement id for a position in the batch, or nothing. For example, position 13
        // is T3 in the repeating case and N13 in the one with stored ids.
        std::function<std::optional<std::string>(std::size_t)> fitid;
    };
    const auto none = [](std::size_t) { return std::optional<std::string>(); };
    const auto fresh = [](std::size_t i) { return std::optional<std::string>("A" + std::to_string(i)); };
    const std::vector<Case> cases{
        {"new entries dated after the books", 150, 500, fresh},
        {"new entries among the books' dates", 150, 0, none},
        {"stored statement ids among new ones", 60, 0, [](std::size_t i) { return std::optional<std::string>((i % 2 ? "N" : "R") + std::to_string(i)); }},
        {"a statement id twice in the batch", 40, 0, [](std::size_t i) { return std::optional<std::string>("T" + std::to_string(i % 10)); }},
        {"a large batch among the books' dates", kLargestFollowedBatch, 0, none},
    };
    for (const Case& c : cases) {
        std::vector<TransactionsCompanion> batch;
        for (std::size_t i = 0; i < c.size; ++i) {
            TransactionsCompanion e = entry(c.fitid(i));
            e.date = day(c.firstDay + static_cast<std::int64_t>(pick(400)));
            // The case's name serves as payee, so the checks at the end can tell an entry of this
            // batch from a stored one, which entry() calls "Payee".
            e.payee = std::string(c.name);
            batch.push_back(std::move(e));
        }
        // A statement id the batch repeats comes from the same account each time.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // T0 to T9 occur four times each among 40 entries, so entry 13 takes the accounts of
            // entry 3. Statement ids are kept per account, and without this the repeats could
            // count as different entries. In the other cases each entry just keeps its own
            // accounts.
            const std::size_t first = std::string(c.name).starts_with("a statement id twice") ? i % 10 : i;
            batch[i].sourceAccountId = batch[first].sourceAccountId.value();
            batch[i].destinationAccountId = batch[first].destinationAccountId.value();
        }
        // The statement ids R<n> are stored first, from the same accounts the batch then posts them to.
        if (std::string(c.name).starts_with("stored")) {
            std::vector<TransactionsCompanion> stored;
            // Only even positions carry an R id, so 30 of the 60 entries are stored beforehand and
            // will be replaced; the odd ones bring new N ids.
            for (std::size_t i = 0; i < c.size; i += 2) {
                TransactionsCompanion e = entry("R" + std::to_string(i));
                e.sourceAccountId = batch[i].sourceAccountId.value();
                e.destinationAccountId = batch[i].destinationAccountId.value();
                stored.push_back(std::move(e));
            }
            runSync(repo.recordTransactionBatch(std::move(stored)));
            expectKeptEqualsQuery("the stored statement ids");
        }
        const auto before = db.customSelect("SELECT count(*) AS n FROM transactions").at(0).integer("n").value_or(0);
        // The batch is passed without std::move because its statement ids are read again below.
        runSync(repo.recordTransactionBatch(batch));
        expectKeptEqualsQuery(c.name);
        const auto after = db.customSelect("SELECT count(*) AS n FROM transactions").at(0).integer("n").value_or(0);
        std::set<std::string> fitids;
        for (const auto& e : batch)
            if (e.fitid.value()) fitids.insert(*e.fitid.value());
        const auto replaced = std::string(c.name).starts_with("stored") ? static_cast<std::int64_t>(c.size / 2) : 0;
        const auto repeated = std::string(c.name).starts_with("a statement id twice") ? static_cast<std::int64_t>(c.size - fitids.size()) : 0;
        // Of 60 entries 30 replace stored ones, so the books grow by 30. Of 40 entries with 10
        // different ids 30 give way to their repeats, so the books grow by 10. The other cases
        // grow by their full size.
        EXPECT_EQ(after - before, static_cast<std::int64_t>(c.size) - replaced - repeated) << c.name;
        for (const std::string& f : fitids) {
            const auto rows = db.customSelect("SELECT payee FROM transactions WHERE fitid = ?", {sql::Value{f}});
            ASSERT_EQ(rows.size(), 1u) << c.name << " " << f;
            // The surviving entry must be one of the batch, not the stored one that it was to
            // replace.
            EXPECT_EQ(rows[0].text("payee"), c.name) << f;
        }
    }
}

TEST_F(KeptBalancesTest, ADeliveryInsideAnOpenTransactionIsTheQuerysAndKeepsNothingOfIt) {
    // The group keeps a transaction open, so the entry is visible on this connection but could
    // still be rolled back. Figures taken now may be delivered but must not be kept.
    sql::Mapper::CommitGroup group = db.groupCommits();
    runSync(repo.recordTransaction(777, day(1), accounts[0], std::nullopt, "Pending", accounts[1]));
    expectKeptEqualsQuery("a write not yet committed");
    EXPECT_TRUE(repo.keptBalances().lastDeliveryQueried());
    group.end();
    expectKeptEqualsQuery("the commit");
    // The delivery after the commit is followed, not queried: the keeper still had its figures
    // from before the transaction and added the entry once it was final.
    EXPECT_FALSE(repo.keptBalances().lastDeliveryQueried());
}

TEST_F(KeptBalancesTest, ANewRepositoryOnReopenedBooksStartsFromTheQuery) {
    // The books are closed first, so the new repository finds only what the file holds. None of
    // the old keeper's figures carry over, and its first delivery must query.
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
        // Run as one string on the raw handle, so the mapper learns nothing of it. The damage is
        // in the file when the books are closed, and the next opening has to find it there.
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
    // All cases work on the same file in turn, each beginning with the books as the previous
    // opening put them right.
    for (const Case& c : cases) {
        // anyAccount reads only the fixture's own list, so it still works with db closed; anyEntry
        // would need the database.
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
        // Equal balances alone would not prove a repair, since a reader can count the entries
        // instead. This looks at the stored column itself: adding 0.5 made its values fractional,
        // and none of those may remain.
        EXPECT_EQ(reopened.customSelect("SELECT count(*) AS n FROM account_sums WHERE typeof(debits) <> 'integer'")
                      .at(0)
                      .integer("n"),
                  0)
            << c.name;
        // The triggers follow the reopened books again.
        DataBridgeRepository again{reopened, ledger};
        // A new entry and a replacement of about a quarter of the rows go through the recreated
        // triggers. Had one stayed missing, the stored sums would now differ from the count.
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
        // Opening must not throw even though these sums cannot be held. Otherwise nobody could get
        // in to delete the entry that causes the overflow.
        BooksDatabase reopened{EncryptedConnection("kept balances test", path)};
        EXPECT_THROW(queryAccountsWithBalances(reopened, kProgramNamespace), Error);
        EXPECT_THROW(countAccountsWithBalances(reopened, kProgramNamespace), Error);
        reopened.customStatement("DELETE FROM transactions WHERE payee = 'Huge'", {}, {"transactions"});
        // The readings must agree already on this connection, before a later opening has put whole
        // sums back.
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

// Small books: Checking pays Food five times $10.00 (statement ids F1 to F5 of Checking), Savings
// pays Rent $7.00 with no statement id.
class KeptSumsTest : public ::testing::Test {
protected:
    // All is set up through a database that is closed again, so each test decides for itself which
    // connection opens the file and with which settings. The batch takes entry ids 1 to 5 and the
    // Landlord entry id 6, and the statements in the tests name them by these numbers.
    void SetUp() override {
        BooksDatabase db{EncryptedConnection(kPassword, path)};
        TigerBeetleClient ledger;
        DataBridgeRepository repo{db, ledger};
        checking = runSync(repo.createAccount("asset", "Checking", 1));
        savings = runSync(repo.createAccount("asset", "Savings", 1));
        food = runSync(repo.createAccount("expense", "Food", 5));
        rent = runSync(repo.createAccount("expense", "Rent", 5));
        std::vector<TransactionsCompanion> entries;
        for (int i = 1; i <= 5; ++i) {
            const LedgerId id = generateLedgerId();
            entries.push_back(TransactionsCompanion::insert(id.low, checking, food, 1'000, day(i), "Grocer",
                                                            {.tbTransferIdHigh = id.high, .fitid = "F" + std::to_string(i)}));
        }
        runSync(repo.recordTransactionBatch(std::move(entries)));
        runSync(repo.recordTransaction(700, day(6), rent, std::nullopt, "Landlord", savings));
        db.closeDatabase();
    }

    // The balances of the reopened books, from their stored sums, once checked against the entries.
    std::vector<AccountWithBalance> reopenedBalances() {
        BooksDatabase db{EncryptedConnection(kPassword, path)};
        // The stored sums are read before the entries are counted, so this is the first reading
        // after the opening, the point where missed entries must be noticed.
        auto stored = queryAccountsWithBalances(db, kProgramNamespace);
        EXPECT_EQ(stored, countAccountsWithBalances(db, kProgramNamespace));
        db.closeDatabase();
        return stored;
    }
    std::int64_t balanceOf(const std::vector<AccountWithBalance>& list, std::int64_t id) {
        for (const auto& a : list)
            if (a.account.id == id) return a.balance;
        // A missing account is recorded as a failure and 0 returned, so the test goes on and a
        // real balance of 0 is not confused with it in the report.
        ADD_FAILURE() << "no account " << id;
        return 0;
    }
    // An entry's columns and values for an INSERT; "NULL" for an id, statement id or account not given.
    std::string values(std::int64_t source, std::int64_t destination, std::int64_t amount, const std::string& fitid,
                       const std::string& statementAccount, const std::string& id = "NULL") {
        // The arguments are pasted in as SQL text, so a statement id needs its own quotes, as in
        // "'F2'", and the word NULL as id lets SQLite choose the next free one.
        return "(id, tb_transfer_id_high, tb_transfer_id_low, source_account_id, destination_account_id, amount, date, "
               "payee, fitid, statement_account_id) VALUES (" + id + ", 0, 99, " + std::to_string(source) + ", " +
               std::to_string(destination) + ", " + std::to_string(amount) + ", 1700000000, 'Other', " + fitid + ", " +
               statementAccount + ")";
    }

    static constexpr const char* kPassword = "kept sums test";
    std::string path = test::makeTempDir("kept-sums") + "/sorvane_kebro.sqlite";
    std::int64_t checking = 0, savings = 0, food = 0, rent = 0;
};

TEST_F(KeptSumsTest, AnotherProgramWritingEveryEntryAgainLeavesTheSumsThoseOfTheEntries) {
    {
        sql::Connection shell = plainConnection(path, kPassword);
        // A precondition of the test: with recursive triggers on, the replaced rows would fire
        // their delete triggers and the hard case would not arise.
        ASSERT_EQ(shell.query("PRAGMA recursive_triggers").at(0).integer("recursive_triggers"), 0);
        shell.execute("INSERT OR REPLACE INTO transactions SELECT * FROM transactions;");
        expectStoredSumsCounted(shell, "the insert-or-replace");
    }
    // The second opening shows that the first one left right sums in the file.
    for (int opening = 0; opening < 2; ++opening) {
        const auto balances = reopenedBalances();
        // Five payments of 1,000 leave Checking, and a source's balance falls, hence -5,000. Had
        // the rewritten entries been counted twice, it would be -10,000.
        EXPECT_EQ(balanceOf(balances, checking), -5'000);
        EXPECT_EQ(balanceOf(balances, food), 5'000);
    }
}

// Each statement another program may run, with recursive triggers off (every connection's default)
// and on, keeps the sums those of the entries; one that fails or is ignored leaves them as they were,
// and so does each statement that follows it.
TEST_F(KeptSumsTest, EveryStatementOfAnotherProgramKeepsTheSums) {
    const std::string c = std::to_string(checking);
    struct Case {
        std::string name;
        std::string statement;
        bool fails = false;
        // With recursive triggers on, the engine refuses this rowid replace (a unique-constraint
        // error) once the table has an index on an expression: refused or run, the sums stay counted.
        bool mayBeRefused = false;
        // Run after it, in the same transaction, the sums checked after each.
        std::vector<std::string> then = {};
    };
    // Entry 2 exists, so this insert turns into an update by whatever SET clause is appended. The
    // 4,200 from Savings to Rent is offered but not stored, and must not reach the sums.
    const std::string upsertOf2 = "INSERT INTO transactions " + values(savings, rent, 4'200, "NULL", "NULL", "2") +
                                  " ON CONFLICT (id) DO UPDATE SET ";
    const std::vector<Case> cases{
        {"the source account changed alone", "UPDATE transactions SET source_account_id = " + std::to_string(savings) +
                                                 " WHERE id = 1"},
        {"the destination account changed alone",
         "UPDATE transactions SET destination_account_id = " + std::to_string(rent) + " WHERE id = 2"},
        {"the amount and the void mark", "UPDATE transactions SET amount = 1, voided = 1 - voided WHERE id > 3"},
        {"a stored statement id replaced by an entry of other accounts",
         "INSERT OR REPLACE INTO transactions " + values(savings, rent, 4'200, "'F2'", c)},
        {"a stored id replaced", "INSERT OR REPLACE INTO transactions " + values(savings, rent, 4'200, "NULL", "NULL", "3")},
        {"an entry moved onto another's id", "UPDATE OR REPLACE transactions SET id = 1 WHERE id = 4", false, true},
        {"an entry moved onto another's statement id",
         "UPDATE OR REPLACE transactions SET fitid = 'F1', statement_account_id = " + c + " WHERE id = 6"},
        {"an entry of a stored statement id ignored", "INSERT OR IGNORE INTO transactions " + values(savings, rent, 4'200, "'F3'", c)},
        {"an upsert of a stored id",
         "INSERT INTO transactions (id, amount, source_account_id, destination_account_id, tb_transfer_id_high, "
         "tb_transfer_id_low, date, payee) VALUES (2, 3, " + std::to_string(savings) + ", " + std::to_string(rent) +
             ", 0, 1, 1, 'x') ON CONFLICT (id) DO UPDATE SET amount = excluded.amount, source_account_id = "
             "excluded.source_account_id"},
        {"a plain insert of a stored statement id", "INSERT INTO transactions " + values(savings, rent, 4'200, "'F4'", c), true},
        {"a deletion", "DELETE FROM transactions WHERE id IN (3, 6)"},
        {"an ignored insert of a stored id, then that entry's statement id changed",
         "INSERT OR IGNORE INTO transactions " + values(savings, rent, 4'200, "NULL", "NULL", "2"),
         false,
         false,
         {"UPDATE transactions SET fitid = 'X2' WHERE id = 2", "UPDATE transactions SET id = 20 WHERE id = 2"}},
        {"an upsert moving a stored id, then its statement id changed",
         upsertOf2 + "id = 20",
         false,
         false,
         {"UPDATE transactions SET fitid = 'X2' WHERE id = 20"}},
        {"an upsert of a stored id, then its statement id changed",
         upsertOf2 + "payee = 'Upserted'",
         false,
         false,
         {"UPDATE transactions SET fitid = 'X2' WHERE id = 2", "UPDATE transactions SET id = 20 WHERE id = 2"}},
        {"an ignored move onto another's id, then that other moved",
         "UPDATE OR IGNORE transactions SET id = 1 WHERE id = 4",
         false,
         false,
         {"UPDATE transactions SET id = 30 WHERE id = 1"}},
    };
    sql::Connection shell = plainConnection(path, kPassword);
    // Taken from the entries themselves, as the measure for the stored sums once all the cases
    // have been rolled back.
    const SideSums before = sideSums(shell, kAccountsWithBalancesSql);
    for (const char* recursive : {"OFF", "ON"}) {
        shell.execute(std::string("PRAGMA recursive_triggers = ") + recursive);
        for (const Case& k : cases) {
            const std::string name = k.name + " (recursive triggers " + recursive + ")";
            // Each case runs in its own transaction and is rolled back, so the next one finds
            // entries 1 to 6 as they were. The checks inside it see the uncommitted changes
            // because they use the same connection.
            shell.execute("BEGIN");
            if (k.fails) {
                // A constraint error undoes the failed statement but leaves the transaction open,
                // so the sums can still be compared and the ROLLBACK below has something to end.
                EXPECT_THROW(shell.execute(k.statement), Error) << name;
            } else if (k.mayBeRefused) {
                // Whether the statement ran is deliberately not checked; the comparison that
                // follows must hold either way.
                shell.tryExecute(k.statement);
            } else {
                shell.execute(k.statement);
            }
            expectStoredSumsCounted(shell, name);
            for (const std::string& next : k.then) {
                shell.execute(next);
                expectStoredSumsCounted(shell, name + ", then " + next);
            }
            shell.execute("ROLLBACK");
        }
    }
    // The sums are ordinary rows of the file, so the rollbacks must have returned them to the
    // starting figures along with the entries.
    EXPECT_EQ(sideSums(shell, kStoredBalancesSql), before);
}

// A writer that turned triggers off (as a database shell may) and added or removed entries is seen
// when the reopened books first read their sums, which are then counted again.
TEST_F(KeptSumsTest, EntriesAddedOrRemovedWithTriggersOffAreCountedWhenTheSumsAreFirstRead) {
    for (const std::string& statement : {"INSERT INTO transactions " + values(checking, food, 2'500, "NULL", "NULL"),
                                        std::string("DELETE FROM transactions WHERE id = 1")}) {
        {
            sql::Connection shell = plainConnection(path, kPassword);
            // This switch belongs to the connection and is not stored in the file. The triggers
            // are still there for the next opening, which therefore cannot tell from the schema
            // that writes were missed.
            ASSERT_EQ(sqlite3_db_config(shell.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr), SQLITE_OK);
            shell.execute(statement);
        }
        // The result is not needed: the comparison inside the call is the check, and it leaves the
        // sums counted again before the next statement goes behind their back.
        reopenedBalances();
    }
    const auto balances = reopenedBalances();
    // From -5,000, the added entry takes another 2,500 and the deleted entry 1 gives back 1,000:
    // -6,500 for Checking and the opposite for Food.
    EXPECT_EQ(balanceOf(balances, checking), -6'500);
    EXPECT_EQ(balanceOf(balances, food), 6'500);
}

// Sums counted again inside a transaction that is then rolled back are back to the missed entries:
// the next reading counts them again rather than trust them.
TEST_F(KeptSumsTest, SumsCountedAgainInATransactionRolledBackAreCountedOnceMore) {
    {
        sql::Connection shell = plainConnection(path, kPassword);
        ASSERT_EQ(sqlite3_db_config(shell.handle(), SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr), SQLITE_OK);
        shell.execute("INSERT INTO transactions " + values(checking, food, 2'500, "NULL", "NULL"));
    }
    BooksDatabase db{EncryptedConnection(kPassword, path)};
    // A type of its own, so that the expected exception cannot be mistaken for an Error thrown by
    // the database.
    struct RolledBack {};
    EXPECT_THROW(db.transaction([&] {
        // -5,000 less the 2,500 that the triggers missed: the reading inside the transaction has
        // already counted the entries again.
        EXPECT_EQ(balanceOf(queryAccountsWithBalances(db, kProgramNamespace), checking), -7'500);
        throw RolledBack{};
    }),
                 RolledBack);
    // The rollback took the new sums away with it. Remembering in memory that they had been
    // counted would now deliver -5,000 for Checking instead of -7,500.
    EXPECT_EQ(queryAccountsWithBalances(db, kProgramNamespace), countAccountsWithBalances(db, kProgramNamespace));
    db.closeDatabase();
}

}  // namespace
}  // namespace kebro::store

// The journal repository over a real keyed books file: accounts and entries reach the ledger and the
// books in that order, failures leave both as they were, batches store all or nothing in one commit,
// and the balances stream follows the balance rule.
#include "store/data_bridge_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/log.h"
#include "support/test_env.h"

namespace kebro::store {
namespace {

using sql::DateTime;

// Counts whole days from one fixed instant, so dates don't depend on the clock: day(1) is
// 1,700,000,000 + 86,400 = 1,700,086,400 seconds.
DateTime day(std::int64_t n) { return sql::fromUnixSeconds(1'700'000'000 + n * 86'400); }

// Turns a thrown Error into its message. Other exception types pass through and fail the test. The
// "(no error)" result lets a test assert that something was refused without fixing the exact text,
// which for database errors comes from SQLite.
std::string errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        return e.message();
    }
    return "(no error)";
}

// GoogleTest builds a new fixture for each test, so each one starts with its own books file, an
// empty ledger and a new repository. Row ids are therefore predictable: the five roots exist
// already and the first created account gets id 6.
class RepositoryTest : public ::testing::Test {
protected:
    // The table name is joined into the SQL because SQLite binds values, not identifiers. Pass
    // literals from the test code.
    std::int64_t count(const std::string& table) {
        return *db.customSelect("SELECT COUNT(*) AS n FROM " + table)[0].integer("n");
    }
    // The root is the ledger identifier of the parent, stored in parentTbIdLow. The default 1 is
    // Assets, and the expense accounts here pass 5. Type and root aren't checked against each
    // other, so tests also create other types under root 1.
    std::int64_t account(const std::string& type, const std::string& name, std::int64_t root = 1) {
        return runSync(repo.createAccount(type, name, root));
    }
    // Takes the destination before the source, the opposite of entry() below. Swapping them still
    // compiles, and it reverses debit and credit.
    std::int64_t record(std::int64_t amount, std::int64_t dest, std::int64_t source, std::string payee = "Shop") {
        return runSync(repo.recordTransaction(amount, day(1), dest, std::nullopt, std::move(payee), source));
    }
    // Takes the source before the destination. Each call generates a new transfer identifier, so
    // two calls with equal arguments are still two transfers. Its low half is a required argument
    // of insert, while the high half travels with the optional columns in `others`.
    TransactionsCompanion entry(std::int64_t source, std::int64_t dest, std::int64_t amount,
                                TransactionsCompanion others = {}) {
        const LedgerId id = generateLedgerId();
        others.tbTransferIdHigh = id.high;
        return TransactionsCompanion::insert(id.low, source, dest, amount, day(2), "Batch payee", others);
    }
    // Returns a copy of the ledger's map, so a value taken before a write stays as it was and can
    // be compared with a later one.
    std::map<std::string, LedgerTotal> debits() const { return ledger.debitsPosted(); }
    std::map<std::string, LedgerTotal> credits() const { return ledger.creditsPosted(); }
    // The ledger is keyed by the 128-bit identifier held in the account row as two halves, not by
    // the row id. The account must exist, since the lookup result is dereferenced unchecked.
    std::string keyOf(std::int64_t accountId) {
        const Account a = *db.getAccountById(accountId);
        return ledgerIdKey(LedgerId{.low = a.tbAccountIdLow, .high = a.tbAccountIdHigh});
    }
    // Keyed by name, so of two accounts with the same name only the later one in the list would be
    // seen. Tests that use it give their accounts distinct names.
    std::map<std::string, std::int64_t> balancesByName() {
        std::map<std::string, std::int64_t> out;
        for (const auto& a : repo.accountsWithBalances()) out[a.account.name] = a.balance;
        return out;
    }

    // Members are built in the order they are declared and destroyed in reverse. The path must
    // come before the database that opens it, and the repository must come last because it works
    // on the database and ledger above it.
    std::string path = test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    BooksDatabase db{EncryptedConnection("repository test", path)};
    TigerBeetleClient ledger;
    DataBridgeRepository repo{db, ledger};
};

// ---- accounts

TEST_F(RepositoryTest, CreateAccountWithOnlyTheRequiredArgumentsStoresTheDefaults) {
    LogCapture log;
    const std::int64_t id = account("expense", "Coffee", 5);
    EXPECT_EQ(id, 6);  // after the five roots of a new file

    const Account a = *db.getAccountById(id);
    EXPECT_EQ(a.name, "Coffee");
    EXPECT_EQ(a.accountType, "expense");
    // The halves are stored as signed 64-bit numbers. A low half with its top bit set reads as
    // negative, which tells it apart from the small positive identifiers 1 to 5 of the roots.
    EXPECT_LT(a.tbAccountIdLow, 0);  // a generated identifier
    EXPECT_EQ(a.parentTbIdHigh, 0);
    EXPECT_EQ(a.parentTbIdLow, 5);
    EXPECT_FALSE(a.isRoot);
    EXPECT_FALSE(a.isHidden);
    EXPECT_EQ(a.currency, "USD");
    EXPECT_EQ(a.nextCheckNumber, 1001);
    EXPECT_EQ(a.tbLedgerId, 1000);
    EXPECT_EQ(a.projectNamespace, "kebro");
    for (const auto* text : {&a.accountNumber, &a.routingNumber, &a.address, &a.phoneNumber, &a.contactPerson, &a.url,
                             &a.nickname, &a.subtype, &a.plaidAccessToken, &a.ofxOrg, &a.ofxPassword})
        EXPECT_FALSE(text->has_value());
    EXPECT_FALSE(a.lastDownloadDate.has_value());

    // Registered with the ledger under the stored identifier before the insert was logged.
    EXPECT_EQ(debits().at(keyOf(id)), 0);
    EXPECT_EQ(credits().at(keyOf(id)), 0);
    // Stops the test here if the count is wrong, because the next lines index into the list.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "[TigerBeetleClient] Registered TigerBeetle Account ID: " + keyOf(id));
    EXPECT_EQ(log.lines()[1], "[DataBridgeRepository] Account \"Coffee\" created in namespace [kebro] (Ledger: 1000, ID: 6)");
}

// Where an option has a default, the value given differs from it, such as EUR against USD and 5000
// against 1001. An option dropped on the way to the row would therefore show up.
TEST_F(RepositoryTest, CreateAccountStoresEveryOption) {
    CreateAccountOptions o;
    o.currency = "EUR";
    o.accountNumber = "123456";
    o.routingNumber = "021000021";
    o.address = "1 Main St";
    o.phoneNumber = "555-0100";
    o.contactPerson = "Pat";
    o.url = "https://bank.example";
    o.nickname = "Main";
    o.subtype = "Checking";
    o.plaidAccessToken = "access-token";
    o.nextCheckNumber = 5000;
    const Account a = *db.getAccountById(runSync(repo.createAccount("liability", "Card", 2, o)));
    EXPECT_EQ(a.currency, "EUR");
    EXPECT_EQ(a.accountNumber, "123456");
    EXPECT_EQ(a.routingNumber, "021000021");
    EXPECT_EQ(a.address, "1 Main St");
    EXPECT_EQ(a.phoneNumber, "555-0100");
    EXPECT_EQ(a.contactPerson, "Pat");
    EXPECT_EQ(a.url, "https://bank.example");
    EXPECT_EQ(a.nickname, "Main");
    EXPECT_EQ(a.subtype, "Checking");
    EXPECT_EQ(a.plaidAccessToken, "access-token");
    EXPECT_EQ(a.nextCheckNumber, 5000);
    EXPECT_EQ(a.parentTbIdLow, 2);
}

// Registration with the ledger has to wait until the account is durable in the books. Each case
// makes the write fail at a different point, then checks that neither the accounts table nor the
// ledger's map has changed.
TEST_F(RepositoryTest, AnAccountTheBooksDoNotKeepIsNeverRegisteredWithTheLedger) {
    // Created before the counts and the log capture, so its own row and registration belong to the
    // starting state. The third case also needs it as an existing source.
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t accountsBefore = count("accounts");
    const auto debitsBefore = debits();
    LogCapture log;
    NamedAccount named;
    named.accountType = "expense";
    named.name = "Brand New";
    // The entry passes 0 as its destination and names the new account here instead. Account and
    // entry then form one write, so refusing the entry must leave no account behind either.
    RecordTransactionOptions withNamedSide;
    withNamedSide.namedSide = named;
    struct Case {
        const char* what;
        const char* trigger;
        std::function<void()> write;
    };
    const std::vector<Case> cases{
        {"a name longer than the books take", nullptr, [&] { account("asset", std::string(101, 'x')); }},
        {"a full disk refusing the account", "BEFORE INSERT ON accounts", [&] { account("asset", "Savings"); }},
        {"a full disk refusing the entry that names a new account", "BEFORE INSERT ON transactions",
         [&] { runSync(repo.recordTransaction(300, day(1), 0, std::nullopt, "X", cash, withNamedSide)); }},
        {"an outer transaction taken back", nullptr,
         [&] {
             // Here account() itself succeeds, and it is the throw afterwards that rolls the row
             // back. A registration made as soon as the inner call returned would leave the ledger
             // with an account the books don't have.
             db.transaction([&] {
                 account("asset", "Inside");
                 throw Error("taken back");
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A TEMP trigger belongs to this connection and isn't written to the books file.
        // RAISE(ABORT) makes the insert fail with the given message, which stands in for a full
        // disk.
        if (c.trigger)
            db.customStatement(std::string("CREATE TEMP TRIGGER full ") + c.trigger +
                                   " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                               {}, {});
        EXPECT_NE(errorOf(c.write), "(no error)");
        // Both triggers share one name, so it must be dropped before the next case. This line is
        // reached after a refused write because errorOf catches the Error.
        if (c.trigger) db.customStatement("DROP TRIGGER temp.full", {}, {});
        EXPECT_EQ(count("accounts"), accountsBefore);
        EXPECT_EQ(debits(), debitsBefore) << "the ledger holds no account the books do not";
    }
    // The capture spans the whole loop, so a registration logged by any one of the cases would be
    // found here.
    EXPECT_FALSE(log.containsSubstring("Registered TigerBeetle Account"));
    EXPECT_FALSE(log.containsSubstring("created in namespace"));
}

// ---- one entry

TEST_F(RepositoryTest, AMissingAccountFailsBeforeTheLedgerOrTheBooksChange) {
    account("asset", "Six");
    const std::int64_t seven = account("asset", "Seven");
    // The cases below use literal ids. With "Six" at 6 and "Seven" at 7, account 7 exists while 9
    // and 10 do not; the assertion stops the test if the numbering differs.
    ASSERT_EQ(seven, 7);
    const auto debitsBefore = debits();
    const auto creditsBefore = credits();
    LogCapture log;

    struct Case {
        std::int64_t source, dest;
    };
    // Covers a missing destination, a missing source and both missing. The message gives both ids
    // whichever one is missing.
    for (const Case c : {Case{7, 9}, Case{9, 7}, Case{9, 10}}) {
        EXPECT_EQ(errorOf([&] { record(500, c.dest, c.source); }),
                  "Account not found (Source ID: " + std::to_string(c.source) + ", Dest ID: " + std::to_string(c.dest) +
                      ")");
    }
    EXPECT_EQ(debits(), debitsBefore);
    EXPECT_EQ(credits(), creditsBefore);
    EXPECT_EQ(count("transactions"), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RepositoryTest, RecordTransactionPostsThenStoresTheEntry) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    // The category comes with a new books file, so its id is looked up by name rather than
    // assumed.
    const std::int64_t groceries = *db.customSelect("SELECT id FROM categories WHERE name = 'Groceries'")[0].integer("id");
    LogCapture log;

    RecordTransactionOptions o;
    o.imported = true;
    o.categoryId = groceries;
    o.checkNumber = "1001";
    const std::int64_t id = runSync(repo.recordTransaction(1250, day(3), food, std::string("weekly"), "Market", cash, o));

    const Transaction t = db.select(db.transactions(), sql::equals(db.transactions().col("id"), id)).at(0);
    EXPECT_EQ(t.sourceAccountId, cash);
    EXPECT_EQ(t.destinationAccountId, food);
    EXPECT_EQ(t.amount, 1250);
    EXPECT_EQ(t.date, day(3));
    EXPECT_EQ(t.payee, "Market");
    EXPECT_EQ(t.memo, "weekly");
    EXPECT_EQ(t.categoryId, groceries);
    EXPECT_EQ(t.checkNumber, "1001");
    EXPECT_FALSE(t.fitid.has_value());
    EXPECT_TRUE(t.imported);
    EXPECT_FALSE(t.reconciled);
    EXPECT_FALSE(t.voided);

    // The destination is debited, the source credited, under the transfer id the row carries.
    EXPECT_EQ(debits().at(keyOf(food)), 1250);
    EXPECT_EQ(credits().at(keyOf(cash)), 1250);
    // Rebuilds the ledger key from the two halves in the row. Finding the same key in the log line
    // shows that books and ledger refer to one transfer, which is how an entry can be matched
    // between them.
    const std::string transferKey = ledgerIdKey(LedgerId{.low = t.tbTransferIdLow, .high = t.tbTransferIdHigh});
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0], "[TigerBeetleClient] Executed Transfer ID " + transferKey + ": Debit Account " +
                                  keyOf(food) + " (+1250), Credit Account " + keyOf(cash) + " (+1250)");
    EXPECT_EQ(log.lines()[1],
              "[DataBridgeRepository] Recorded Double-Entry Transaction #" + std::to_string(id) + " (Market: $12.5)");

    // Absent options store NULL and false.
    const Transaction plain =
        db.select(db.transactions(), sql::equals(db.transactions().col("id"), record(1, food, cash))).at(0);
    EXPECT_FALSE(plain.memo.has_value());
    EXPECT_FALSE(plain.categoryId.has_value());
    EXPECT_FALSE(plain.checkNumber.has_value());
    EXPECT_FALSE(plain.imported);
}

// Amounts are whole cents and the log shows them divided by 100, with no padding but at least one
// digit after the point: 1250 gives 12.5, 1999 gives 19.99 and 10000 gives 100.0. Zero and
// negative amounts are accepted too, and large ones appear without an exponent.
TEST_F(RepositoryTest, LoggedDollarsAreTheShortestDecimalWithAFraction) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t rent = account("expense", "Rent", 5);
    struct Case {
        std::int64_t cents;
        const char* dollars;
    };
    for (const Case c : {Case{1250, "12.5"}, Case{10000, "100.0"}, Case{1999, "19.99"}, Case{5, "0.05"},
                         Case{-250, "-2.5"}, Case{0, "0.0"}, Case{10000000, "100000.0"}}) {
        LogCapture log;
        const std::int64_t id = record(c.cents, rent, cash, "Payee");
        EXPECT_TRUE(log.contains("[DataBridgeRepository] Recorded Double-Entry Transaction #" + std::to_string(id) +
                                 " (Payee: $" + c.dollars + ")"))
            << c.cents;
    }
}

// With the same account on both sides, the ledger still counts a debit and a credit of 700 each.
// The balance is 700 - 700 = 0.
TEST_F(RepositoryTest, AnEntryWithinOneAccountPostsBothSidesOfIt) {
    const std::int64_t cash = account("asset", "Cash");
    record(700, cash, cash);
    EXPECT_EQ(debits().at(keyOf(cash)), 700);
    EXPECT_EQ(credits().at(keyOf(cash)), 700);
    EXPECT_EQ(count("transactions"), 1);
    EXPECT_EQ(balancesByName().at("Cash"), 0);
}

// Both accounts exist, so the account lookup passes and the refusal comes from the insert itself.
// A transfer posted before the insert would show up as a debit of 300 on Rent.
TEST_F(RepositoryTest, AnInsertRefusedByTheBooksLeavesTheLedgerUntouched) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t rent = account("expense", "Rent", 5);
    RecordTransactionOptions o;
    o.categoryId = 9999;  // no such category: the foreign key refuses it
    EXPECT_NE(errorOf([&] { runSync(repo.recordTransaction(300, day(1), rent, std::nullopt, "X", cash, o)); }),
              "(no error)");
    EXPECT_EQ(count("transactions"), 0);
    EXPECT_EQ(debits().at(keyOf(rent)), 0);
}

// ---- batches

TEST_F(RepositoryTest, ABatchPostsEveryEntryWithOneLogLineAndStoresThemInOneCommit) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    std::vector<TransactionsCompanion> entries;
    // Amounts run from 100 to 349, so each entry contributes a different sum and a lost or doubled
    // one changes the total.
    for (int i = 0; i < 250; ++i) entries.push_back(entry(cash, food, 100 + i));

    int commits = 0;
    std::set<std::string> written;
    // The signal reports the tables changed by a commit. Counting calls gives the number of
    // commits, and merging the sets shows that nothing except transactions was written.
    sigc::connection c = db.tablesChanged().connect([&](const std::set<std::string>& tables) {
        ++commits;
        written.insert(tables.begin(), tables.end());
    });
    LogCapture log;
    runSync(repo.recordTransactionBatch(entries));
    // Disconnected before the checks, so the counts cover the batch alone.
    c.disconnect();

    EXPECT_EQ(commits, 1);
    EXPECT_EQ(written, std::set<std::string>{"transactions"});
    EXPECT_EQ(count("transactions"), 250);
    // One summary line for the ledger, not one per transfer.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[TigerBeetleClient] Executed 250 Transfers of a batch",
                                                     "[DataBridgeRepository] Batch Recorded 250 Transactions"}));
    // 250 entries of at least 100 give 25,000. The steps 0 to 249 add 249 * 250 / 2 = 31,125, for
    // a total of 56,125. Cash is only credited, so its balance is the negative of that.
    const LedgerTotal expected = 250 * 100 + 249 * 250 / 2;
    EXPECT_EQ(debits().at(keyOf(food)), expected);
    EXPECT_EQ(balancesByName().at("Cash"), -static_cast<std::int64_t>(expected));
}

// An empty batch opens no commit, so listeners to table changes aren't woken, and it writes no
// summary line.
TEST_F(RepositoryTest, AnEmptyBatchDoesNothing) {
    int commits = 0;
    sigc::connection c = db.tablesChanged().connect([&](const std::set<std::string>&) { ++commits; });
    LogCapture log;
    runSync(repo.recordTransactionBatch({}));
    EXPECT_EQ(commits, 0);
    EXPECT_TRUE(log.lines().empty());
}

// The bad entry sits between two good ones, so keeping the part before it or skipping just the bad
// one would both leave rows behind. Account 4242 does not exist.
TEST_F(RepositoryTest, ABatchWithOneUnknownAccountStoresNothing) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    int commits = 0;
    // Connected after the accounts are created, so their commits aren't counted.
    sigc::connection c = db.tablesChanged().connect([&](const std::set<std::string>&) { ++commits; });
    LogCapture log;

    std::vector<TransactionsCompanion> entries{entry(cash, food, 100), entry(cash, 4242, 200), entry(food, cash, 300)};
    EXPECT_NE(errorOf([&] { runSync(repo.recordTransactionBatch(entries)); }), "(no error)");

    EXPECT_EQ(count("transactions"), 0);
    EXPECT_EQ(commits, 0);
    // The books refused the batch: the ledger took none of it.
    EXPECT_EQ(debits().at(keyOf(food)), 0);
    // The third entry would debit Cash by 300 and the first would debit Food by 100. Zero on both
    // accounts shows that neither neighbour of the bad entry was posted.
    EXPECT_EQ(debits().at(keyOf(cash)), 0);
    EXPECT_FALSE(log.containsSubstring("Batch Recorded"));
    EXPECT_FALSE(log.containsSubstring("Executed Transfer"));
}

// A ledger that fails every transfer while `down` is set.
class SwitchableLedger : public TigerBeetleClient {
public:
    // Default arguments are chosen by the static type at the call. A call through a
    // TigerBeetleClient reference therefore uses the base class's default for `line`, whatever is
    // written here.
    Task<bool> executeTransfer(LedgerTransfer transfer, TransferLine line = TransferLine::logged) override {
        // This override is not a coroutine, so the exception leaves the call itself, before a Task
        // exists. Callers have to handle failure at that point as well as when awaiting.
        if (down) throw Error("ledger down");
        return TigerBeetleClient::executeTransfer(transfer, line);
    }
    bool down = false;
};

// Follows one ledger through three stages: waiting for a commit group, falling behind after a
// failure, and catching up with the next write.
TEST_F(RepositoryTest, TheLedgerTakesABatchOnlyAfterTheBooksCommitIt) {
    // A second repository shares the fixture's database but posts to its own ledger. The accounts
    // below are created through `repo`, so they are registered with the fixture's ledger and not
    // with this one.
    SwitchableLedger mirror;
    DataBridgeRepository repository{db, mirror};
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    // An account can be absent from this ledger's map until a transfer reaches it, so a missing
    // key counts as zero instead of throwing as at() would.
    const auto foodDebits = [&] {
        const auto& d = mirror.debitsPosted();
        const auto found = d.find(keyOf(food));
        return found == d.end() ? LedgerTotal{0} : found->second;
    };

    // Inside a commit group the ledger waits for the group: a group taken back leaves it untouched.
    {
        // The group commits when this object leaves its scope at the closing brace. That is why
        // the debit is still 0 inside the block and 100 after it.
        auto group = db.groupCommits();
        runSync(repository.recordTransactionBatch({entry(cash, food, 100)}));
        EXPECT_EQ(foodDebits(), 0) << "not durable yet";
        // The inner transaction is rolled back while the group goes on. The pending transfer of 7
        // must be dropped with its row, and the earlier 100 must be kept.
        EXPECT_THROW(db.transaction([&] {
            runSync(repository.recordTransactionBatch({entry(cash, food, 7)}));
            throw Error("taken back");
        }),
                     Error);
    }
    EXPECT_EQ(count("transactions"), 1);
    EXPECT_EQ(foodDebits(), 100) << "posted at the group's commit, without the entry taken back";

    // A ledger failure after the commit keeps the rows, says so, and the next write catches up.
    mirror.down = true;
    // Written as try and catch because the counts carried by the exception are checked too. The
    // error does not mean the batch was refused: both rows stay committed and only their transfers
    // are missing, so repeating the batch would store them twice.
    try {
        runSync(repository.recordTransactionBatch({entry(cash, food, 20), entry(cash, food, 30)}));
        ADD_FAILURE() << "a ledger behind the books must be told";
    } catch (const LedgerBehindError& e) {
        EXPECT_EQ(e.stored(), 2u);
        EXPECT_EQ(e.missed(), 2u);
    }
    EXPECT_EQ(count("transactions"), 3);
    EXPECT_EQ(repository.ledgerTransfersBehind(), 2u);
    mirror.down = false;
    // This write posts the two waiting transfers as well as its own. Food ends at 100 + 20 + 30 +
    // 1 = 151, without the 7 that was taken back.
    runSync(repository.recordTransactionBatch({entry(cash, food, 1)}));
    EXPECT_EQ(repository.ledgerTransfersBehind(), 0u);
    EXPECT_EQ(foodDebits(), 151);
}

TEST_F(RepositoryTest, ABatchWidensThePageCacheOnlyWhileItRuns) {
    // The pages a batch changes must fit the cache until its commit; after it, stored or refused,
    // the books' own size serves again.
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    // SQLite reports a negative cache_size as a size in KiB and a positive one as a number of
    // pages. A larger cache is therefore a more negative number.
    auto cacheSize = [this] { return *db.customSelect("PRAGMA cache_size;").at(0).integer("cache_size"); };
    const std::int64_t before = cacheSize();
    ASSERT_LT(before, 0) << "set in KiB";
    std::optional<std::int64_t> atCommit;
    // Reads the size from inside the commit notification, while the batch still holds the wider
    // cache. By the time the call returns, the old size is back.
    sigc::connection c = db.tablesChanged().connect([&](const std::set<std::string>&) { atCommit = cacheSize(); });

    std::vector<TransactionsCompanion> entries;
    for (int i = 0; i < 300; ++i) entries.push_back(entry(cash, food, 100 + i));
    runSync(repo.recordTransactionBatch(entries));
    // 300 entries add 600 KiB, so a setting of -2000, for example, would read -2600 at the commit.
    EXPECT_EQ(atCommit, before - 300 * 2) << "2 KiB more for each entry";
    EXPECT_EQ(cacheSize(), before);

    // A refused batch leaves by an exception, and the old size must come back on that path too.
    EXPECT_NE(errorOf([&] { runSync(repo.recordTransactionBatch({entry(cash, 4242, 200)})); }), "(no error)");
    EXPECT_EQ(cacheSize(), before);
    c.disconnect();

    std::int64_t widest = 0;
    // Asks for 2^40 KiB, far over the limit, and gets exactly kMaxWritePageCacheKiB. The shift
    // needs a 64-bit operand because 1 << 40 does not fit a 32-bit int.
    db.withLargerPageCache(std::int64_t{1} << 40, [&] { widest = cacheSize(); });
    EXPECT_EQ(widest, -kMaxWritePageCacheKiB);
    EXPECT_EQ(cacheSize(), before);
}

// Each broken entry comes second, after a good one. The whole list must be checked before anything
// is written or posted, or the good entry would leave a trace.
TEST_F(RepositoryTest, ABatchEntryWithoutARequiredValueFailsBeforeAnythingHappens) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    auto noAmount = entry(cash, food, 1);
    noAmount.amount = sql::absent;
    auto noHigh = entry(cash, food, 1);
    noHigh.tbTransferIdHigh = sql::absent;
    auto noSource = entry(cash, food, 1);
    noSource.sourceAccountId = sql::absent;
    for (const auto& broken : {noAmount, noHigh, noSource}) {
        LogCapture log;
        EXPECT_NE(errorOf([&] { runSync(repo.recordTransactionBatch({entry(cash, food, 5), broken})); }), "(no error)");
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(count("transactions"), 0);
    EXPECT_EQ(debits().at(keyOf(food)), 0);  // registered, never posted
}

TEST_F(RepositoryTest, ABatchEntryWithAStoredFitidReplacesThatRow) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    TransactionsCompanion withFitid;
    withFitid.fitid = std::optional<std::string>("FIT-1");
    // The second entry has no fitid, so it can't conflict with anything. It shows later that a
    // replacement touches only the row with the matching fitid.
    runSync(repo.recordTransactionBatch({entry(cash, food, 100, withFitid), entry(cash, food, 7)}));
    const std::int64_t oldId =
        *db.customSelect("SELECT id FROM transactions WHERE fitid = 'FIT-1'")[0].integer("id");

    // The replacement removes the old row and inserts another, so the id changes from oldId. Code
    // that keeps a transaction id across such a batch would point at a row that is gone. Two rows
    // remain: this one and the entry of 7.
    runSync(repo.recordTransactionBatch({entry(cash, food, 250, withFitid)}));
    auto rows = db.customSelect("SELECT id, amount FROM transactions WHERE fitid = 'FIT-1'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(*rows[0].integer("id"), oldId);
    EXPECT_EQ(*rows[0].integer("amount"), 250);
    EXPECT_EQ(count("transactions"), 2);
}

TEST_F(RepositoryTest, ABatchStoresWhatOneInsertOrReplacePerEntryWouldInListOrder) {
    // Runs of entries of four column sets, one of them longer than a statement takes (every entry
    // binds at least seven values), with fitids that repeat within the batch and one already
    // stored: the rows must be those that one insert-or-replace per entry, in list order, leaves in
    // another file.
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t food = account("expense", "Food", 5);
    const std::int64_t groceries = db.allCategories().front().id;
    // The statement account is given, as every import gives it; the single inserts below add none.
    const TransactionsCompanion stored = entry(cash, food, 1, {.fitid = "F-stored", .statementAccountId = cash});
    runSync(repo.recordTransactionBatch({stored}));

    // One entry more than fits at seven values each. With a limit of 32766, for example, 32766 / 7
    // = 4680, so the run has 4681 entries and binds at least 32767 values, which forces a split.
    const int longRun = static_cast<int>(db.maxBoundValues() / 7) + 1;
    std::vector<TransactionsCompanion> entries;
    for (int i = 0; i < 100; ++i) entries.push_back(entry(cash, food, i));
    for (int i = 0; i < longRun; ++i)
        entries.push_back(entry(food, cash, i, {.fitid = "F" + std::to_string(i % 40), .statementAccountId = cash}));
    for (int i = 0; i < 100; ++i)
        entries.push_back(entry(cash, food, i, {.categoryId = groceries, .memo = "m" + std::to_string(i)}));
    for (int i = 0; i < 100; ++i)
        entries.push_back(entry(food, cash, i, {.fitid = i == 50 ? "F-stored" : "G" + std::to_string(i), .reconciled = true,
                                                .statementAccountId = cash}));
    runSync(repo.recordTransactionBatch(entries));

    // The reference result is built in a separate file with the plainest method, one insert per
    // entry. The same companion objects go into both files, so the transfer identifiers match and
    // show which of several entries with one fitid survived.
    BooksDatabase single{EncryptedConnection("single inserts", test::makeTempDir("books") + "/sorvane_kebro.sqlite")};
    single.customStatement("PRAGMA foreign_keys = OFF", {}, {});  // its accounts table has only the roots
    single.transaction([&] {
        // Inserted first, as in the other file, so that the batch entry with the same fitid has a
        // row to replace.
        single.insertOrReplace(stored);
        for (const auto& e : entries) single.insertOrReplace(e);
    });
    // The id sets the order but isn't selected, so the rows must agree in sequence and content
    // while their numbering may differ.
    const std::string query =
        "SELECT tb_transfer_id_high, tb_transfer_id_low, source_account_id, destination_account_id, category_id, "
        "amount, date, payee, memo, check_number, fitid, imported, reconciled, voided FROM transactions ORDER BY id";
    // The expected count works out to 340 whatever the length of the long run: three runs of 100
    // plus the forty distinct fitids of the long one. The row stored first adds none, because
    // entry 50 of the last run replaces it.
    const auto rows = db.customSelect(query);
    const auto expected = single.customSelect(query);
    // Each of the forty repeated fitids is kept once; "F-stored" replaced the row stored first.
    EXPECT_EQ(rows.size(), 1 + entries.size() - (static_cast<std::size_t>(longRun) - 40) - 1);
    // The loop below indexes both results with the same i, so the test must stop here if their
    // sizes differ.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t c = 0; c < rows[i].size(); ++c)
            EXPECT_EQ(rows[i].value(c), expected[i].value(c)) << "row " << i << ", " << rows[i].name(c);
    }
}

// ---- chunked posting, with postings that really wait

struct PostingTrace {
    std::vector<std::pair<char, std::int64_t>> events;  // ('s' start | 'e' end, transfer amount)
    // The numbered transfers have amounts from 0 upwards, so -1 matches none of them and no
    // posting fails unless a test sets this.
    std::int64_t failOn = -1;
};

// The amount is passed by value and so lives in the coroutine frame across the wait. The trace is
// a plain pointer, so it must outlive the posting.
Task<bool> slowPosting(PostingTrace* trace, std::int64_t amount) {
    trace->events.emplace_back('s', amount);
    // A real suspension: control goes back to the caller, which can start the rest of the chunk
    // before this posting ends. Without it, each start would be followed at once by its own end
    // and the trace would show no chunks.
    co_await sleepMs(1);
    // Recorded before the failure is thrown, so a failed posting also has an end and its chunk
    // still reads as complete.
    trace->events.emplace_back('e', amount);
    if (amount == trace->failOn) throw Error("ledger down");
    co_return true;
}

// The amount equals the position in the list, so a trace that holds only amounts still shows which
// transfer ran and in what order.
std::vector<LedgerTransfer> numberedTransfers(int n) {
    std::vector<LedgerTransfer> out;
    for (int i = 0; i < n; ++i) out.push_back({ledgerIdFromInt(1000 + i), ledgerIdFromInt(1), ledgerIdFromInt(2), i});
    return out;
}

// Splits the trace into chunks: a chunk is a run of starts followed by the run of their ends.
std::vector<std::size_t> chunkSizes(const PostingTrace& trace) {
    std::vector<std::size_t> sizes;
    std::size_t i = 0;
    // Carries on across chunks, so the order of starts is checked over the whole list and not just
    // within a chunk.
    std::int64_t nextStart = 0;
    while (i < trace.events.size()) {
        std::set<std::int64_t> started;
        while (i < trace.events.size() && trace.events[i].first == 's') {
            EXPECT_EQ(trace.events[i].second, nextStart++);  // started in list order
            started.insert(trace.events[i++].second);
        }
        // Collected as a set because postings of one chunk may end in any order. A start without
        // its end before the next chunk begins makes the two sets differ.
        std::set<std::int64_t> ended;
        while (i < trace.events.size() && trace.events[i].first == 'e') ended.insert(trace.events[i++].second);
        EXPECT_EQ(started, ended);
        sizes.push_back(started.size());
    }
    return sizes;
}

// 250 transfers in chunks of 100 give 100, 100 and a last partial chunk of 50. An empty result
// means that no posting failed.
TEST(PostTransfersInChunks, StartsAWholeChunkAndWaitsForAllOfItBeforeTheNext) {
    PostingTrace trace;
    LedgerPost post = [&trace](const LedgerTransfer& t) { return slowPosting(&trace, t.amount); };
    EXPECT_EQ(runSync(postTransfersInChunks(numberedTransfers(250), 100, post)), std::nullopt);
    EXPECT_EQ(chunkSizes(trace), (std::vector<std::size_t>{100, 100, 50}));
}

// Transfer 150 is in the second chunk, which holds 100 to 199. The rest of that chunk still runs
// to its end, the last 50 never start, and the error comes back as a returned message, not as an
// exception.
TEST(PostTransfersInChunks, AFailureEndsThePostingAfterItsChunk) {
    PostingTrace trace;
    trace.failOn = 150;
    LedgerPost post = [&trace](const LedgerTransfer& t) { return slowPosting(&trace, t.amount); };
    EXPECT_EQ(runSync(postTransfersInChunks(numberedTransfers(250), 100, post)),
              std::optional<std::string>("ledger down"));
    EXPECT_EQ(chunkSizes(trace), (std::vector<std::size_t>{100, 100}));
}

TEST(PostTransfersInChunks, NothingToPostEndsAtOnce) {
    int calls = 0;
    // The body has no co_await or co_return, so this is an ordinary function that would count and
    // throw as soon as it was called. The return type is written out because a body that only
    // throws would deduce void.
    LedgerPost post = [&calls](const LedgerTransfer&) -> Task<bool> {
        ++calls;
        throw Error("not expected");
    };
    EXPECT_EQ(runSync(postTransfersInChunks({}, 100, post)), std::nullopt);
    EXPECT_EQ(calls, 0);
}

// ---- balances

TEST_F(RepositoryTest, BalancesFollowTheRuleOfTheAccountType) {
    const std::int64_t other = account("asset", "Counterpart");
    struct Case {
        const char* type;
        std::int64_t expected;
    };
    // Each account is debited 100.00 and credited 30.00.
    const std::vector<Case> cases{{"asset", 7000},   {"expense", 7000}, {"liability", -7000}, {"equity", -7000},
                                  {"income", -7000}, {"Asset", -7000},  {"savings", -7000}};
    for (const Case& c : cases) {
        const std::int64_t id = account(c.type, std::string("Acct ") + c.type);
        record(10000, id, other);
        record(3000, other, id);
    }
    const auto balances = balancesByName();
    for (const Case& c : cases) EXPECT_EQ(balances.at(std::string("Acct ") + c.type), c.expected) << c.type;
    // In each of the seven rounds the counterpart is debited 3000 and credited 10000. As an asset
    // it ends at 7 * -7000 = -49000.
    EXPECT_EQ(balances.at("Counterpart"), 7 * (3000 - 10000));
    EXPECT_EQ(balances.at("Equity"), 0);  // a root without entries
}

TEST_F(RepositoryTest, VoidedEntriesDropOutAndReconciledOnesStay) {
    const std::int64_t cash = account("asset", "Cash");
    const std::int64_t rent = account("expense", "Rent", 5);
    const std::int64_t a = record(10000, rent, cash);
    const std::int64_t b = record(2500, rent, cash);
    const auto& id = db.transactions().col("id");

    TransactionsCompanion reconcile;
    // The companion has one field set, so the update changes that column and leaves the amount and
    // accounts alone.
    reconcile.reconciled = true;
    db.update(reconcile, sql::equals(id, a));
    // Reconciling has no effect on the sum: 10000 + 2500 = 12500.
    EXPECT_EQ(balancesByName().at("Rent"), 12500);

    TransactionsCompanion voiding;
    voiding.voided = true;
    db.update(voiding, sql::equals(id, b));
    // The voided 2500 leaves both sides of the entry, so Rent falls to 10000 and Cash returns to
    // -10000.
    EXPECT_EQ(balancesByName().at("Rent"), 10000);
    EXPECT_EQ(balancesByName().at("Cash"), -10000);
}

TEST_F(RepositoryTest, BalancesListTheNamespaceByNameWithoutRegardToCase) {
    account("asset", "Zebra Bank");
    account("asset", "apple card");
    account("asset", "Mortgage Escrow");
    // A hidden account stays in the list. An account of another namespace, like the one moved to
    // 'mortgage' below, drops out.
    const std::int64_t hidden = account("asset", "Old Savings");
    AccountsCompanion hide;
    hide.isHidden = true;
    db.update(hide, sql::equals(db.accounts().col("id"), hidden));
    db.customStatement("UPDATE accounts SET project_namespace = 'mortgage', tb_ledger_id = 3000 WHERE name = ?",
                       {sql::Value{std::string("Mortgage Escrow")}}, {"accounts"});

    std::vector<std::string> names;
    for (const auto& a : repo.accountsWithBalances()) names.push_back(a.account.name);
    // Plain byte order would put every capital letter first and list "Zebra Bank" before "apple
    // card". Without regard to case, "apple card" comes ahead of "Assets" because p sorts before
    // s.
    EXPECT_EQ(names, (std::vector<std::string>{"apple card", "Assets", "Equity", "Expenses", "Income", "Liabilities",
                                               "Old Savings", "Zebra Bank"}));
}

// Checks the text of EXPLAIN QUERY PLAN, whose wording belongs to SQLite and can change with its
// release. A failure after an upgrade may come from the wording alone, so read the printed plan
// first.
TEST_F(RepositoryTest, TheBalancesQueryWalksTheCoveringIndexesWithoutSortingTheEntries) {
    std::string plan;
    for (const auto& row : db.customSelect(std::string("EXPLAIN QUERY PLAN ") + kAccountsWithBalancesSql,
                                           {sql::Value{std::string(kProgramNamespace)}}))
        plan += *row.text("detail") + "\n";
    // A covering index holds all the columns the query needs, so the table rows aren't read. There
    // is one index per side of an entry, each narrowed to one value of voided.
    EXPECT_NE(plan.find("COVERING INDEX idx_tx_voided_dest_id (voided=?)"), std::string::npos) << plan;
    EXPECT_NE(plan.find("COVERING INDEX idx_tx_voided_source_id (voided=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("FOR GROUP BY"), std::string::npos) << "the entries are never sorted\n" << plan;

    std::string stored;
    for (const auto& row : db.customSelect(std::string("EXPLAIN QUERY PLAN ") + kStoredBalancesSql,
                                           {sql::Value{std::string(kProgramNamespace)}}))
        stored += *row.text("detail") + "\n";
    // The second query finds the stored sums of an account by primary key, so its cost follows the
    // number of accounts and not the number of entries.
    EXPECT_NE(stored.find("SEARCH s USING INTEGER PRIMARY KEY"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("transactions"), std::string::npos) << "the stored sums read no entry\n" << stored;
}

TEST_F(RepositoryTest, BalancesThroughTheIndexesEqualTheSumsOfEveryEntry) {
    // Entries in a scrambled order of accounts and amounts, some voided, some later edited and
    // voided again, so that the indexes' order within an account differs from insertion order.
    std::vector<std::int64_t> ids;
    const char* types[] = {"asset", "liability", "equity", "income", "expense"};
    for (int i = 0; i < 12; ++i) ids.push_back(account(types[i % 5], "Account " + std::to_string(i), i % 5 + 1));
    std::vector<TransactionsCompanion> batch;
    for (int i = 0; i < 3000; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Entry 1, for example, goes from account index 7 to index 8 with 7919 - 20000 = -12081.
        // Amounts range from -20000 to 80002 at the widest, so negative ones are included. The two
        // indexes never coincide, because 7k and 5k + 3 always differ by an odd number and 12 is
        // even.
        batch.push_back(entry(ids[(k * 7) % ids.size()], ids[(k * 5 + 3) % ids.size()], (i * 7919) % 100'003 - 20'000));
    }
    runSync(repo.recordTransactionBatch(std::move(batch)));
    // These two updates go straight to the table, past the repository, and the balances must
    // follow them as well. The order matters: id 9 ends voided, while id 27 is voided first and
    // then restored with three times its amount.
    db.customStatement("UPDATE transactions SET voided = 1 WHERE id % 9 = 0", {}, {"transactions"});
    db.customStatement("UPDATE transactions SET amount = amount * 3, voided = 0 WHERE id % 27 = 0", {}, {"transactions"});

    std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> sums;  // id → debits, credits
    // Adds up the sums in plain code from the rows themselves, independent of the query under
    // test.
    for (const Transaction& t : db.allTransactions()) {
        if (t.voided) continue;
        sums[t.destinationAccountId].first += t.amount;
        sums[t.sourceAccountId].second += t.amount;
    }
    const auto list = repo.accountsWithBalances();
    // The twelve created accounts plus the five roots.
    ASSERT_EQ(list.size(), ids.size() + 5);
    for (const AccountWithBalance& a : list) {
        // The lookup creates a pair of zeros for an account without entries, such as a root, which
        // is the balance expected for it.
        const auto& [debitsSum, creditsSum] = sums[a.account.id];
        EXPECT_EQ(a.balance, balanceFor(a.account.accountType, debitsSum, creditsSum)) << a.account.name;
    }
}

TEST(BalanceFor, ADifferenceBeyondSixtyFourBitsIsRefused) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(balanceFor("asset", max, 0), max);
    EXPECT_EQ(balanceFor("income", max, 0), -max);
    // -2 - max is one below the smallest 64-bit value, and the income case, max + 2, lies above
    // the largest. Both are refused with an error, where plain signed arithmetic would be
    // undefined behaviour.
    EXPECT_EQ(errorOf([&] { balanceFor("asset", -2, max); }), "Amount out of range");
    EXPECT_EQ(errorOf([&] { balanceFor("income", -2, max); }), "Amount out of range");
}

// ---- seeding

TEST_F(RepositoryTest, SeedingActsOnlyOnAnEmptyAccountsTable) {
    {
        // A new file already has its roots, so seeding does nothing here: no log line, no extra
        // row and no registration. The block ends this capture before the second one starts.
        LogCapture log;
        runSync(repo.seedRootAccounts());
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(count("accounts"), 5);
        EXPECT_TRUE(debits().empty());
    }
    // Takes id 6 before the table is emptied. The ids of deleted rows aren't used again, so the
    // new roots start at 7.
    account("asset", "Cash");
    db.customStatement("DELETE FROM accounts", {}, {"accounts"});

    LogCapture log;
    runSync(repo.seedRootAccounts());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0],
              "[DataBridgeRepository] Seeding 5 System Root Anchor Control Accounts for Sorvane Kebro (Ledger: 1000)...");
    EXPECT_EQ(log.lines().size(), 6u);  // the note and five registrations, after the commit

    // Sorted by id, because SQL promises no order without it and the loop compares row by row.
    auto rows = db.select(db.accounts(), {}, {sql::ascending(db.accounts().col("id"))});
    ASSERT_EQ(rows.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Assets", "asset"}, {"Liabilities", "liability"}, {"Equity", "equity"}, {"Income", "income"}, {"Expenses", "expense"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].first);
        EXPECT_EQ(rows[i].accountType, expected[i].second);
        EXPECT_EQ(rows[i].id, 7 + static_cast<std::int64_t>(i));  // the table's own numbering goes on
        // The ledger identifiers stay 1 to 5 even though the row ids have moved on to 7 to 11.
        // Parents are given by these identifiers, so an account made under root 5 still belongs to
        // Expenses.
        EXPECT_EQ(rows[i].tbAccountIdLow, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(rows[i].tbAccountIdHigh, 0);
        EXPECT_EQ(rows[i].parentTbIdLow, 0);
        EXPECT_TRUE(rows[i].isRoot);
        EXPECT_EQ(rows[i].currency, "USD");
        EXPECT_EQ(rows[i].nextCheckNumber, 1001);
        EXPECT_EQ(rows[i].tbLedgerId, 1000);
        EXPECT_EQ(rows[i].projectNamespace, "kebro");
        // With a high half of 0, the ledger key is just the low half in decimal, "1" to "5".
        EXPECT_EQ(debits().at(std::to_string(i + 1)), 0);
    }
}

// ---- the providers

TEST(RepositoryProviders, TheBalancesStreamFollowsWritesThroughTheRepository) {
    ProviderScope scope;
    // Without a password the repository can't be built and reading it throws. The balances
    // provider reports the same condition as an error state once it stops loading.
    EXPECT_THROW(scope.read(repositoryProvider), Error);
    ASSERT_TRUE(test::runLoopUntil([&] { return !scope.read(accountsWithBalancesProvider).isLoading(); }));
    EXPECT_EQ(scope.read(accountsWithBalancesProvider).error(), "Database password not provided");

    // Setting the password is enough to make the same scope recover: the reads below give a
    // working repository and then a loaded list.
    scope.set(databasePasswordProvider, std::optional<std::string>("provider test"));
    DataBridgeRepository& repo = scope.read(repositoryProvider);
    // Compares addresses, not contents. The repository must use the very ledger and database that
    // the scope hands to others, or their writes would not reach each other.
    EXPECT_EQ(&repo.ledgerClient(), &scope.read(ledgerClientProvider));
    EXPECT_EQ(&repo.database(), &scope.read(databaseProvider));

    // Returns nothing both while the list isn't available and when the name isn't in it. Comparing
    // the result with 0 is therefore false until the account has really arrived, so the waits
    // below can't pass too early.
    auto balanceOf = [&](const std::string& name) -> std::optional<std::int64_t> {
        const auto* list = scope.read(accountsWithBalancesProvider).valueOrNull();
        if (!list) return std::nullopt;
        for (const auto& a : *list)
            if (a.account.name == name) return a.balance;
        return std::nullopt;
    };
    ASSERT_TRUE(test::runLoopUntil([&] { return balanceOf("Assets").has_value(); }));

    const std::int64_t cash = runSync(repo.createAccount("asset", "Cash", 1));
    // The list arrives through the event loop and not during createAccount, so the test runs the
    // loop until the new account appears.
    ASSERT_TRUE(test::runLoopUntil([&] { return balanceOf("Cash") == 0; }));
    runSync(repo.recordTransaction(4200, day(1), cash, std::nullopt, "Deposit", 3));
    ASSERT_TRUE(test::runLoopUntil([&] { return balanceOf("Cash") == 4200; }));
    // Source 3 is the Equity root, whose balance is credits minus debits, so the 4200 shows as
    // positive. No second wait is needed, because both balances come from the same list.
    EXPECT_EQ(balanceOf("Equity"), 4200);
}

}  // namespace
}  // namespace kebro::store

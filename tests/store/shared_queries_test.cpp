// The shared one-off queries of the books and the queries behind the streams, on a real keyed file.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "platform/error.h"
#include "store/books_database.h"
#include "support/test_env.h"

namespace kebro::store {
namespace {

using sql::DateTime;

// Gives a test a newly opened database under a temporary directory and two asset accounts to book
// between. GoogleTest builds a new fixture object for each test, so ids, sums and the transfer
// counter carry nothing over from one test to the next.
class SharedQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = std::make_unique<BooksDatabase>(
            EncryptedConnection("queries", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"));
        checking_ = db_->insert(AccountsCompanion::insert(100, "Checking", "asset"));
        savings_ = db_->insert(AccountsCompanion::insert(101, "Savings", "asset"));
    }

    // Books one transfer and returns its row id, which mark() takes later. Amounts are whole
    // cents: 12345 is read back as 123.45. The columns set in `others` go in as well, and the ones
    // left unset stay absent.
    std::int64_t entry(std::int64_t source, std::int64_t destination, std::int64_t amount, std::int64_t seconds,
                       TransactionsCompanion others = {}) {
        // The transfer id is raised before use, so the first entry gets 1 and no two entries of a
        // test share one. The payee is a required argument of insert(), hence it is taken out of
        // `others`, with "Payee" standing in when none was given.
        return db_->insert(TransactionsCompanion::insert(++transfer_, source, destination, amount,
                                                         sql::fromUnixSeconds(seconds), others.payee.valueOr("Payee"),
                                                         others));
    }
    // Writes the columns set in `change` to the one row with this id. An update that the books
    // refuse leaves here as Error, which the reconciled and voided checks rely on.
    void mark(std::int64_t id, TransactionsCompanion change) {
        db_->update(change, sql::equals(db_->transactions().col("id"), id));
    }

    std::unique_ptr<BooksDatabase> db_;
    std::int64_t checking_ = 0;
    std::int64_t savings_ = 0;
    std::int64_t transfer_ = 0;
};

TEST_F(SharedQueriesTest, ReconciledBalanceAndDate) {
    // With nothing reconciled the sum is a plain 0.0, while the date is an empty optional: there
    // is no date that could stand for "never".
    EXPECT_EQ(db_->getReconciledBalance(checking_), 0.0);
    EXPECT_FALSE(db_->getLastReconciledDate(checking_));

    std::int64_t in = entry(savings_, checking_, 12345, 1000);   // +123.45 for checking
    std::int64_t out = entry(checking_, savings_, 2000, 3000);   // -20.00
    std::int64_t self = entry(checking_, checking_, 500, 2000);  // counts once, positively
    entry(savings_, checking_, 99999, 5000);                     // never reconciled
    EXPECT_EQ(db_->getReconciledBalance(checking_), 0.0);

    // The entry of 99999 stays unmarked. It is the newest and by far the largest, so a query that
    // forgot the reconciled condition would show it in both the total and the date.
    for (auto id : {in, out, self}) mark(id, {.reconciled = true});
    // For checking: 12345 - 2000 + 500 = 10845 cents. For savings the first two entries change
    // sign and the self-transfer drops out: -12345 + 2000 = -10345 cents.
    EXPECT_DOUBLE_EQ(db_->getReconciledBalance(checking_), 108.45);
    EXPECT_DOUBLE_EQ(db_->getReconciledBalance(savings_), -103.45);
    // The latest date wins, not the last row written: `self` was inserted after `out` but is dated
    // 2000.
    EXPECT_EQ(db_->getLastReconciledDate(checking_), sql::fromUnixSeconds(3000));

    // A reconciled entry is locked against voiding; one voided before it was marked never counts.
    EXPECT_THROW(mark(out, {.voided = true}), Error);
    // The mark has to come off before the entry can be voided, and then goes back on. That leaves
    // a row that is reconciled and voided at once, the state the two queries must skip.
    mark(out, {.reconciled = false});
    mark(out, {.voided = true});
    mark(out, {.reconciled = true});
    // Without the voided 2000 the total is 12345 + 500 = 12845 cents, and the last date falls back
    // from 3000 to that of the self-transfer.
    EXPECT_DOUBLE_EQ(db_->getReconciledBalance(checking_), 128.45);
    EXPECT_EQ(db_->getLastReconciledDate(checking_), sql::fromUnixSeconds(2000));
}

TEST_F(SharedQueriesTest, OneAccountsQueriesWalkItsOwnIndexesNeverAFlagsIndex) {
    // The flags' indexes hold every entry of the books under one of two keys: walked for one
    // account, they visit every entry and look each one up.
    for (const char* sql : {kLastReconciledDateSql, kReconciledSidesSql, kAccountSumsSql}) {
        std::string plan;
        // EXPLAIN QUERY PLAN returns the engine's chosen steps instead of running the query. The
        // details are joined with a newline after each, so that a single step can be cut out again
        // below.
        for (const auto& row : db_->customSelect(std::string("EXPLAIN QUERY PLAN ") + sql, {sql::Value{checking_}}))
            plan += *row.text("detail") + "\n";
        SCOPED_TRACE(plan);
        EXPECT_EQ(plan.find("SCAN transactions"), std::string::npos);
        // The space at the end of these names matters: without it "idx_tx_reconciled" would also
        // match "idx_tx_reconciled_dest_date", an index these queries are meant to use.
        for (const char* flagIndex : {"idx_tx_voided ", "idx_tx_reconciled "})
            EXPECT_EQ(plan.find(flagIndex), std::string::npos) << flagIndex;
        std::size_t searches = 0;
        // Looks at one search step at a time. Starting again at `at + 1` moves past the match just
        // handled; with `at` the loop would find the same step for ever.
        for (std::size_t at = plan.find("SEARCH transactions"); at != std::string::npos;
             at = plan.find("SEARCH transactions", at + 1)) {
            ++searches;
            const std::size_t end = plan.find('\n', at);
            const std::string line = plan.substr(at, end - at);
            EXPECT_TRUE(line.find("source_account_id=?") != std::string::npos ||
                        line.find("destination_account_id=?") != std::string::npos)
                << line;
        }
        // One search for the entries leaving the account and one for those reaching it. A single
        // search would mean that one side is missing or that both are read through some other key.
        EXPECT_EQ(searches, 2u);
    }
    // The reconciled total and the last reconciled date read their partial indexes, never the table,
    // so an account without a reconciled entry answers at once.
    for (const char* sql : {kReconciledSidesSql, kLastReconciledDateSql}) {
        std::string plan;
        for (const auto& row : db_->customSelect(std::string("EXPLAIN QUERY PLAN ") + sql, {sql::Value{checking_}}))
            plan += *row.text("detail") + "\n";
        // COVERING in the plan means that the index alone holds all the columns the query needs,
        // so no table row is fetched. Both sides are checked, destination and source.
        for (const char* index : {"COVERING INDEX idx_tx_reconciled_dest_date ", "COVERING INDEX idx_tx_reconciled_source_date "})
            EXPECT_NE(plan.find(index), std::string::npos) << plan;
    }
}

// The self-transfer of 700 counts on both sides here, unlike in the reconciled balance: debits are
// 10000 + 700, credits 3000 + 700. The two cancel out in the difference, and the voided 99999 is
// in neither.
TEST_F(SharedQueriesTest, AccountSumsFollowTheBalancesRule) {
    entry(savings_, checking_, 10000, 1000);
    entry(checking_, savings_, 3000, 2000);
    entry(checking_, checking_, 700, 2500);
    mark(entry(savings_, checking_, 99999, 3000), {.voided = true});
    const AccountSums sums = db_->accountSums(checking_);
    EXPECT_EQ(sums.debits, 10700);
    EXPECT_EQ(sums.credits, 3700);
    // An id without an account or entries gives zeros, not an error.
    EXPECT_EQ(db_->accountSums(9999).debits, 0);
}

TEST_F(SharedQueriesTest, DuplicateWindowAndPayeeMatch) {
    const std::int64_t day = 86400;
    const std::int64_t at = 1'700'000'000;
    std::int64_t id = entry(checking_, savings_, 4200, at, {.payee = "ACME Coffee #12"});
    mark(id, {.voided = true});  // voided entries still count
    // Its amount differs from that of the first entry, so a case can match one of the two stored
    // rows at most.
    entry(checking_, savings_, 999, at, {.payee = "CAFÉ ÜNION"});

    // `amount`, `seconds` and `payee` describe the entry being asked about, and `what` names the
    // case when a check fails. The stored entries are both dated `at`.
    struct Case {
        const char* what;
        std::int64_t amount;
        std::int64_t seconds;
        std::string payee;
        bool duplicate;
    };
    // Amount and date must match first. The window reaches 86400 seconds to either side, ends
    // included, so 86401 is out. A payee that is blank after trimming asks for nothing more; any
    // other must occur in the stored one, ignoring case: "acme coffee" is found in "ACME Coffee
    // #12". A % or _ stands for itself.
    const std::vector<Case> cases{
        {"same day, blank payee", 4200, at, "  ", true},
        {"exactly a day before", 4200, at + day, "", true},
        {"exactly a day after", 4200, at - day, "", true},
        {"a second beyond the window", 4200, at + day + 1, "", false},
        {"other amount", 4201, at, "", false},
        {"payee contained, other case, trimmed", 4200, at, "  acme coffee ", true},
        {"payee not contained", 4200, at, "Tea House", false},
        {"money out matches the stored magnitude", -4200, at, "acme", true},
        {"accented letters fold", 999, at, "café ü", true},
        {"percent is no wildcard", 4200, at, "ACME%#12", false},
        {"underscore is no wildcard", 4200, at, "c_ffee", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db_->isDuplicateTransaction(c.amount, sql::fromUnixSeconds(c.seconds), c.payee), c.duplicate) << c.what;
    // The date is taken to the second; milliseconds do not widen the window.
    EXPECT_TRUE(db_->isDuplicateTransaction(4200, DateTime(std::chrono::milliseconds((at + day) * 1000 + 999)), ""));
}

TEST_F(SharedQueriesTest, AccountListsAndTheirOrder) {
    db_->insert(AccountsCompanion::insert(102, "alpha", "asset"));
    db_->insert(AccountsCompanion::insert(103, "Zeta", "asset"));
    db_->insert(AccountsCompanion::insert(104, "Hidden", "asset", {.isHidden = true}));
    db_->insert(AccountsCompanion::insert(105, "Elsewhere", "asset", {.projectNamespace = "real_estate"}));

    // Comparing names alone keeps the expected lists short and still pins down both the members
    // and their order.
    auto names = [](const std::vector<Account>& accounts) {
        std::vector<std::string> out;
        for (const auto& a : accounts) out.push_back(a.name);
        return out;
    };
    // The order goes by byte value, so capitals precede small letters and "alpha" comes after
    // "Zeta". The hidden account is left out, and so is the one whose projectNamespace was set to
    // another value.
    EXPECT_EQ(names(db_->visibleAccounts()), (std::vector<std::string>{"Checking", "Savings", "Zeta", "alpha"}));
    // This list leaves nothing out. Assets, Equity, Expenses, Income and Liabilities were not
    // inserted by the test: a new database already has them, as it has the categories read next.
    EXPECT_EQ(names(db_->getAllAccounts()),
              (std::vector<std::string>{"Assets", "Checking", "Elsewhere", "Equity", "Expenses", "Hidden", "Income",
                                        "Liabilities", "Savings", "Zeta", "alpha"}));
    auto categories = db_->allCategories();
    EXPECT_EQ(categories.front().name, "Credit Card Payment");
    EXPECT_EQ(categories.back().name, "Utilities");
}

TEST_F(SharedQueriesTest, LookupsAndWholeAccountWrites) {
    EXPECT_FALSE(db_->getAccountById(999));
    EXPECT_FALSE(db_->findRoutingNumber("011000015"));
    db_->upsert(RoutingNumbersCompanion::insert("011000015", "Bank", "Boston", "555"));
    EXPECT_EQ(db_->findRoutingNumber("011000015")->bankName, "Bank");

    Account checking = *db_->getAccountById(checking_);
    // Three columns change and the rest are copied. The check after the write compares whole
    // accounts, so a column that updateAccount() dropped or altered would show.
    Account edited = checking.copyWith({.name = "Main", .accountNumber = "123", .ofxPassword = "pw"});
    EXPECT_TRUE(db_->updateAccount(edited));
    EXPECT_EQ(*db_->getAccountById(checking_), edited);

    // A name of 101 characters is refused. The error has to leave the row as the previous write
    // left it.
    EXPECT_THROW(db_->updateAccount(edited.copyWith({.name = std::string(101, 'n')})), Error);
    EXPECT_EQ(db_->getAccountById(checking_)->name, "Main") << "a refused write changes nothing";

    // An id without a row gives false, not an error, so a caller can tell an account that is gone
    // from a value that was refused.
    Account ghost = edited;
    ghost.id = 999;
    EXPECT_FALSE(db_->updateAccount(ghost));
    EXPECT_FALSE(db_->getAccountById(999)) << "nothing is inserted";
}

TEST_F(SharedQueriesTest, NextCheckNumberIsOnlyEverRaised) {
    // Accounts start at 1001.
    const std::pair<std::int64_t, std::int64_t> steps[] = {{1042, 1043}, {1030, 1043}, {1043, 1044}, {1001, 1044}};
    // Using number n proposes n + 1, and the higher of that and the stored number stays. After
    // 1042 the next is 1043; 1030 would give 1031 and changes nothing; 1043 gives 1044, which 1001
    // cannot lower.
    for (auto [used, next] : steps) {
        EXPECT_EQ(db_->raiseNextCheckNumber(checking_, used), next) << used;
        EXPECT_EQ(db_->getAccountById(checking_)->nextCheckNumber, next) << used;
    }
    EXPECT_EQ(db_->getAccountById(savings_)->nextCheckNumber, 1001) << "other accounts keep theirs";
    EXPECT_FALSE(db_->raiseNextCheckNumber(999, 5));
    // The largest 64-bit number has no successor. It must end in an error, since adding one would
    // overflow.
    EXPECT_THROW(db_->raiseNextCheckNumber(checking_, std::numeric_limits<std::int64_t>::max()), Error);
}

TEST_F(SharedQueriesTest, FitidsAndEntryLists) {
    entry(checking_, savings_, 1, 100, {.fitid = "F1"});
    // An empty fitid is a value and is listed, whereas the next entry has none and adds nothing to
    // the set.
    entry(checking_, savings_, 2, 300, {.fitid = ""});
    entry(savings_, checking_, 3, 200);
    std::int64_t other = db_->insert(AccountsCompanion::insert(102, "Other", "asset"));
    entry(other, other, 4, 400, {.fitid = "F4"});
    EXPECT_EQ(db_->getAllFitids(), (std::unordered_set<std::string>{"F1", "", "F4"}));

    auto amounts = [](const std::vector<Transaction>& entries) {
        std::vector<std::int64_t> out;
        for (const auto& t : entries) out.push_back(t.amount);
        return out;
    };
    // By date the amounts run 4 (400), 2 (300), 3 (200), 1 (100). The account's list takes entries
    // with checking on either side, so the one of `other` drops out. Without an account the limit
    // applies to all entries, and a limit of 0 gives an empty list.
    EXPECT_EQ(amounts(db_->allTransactions()), (std::vector<std::int64_t>{4, 2, 3, 1}));
    EXPECT_EQ(amounts(db_->accountTransactions(checking_, 10)), (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(amounts(db_->accountTransactions(checking_, 2)), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(amounts(db_->accountTransactions(std::nullopt, 3)), (std::vector<std::int64_t>{4, 2, 3}));
    EXPECT_TRUE(db_->accountTransactions(checking_, 0).empty());
}

TEST_F(SharedQueriesTest, EveryEntryComesNewestFirstWhateverOrderTheyWereWrittenIn) {
    // Dates out of the order of the ids, many entries sharing one date: the list must match the
    // engine's own ordering, each row whole.
    for (int i = 0; i < 300; ++i) {
        // 7919 leaves 7 when divided by 23, so the dates jump: 0, 7000, 14000, 21000, 5000 and so
        // on. The 300 entries fall on 23 dates, at least 13 on each, which makes the id decide
        // often.
        const std::int64_t seconds = 1000 * ((i * 7919) % 23);
        entry(i % 2 ? checking_ : savings_, i % 2 ? savings_ : checking_, i + 1, seconds,
              {.payee = "P" + std::to_string(i % 5), .memo = std::optional<std::string>("m" + std::to_string(i))});
    }
    const auto expected = db_->customSelect("SELECT id, amount, date, memo FROM transactions ORDER BY date DESC, id DESC");
    const auto entries = db_->allTransactions();
    // Fatal on purpose: the loop indexes both lists by the same number.
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, expected[i].integer("id"));
        EXPECT_EQ(entries[i].amount, expected[i].integer("amount"));
        EXPECT_EQ(sql::toUnixSeconds(entries[i].date), expected[i].integer("date"));
        EXPECT_EQ(entries[i].memo, expected[i].text("memo"));
        // The amount was written as i + 1, so it leads back to i and to the payee of that row. A
        // payee attached to the wrong row would be caught here.
        EXPECT_EQ(entries[i].payee, "P" + std::to_string((entries[i].amount - 1) % 5));
    }
}

TEST_F(SharedQueriesTest, EntryListsKeepEachRepeatedTextOnceAndAbsentApartFromEmpty) {
    entry(checking_, savings_, 1, 100, {.memo = std::optional<std::string>("rent"), .fitid = ""});
    entry(checking_, savings_, 2, 200, {.memo = std::optional<std::string>("rent"), .fitid = "F2"});
    entry(savings_, checking_, 3, 300, {.checkNumber = std::optional<std::string>("")});
    // Both readers must keep the same promises, so the checks run on the full list and on the
    // account's list. Newest first puts the entry dated 300 at index 0.
    for (const auto& entries : {db_->allTransactions(), db_->accountTransactions(checking_, 10)}) {
        ASSERT_EQ(entries.size(), 3u);
        const Transaction& third = entries[0];
        const Transaction& second = entries[1];
        const Transaction& first = entries[2];
        EXPECT_TRUE(first.payee.sharesWith(third.payee));
        EXPECT_TRUE(first.memo.shared().sharesWith(second.memo.shared()));
        EXPECT_EQ(first.memo, std::optional<std::string>("rent"));
        EXPECT_EQ(third.memo, std::nullopt);
        EXPECT_EQ(first.fitid, std::optional<std::string>(""));
        EXPECT_EQ(second.fitid, "F2");
        EXPECT_EQ(third.fitid, std::nullopt);
        EXPECT_EQ(third.checkNumber, std::optional<std::string>(""));
        EXPECT_EQ(first.checkNumber, std::nullopt);
    }
    // Lists read apart share nothing, so one list's texts go with it.
    EXPECT_FALSE(db_->allTransactions()[0].payee.sharesWith(db_->allTransactions()[0].payee));
    // A row of a million-entry list stays small.
    EXPECT_LE(sizeof(Transaction), 128u);
}

TEST_F(SharedQueriesTest, TextsThatNeverRepeatAreReadWholeAndTheRepeatedOnesStillShare) {
    // Thousands of statement ids, each seen once, read next to two payees that alternate.
    db_->transaction([&] {
        // Dates rise with i, so the lists come back in exactly the reverse order of writing. The
        // amounts start at 1, the fitids at F0.
        for (int i = 0; i < 5000; ++i)
            entry(checking_, savings_, i + 1, 1000 + i, {.payee = i % 2 ? "Rent" : "Coffee", .fitid = "F" + std::to_string(i)});
    });
    for (const auto& entries : {db_->allTransactions(), db_->accountTransactions(checking_, 5000)}) {
        ASSERT_EQ(entries.size(), 5000u);
        for (std::size_t k = 0; k < entries.size(); ++k) {
            // Turns a list position back into the number written: k = 0 is entry 4999, k = 4999 is
            // entry 0.
            const std::size_t i = entries.size() - 1 - k;
            ASSERT_EQ(entries[k].fitid, "F" + std::to_string(i));
            ASSERT_EQ(entries[k].payee, i % 2 ? "Rent" : "Coffee");
        }
        // The front is entry 4999 and the second from the end is entry 1, both odd and so both
        // "Rent". Thousands of single-use ids were read between them, and the payee must still be
        // the same stored text.
        EXPECT_TRUE(entries.front().payee.sharesWith(entries[entries.size() - 2].payee));
    }
}

TEST_F(SharedQueriesTest, ReadingEveryEntryLeavesThePageCacheAsItWas) {
    // The scan runs on a small cache; the books' own size must come back for the writes after it.
    entry(checking_, savings_, 1, 100);
    entry(savings_, checking_, 2, 200);
    auto cacheSize = [this] { return db_->customSelect("PRAGMA cache_size;").at(0).integer("cache_size"); };
    const auto before = cacheSize();
    EXPECT_EQ(db_->allTransactions().size(), 2u);
    EXPECT_EQ(cacheSize(), before);
}

}  // namespace
}  // namespace kebro::store

// Reading every entry with several connections at once gives exactly the list one connection reads,
// on a real keyed file; whatever keeps the further connections from reading leaves the one-connection read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/books_database.h"
#include "store/reader_connections.h"
#include "store/row_support.h"
#include "support/test_env.h"

namespace kebro::store {
namespace {

constexpr const char* kPassword = "parallel reads";

class ParallelEntryReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite";
        BooksDatabase db(EncryptedConnection(kPassword, path_));
        const std::int64_t checking = db.insert(AccountsCompanion::insert(100, "Checking", "asset"));
        const std::int64_t savings = db.insert(AccountsCompanion::insert(101, "Savings", "asset"));
        const std::int64_t groceries = db.insert(CategoriesCompanion::insert("Groceries"));
        std::mt19937 random(45);
        std::vector<TransactionsCompanion> entries;
        for (int i = 0; i < 2400; ++i) {
            TransactionsCompanion e = TransactionsCompanion::insert(
                i + 1, i % 3 ? checking : savings, i % 3 ? savings : checking, 100 + static_cast<std::int64_t>(random() % 90000),
                // Dates out of the order of the ids, many shared, so the final order is the date's.
                sql::fromUnixSeconds(1'700'000'000 + static_cast<std::int64_t>(random() % 400) * 86400),
                i % 7 ? "Payee " + std::to_string(random() % 40) : std::string("Café ☕ \"quoted\""));
            if (i % 4 == 0) e.memo = "memo " + std::to_string(i % 9);
            if (i % 5 == 0) e.memo = std::string();  // present but empty, apart from absent
            if (i % 11 == 0) e.checkNumber = std::to_string(1000 + i);
            if (i % 13 == 0) {
                e.fitid = "FIT" + std::to_string(i);
                e.statementAccountId = checking;
            }
            if (i % 2 == 0) e.categoryId = groceries;
            if (i % 17 == 0) e.reconciled = true;
            if (i % 19 == 1) e.voided = true;
            entries.push_back(std::move(e));
        }
        db.batch([&](BooksBatch& batch) {
            for (const auto& e : entries) batch.insert(e);
        });
        // Gaps in the ids, one of them wide, so the spans the connections take differ in size.
        db.customStatement("DELETE FROM transactions WHERE id % 10 = 3 OR id BETWEEN 700 AND 1100", {},
                           {"transactions"});
        for (const Transaction& t : db.allTransactions()) expected_.push_back(rowText(t));
        db.closeDatabase();
    }
    void TearDown() override { setParallelReadLimits({}); }

    static std::vector<std::string> texts(const std::vector<Transaction>& entries) {
        std::vector<std::string> out;
        for (const Transaction& t : entries) out.push_back(rowText(t));
        return out;
    }

    std::string path_;
    std::vector<std::string> expected_;
};

TEST_F(ParallelEntryReadsTest, SeveralConnectionsReadExactlyWhatOneReads) {
    ASSERT_GT(expected_.size(), 1500u);
    setParallelReadLimits({.minFileBytes = 0, .entriesPerReader = 200});
    BooksDatabase db(EncryptedConnection(kPassword, path_));
    const std::uint64_t before = parallelEntryReadCount();
    for (int run = 0; run < 3; ++run) EXPECT_EQ(texts(db.allTransactions()), expected_) << "run " << run;
    EXPECT_EQ(parallelEntryReadCount(), before + 3);

    // A write seen by the next read of all of them.
    db.insert(TransactionsCompanion::insert(9999, 1, 2, 5, sql::fromUnixSeconds(1'900'000'000), "Newest"));
    const auto after = db.allTransactions();
    ASSERT_EQ(after.size(), expected_.size() + 1);
    EXPECT_EQ(after.front().payee, "Newest");
    EXPECT_EQ(parallelEntryReadCount(), before + 4);
}

TEST_F(ParallelEntryReadsTest, EntriesNotYetCommittedAreReadByTheBooksOwnConnection) {
    setParallelReadLimits({.minFileBytes = 0, .entriesPerReader = 200});
    BooksDatabase db(EncryptedConnection(kPassword, path_));
    const std::uint64_t before = parallelEntryReadCount();
    db.transaction([&] {
        db.insert(TransactionsCompanion::insert(9999, 1, 2, 5, sql::fromUnixSeconds(1'900'000'000), "Uncommitted"));
        const auto inside = db.allTransactions();
        ASSERT_EQ(inside.size(), expected_.size() + 1);
        EXPECT_EQ(inside.front().payee, "Uncommitted");
    });
    EXPECT_EQ(parallelEntryReadCount(), before);
}

TEST_F(ParallelEntryReadsTest, SmallBooksAndAHandedOverConnection) {
    // Below the file size nothing more is derived, and the list is read as before.
    setParallelReadLimits({.minFileBytes = std::int64_t(1) << 40, .entriesPerReader = 200});
    {
        BooksDatabase db(EncryptedConnection(kPassword, path_));
        const std::uint64_t before = parallelEntryReadCount();
        EXPECT_EQ(texts(db.allTransactions()), expected_);
        EXPECT_EQ(parallelEntryReadCount(), before);
        db.closeDatabase();
    }
    // The lock screen's probe hands its key and its further connections to the books it opens.
    setParallelReadLimits({.minFileBytes = 0, .entriesPerReader = 200});
    {
        BooksDatabase probe(EncryptedConnection(kPassword, path_));
        (void)probe.getAllAccounts();
        probe.handOverConnection();
    }
    BooksDatabase db(EncryptedConnection(kPassword, path_));
    const std::uint64_t keyings = keyDerivationCount();
    const std::uint64_t before = parallelEntryReadCount();
    EXPECT_EQ(texts(db.allTransactions()), expected_);
    EXPECT_EQ(keyDerivationCount(), keyings);
    EXPECT_EQ(parallelEntryReadCount(), before + 1);
}

TEST_F(ParallelEntryReadsTest, AKeyThatDoesNotOpenTheBooksGivesNoConnection) {
    EXPECT_EQ(ReaderConnections::start(kPassword, path_, 256000, "SCRYPT"), nullptr);
    EXPECT_EQ(ReaderConnections::start("", path_, 256000, "PBKDF2_HMAC_SHA512"), nullptr);

    auto wrong = ReaderConnections::start("not the password", path_, 256000, "PBKDF2_HMAC_SHA512");
    ASSERT_NE(wrong, nullptr);
    EXPECT_FALSE(wrong->open(1024).has_value());
    EXPECT_FALSE(wrong->open(1024).has_value());

    EXPECT_EQ(ReaderConnections::start(kPassword, path_ + ".absent", 256000, "PBKDF2_HMAC_SHA512"), nullptr);

    auto right = ReaderConnections::start(kPassword, path_, 256000, "PBKDF2_HMAC_SHA512");
    ASSERT_NE(right, nullptr);
    std::optional<sql::Connection> c = right->open(1024);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c->query("SELECT count(*) AS n FROM transactions")[0].integer("n"),
              static_cast<std::int64_t>(expected_.size()));
    // Read-only: nothing can be written through it.
    EXPECT_FALSE(c->tryExecute("DELETE FROM transactions;").ok());
    c.reset();

    // Another file put at the path since (a copy of these very books): never read in their place.
    const std::string copy = path_ + ".copy";
    std::filesystem::copy_file(path_, copy);
    ASSERT_EQ(std::rename(copy.c_str(), path_.c_str()), 0);
    EXPECT_FALSE(right->open(1024).has_value());
}

}  // namespace
}  // namespace kebro::store

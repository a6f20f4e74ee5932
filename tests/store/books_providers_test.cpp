// The books' providers in a real scope on the GLib main loop: locked and unlocked, and streams that
// re-run once per committed write to a table they read, and not for other tables.
#include "store/books_providers.h"

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace kebro::store {
namespace {

class BooksProvidersTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetAppScope();
        // Every test of this process shares the application-support folder; start from no books.
        std::string path = booksFilePath();
        // The `-wal` and `-shm` files are SQLite's companions to the database and must go with it,
        // or a leftover could be matched with new books. Files that don't exist are simply passed
        // over.
        for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
    }
    void TearDown() override { resetAppScope(); }

    // Runs the main loop until the provider stops loading. An error counts as settled as well, so
    // callers still have to check for data or failure.
    template <class P>
    bool settled(const P& p) {
        return kebro::test::runLoopUntil([&] { return !appScope().read(p).isLoading(); });
    }
};

TEST_F(BooksProvidersTest, LockedBooksFailAndUnlockedOnesAreOneObject) {
    auto& scope = appScope();
    // Reading the database throws straight away, while the categories stream carries the same lack
    // of a password as an error in its value.
    try {
        scope.read(databaseProvider);
        FAIL() << "the books opened without a password";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Database password not provided");
    }
    ASSERT_TRUE(settled(categoriesProvider));
    EXPECT_TRUE(scope.read(categoriesProvider).hasError());

    // The scope is not reset here: providers that have already failed must recover once the
    // password is set. The wait below asks for `hasData()` because the old error would already
    // pass `settled`.
    scope.set(databasePasswordProvider, std::optional<std::string>("s3cret"));
    BooksDatabase& db = scope.read(databaseProvider);
    EXPECT_EQ(&db, &scope.read(databaseProvider));
    // Nothing has been inserted, so these 5 accounts and the 11 categories below come with new
    // books.
    EXPECT_EQ(db.getAllAccounts().size(), 5u);
    ASSERT_TRUE(kebro::test::runLoopUntil([&] { return scope.read(categoriesProvider).hasData(); }));
    EXPECT_EQ(scope.read(categoriesProvider).value().size(), 11u);
}

TEST_F(BooksProvidersTest, StreamsRerunOncePerCommittedWriteToTheirTables) {
    auto& scope = appScope();
    scope.set(databasePasswordProvider, std::optional<std::string>("s3cret"));
    int categoryRuns = 0;
    int transactionRuns = 0;
    int familyRuns = 0;
    auto c1 = scope.watch(categoriesProvider, [&](const AsyncValue<std::vector<Category>>&) { ++categoryRuns; });
    auto c2 = scope.watch(accountTransactionsProvider({std::nullopt, 10}), [&](const AsyncValue<std::vector<Transaction>>&) { ++transactionRuns; });
    auto c3 = scope.watch(accountTransactionsProvider({1, 2}), [&](const AsyncValue<std::vector<Transaction>>&) { ++familyRuns; });
    // All three must finish their first load before any write, so that the counts start from 1 and
    // later runs can only come from the writes.
    ASSERT_TRUE(settled(categoriesProvider) && settled(accountTransactionsProvider({std::nullopt, 10})) && settled(accountTransactionsProvider({1, 2})));
    ASSERT_EQ(categoryRuns, 1);
    ASSERT_EQ(transactionRuns, 1);

    BooksDatabase& db = scope.read(databaseProvider);
    db.batch([](BooksBatch& b) {
        for (const char* name : {"Books", "Games", "Gifts"}) b.insert(CategoriesCompanion::insert(name));
    });
    // Runs for a fixed time instead of until the count reaches 2, which would stop too early to
    // see a surplus run.
    kebro::test::runLoopFor(150);
    EXPECT_EQ(categoryRuns, 2) << "one re-run for the whole batch";
    // The 11 from the start plus the 3 in the batch.
    EXPECT_EQ(scope.read(categoriesProvider).value().size(), 14u);
    EXPECT_EQ(transactionRuns, 1) << "a write to categories leaves the entries alone";

    // Three separate commits, with amounts 100, 200 and 300 on days 1 to 3. With a limit of 2, the
    // stream for account 1 keeps 300 and 200 and drops 100; the one with no account and a limit of
    // 10 shows all three.
    for (int day = 1; day <= 3; ++day) {
        db.insert(TransactionsCompanion::insert(day, 1, 2, 100 * day, sql::fromUnixSeconds(day * 86400), "p"));
    }
    kebro::test::runLoopFor(150);
    EXPECT_EQ(categoryRuns, 2);
    // A lower bound only, since the number of runs for three commits close together is left open.
    EXPECT_GE(transactionRuns, 2);
    const auto& latest = scope.read(accountTransactionsProvider({1, 2}));
    ASSERT_TRUE(latest.hasData());
    ASSERT_EQ(latest.value().size(), 2u) << "at most the limit";
    EXPECT_EQ(latest.value()[0].amount, 300) << "newest first";
    EXPECT_EQ(scope.read(accountTransactionsProvider({std::nullopt, 10})).value().size(), 3u);
    EXPECT_GE(familyRuns, 2);
}

}  // namespace
}  // namespace kebro::store

/*
 * Runs the books lock against real rivals: a forked process holding the lock file, and a thread
 * writing through its own connection. The first test follows one path from held, to free, to taken
 * for exclusive use, to shared again, with inner scopes ending each hold before the next step. The
 * second makes two writers overlap and measures how long the later one waits.
 */
#include "store/books_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "platform/sql/connection.h"
#include "store/books_database.h"
#include "store/books_lock_holder.h"
#include "support/test_env.h"

namespace kebro::store {
namespace {

const std::string kPassword = "lock test";

// Gives only a path and makes no books; the first test relies on no file being there yet.
std::string newBooksPath() { return paths::join(test::makeTempDir("books"), kBooksFileName); }

TEST(BooksLock, BooksAnotherProcessHoldsAreNeitherOpenedNorTakenForExclusiveUse) {
    const std::string path = newBooksPath();
    {
        test::OtherBooksHolder other(path);
        ASSERT_TRUE(other.held());
        EXPECT_TRUE(booksHeldElsewhere(path));
        // Construction must succeed even now; the refusal is expected at the first query.
        BooksDatabase books(EncryptedConnection(kPassword, path));
        EXPECT_THROW(books.getAllAccounts(), BooksInUseError);
        EXPECT_NE(::access(path.c_str(), F_OK), 0) << "no books were made beside the open ones";
        try {
            ExclusiveBooksUse alone(path);
            ADD_FAILURE() << "taken for exclusive use";
        } catch (const BooksInUseError& e) {
            EXPECT_EQ(e.message(), kBooksInUseElsewhere);
        }
    }
    // Once the other program has gone, the books open, and this process alone holding them is no
    // other's hold.
    BooksDatabase books(EncryptedConnection(kPassword, path));
    EXPECT_FALSE(books.getAllAccounts().empty());
    EXPECT_FALSE(booksHeldElsewhere(path));
    {
        // Taken while `books` above is still open, so this process's own hold must not count
        // against it. The late holder asks without waiting, so a refusal shows at once as `held()`
        // being false.
        ExclusiveBooksUse alone(path);
        test::OtherBooksHolder late(path);
        EXPECT_FALSE(late.held()) << "a second program cannot open books being replaced";
    }
    test::OtherBooksHolder after(path);
    EXPECT_TRUE(after.held()) << "shared again after the exclusive use";
}

TEST(BooksLock, ASecondWriterWaitsForAShortWriteInsteadOfFailing) {
    const std::string path = newBooksPath();
    BooksDatabase books(EncryptedConnection(kPassword, path));
    const auto accounts = books.getAllAccounts();
    // Set on failure too, or the loop below would spin for good.
    std::atomic<bool> writing{false};
    std::string writerFailure;
    std::thread other([&] {
        try {
            sql::Connection c = sql::Connection::open(path, false);
            c.execute("PRAGMA key = '" + kPassword + "';");
            // Takes the write lock at the start, so it is held before the flag goes up.
            c.execute("BEGIN IMMEDIATE;");
            c.execute("UPDATE accounts SET nickname = 'held' WHERE id = ?;", {sql::Value{accounts[0].id}});
            writing = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            c.execute("COMMIT;");
        } catch (const std::exception& e) {
            writerFailure = e.what();
            writing = true;
        }
    });
    while (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(books.insert(TransactionsCompanion::insert(1, accounts[0].id, accounts[1].id, 500,
                                                               sql::fromUnixSeconds(1700000000), "Waited")));
    const auto waited = std::chrono::steady_clock::now() - started;
    other.join();
    EXPECT_EQ(writerFailure, "");
    // The writer sleeps 400 ms after raising the flag and the poll notices within about 5 ms, so
    // 200 leaves room for slow scheduling.
    EXPECT_GE(waited, std::chrono::milliseconds(200)) << "the write went in while the other one held the books";
    EXPECT_EQ(books.allTransactions().size(), 1u);
    EXPECT_EQ(books.getAccountById(accounts[0].id)->nickname, std::optional<std::string>("held"));
}

}  // namespace
}  // namespace kebro::store

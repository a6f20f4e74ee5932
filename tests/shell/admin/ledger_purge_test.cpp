/*
 * Runs the ledger purge against an open books database and real child processes, then checks what
 * is gone and what stays. The fixture packs its manager, sidecar and books into an AdminServices
 * value, recordBooks() fills the books, and runSync() drives runLedgerPurge() to its end before
 * the checks are made. Tests about the server start the sidecar before the purge, so that a change
 * of process or data file can be seen afterwards. Refusals and failures show in the entry count,
 * the server's process id and the captured log.
 */
#include "shell/admin/ledger_purge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/async/process.h"
#include "platform/error.h"
#include "platform/log.h"
#include "shell/admin/admin_fixture.h"
#include "store/books_lock_holder.h"
#include "store/data_bridge_repository.h"
#include "store/tiger_beetle_client.h"

namespace kebro::admin::test {
namespace {

using kebro::test::readFile;
using kebro::test::writeFile;

// Signal 0 delivers nothing; kill() just reports whether the pid can be signalled. A child that
// has ended but is not yet reaped still counts as alive, so the end of a server is awaited through
// hasExited() instead.
bool processAlive(int pid) { return ::kill(pid, 0) == 0; }

class LedgerPurgeTest : public AdminFixture {
protected:
    // The result holds a raw sidecar pointer and a lambda over this, so it must not outlive the
    // fixture. The books are looked up at each call, while the support directory is copied now.
    AdminServices services() {
        AdminServices s{manager()};
        s.sidecar = sidecar.get();
        s.supportDirectory = [dir = support] { return dir; };
        s.books = [this]() -> store::BooksDatabase& { return *books; };
        // Does nothing, so a request to exit cannot end the test process.
        s.exitProgram = [](int) {};
        s.pause = [](int ms) { return pauseFor(ms); };
        return s;
    }

    // Two accounts of the program with entries between them, as the register records them.
    void recordBooks() {
        store::DataBridgeRepository repo(*books, ledger);
        store::CreateAccountOptions checking;
        checking.nextCheckNumber = 2050;
        const auto bank = runSync(repo.createAccount("asset", "Checking", 1, checking));
        const auto food = runSync(repo.createAccount("expense", "Food", 5));
        // Each entry names both accounts, which gives them balances to lose. The last test counts
        // on exactly two entries.
        runSync(repo.recordTransaction(4500, sql::fromUnixSeconds(1700000000), food, std::nullopt, "Market", bank));
        runSync(repo.recordTransaction(1200, sql::fromUnixSeconds(1700003600), food, std::string("memo"), "Cafe", bank));
    }

    // A child the fixture ends after the test, whatever happened.
    ChildProcess* spawnQuiet(const std::vector<std::string>& argv) {
        // The vector owns the child through a unique_ptr, so the returned raw pointer stays valid
        // when later spawns make the vector grow.
        children.push_back(ChildProcess::spawn(argv, ChildHandlers{}));
        return children.back().get();
    }

    void TearDown() override {
        // The decoy shell loops without end, so it has to be killed here. This runs before the
        // base class takes down the rest.
        for (const auto& c : children) c->sendSignal(SIGKILL);
        AdminFixture::TearDown();
    }

    store::TigerBeetleClient ledger;
    std::vector<std::unique_ptr<ChildProcess>> children;
};

TEST_F(LedgerPurgeTest, KeepsAccountsAndCategoriesAndEveryBalanceDropsToZero) {
    recordBooks();
    const auto accountsBefore = books->getAllAccounts();
    const auto categoriesBefore = books->allCategories();
    store::DataBridgeRepository repo(*books, ledger);
    bool anyNonZero = false;
    for (const auto& a : repo.accountsWithBalances()) anyNonZero = anyNonZero || a.balance != 0;
    // Without a balance other than zero beforehand, the zero check after the purge would prove
    // nothing.
    ASSERT_TRUE(anyNonZero);

    int notified = 0;
    sigc::connection watch = books->tablesChanged().connect([&](const std::set<std::string>&) { ++notified; });
    runSync(runLedgerPurge(AdminScreen{}, services()));

    EXPECT_TRUE(books->allTransactions().empty());
    EXPECT_EQ(books->getAllAccounts(), accountsBefore) << "next check numbers and every other field stay";
    EXPECT_EQ(books->allCategories(), categoriesBefore);
    for (const auto& a : repo.accountsWithBalances()) EXPECT_EQ(a.balance, 0) << a.account.name;
    EXPECT_GE(notified, 1);
    // The slot refers to the local counter, and the books outlive this function, so the connection
    // is cut before the counter goes away.
    watch.disconnect();
}

TEST_F(LedgerPurgeTest, NothingIsPurgedWhileAnotherProgramHasTheBooksOpen) {
    recordBooks();
    const std::size_t entries = books->allTransactions().size();
    ASSERT_GT(entries, 0u);
    // The holder lives to the end of the test, so the books are still held elsewhere while the
    // purge runs.
    kebro::test::OtherBooksHolder other(booksPath());
    ASSERT_TRUE(other.held());
    runSync(runLedgerPurge(AdminScreen{}, services()));
    EXPECT_EQ(books->allTransactions().size(), entries);
}

TEST_F(LedgerPurgeTest, EndsOnlyOurOwnServersAndStartsAFreshOne) {
    recordBooks();
    runSync(sidecar->startSidecar());
    const int ownedBefore = sidecar->processId();
    // The marker is appended to the existing content. If it cannot be found after the purge, the
    // file was made anew and not kept.
    writeFile(ledgerPath(), readFile(ledgerPath()) + "OLD LEDGER DATA");
    // A server of our own executable left from an earlier run, and a process that only looks like one.
    const std::string strayData = paths::join(scratch, "stray.tigerbeetle");
    writeFile(strayData, "x");
    // Runs the very executable the sidecar uses, but with its own port and data file, and the
    // sidecar does not know it as its child.
    auto stray = spawnQuiet({sidecar->executablePath(), "start",
                             "--addresses=127.0.0.1:" + std::to_string(kebro::test::closedLoopbackPort()), strayData});
    // The name appears in the script's comment and as the shell's $0, yet the executable is
    // /bin/sh. A match on the command line alone would kill it.
    auto decoy = spawnQuiet({"/bin/sh", "-c", "while sleep 0.1; do :; done # tigerbeetle", "tigerbeetle"});
    // Gives both children time to start. The check that follows rules out a stray that ended by
    // itself, which would make the later hasExited() pass for the wrong reason.
    kebro::test::runLoopFor(200);
    ASSERT_TRUE(processAlive(stray->pid()));

    LogCapture log;
    runSync(runLedgerPurge(AdminScreen{}, services()));

    EXPECT_TRUE(kebro::test::runLoopUntil([&] { return stray->hasExited(); }, 5000)) << "our stray server is ended";
    EXPECT_TRUE(processAlive(decoy->pid())) << "a process named like the server survives";
    EXPECT_TRUE(sidecar->hasProcess());
    EXPECT_NE(sidecar->processId(), ownedBefore);
    EXPECT_TRUE(exists(ledgerPath()));
    EXPECT_EQ(readFile(ledgerPath()).find("OLD LEDGER DATA"), std::string::npos) << "a fresh data file";
    // This is the wording logged when the server's side fails, as the last test shows, so its
    // absence means no such failure was noted.
    EXPECT_FALSE(log.containsSubstring("cleanup note"));
}

TEST_F(LedgerPurgeTest, AnAdoptedServerIsReplacedByAFreshOneOfOurOwn) {
    recordBooks();
    // Our server left running by an earlier run, on the probe address, over the present data file.
    paths::ensureDirectory(paths::join(support, "data"));
    writeFile(ledgerPath(), "OLD LEDGER DATA");
    auto earlier = kebro::test::serveAsEarlierRun(sidecar->executablePath(), ledgerPath(), sidecarConfig.probePort);
    runSync(sidecar->startSidecar());
    // Makes sure the sidecar took over the running server and did not start its own; otherwise the
    // rest would test the ordinary case.
    ASSERT_EQ(sidecar->adoptedProcessId(), earlier->pid());

    LogCapture log;
    runSync(runLedgerPurge(AdminScreen{}, services()));

    EXPECT_TRUE(kebro::test::runLoopUntil([&] { return earlier->hasExited(); }));
    EXPECT_TRUE(sidecar->isRunning());
    EXPECT_TRUE(sidecar->hasProcess()) << "the manager runs a server again, not the memory of the killed one";
    EXPECT_EQ(sidecar->adoptedProcessId(), 0);
    EXPECT_EQ(readFile(ledgerPath()).find("OLD LEDGER DATA"), std::string::npos) << "a fresh data file";
    EXPECT_FALSE(log.containsSubstring("cleanup note"));
}

// Two failures in a fixed order: the locked books come first and must leave both entries in place,
// because the second part needs them to show that they are purged.
TEST_F(LedgerPurgeTest, CleanUpFailureIsOnlyANoteAndLockedBooksStopEverything) {
    recordBooks();
    runSync(sidecar->startSidecar());
    const int pid = sidecar->processId();

    // The books cannot be read: nothing else happens.
    AdminServices locked = services();
    locked.books = []() -> store::BooksDatabase& { throw Error("Database password not provided"); };
    runSync(runLedgerPurge(AdminScreen{}, locked));
    EXPECT_EQ(sidecar->processId(), pid);
    EXPECT_EQ(books->allTransactions().size(), 2u);

    // The entries go even when the server's side cannot be cleaned up.
    AdminServices noSupport = services();
    // Works on a copy, so the fixture's own sidecar keeps its valid configuration. Just the
    // manager's directory lookup throws; the one in AdminServices still works.
    SidecarConfig broken = sidecarConfig;
    broken.supportDirectory = []() -> std::string { throw Error("no support directory"); };
    SidecarManager brokenSidecar(broken);
    noSupport.sidecar = &brokenSidecar;
    LogCapture log;
    runSync(runLedgerPurge(AdminScreen{}, noSupport));
    EXPECT_TRUE(books->allTransactions().empty());
    EXPECT_TRUE(log.contains("[LedgerPurge] TigerBeetle cleanup note: no support directory"));
    EXPECT_EQ(sidecar->processId(), pid);
}

}  // namespace
}  // namespace kebro::admin::test

/*
 * Checks the form of log lines, the guard that logs exceptions, the directories derived from the
 * environment, and the limit on queued log output. LogCapture collects lines in memory, while the
 * flood test needs the real output and so redirects the process's standard output to a file. The
 * environment and standard output are shared by the whole process, so what a test changes it puts
 * back at its end.
 */
#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "support/test_env.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace kebro {

TEST(Log, LinesCarryTheClassNameInBrackets) {
    LogCapture cap;
    logLine("SidecarManager", "Sidecar engine stopped.");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "[SidecarManager] Sidecar engine stopped.");
}

TEST(Log, GuardLogsAndSwallowsAFailure) {
    LogCapture cap;
    // An exception that got out of guarded would fail the test here, before the log is looked at.
    guarded("LockScreen", [] { throw Error("boom"); });
    EXPECT_TRUE(cap.contains("[LockScreen] Exception: boom"));
}

TEST(Paths, ApplicationSupportFollowsXdgDataHomeThenHome) {
    std::string dir = paths::applicationSupportDirectory();
    EXPECT_EQ(dir, test::tempRoot() + "/data/" + paths::kApplicationId);
    EXPECT_TRUE(g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR));
    GStatBuf st;
    ASSERT_EQ(g_stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits; 0700 leaves the directory open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Copied into a string, because the pointer from getenv may not survive the changes below.
    std::string saved = getenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(paths::applicationSupportDirectory(), test::tempRoot() + "/.local/share/" + paths::kApplicationId);
    // An empty value counts as unset and leads to the same fallback under HOME.
    setenv("XDG_DATA_HOME", "", 1);
    EXPECT_EQ(paths::applicationSupportDirectory(), test::tempRoot() + "/.local/share/" + paths::kApplicationId);
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Paths, TemporaryDirectoryFallsBackToTmp) {
    std::string saved = getenv("TMPDIR");
    EXPECT_EQ(paths::temporaryDirectory(), saved);
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(paths::temporaryDirectory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(paths::temporaryDirectory(), "/tmp");
    setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace kebro

namespace kebro {
namespace {

// Runs `body` with standard output sent to a file, and answers what was printed.
std::string printedBy(const std::function<void()>& body) {
    const std::string path = paths::join(test::makeTempDir("stdout"), "out.txt");
    // Text still buffered from before would otherwise be written into the file and taken for
    // output of `body`.
    std::fflush(stdout);
    // Keeps a second descriptor for the real output, the only way back once descriptor 1 points at
    // the file.
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    body();
    // Flushed while descriptor 1 still points at the file; later, the rest of the output would go
    // to the real one.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    return test::readFile(path);
}

TEST(Log, AFloodKeepsABoundedQueueAndSaysOnceHowManyLinesWereDropped) {
    std::string printed = printedBy([] {
        // One line per entry of a 100,000-entry import, logged in one go as the import does.
        for (int i = 0; i < 100000; ++i)
            logLine("TigerBeetleClient", "Executed Transfer ID " + std::to_string(i) +
                                             ": Debit Account 1 -> Credit Account 2 | Amount: 1234 cents");
        // Measured before the flush, while the backlog is still waiting; afterwards the queue is
        // empty and the limit would hold trivially.
        EXPECT_LE(queuedLogBytes(), kMaxQueuedLogBytes);
        // Has to happen inside the body, so that the queued lines are written to the file and not
        // to the restored output.
        flushLog();
    });
    EXPECT_EQ(queuedLogBytes(), 0u);
    size_t notices = 0;
    for (size_t pos = printed.find("queued log lines were dropped."); pos != std::string::npos;
         pos = printed.find("queued log lines were dropped.", pos + 1))
        ++notices;
    EXPECT_EQ(notices, 1u);
    // The newest lines are the ones kept.
    EXPECT_NE(printed.find("Transfer ID 99999:"), std::string::npos);
    EXPECT_EQ(printed.find("Transfer ID 5000:"), std::string::npos);
}

}  // namespace
}  // namespace kebro

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "support/test_env.h"

#include <glib/gstdio.h>

namespace kebro {

TEST(Log, LinesCarryTheClassNameInBrackets) {
    LogCapture cap;
    logLine("SidecarManager", "Sidecar engine stopped.");
    ASSERT_EQ(cap.lines().size(), 1u);
    EXPECT_EQ(cap.lines()[0], "[SidecarManager] Sidecar engine stopped.");
}

TEST(Log, GuardLogsAndSwallowsAFailure) {
    LogCapture cap;
    guarded("LockScreen", [] { throw Error("boom"); });
    EXPECT_TRUE(cap.contains("[LockScreen] Exception: boom"));
}

TEST(Paths, ApplicationSupportFollowsXdgDataHomeThenHome) {
    std::string dir = paths::applicationSupportDirectory();
    EXPECT_EQ(dir, test::tempRoot() + "/data/" + paths::kApplicationId);
    EXPECT_TRUE(g_file_test(dir.c_str(), G_FILE_TEST_IS_DIR));
    GStatBuf st;
    ASSERT_EQ(g_stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string saved = getenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(paths::applicationSupportDirectory(), test::tempRoot() + "/.local/share/" + paths::kApplicationId);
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

// The program's own start-up, not a test that sets the flag itself, makes the process non-dumpable
// before any password can be typed. The start-up runs in a child of this test (the same executable,
// run for one case), so that the flag it sets stays out of the test process.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/async/process.h"
#include "shell/app/entry.h"
#include "support/gtk_test_support.h"

namespace kebro::shell {
namespace {

constexpr const char* kChildEnv = "KEBRO_TEST_START_UP_CHILD";

class StartUpWidgetTest : public test::GtkTest {};

// Exit status 0: the start-up left the process non-dumpable; 95: it was not dumpable to begin with;
// 96: the start-up failed; 97: it left the process dumpable.
TEST_F(StartUpWidgetTest, ChildRunsTheStartUp) {
    if (!std::getenv(kChildEnv)) GTEST_SKIP() << "run in a child by TheStartedProgramCannotBeDumped";
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) std::_Exit(95);
    Gtk::Window window;
    char name[] = "sorvane_kebro";
    char* argv[] = {name, nullptr};
    if (kebro_engine_run(GTK_WIDGET(window.gobj()), 1, argv) != 0) std::_Exit(96);
    std::_Exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 97);
}

TEST_F(StartUpWidgetTest, TheStartedProgramCannotBeDumped) {
    ::setenv(kChildEnv, "1", 1);
    const std::vector<std::string> argv{"/proc/self/exe", "--gtest_filter=StartUpWidgetTest.ChildRunsTheStartUp"};
    const ProcessResult child = runSync(runProcess(argv), 60000 * test::kPatience);
    ::unsetenv(kChildEnv);
    EXPECT_EQ(child.exitStatus, 0) << child.stdoutText << child.stderrText;
}

}  // namespace
}  // namespace kebro::shell

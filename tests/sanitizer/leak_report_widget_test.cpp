// Built for the sanitizer runs only. The leak checker runs with tests/lsan.supp, which lets through
// what GTK and its libraries keep for the life of the process; a widget that the program itself
// makes and never releases must still be reported.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

#include <sys/wait.h>

#include "support/gtk_test_support.h"

namespace kebro::test {
namespace {

// Out of line, with its stack overwritten afterwards: no stale copy of the pointer in a register or
// a dead frame may keep the label reachable when the checker scans at exit.
[[gnu::noinline]] void forgetALabel() { gtk_label_new("never released"); }

[[gnu::noinline]] void overwriteStack() {
    volatile char bytes[64 * 1024];
    std::memset(const_cast<char*>(bytes), 0, sizeof bytes);
}

bool endedByTheLeakChecker(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

TEST(LeakReport, AWidgetTheProgramNeverReleasesIsReportedAmongGtksOwnMemory) {
    // A fresh process, so that only this test's allocations are checked at its exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!initGtk()) std::_Exit(0);
            // A window shown and closed first: GTK's one-time memory (fonts, styles, types) is in
            // the process, as in every widget test.
            GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_container_add(GTK_CONTAINER(window), gtk_label_new("shown"));
            gtk_widget_show_all(window);
            runLoopFor(200);
            gtk_widget_destroy(window);
            drainLoop();
            forgetALabel();
            overwriteStack();
            std::exit(0);
        },
        endedByTheLeakChecker, "LeakSanitizer: detected memory leaks.*forgetALabel");
}

}  // namespace
}  // namespace kebro::test

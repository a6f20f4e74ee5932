// Built for the sanitizer runs only. The leak checker runs with tests/lsan.supp, which lets through
// what GTK and its libraries keep for the life of the process; a widget that the program itself
// makes and never releases must still be reported, and so must memory a program widget forgets
// while GTK measures it.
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

// Shows `content` in a window until it is drawn, then destroys the window. Run first in every child,
// so that GTK's one-time memory (fonts, styles, types) is in the process, as in every widget test.
void showAndClose(GtkWidget* content) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), content);
    gtk_widget_show_all(window);
    runLoopFor(200);
    gtk_widget_destroy(window);
    drainLoop();
}

// A label of the program's own kind that keeps a copy of its text while GTK asks for its height for
// a width, and forgets it.
class ForgetfulLabel : public Gtk::Label {
public:
    ForgetfulLabel() : Gtk::Label("measured") {}

protected:
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
        measureAndForget();
        Gtk::Label::get_preferred_height_for_width_vfunc(width, minimum, natural);
    }

private:
    [[gnu::noinline]] void measureAndForget() const { g_strdup(get_text().c_str()); }
};

[[gnu::noinline]] void measureAForgetfulLabel() {
    auto* label = new ForgetfulLabel();  // destroyed with the window: only its copies stay behind
    label->set_line_wrap(true);          // measured height for width, as wrapping labels are
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row), GTK_WIDGET(Gtk::manage(label)->gobj()), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new("beside it"), FALSE, FALSE, 0);
    showAndClose(row);
}

// The child of a case: GTK up, a window shown and closed, then `leak`, then the exit that runs the
// leak check.
[[noreturn]] void runThenCheckLeaks(void (*leak)()) {
    if (!initGtk()) std::_Exit(0);
    showAndClose(gtk_label_new("shown"));
    leak();
    overwriteStack();
    std::exit(0);
}

// Each case runs in a fresh process, so that only its own allocations are checked at its exit.
class LeakReport : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LeakReport, AWidgetTheProgramNeverReleasesIsReportedAmongGtksOwnMemory) {
    EXPECT_EXIT(runThenCheckLeaks(forgetALabel),
                endedByTheLeakChecker, "LeakSanitizer: detected memory leaks.*forgetALabel");
}

TEST_F(LeakReport, WhatAProgramWidgetForgetsWhileBeingMeasuredIsReported) {
    EXPECT_EXIT(runThenCheckLeaks(measureAForgetfulLabel),
                endedByTheLeakChecker, "LeakSanitizer: detected memory leaks.*measureAndForget");
}

}  // namespace
}  // namespace kebro::test

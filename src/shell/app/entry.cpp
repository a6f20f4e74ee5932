#include "shell/app/entry.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include <unistd.h>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/secret_memory.h"
#include "shell/app/home_screens.h"
#include "shell/app/root_app.h"
#include "store/books_providers.h"
#include "store/sidecar_manager.h"

namespace kebro::shell {

namespace {

gboolean onSignalSource(gpointer data) {
    int signal = GPOINTER_TO_INT(data);
    start(onTerminationSignal(signal), "Main");
    // Keep watching: a second signal during the wait runs the handler again.
    return G_SOURCE_CONTINUE;
}

}  // namespace

void ensureBinding() {
    static bool done = false;
    if (done) return;
    done = true;
    Gtk::Main::init_gtkmm_internals();
}

Task<void> onTerminationSignal(int /*signal*/) {
    co_await sidecarManagerInstance().stopSidecar();
    // Lines still held back by the log's rate limit ("Sidecar engine stopped." among them).
    flushLog();
    std::fflush(stdout);
    std::fflush(stderr);
    // The books are committed as they are written; ending at once leaves no half-torn GTK state
    // behind for destructors to trip over.
    _exit(0);
}

void runRootApp(GtkWidget* view) {
    ensureBinding();
    auto* root = Gtk::manage(new RootApp(appScope(), store::databasePasswordProvider, defaultHomeScreens()));
    gtk_container_add(GTK_CONTAINER(view), GTK_WIDGET(root->gobj()));
    root->show();
}

int main(GtkWidget* view) {
    // Before any password is typed: a crash must not write the books' key into a core file.
    keepProcessOutOfCoreDumps();
    ensureBinding();
    // A child that closes its standard input must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    g_unix_signal_add(SIGINT, onSignalSource, GINT_TO_POINTER(SIGINT));
    g_unix_signal_add(SIGTERM, onSignalSource, GINT_TO_POINTER(SIGTERM));
    runRootApp(view);
    return 0;
}

}  // namespace kebro::shell

extern "C" int kebro_engine_run(GtkWidget* view, int /*argc*/, char** /*argv*/) {
    // The arguments are handed on by the runner; the application reads none.
    try {
        return kebro::shell::main(view);
    } catch (const std::exception& e) {
        kebro::logLine("Main", kebro::describeError(e));
        return 1;
    }
}

#pragma once
// Where the application library starts once the engine has loaded it: prepares gtkmm, makes SIGINT
// and SIGTERM stop the ledger server before the process ends, and builds the root application into
// the engine's view. Nothing is awaited before the first frame: no file, database or process is
// touched here.
#include <gtk/gtk.h>

#include "platform/async/task.h"

namespace kebro::shell {

// The program's entry: binding, signal watches, then runRootApp. Answers 0.
int main(GtkWidget* view);
// Initialises gtkmm on the GTK the runner already set up; repeated calls are harmless.
void ensureBinding();
// Stops a ledger server this run started, then ends the process with status 0.
Task<void> onTerminationSignal(int signal);
// Builds the root application into `view` (a GtkContainer owned by the engine).
void runRootApp(GtkWidget* view);

}  // namespace kebro::shell

// The symbol the engine looks up in this library.
extern "C" int kebro_engine_run(GtkWidget* view, int argc, char** argv);

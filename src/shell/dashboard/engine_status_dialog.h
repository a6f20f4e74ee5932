#pragma once
// The engine status dialog: whether the ledger server runs, where it listens, and a button that
// starts it. It shows the manager's values as they are when it opens and keeps no state.
#include <gtkmm.h>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "store/sidecar_manager.h"

namespace kebro::shell {

// Opens the dialog above `context` (any widget inside the window's modal host) and returns at once.
// `contextShown` tells the dialog's action whether `context` is still on screen when the start it
// asked for has finished.
void showEngineStatusDialog(Gtk::Widget& context, SidecarManager& manager, Alive::Watch contextShown);

// The dialog's main action, after the dialog closed: starts the server (or returns at once when it
// runs) and, while `context` is shown, reports a failure as a red message of 4 s.
Task<void> activateSidecar(SidecarManager* manager, Gtk::Widget* context, Alive::Watch contextShown);

}  // namespace kebro::shell

/*
 * Maps the server's running flag, port and restarting flag to the texts, colours and icon names of
 * the status dialog, with no state and no side effects.
 */
#include "shell/dashboard/engine_status_model.h"

namespace kebro::shell {

EngineStatusLook engineStatusLook(bool isRunning, int port, bool restarting) {
    EngineStatusLook look;
    look.running = isRunning;
    look.hostAddress = "127.0.0.1";
    // The port is shown as given, whether the server runs or not: 3001 becomes "3001", and 0 would
    // show as "0".
    look.portText = std::to_string(port);
    if (isRunning) {
        look.statusColor = "#10B981";
        look.iconName = "emblem-system-symbolic";
        look.title = "TigerBeetle Engine Active";
        look.subtitle = "Double-entry ledger operating normally.";
        look.statusText = "RUNNING";
        look.actionLabel = "Restart Engine";
        look.actionColor = "#6366F1";
        look.actionIconName = "view-refresh-symbolic";
    } else {
        look.statusColor = "#EF4444";
        look.iconName = "dialog-warning-symbolic";
        look.title = "Engine Offline";
        // The restarting flag matters only in this branch and changes nothing but the subtitle;
        // with isRunning true it is ignored.
        look.subtitle = restarting ? "Sidecar process ended unexpectedly; it is being started again."
                                   : "Sidecar process is currently halted.";
        look.statusText = "OFFLINE";
        look.actionLabel = "Activate Sidecar";
        look.actionColor = "#10B981";
        look.actionIconName = "system-shutdown-symbolic";
    }
    return look;
}

}  // namespace kebro::shell

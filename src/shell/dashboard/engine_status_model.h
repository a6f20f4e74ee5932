#pragma once
// The two looks of the engine status dialog, chosen by whether the ledger server runs when the
// dialog is built: texts, colours and icon names. No drawing and no GTK here.
#include <string>

namespace kebro::shell {

struct EngineStatusLook {
    bool running = false;
    std::string statusColor;  // "#10B981" running, "#EF4444" offline
    std::string iconName;
    std::string title;
    std::string subtitle;
    std::string hostAddress;  // always the loopback address the server is started on
    std::string portText;
    std::string statusText;
    std::string actionLabel;
    std::string actionColor;
    std::string actionIconName;
};

// `restarting`: the server is offline because it ended by itself, and is being started again.
EngineStatusLook engineStatusLook(bool isRunning, int port, bool restarting = false);

}  // namespace kebro::shell

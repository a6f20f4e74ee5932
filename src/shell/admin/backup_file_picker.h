#pragma once
// The desktop's file-open dialog (a portal dialog where the desktop offers one) for choosing a backup
// to restore: one file of any type, no title. Waits without blocking the main loop.
#include <optional>
#include <string>

#include "platform/async/task.h"

namespace kebro::widgets {
class ModalHost;
}

namespace kebro::admin {

// The chosen file's path, or nothing when the dialog was cancelled. `host` gives the parent window.
Task<std::optional<std::string>> pickBackupFile(kebro::widgets::ModalHost* host);

}  // namespace kebro::admin

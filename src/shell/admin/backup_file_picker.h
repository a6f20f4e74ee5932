#pragma once
// The file-open dialog for choosing a backup to restore: encrypted backups listed, opened in the
// backups folder (a hidden folder the user could not easily reach by hand).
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

#pragma once
// The roads by which a statement reaches the parser and the staging dialog from the main window:
// a file dropped on it, and the paste shortcut (a pasted file path, file:// URI or statement text).
// The main screen lives on a higher floor; it hands these its modal host, its watch and its
// selected account through an IntakeScreen.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "intake/import_posting.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"
#include "widgets/modal_host.h"

namespace Gtk {
class Widget;
}

namespace kebro::intake {

struct IntakeScreen {
    widgets::ModalHost* host = nullptr;
    // Ends when the main screen goes.
    Alive::Watch shown;
    // A widget of the window (the clipboard's display).
    Gtk::Widget* context = nullptr;
    bool isDark = false;
    // The account the main screen shows, read when the staging dialog opens.
    std::function<std::optional<std::int64_t>()> selectedAccountId;
    // Makes an account the main screen's selected one (its register shows).
    std::function<void(const store::Account&)> selectAccount;
    // The books; the application's scope when null.
    ProviderScope* scope = nullptr;
};

// The accounts with balances as their stream last delivered them, or read once when none has
// arrived yet (a default of account 1 would post to the Assets root).
std::vector<store::AccountWithBalance> accountsForImport(ProviderScope& scope);

// Parses `text`, stages its rows, and after an import selects the account they went to.
Task<void> processStatementText(IntakeScreen screen, std::string text, std::string sourceName);
// The first of the dropped files; the others are ignored.
Task<void> handleDroppedStatementFile(IntakeScreen screen, std::vector<std::string> paths);
// The clipboard's text as a path to a statement file, or as the statement itself.
Task<void> importStatementFromClipboard(IntakeScreen screen);

}  // namespace kebro::intake

#pragma once
// What the administrative flows (backup, restore, master reset, ledger purge) are given: the screen
// that started them, and the program's services they act through. A screen (the dashboard, the tools
// screen) fills an AdminScreen and calls a flow; tests hand in their own services.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/sigc++.h>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "shell/admin/backup_manager.h"

namespace kebro {
class SidecarManager;
namespace store {
class BooksDatabase;
}
namespace widgets {
class ModalHost;
}
}  // namespace kebro

namespace kebro::admin {

// The screen a flow runs over. The flow checks `shown` after every wait and stops quietly (or, where
// a step must finish, shows nothing more) once the screen is gone.
struct AdminScreen {
    // Where the flow's dialogs and transient messages appear.
    kebro::widgets::ModalHost* host = nullptr;
    Alive::Watch shown;
    // The theme's brightness when the flow starts; it styles the flow's dialogs.
    bool dark = false;

    bool isShown() const { return host && shown.alive(); }
};

struct AdminServices {
    BackupManager backup;
    SidecarManager* sidecar = nullptr;
    // The application-support directory.
    std::function<std::string()> supportDirectory;
    // The program's books object; throws kebro::Error while the books are locked.
    std::function<store::BooksDatabase&()> books;
    // Ends the program with the status (the program's own never returns).
    std::function<void(int)> exitProgram;
    // The desktop's file-open dialog for one file; nothing when none was chosen.
    std::function<Task<std::optional<std::string>>(kebro::widgets::ModalHost*)> pickFile;
    // The fixed pauses between the stages of a long operation.
    std::function<Task<void>(int)> pause;

    // The program's own services: the sidecar manager, the app scope's books, the real exit.
    static AdminServices forApp();
};

// Waits about `ms` milliseconds on the main loop.
Task<void> pauseFor(int ms);

// Flushes the output streams and ends the process with `status` at once, as the signal handler does.
[[noreturn]] void exitProgramNow(int status);

// The stage of a progress dialog: a share from 0 to 1 and its text. The dialog shows the stage it
// finds when it is built and follows every later change.
class StageProgress {
public:
    void set(double value, std::string text) {
        value_ = value;
        text_ = std::move(text);
        changed_.emit();
    }
    double value() const { return value_; }
    const std::string& text() const { return text_; }
    sigc::signal<void()>& signalChanged() { return changed_; }

private:
    double value_ = 0.0;
    std::string text_;
    sigc::signal<void()> changed_;
};

}  // namespace kebro::admin

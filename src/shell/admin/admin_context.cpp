#include "shell/admin/admin_context.h"

#include <unistd.h>

#include <cstdio>

#include "platform/async/sleep.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/providers.h"
#include "shell/admin/backup_file_picker.h"
#include "store/books_providers.h"
#include "store/sidecar_manager.h"

namespace kebro::admin {

Task<void> pauseFor(int ms) { co_await sleepMs(ms); }

void exitProgramNow(int status) {
    flushLog();
    std::fflush(stdout);
    std::fflush(stderr);
    // As on a termination signal: what was committed is on disk, and nothing of the window's state
    // needs tearing down.
    ::_exit(status);
}

AdminServices AdminServices::forApp() {
    AdminServices s{appBackupManager()};
    s.sidecar = &sidecarManagerInstance();
    s.supportDirectory = [] { return paths::applicationSupportDirectory(); };
    s.books = []() -> store::BooksDatabase& { return appScope().read(store::databaseProvider); };
    s.exitProgram = [](int status) { exitProgramNow(status); };
    s.pickFile = [](kebro::widgets::ModalHost* host) { return pickBackupFile(host); };
    s.pause = [](int ms) { return pauseFor(ms); };
    return s;
}

}  // namespace kebro::admin

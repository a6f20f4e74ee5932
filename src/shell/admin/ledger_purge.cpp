#include "shell/admin/ledger_purge.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/admin/ledger_purge_dialog.h"
#include "widgets/colour.h"
#include "widgets/modal_host.h"
#include "store/books_database.h"
#include "store/books_lock.h"
#include "store/sidecar_manager.h"
#include "store/sidecar_stray_servers.h"

namespace kebro::admin {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "LedgerPurge";
// How long killed servers get to let go of their port before a new one looks for a free one.
constexpr int kAfterKillMs = 300;

}  // namespace

void deleteAllJournalEntries(AdminServices& services) {
    store::BooksDatabase& books = services.books();
    const bool any = !books.customSelect("SELECT 1 FROM transactions LIMIT 1").empty();
    // Only a real deletion wakes the screens that read the entries.
    std::set<std::string> writes;
    if (any) writes.insert("transactions");
    books.customStatement("DELETE FROM transactions", {}, writes);
    books.noteJournalReplaced();
}

Task<void> cleanUpLedgerServer(AdminServices services) {
    std::string note;
    try {
        SidecarManager& sidecar = *services.sidecar;
        const std::string dataFile = sidecar.dataFilePath();
        // Owned or adopted, the server is ended and forgotten, so the start below runs a new one.
        co_await sidecar.stopForFileWork();
        if (terminateLedgerServerProcesses(sidecar.executablePath()) > 0) co_await services.pause(kAfterKillMs);
        if (::unlink(dataFile.c_str()) != 0 && errno != ENOENT)
            throw Error("Could not delete " + dataFile + ": " + std::strerror(errno));
        co_await sidecar.startSidecar();
    } catch (const std::exception& e) {
        note = describeError(e);
    }
    if (!note.empty()) logLine(kClass, "TigerBeetle cleanup note: " + note);
}

Task<void> runLedgerPurge(AdminScreen screen, AdminServices services) {
    std::string failure;
    // Another program with these books open keeps its own ledger server and would not see the purge.
    std::optional<store::ExclusiveBooksUse> alone;
    try {
        alone.emplace(paths::join(services.supportDirectory(), store::kBooksFileName));
        deleteAllJournalEntries(services);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!failure.empty()) {
        if (screen.isShown()) screen.host->showMessage(kLedgerPurgeError + failure, kebro::widgets::colours::red, 4000);
        co_return;
    }
    co_await cleanUpLedgerServer(services);
    alone.reset();
    if (screen.isShown()) screen.host->showMessage(kLedgerPurged, kebro::widgets::colours::green, 4000);
}

Task<void> confirmLedgerPurge(AdminScreen screen, AdminServices services) {
    if (!screen.isShown()) co_return;
    std::optional<bool> answer =
        co_await kebro::widgets::showDialog<bool>(*screen.host, buildPurgeConfirmDialog(screen.dark), purgeDialogOptions());
    if (answer != true || !screen.isShown()) co_return;
    co_await runLedgerPurge(screen, services);
}

}  // namespace kebro::admin

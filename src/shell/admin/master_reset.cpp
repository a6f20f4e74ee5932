/*
 * Takes the reset from loading its settings through two confirmations to the staged work and the
 * end of the program. runMasterReset owns the settings and the StageProgress for the whole flow
 * and lends them to the dialogs and to performMasterReset, which takes the books for itself,
 * awaits the safety backup and only then calls deleteBooksAndLedgerData. Failures travel up as
 * exceptions and become message text in runMasterReset.
 */
#include "shell/admin/master_reset.h"

#include <ftw.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/admin/master_reset_dialogs.h"
#include "shell/admin/reset_settings.h"
#include "widgets/colour.h"
#include "widgets/modal_host.h"
#include "store/books_database.h"
#include "store/books_lock.h"
#include "store/sidecar_manager.h"

namespace kebro::admin {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "MasterReset";

void removeFileIfPresent(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw Error("Could not delete " + path + ": " + std::strerror(errno));
}

// nftw calls this for each entry; a nonzero answer stops the walk and becomes nftw's result, with
// errno still set by the failed remove. remove takes files and links as well as empty folders.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path) == 0 ? 0 : -1; }

// Deletes a folder with everything in it, never following a symbolic link out of it (a link is
// removed, not its target).
void removeTreeIfPresent(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw Error("Could not delete " + path + ": " + std::strerror(errno));
    }
    // FTW_DEPTH hands over a folder after its contents, so it is empty when its turn comes;
    // FTW_PHYS does not follow links, and FTW_MOUNT stays on one file system. The 16 bounds the
    // folders held open at once, not the depth of the tree.
    if (::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0)
        throw Error("Could not delete " + path + ": " + std::strerror(errno));
}

}  // namespace

Task<void> deleteBooksAndLedgerData(SidecarManager* sidecar, std::string supportDirectory) {
    // The stop has to finish before the first deletion, or the server could still be using files
    // in "data" while they go.
    co_await sidecar->stopForFileWork();
    const std::string books = paths::join(supportDirectory, store::kBooksFileName);
    removeFileIfPresent(books);
    // A log left behind would be replayed into the fresh books of the next start.
    removeFileIfPresent(books + "-wal");
    removeFileIfPresent(books + "-shm");
    removeTreeIfPresent(paths::join(supportDirectory, "data"));
    logLine(kClass, "Deleted physical database files.");
}

Task<std::string> performMasterReset(StageProgress* stage, AdminServices services, std::string backupPassword) {
    // Another program with these books open would go on writing to deleted books.
    store::ExclusiveBooksUse alone(paths::join(services.supportDirectory(), store::kBooksFileName));
    stage->set(0.05, "Creating Automatic Safety Pre-Backup Vault...");
    co_await services.pause(300);
    stage->set(0.25, "Archiving current SQLite & TigerBeetle databases...");
    // An exception here leaves the function before the deletion below, so without a backup nothing
    // is deleted.
    std::string backupPath = co_await services.backup.createBackup(backupPassword);
    stage->set(0.45, "Pre-backup vault archived safely!");
    co_await services.pause(400);
    stage->set(0.7, "Purging all local database files...");
    co_await deleteBooksAndLedgerData(services.sidecar, services.supportDirectory());
    co_await services.pause(400);
    stage->set(1.0, "Master Reset & Purge Complete!");
    co_await services.pause(400);
    co_return backupPath;
}

Task<void> runMasterReset(AdminScreen screen, AdminServices services) {
    if (!screen.isShown()) co_return;
    ResetSettings settings;
    std::string failure;
    try {
        settings = loadResetSettings(services.supportDirectory());
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!failure.empty()) {
        screen.host->showMessage(kMasterResetError + failure, kebro::widgets::colours::red, 4000);
        co_return;
    }

    std::optional<bool> disclaimer = co_await kebro::widgets::showDialog<bool>(
        *screen.host, buildResetDisclaimerDialog(screen.dark), resetDialogOptions("reset-disclaimer", true));
    // An optional without a value also differs from true, so a tap outside ends the flow just as
    // "Cancel" does.
    if (disclaimer != true || !screen.isShown()) co_return;
    std::optional<bool> login = co_await kebro::widgets::showDialog<bool>(
        *screen.host, buildResetAuthorizationDialog(settings, screen.dark), resetDialogOptions("reset-login", true));
    if (login != true) co_return;

    StageProgress stage;
    // Set before the dialog is built, because the progress card reads its first value and text in
    // its constructor.
    stage.set(0.05, "Creating Automatic Safety Pre-Backup Vault...");
    if (!screen.isShown()) co_return;
    std::shared_ptr<kebro::widgets::ModalRoute> progress = screen.host->present(
        buildResetProgressDialog(stage, screen.dark), resetDialogOptions("reset-progress", false));

    std::string backupPath;
    try {
        // The backup's password comes from the settings loaded at the start, not from what was
        // typed into the login dialog.
        backupPath = co_await performMasterReset(&stage, services, settings.resetAdminPassphrase);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // Reached after success and failure alike, as the catch only notes the text; no tap can
    // dismiss this dialog, so it would otherwise stay open.
    progress->close();
    if (!screen.isShown()) co_return;
    if (!failure.empty()) {
        screen.host->showMessage(kMasterResetError + failure, kebro::widgets::colours::red, 4000);
        co_return;
    }
    std::shared_ptr<kebro::widgets::ModalRoute> done = screen.host->present(buildResetCompleteDialog(backupPath, screen.dark),
                                                                   resetDialogOptions("reset-complete", true));
    co_await done->closed();
    // Whether by its button or a tap outside: the books are gone, so the program ends.
    services.exitProgram(0);
}

}  // namespace kebro::admin

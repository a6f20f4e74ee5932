/*
 * Runs backup and restore as coroutines that alternate between dialogs on the screen's modal host
 * and calls into the backup service. The screen can go away during a wait, so a flow tests
 * isShown() again before it presents anything more. An error from the service becomes text inside
 * the try block and is shown only after the progress dialog has been closed. A restore can go
 * round a second time, when the backup's books need a password of their own.
 */
#include "shell/admin/backup_flows.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/log.h"
#include "shell/admin/backup_dialogs.h"
#include "widgets/colour.h"
#include "widgets/modal_host.h"

namespace kebro::admin {
using namespace kebro::widgets;

namespace {

constexpr int kMessageMs = 4000;

bool endsWith(const std::string& s, const std::string& tail) {
    // The length test must come first: for a shorter string the subtraction would wrap round and
    // compare would throw. With "a.enc" and ".enc" the comparison starts at 5 - 4 = 1.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

kebro::widgets::ModalOptions fixedDialog(const char* name) {
    kebro::widgets::ModalOptions o;
    o.barrierDismissible = false;
    o.name = name;
    return o;
}

kebro::widgets::ModalOptions dismissibleDialog(const char* name) {
    kebro::widgets::ModalOptions o;
    o.name = name;
    return o;
}

}  // namespace

Task<void> backupFromDashboard(AdminScreen screen, AdminServices services) {
    if (!screen.isShown()) co_return;
    std::optional<std::string> password = co_await kebro::widgets::showDialog<std::string>(
        *screen.host, buildDashboardBackupPasswordDialog(screen.dark), dismissibleDialog("backup-password"));
    if (!password || password->empty() || !screen.isShown()) co_return;

    std::shared_ptr<kebro::widgets::ModalRoute> progress = screen.host->present(
        buildDashboardBackupProgressDialog(screen.dark), fixedDialog("dashboard-backup-progress"));
    std::string path;
    std::string failure;
    try {
        path = co_await services.backup.createBackup(*password);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // A progress dialog nobody can dismiss must never outlive its operation.
    progress->close();
    if (!screen.isShown()) co_return;
    if (failure.empty()) {
        screen.host->present(buildDashboardBackupDoneDialog(path, screen.dark), dismissibleDialog("backup-done"));
    } else {
        screen.host->present(buildDashboardBackupFailedDialog(failure, screen.dark), dismissibleDialog("backup-failed"));
    }
}

Task<void> backupVaultFromTools(AdminScreen screen, AdminServices services) {
    if (!screen.isShown()) co_return;
    std::optional<std::string> password = co_await kebro::widgets::showDialog<std::string>(
        *screen.host, buildBackupPasswordDialog(screen.dark), dismissibleDialog("backup-password"));
    if (!password || password->empty() || !screen.isShown()) co_return;

    // Held in the coroutine's frame, so the references that the dialog and the progress listener
    // keep to it stay valid across the waits.
    StageProgress stage;
    stage.set(0.1, "Initializing Atomic Vault Engine...");
    std::shared_ptr<kebro::widgets::ModalRoute> progress =
        screen.host->present(buildBackupProgressDialog(stage, screen.dark), fixedDialog("backup-progress"));
    std::string path;
    std::string failure;
    try {
        // These two waits only pace the bar; the work, stopping the sidecar included, starts with
        // createBackup.
        co_await services.pause(300);
        stage.set(0.4, "Pausing TigerBeetle sidecar file locks...");
        co_await services.pause(400);
        const std::string compressing = "Compressing dual-database SQLite & Write-Ahead Logs...";
        stage.set(0.7, compressing);
        // The last stage's share of the bar fills as the bytes are zipped and encrypted.
        BackupProgressListener follow = [&stage, compressing](const BackupProgress& p) {
            // createBackup first guesses the total as twice the sources, then uses sources plus
            // archive. For 100 MB zipped to 60 MB the bar goes from 0.7 + 0.3 * 100/200 = 0.85 to
            // 0.7 + 0.3 * 100/160 = 0.8875 when encryption starts. A zero total is skipped, as it
            // gives no share.
            if (p.total > 0) stage.set(0.7 + 0.3 * double(p.done) / double(p.total), compressing);
        };
        path = co_await services.backup.createBackup(*password, std::move(follow));
        stage.set(1.0, "Vault Backup Complete!");
        co_await services.pause(300);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // The progress card reads the stage, so it goes before the stage does, shown screen or not.
    progress->close();
    if (!screen.isShown()) co_return;
    if (failure.empty()) {
        screen.host->present(buildBackupCompleteDialog(path, screen.dark), dismissibleDialog("backup-done"));
    } else {
        screen.host->showMessage(kBackupVaultFailed + failure, kebro::widgets::colours::red, kMessageMs);
    }
}

Task<void> restoreVaultFromTools(AdminScreen screen, AdminServices services) {
    if (!screen.isShown()) co_return;
    std::optional<std::string> chosen = co_await services.pickFile(screen.host);
    if (!chosen) co_return;
    // The picker can return any file. Only the last suffix is tested, so notes.enc passes and is
    // left to the decryption in restoreBackup.
    if (!endsWith(*chosen, ".enc")) {
        if (screen.isShown()) screen.host->showMessage(kSelectEncryptedBackup, std::nullopt, kMessageMs);
        co_return;
    }
    if (!screen.isShown()) co_return;
    std::optional<RestorePasswords> passwords = co_await kebro::widgets::showDialog<RestorePasswords>(
        *screen.host, buildRestorePasswordDialog(screen.dark), dismissibleDialog("restore-password"));
    if (!passwords || passwords->encryption.empty() || !screen.isShown()) co_return;

    std::string failure;
    // At most twice: a second time only with the master password the backup's books were made under.
    for (;;) {
        std::shared_ptr<kebro::widgets::ModalRoute> progress =
            screen.host->present(buildRestoreProgressDialog(screen.dark), fixedDialog("restore-progress"));
        bool needBooksPassword = false;
        try {
            // On the first round books is unset, and restoreBackup then tries the program's own
            // master password.
            co_await services.backup.restoreBackup(*chosen, passwords->encryption, passwords->books);
        } catch (const BooksPasswordNeeded&) {
            // A handler cannot contain co_await, so the second dialog has to wait until the catch
            // is left.
            needBooksPassword = true;
        } catch (const std::exception& e) {
            failure = describeError(e);
        }
        progress->close();
        if (!screen.isShown()) co_return;
        // A wrong books password typed by the user comes back as an ordinary error, not as
        // BooksPasswordNeeded, so the second round ends here.
        if (!needBooksPassword || passwords->books) break;
        std::optional<RestorePasswords> again = co_await kebro::widgets::showDialog<RestorePasswords>(
            *screen.host, buildRestorePasswordDialog(screen.dark, passwords->encryption),
            dismissibleDialog("restore-password"));
        // Giving up leaves the present books in place, since BooksPasswordNeeded is thrown before
        // any file is swapped.
        if (!again || again->encryption.empty() || !again->books || again->books->empty() || !screen.isShown())
            co_return;
        passwords = std::move(again);
    }
    if (!failure.empty()) {
        screen.host->showMessage(kRestoreFailed + failure, kebro::widgets::colours::red, kMessageMs);
        co_return;
    }
    // The button can be pressed after this flow has returned and its services are gone, so the
    // handler keeps its own copy.
    std::function<void(int)> exitProgram = services.exitProgram;
    screen.host->present(
        buildRestoreCompleteDialog(screen.dark, [exitProgram] { exitProgram(0); }, passwords->books.has_value()),
        fixedDialog("restore-done"));
}

}  // namespace kebro::admin

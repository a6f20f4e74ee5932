#pragma once
// The three flows over BackupManager, each a sequence of dialogs over the screen that started it:
//   backupFromDashboard    the dashboard's "Atomic Backup Vault" card
//   backupVaultFromTools   "Create Vault Backup" on the tools screen, with staged progress
//   restoreVaultFromTools  "Restore Vault Backup" on the tools screen
// A flow reports every outcome on screen and never fails towards its caller; a cancelled or empty
// password ends it silently. A finished restore ends the program (status 0) from its done dialog.
#include "platform/async/task.h"
#include "shell/admin/admin_context.h"

namespace kebro::admin {

inline constexpr const char* kBackupVaultFailed = "Backup vault failed: ";
inline constexpr const char* kRestoreFailed = "Restore failed: ";
inline constexpr const char* kSelectEncryptedBackup = "Please select a valid .zip.enc encrypted backup file";

Task<void> backupFromDashboard(AdminScreen screen, AdminServices services);
Task<void> backupVaultFromTools(AdminScreen screen, AdminServices services);
Task<void> restoreVaultFromTools(AdminScreen screen, AdminServices services);

// Entry points for the screens, on the program's own services.
inline Task<void> runBackupFlow(AdminScreen screen) { return backupVaultFromTools(screen, AdminServices::forApp()); }
inline Task<void> runDashboardBackupFlow(AdminScreen screen) {
    return backupFromDashboard(screen, AdminServices::forApp());
}
inline Task<void> runRestoreFlow(AdminScreen screen) { return restoreVaultFromTools(screen, AdminServices::forApp()); }

}  // namespace kebro::admin

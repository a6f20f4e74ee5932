#pragma once
// MasterReset deletes the books and the ledger server's data after an automatic encrypted safety
// backup, and then ends the program, so that the next start begins with fresh books. The flow leads
// through a disclaimer, an administrator login (settings in reset_settings.h) and a progress dialog,
// and ends with a completion dialog that shows where the safety backup lies.
//
// What it deletes in the application-support directory: the books file with its write-ahead log and
// shared-memory files, and the folder "data". The folder "backups" (with the new safety backup), the
// folder "bin" and every other file stay.
#include <string>

#include "platform/async/task.h"
#include "shell/admin/admin_context.h"

namespace kebro::admin {

inline constexpr const char* kMasterResetError = "Master reset error: ";

// Stops a server this program started, then deletes the books file, its "-wal" and "-shm" files and
// the "data" folder of `supportDirectory` with all it holds. Throws kebro::Error when a deletion fails;
// what was deleted before stays deleted.
Task<void> deleteBooksAndLedgerData(SidecarManager* sidecar, std::string supportDirectory);

// The stages of a reset after the login: the safety backup encrypted with `backupPassword`, then the
// deletion, each stage shown on `stage` with its pause. Answers the safety backup's path.
Task<std::string> performMasterReset(StageProgress* stage, AdminServices services, std::string backupPassword);

// The whole flow over the tools screen. Ends the program with status 0 after a completed reset and a
// closed completion dialog; reports a failure as a red transient message.
Task<void> runMasterReset(AdminScreen screen, AdminServices services);

inline Task<void> runMasterReset(AdminScreen screen) { return runMasterReset(screen, AdminServices::forApp()); }

}  // namespace kebro::admin

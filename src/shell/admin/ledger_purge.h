#pragma once
// LedgerPurge deletes every journal entry of the books while keeping the chart of accounts, the
// categories and every other table, and replaces the ledger server's data file by a fresh one. The
// balances the screens show drop to zero because they are sums over the entries; the in-memory ledger
// client keeps its totals.
//
// Servers are ended safely: the one this program started through the sidecar manager, and any other
// process of this user running the installed server executable; never a process picked by name.
#include "platform/async/task.h"
#include "shell/admin/admin_context.h"

namespace kebro::admin {

inline constexpr const char* kLedgerPurged =
    "Ledger transactions successfully purged. Categories and Accounts preserved!";
inline constexpr const char* kLedgerPurgeError = "Error purging ledger: ";

// Deletes all journal entries; throws kebro::Error when the books cannot be read or written.
void deleteAllJournalEntries(AdminServices& services);

// Ends the ledger servers, deletes the data file and starts a server again (which formats a new data
// file). Never throws: a failure skips the remaining steps and is logged as a note.
Task<void> cleanUpLedgerServer(AdminServices services);

// The purge and its transient message (when the screen is still shown). Never fails towards its caller.
Task<void> runLedgerPurge(AdminScreen screen, AdminServices services);

// Asks for the typed "PURGE" confirmation and, when given while the screen is still shown, purges.
Task<void> confirmLedgerPurge(AdminScreen screen, AdminServices services);

inline Task<void> confirmLedgerPurge(AdminScreen screen) { return confirmLedgerPurge(screen, AdminServices::forApp()); }

}  // namespace kebro::admin

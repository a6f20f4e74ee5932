#include "shell/admin/leftovers.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/admin/backup_manager.h"
#include "shell/admin/scratch_file.h"
#include "store/books_database.h"

namespace kebro::admin {

void removeLeftoversAfterUnlock(const std::string& supportDirectory) noexcept {
    try {
        const int removed = removeStaleScratchFiles(supportDirectory);
        if (removed > 0)
            logLine("BackupManager", "Removed " + std::to_string(removed) + " unfinished backup or restore files.");
        // The restored books have opened: the pair they replaced is no longer needed.
        const std::string booksAside = paths::join(supportDirectory, store::kBooksFileName) + kBeforeRestoreSuffix;
        const std::string ledgerAside =
            paths::join(paths::join(supportDirectory, "data"), kLedgerDataEntryName) + kBeforeRestoreSuffix;
        for (const std::string& aside : {booksAside, ledgerAside})
            if (::unlink(aside.c_str()) != 0 && errno != ENOENT)
                logLine("BackupManager", "Could not remove " + aside + ": " + std::strerror(errno));
    } catch (const std::exception& e) {
        logLine("BackupManager", "Leftover files could not be removed: " + describeError(e));
    }
}

}  // namespace kebro::admin

#include "shell/admin/leftovers.h"

#include <exception>

#include "platform/error.h"
#include "platform/log.h"
#include "shell/admin/scratch_file.h"

namespace kebro::admin {

void removeLeftoversAfterUnlock(const std::string& supportDirectory) noexcept {
    try {
        const int removed = removeStaleScratchFiles(supportDirectory);
        if (removed > 0)
            logLine("BackupManager", "Removed " + std::to_string(removed) + " unfinished backup or restore files.");
    } catch (const std::exception& e) {
        logLine("BackupManager", "Leftover files could not be removed: " + describeError(e));
    }
}

}  // namespace kebro::admin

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
#include "store/books_lock.h"

namespace kebro::admin {

namespace {

constexpr const char* kClass = "BackupManager";

bool present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string ledgerDataFile(const std::string& supportDirectory) {
    return paths::join(paths::join(supportDirectory, "data"), kLedgerDataEntryName);
}

void putInPlace(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw Error("Could not put the books back from " + from + ": " + std::strerror(errno));
}

}  // namespace

std::optional<std::string> restoreMissingBooks(const std::string& supportDirectory) {
    const std::string books = paths::join(supportDirectory, store::kBooksFileName);
    if (present(books) || errno != ENOENT) return std::nullopt;
    if (store::booksHeldElsewhere(books)) return std::nullopt;

    const std::string booksAside = books + kBeforeRestoreSuffix;
    std::string notice;
    if (present(booksAside)) {
        putInPlace(booksAside, books);
        notice = "A restore was interrupted: the books from before it were put back.";
        logLine(kClass, "The books file was missing; put back the books a restore had kept aside.");
    } else if (const std::string checked = newestCheckedRestoreCopy(supportDirectory); !checked.empty()) {
        putInPlace(checked, books);
        notice = "A restore was interrupted: the restored books, already checked, were put in place.";
        logLine(kClass, "The books file was missing; put in place the restored books a restore had checked.");
    } else {
        return std::nullopt;
    }
    flushDirectory(supportDirectory);
    return notice;
}

void removeLeftoversAfterUnlock(const std::string& supportDirectory) noexcept {
    try {
        const int removed = removeStaleScratchFiles(supportDirectory);
        if (removed > 0)
            logLine(kClass, "Removed " + std::to_string(removed) + " unfinished backup or restore files.");
        // The restored books have opened: the pair they replaced is no longer needed. Without books
        // in place the kept pair is all there is, and stays.
        const std::string books = paths::join(supportDirectory, store::kBooksFileName);
        if (!present(books)) return;
        for (const std::string& aside : {books + kBeforeRestoreSuffix, ledgerDataFile(supportDirectory) + kBeforeRestoreSuffix})
            if (::unlink(aside.c_str()) != 0 && errno != ENOENT)
                logLine(kClass, "Could not remove " + aside + ": " + std::strerror(errno));
    } catch (const std::exception& e) {
        logLine(kClass, "Leftover files could not be removed: " + describeError(e));
    }
}

}  // namespace kebro::admin

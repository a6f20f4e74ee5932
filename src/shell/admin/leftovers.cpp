#include "shell/admin/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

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

bool endsWith(const std::string& name, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return name.size() > n && name.compare(name.size() - n, std::string::npos, tail) == 0;
}

// The suffix of a restore's checked ledger data file or of its mark that there is none, or nullptr.
const char* checkedLedgerSuffixOf(const std::string& name) {
    if (name.rfind(".0_0_restore_", 0) != 0) return nullptr;
    if (endsWith(name, kCheckedLedgerSuffix)) return kCheckedLedgerSuffix;
    if (endsWith(name, kNoLedgerSuffix)) return kNoLedgerSuffix;
    return nullptr;
}

// Parses "<anything>.for-<dev>-<ino>" + the suffix of a checked ledger data file or mark.
std::optional<std::pair<unsigned long long, unsigned long long>> identityInName(const std::string& name) {
    const char* tail = checkedLedgerSuffixOf(name);
    if (!tail) return std::nullopt;
    const std::size_t suffix = name.size() - std::strlen(tail);
    const std::size_t at = name.rfind(".for-", suffix);
    if (at == std::string::npos) return std::nullopt;
    const std::string digits = name.substr(at + 5, suffix - at - 5);
    const std::size_t dash = digits.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == digits.size()) return std::nullopt;
    unsigned long long dev = 0, ino = 0;
    const char* text = digits.c_str();
    auto [devEnd, devError] = std::from_chars(text, text + dash, dev);
    auto [inoEnd, inoError] = std::from_chars(text + dash + 1, text + digits.size(), ino);
    if (devError != std::errc() || inoError != std::errc() || devEnd != text + dash || inoEnd != text + digits.size())
        return std::nullopt;
    return std::pair(dev, ino);
}

// The restore's checked ledger data files in `dataDir` that no running restore holds, locked for
// the caller while it works on them.
struct HeldFile {
    std::string name;
    int fd = -1;
    HeldFile(std::string n, int f) : name(std::move(n)), fd(f) {}
    HeldFile(HeldFile&& o) noexcept : name(std::move(o.name)), fd(std::exchange(o.fd, -1)) {}
    HeldFile(const HeldFile&) = delete;
    ~HeldFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::vector<HeldFile> checkedLedgerFiles(const std::string& dataDir) {
    std::vector<HeldFile> found;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dataDir.c_str()), ::closedir);
    if (!listing) return found;
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        if (!checkedLedgerSuffixOf(name)) continue;
        const int fd = ::open(paths::join(dataDir, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        found.emplace_back(name, fd);
    }
    return found;
}

// A restore killed between putting in the books and putting in their ledger data file left the
// latter marked for those books: when they stand in place it goes in too (the ledger data file it
// replaces kept aside, as the restore would have), else it is dropped and the old pair stands.
void finishInterruptedLedgerSwap(const std::string& supportDirectory) {
    const std::string books = paths::join(supportDirectory, store::kBooksFileName);
    const std::string dataDir = paths::join(supportDirectory, "data");
    const std::string ledger = ledgerDataFile(supportDirectory);
    std::vector<HeldFile> files = checkedLedgerFiles(dataDir);
    if (files.empty()) return;
    struct stat st {};
    const bool booksThere = ::stat(books.c_str(), &st) == 0;
    bool finished = false;
    for (const HeldFile& f : files) {
        const std::string path = paths::join(dataDir, f.name);
        const auto identity = identityInName(f.name);
        const bool belongs = booksThere && identity && identity->first == static_cast<unsigned long long>(st.st_dev) &&
                             identity->second == static_cast<unsigned long long>(st.st_ino);
        if (!belongs || finished) {
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                throw Error("Could not remove " + path + ": " + std::strerror(errno));
            logLine(kClass, "Removed the ledger data file of an interrupted restore whose books are not in place.");
            continue;
        }
        const std::string ledgerAside = ledger + kBeforeRestoreSuffix;
        finished = true;
        if (endsWith(f.name, kNoLedgerSuffix)) {
            // The books in place go with no ledger data file: one still there belongs with the books
            // the restore kept aside (when none is, the restore had already set it aside).
            setAside(ledger, ledgerAside);
            flushDirectory(dataDir);
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                throw Error("Could not remove " + path + ": " + std::strerror(errno));
            logLine(kClass, "A restore was interrupted after its books were put in place; set the ledger data file "
                            "aside, as its backup held none.");
            continue;
        }
        // An older copy would not belong with the books the restore kept aside.
        if (!keepAside(ledger, ledgerAside) && ::unlink(ledgerAside.c_str()) != 0 && errno != ENOENT)
            throw Error("Could not remove " + ledgerAside + ": " + std::strerror(errno));
        flushDirectory(dataDir);
        if (::rename(path.c_str(), ledger.c_str()) != 0)
            throw Error("Could not put the restored ledger data file in place: " + std::string(std::strerror(errno)));
        logLine(kClass, "A restore was interrupted after its books were put in place; put its ledger data file in too.");
    }
    flushDirectory(dataDir);
}

std::optional<std::string> putBackMissingBooks(const std::string& supportDirectory) {
    const std::string books = paths::join(supportDirectory, store::kBooksFileName);
    if (present(books) || errno != ENOENT) return std::nullopt;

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

}  // namespace

std::optional<std::string> restoreMissingBooks(const std::string& supportDirectory) {
    if (store::booksHeldElsewhere(paths::join(supportDirectory, store::kBooksFileName))) return std::nullopt;
    std::optional<std::string> notice = putBackMissingBooks(supportDirectory);
    // After the books: the checked books put in just now are the ones a marked ledger file goes with.
    finishInterruptedLedgerSwap(supportDirectory);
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

#include "shell/admin/backup_manager.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <utility>

#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/providers.h"
#include "platform/sql/connection.h"
#include "shell/admin/openssl_enc.h"
#include "shell/admin/scratch_file.h"
#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/sidecar_manager.h"

namespace kebro::admin {

namespace {

constexpr const char* kClass = "BackupManager";
constexpr const char* kDataDirectoryName = "data";
// An encrypted database is made of whole pages, and no page is smaller than this.
constexpr std::int64_t kSmallestPage = 512;

bool fileExists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

std::string parentOf(const std::string& path) {
    gchar* dir = g_path_get_dirname(path.c_str());
    std::string out = dir;
    g_free(dir);
    return out;
}

void removeIfPresent(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw Error("Could not delete " + path + ": " + std::strerror(errno));
}

std::uint64_t fileSystemFreeSpace(const std::string& dir) {
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) != 0)
        throw Error("Could not read the free space of " + dir + ": " + std::strerror(errno));
    return std::uint64_t(fs.f_bavail) * fs.f_frsize;
}

// The backups folder is private to the user, whoever made it first.
void ensurePrivateDirectory(const std::string& dir) {
    paths::ensureDirectory(dir, 0700);
    if (::chmod(dir.c_str(), 0700) != 0)
        throw Error("Could not make the backups folder " + dir + " private: " + std::strerror(errno));
}

std::string keyStatement(const std::string& password) {
    std::string statement = "PRAGMA key = '";
    for (char c : password) {
        if (c == '\'') statement.push_back('\'');
        statement.push_back(c);
    }
    return statement + "';";
}

// The first line of a program's error text, for a one-line message; the whole goes to the log.
std::string firstLine(const std::string& text) {
    const std::size_t start = text.find_first_not_of("\r\n \t");
    if (start == std::string::npos) return "no reason given";
    const std::size_t end = text.find_first_of("\r\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Restarts the server after the file work; a failure to start it leaves the backup or restore done
// and is only noted, as at start-up.
Task<void> resumeSidecar(SidecarManager* sidecar) {
    std::string failure;
    try {
        co_await sidecar->startSidecar();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!failure.empty()) logLine(kClass, "TigerBeetle sidecar restart note: " + failure);
}

}  // namespace

BackupConfig BackupConfig::defaults() {
    BackupConfig c;
    c.supportDirectory = [] { return paths::applicationSupportDirectory(); };
    c.books = []() -> store::BooksDatabase* {
        ProviderScope& scope = appScope();
        if (!scope.read(store::databasePasswordProvider)) return nullptr;
        return &scope.read(store::databaseProvider);
    };
    c.masterPassword = [] { return appScope().read(store::databasePasswordProvider); };
    c.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    return c;
}

BackupManager::BackupManager(SidecarManager& sidecar, BackupConfig config)
    : sidecar_(&sidecar), config_(std::move(config)) {
    const BackupConfig d = BackupConfig::defaults();
    if (!config_.supportDirectory) config_.supportDirectory = d.supportDirectory;
    if (!config_.books) config_.books = [] { return static_cast<store::BooksDatabase*>(nullptr); };
    if (!config_.masterPassword) config_.masterPassword = [] { return std::optional<std::string>(); };
    if (!config_.now) config_.now = d.now;
    if (!config_.freeSpace) config_.freeSpace = fileSystemFreeSpace;
}

BackupManager appBackupManager() { return BackupManager(sidecarManagerInstance()); }

std::string BackupManager::booksFilePath() const {
    return paths::join(config_.supportDirectory(), store::kBooksFileName);
}

std::string BackupManager::ledgerDataFilePath() const {
    return paths::join(paths::join(config_.supportDirectory(), kDataDirectoryName), kLedgerDataEntryName);
}

std::string BackupManager::backupsDirectory() const {
    return paths::join(config_.supportDirectory(), kBackupsDirectoryName);
}

// ------------------------------------------------------------------------------------------------
// Backup

void BackupManager::foldWriteAheadLog() {
    store::BooksDatabase* books = config_.books();
    // Books that failed to open, or were closed, hold no log of this run; ones not opened yet are
    // opened here, which replays a log an earlier run left behind.
    if (!books || (!books->isOpen() && books->openingCount() > 0)) return;
    auto rows = books->customSelect("PRAGMA wal_checkpoint(TRUNCATE);");
    // A reader still in the log would keep committed pages out of the main file, and so out of the copy.
    if (!rows.empty() && rows[0].size() > 0 && rows[0].integer(rows[0].name(0)).value_or(0) != 0)
        throw Error("The books are busy and could not be written out in full; try the backup again");
}

void BackupManager::buildPlainArchive(const std::string& archivePath, const std::string& booksFile,
                                      const std::string& ledgerFile) const {
    std::vector<ArchiveSource> sources{{kBooksEntryName, booksFile, true}};
    if (fileExists(ledgerFile)) sources.push_back({kLedgerDataEntryName, ledgerFile, false});
    writeZipArchive(archivePath, sources);
}

Task<std::string> BackupManager::createBackup(std::string password) {
    logLine(kClass, "Initiating atomic dual-database backup...");
    const std::string support = config_.supportDirectory();
    const std::string booksFile = booksFilePath();
    const std::string ledgerFile = ledgerDataFilePath();
    if (!fileExists(booksFile)) throw Error("SQLite database file missing at " + booksFile);
    checkCipherPassword(password);

    logLine(kClass, "Pausing TigerBeetle sidecar write lock...");
    const bool wasRunning = co_await sidecar_->stopForFileWork();

    std::exception_ptr failure;
    std::string encryptedPath;
    try {
        foldWriteAheadLog();
        const std::string stamp = format::formatFileStamp(config_.now());
        const std::string backups = backupsDirectory();
        ensurePrivateDirectory(backups);
        encryptedPath = paths::join(backups, std::string(kBackupFilePrefix) + stamp + ".zip.enc");

        ScratchFile plain = ScratchFile::create(support, std::string(".") + kBackupFilePrefix + stamp + "_", ".zip");
        plain.closeFd();
        // The archive is written in one go on this thread: let the progress dialog paint first.
        co_await yieldToLoop();
        buildPlainArchive(plain.path(), booksFile, ledgerFile);
        logLine(kClass, "Atomic zip created successfully at: " + plain.path());

        logLine(kClass, "Encrypting backup with OpenSSL...");
        // Written beside its final name and renamed once complete, so a failed run leaves no partial
        // backup and an earlier backup of the same second stays whole until then.
        ScratchFile encrypted =
            ScratchFile::create(backups, std::string(".") + kBackupFilePrefix + stamp + "_", ".zip.enc.part");
        encrypted.closeFd();
        OpensslOutcome outcome =
            co_await runOpensslEnc(config_.opensslProgram, false, plain.path(), encrypted.path(), password);
        plain.remove();
        if (!outcome.ok) {
            logLine(kClass, "openssl: " + outcome.errorText);
            throw Error("OpenSSL encryption failed: " + firstLine(outcome.errorText));
        }
        encrypted.renameOnto(encryptedPath);
        flushDirectory(backups);
        logLine(kClass, "Encrypted backup created successfully at: " + encryptedPath);
    } catch (...) {
        failure = std::current_exception();
    }

    if (wasRunning) {
        logLine(kClass, "Resuming TigerBeetle sidecar engine...");
        co_await resumeSidecar(sidecar_);
    }
    if (failure) std::rethrow_exception(failure);
    co_return encryptedPath;
}

// ------------------------------------------------------------------------------------------------
// Restore

void BackupManager::checkRestoredBooks(const std::string& path, const std::optional<std::string>& booksPassword) const {
    const std::string damaged = "The backup does not hold a usable books file: ";
    GStatBuf st;
    if (g_stat(path.c_str(), &st) != 0) throw Error(damaged + std::strerror(errno));
    if (st.st_size < kSmallestPage || st.st_size % kSmallestPage != 0) throw Error(damaged + "its size is wrong");
    std::string head = std::string(16, '\0');
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) throw Error(damaged + std::strerror(errno));
        const std::size_t n = std::fread(head.data(), 1, head.size(), f);
        std::fclose(f);
        if (n != head.size()) throw Error(damaged + "it cannot be read");
    }
    // The program never writes its books unencrypted; a plain database would open with no password.
    if (head == std::string("SQLite format 3\0", 16)) throw Error(damaged + "it is not encrypted");

    // Only books that open are restored: ones no known password opens would lock the user out.
    const std::optional<std::string> password = booksPassword ? booksPassword : config_.masterPassword();
    bool opened = false;
    std::string problem;
    if (password) {
        sql::Connection c = sql::Connection::open(path, false);
        std::string key = keyStatement(*password);
        const sql::ExecResult keyed = c.tryExecute(key);
        explicit_bzero(key.data(), key.size());
        c.tryExecute("PRAGMA cipher_log_source = NONE;");
        const sql::ExecResult probe = keyed.ok() ? c.tryExecute("SELECT count(*) FROM sqlite_master;") : keyed;
        if (probe.ok()) {
            opened = true;
            try {
                auto rows = c.query("PRAGMA quick_check;");
                if (rows.empty() || sql::valueText(rows[0].value(0)) != "ok")
                    problem = rows.empty() ? "integrity check failed" : sql::valueText(rows[0].value(0));
            } catch (const Error& e) {
                problem = e.message();
            }
        } else if ((probe.code & 0xff) != SQLITE_NOTADB) {
            problem = probe.message;
        }
    }
    removeIfPresent(path + "-wal");
    removeIfPresent(path + "-shm");
    if (!problem.empty()) throw Error(damaged + problem);
    if (opened) return;
    if (booksPassword) throw Error(kBooksPasswordWrong);
    throw BooksPasswordNeeded();
}

namespace {

// Room for the new books and ledger data beside the present ones, with a margin so the live books can
// still grow while the restore runs and afterwards.
constexpr std::uint64_t kFreeSpaceMargin = std::uint64_t(64) << 20;

void ensureRoomFor(std::uint64_t free, std::uint64_t bytes) {
    const std::uint64_t needed = bytes + kFreeSpaceMargin;
    if (needed > free) {
        const auto mb = [](std::uint64_t n) { return std::to_string((n + (1 << 20) - 1) >> 20); };
        throw Error("there is not enough free space to restore this backup: it needs " + mb(needed) + " MB, and " +
                    mb(free) + " MB are free");
    }
}

// Moves `from` to `to` when `from` exists; answers whether it did.
bool moveAsideIfPresent(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw Error("Could not move " + from + " aside: " + std::strerror(errno));
}

// Puts a moved-aside file back; a failure here is logged, as the error being handled says more.
void putBack(const std::string& aside, const std::string& original) noexcept {
    if (::rename(aside.c_str(), original.c_str()) != 0)
        logLine(kClass, "Could not put " + original + " back from " + aside + ": " + std::strerror(errno));
}

}  // namespace

void BackupManager::restoreFiles(const std::string& archivePath, const std::optional<std::string>& booksPassword) {
    const std::string support = config_.supportDirectory();
    const std::string booksFile = booksFilePath();
    const std::string ledgerFile = ledgerDataFilePath();
    const std::string dataDir = parentOf(ledgerFile);
    paths::ensureDirectory(dataDir, 0700);

    ZipReader reader(archivePath, config_.limits);
    const std::optional<ArchiveEntry> booksEntry = reader.lastEntryFor(EntryTarget::books);
    const std::optional<ArchiveEntry> ledgerEntry = reader.lastEntryFor(EntryTarget::ledgerData);
    // A restore that restored nothing must not say it did.
    if (!booksEntry) throw Error(kNoBooksInBackup);
    ensureRoomFor(config_.freeSpace(support), booksEntry->size + (ledgerEntry ? ledgerEntry->size : 0));

    // Everything is inflated, flushed and checked beside its target before anything is replaced.
    ScratchFile newBooks = ScratchFile::create(support, ".sorvane_kebro_restore_", ".sqlite");
    reader.extract(*booksEntry, newBooks.fd(), newBooks.path());
    newBooks.flush();
    newBooks.closeFd();
    checkRestoredBooks(newBooks.path(), booksPassword);
    std::optional<ScratchFile> newLedger;
    if (ledgerEntry) {
        newLedger = ScratchFile::create(dataDir, ".0_0_restore_", ".tigerbeetle");
        reader.extract(*ledgerEntry, newLedger->fd(), newLedger->path());
        newLedger->flush();
    }

    store::BooksDatabase* books = config_.books();
    if (books && !books->isOpen()) books = nullptr;
    // Fold the log in while nothing is replaced yet: the copy kept aside is then whole, and a busy log
    // stops the restore before it changes anything.
    if (books) foldWriteAheadLog();
    if (books) books->closeDatabase();
    // A log left beside the new file would be replayed into it at the next opening.
    removeIfPresent(booksFile + "-wal");
    removeIfPresent(booksFile + "-shm");

    // The books first, then the ledger data file; the present ones are kept aside, and put back when
    // either rename fails.
    const std::string booksAside = booksFile + kBeforeRestoreSuffix;
    const std::string ledgerAside = ledgerFile + kBeforeRestoreSuffix;
    const bool hadBooks = moveAsideIfPresent(booksFile, booksAside);
    try {
        newBooks.renameOnto(booksFile);
    } catch (...) {
        if (hadBooks) putBack(booksAside, booksFile);
        throw;
    }
    if (newLedger) {
        bool hadLedger = false;
        try {
            hadLedger = moveAsideIfPresent(ledgerFile, ledgerAside);
            newLedger->renameOnto(ledgerFile);
        } catch (...) {
            if (hadLedger) putBack(ledgerAside, ledgerFile);
            if (hadBooks)
                putBack(booksAside, booksFile);
            else
                ::unlink(booksFile.c_str());
            throw;
        }
        if (!hadLedger) removeIfPresent(ledgerAside);
    } else {
        // An older copy would not belong with the books kept aside now.
        removeIfPresent(ledgerAside);
    }
    logLine(kClass, "Restored SQLite database.");
    if (newLedger) logLine(kClass, "Restored TigerBeetle ledger data file.");
    if (hadBooks && ::chmod(booksAside.c_str(), 0600) != 0)
        logLine(kClass, "Could not make " + booksAside + " private: " + std::strerror(errno));
    flushDirectory(support);
    flushDirectory(dataDir);
}

Task<void> BackupManager::restoreBackup(std::string backupPath, std::string password,
                                        std::optional<std::string> booksPassword) {
    if (!fileExists(backupPath)) throw Error("Backup file not found at: " + backupPath);
    logLine(kClass, "Restoring databases from: " + backupPath);
    const std::string support = config_.supportDirectory();
    ScratchFile archive = ScratchFile::create(support, ".sorvane_kebro_restore_", ".zip");
    archive.closeFd();

    logLine(kClass, "Decrypting backup...");
    OpensslOutcome outcome =
        co_await runOpensslEnc(config_.opensslProgram, true, backupPath, archive.path(), std::move(password));
    if (!outcome.ok) {
        archive.remove();
        // openssl's own words ("bad decrypt" and a provider trace) help nobody on screen.
        logLine(kClass, "openssl: " + outcome.errorText);
        throw Error(kWrongBackupPassword);
    }

    co_await sidecar_->stopForFileWork();

    std::exception_ptr failure;
    co_await yieldToLoop();
    try {
        restoreFiles(archive.path(), booksPassword);
    } catch (...) {
        failure = std::current_exception();
    }
    archive.remove();
    co_await resumeSidecar(sidecar_);
    logLine(kClass, "Database restore complete and sidecar engine re-started.");
    if (failure) std::rethrow_exception(failure);
}

}  // namespace kebro::admin

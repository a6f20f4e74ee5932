#include "shell/admin/backup_manager.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "platform/async/worker.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/providers.h"
#include "platform/sql/connection.h"
#include "shell/admin/openssl_enc.h"
#include "shell/admin/scratch_file.h"
#include "store/books_database.h"
#include "store/books_lock.h"
#include "store/books_providers.h"
#include "store/sidecar_manager.h"

namespace kebro::admin {

namespace {

constexpr const char* kClass = "BackupManager";
constexpr const char* kDataDirectoryName = "data";
// An encrypted database is made of whole pages, and no page is smaller than this.
constexpr std::int64_t kSmallestPage = 512;

bool fileExists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

// A wrong password passes openssl's padding check about once in 256 tries and yields noise: what was
// decrypted is a backup only when it opens as a zip archive (a local entry or an empty archive's end).
bool startsLikeZipArchive(const std::string& path) {
    unsigned char head[4] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return got == sizeof head && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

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
// and is only noted, as at start-up. Answers whether the server runs again.
Task<bool> resumeSidecar(SidecarManager* sidecar) {
    std::string failure;
    try {
        co_await sidecar->startSidecar();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!failure.empty()) logLine(kClass, "TigerBeetle sidecar restart note: " + failure);
    co_return failure.empty() && sidecar->isRunning();
}

// Lets go of `held` on a worker thread: it owns scratch files, and the blocks of a large one are freed,
// which takes long, when its last descriptor closes.
template <typename T>
Task<void> releaseOffLoop(std::shared_ptr<T> held) {
    std::function<void()> drop = [held = std::move(held)] {};
    co_await runOnWorker<void>(std::move(drop));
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

namespace {

constexpr const char* kBooksBusy = "The books are busy and could not be written out in full; try the backup again";

// A reader still in the log would keep committed pages out of the main file, and so out of a copy.
void checkFoldedInFull(const std::vector<sql::ResultRow>& rows) {
    if (!rows.empty() && rows[0].size() > 0 && rows[0].integer(rows[0].name(0)).value_or(0) != 0)
        throw Error(kBooksBusy);
}

// Folds the write-ahead log of the books at `path` into their file from a connection of its own, as
// writing the pages and flushing the file can take long on a busy disk. Runs on the worker thread.
// Answers false, having done nothing, when the books do not open with `password`.
bool foldLogIntoFile(const std::string& path, const std::string& password) {
    sql::Connection c = sql::Connection::open(path, false);
    std::string key = keyStatement(password);
    const sql::ExecResult keyed = c.tryExecute(key);
    explicit_bzero(key.data(), key.size());
    if (!keyed.ok()) throw Error("Could not open the books to write them out: " + keyed.message);
    c.tryExecute("PRAGMA cipher_log_source = NONE;");
    // The program's own reads come and go on the main loop meanwhile: wait for them rather than fail.
    c.query("PRAGMA busy_timeout = 5000;");
    const sql::ExecResult probe = c.tryExecute("SELECT count(*) FROM sqlite_master;");
    if ((probe.code & 0xff) == SQLITE_NOTADB) return false;
    if (!probe.ok()) throw Error("Could not open the books to write them out: " + probe.message);
    checkFoldedInFull(c.query("PRAGMA wal_checkpoint(TRUNCATE);"));
    return true;
}

}  // namespace

Task<void> BackupManager::foldWriteAheadLog() {
    store::BooksDatabase* books = config_.books();
    // Books that failed to open, or were closed, hold no log of this run; ones not opened yet may hold
    // the log an earlier run left behind, which opening the file replays.
    if (!books || (!books->isOpen() && books->openingCount() > 0)) co_return;
    if (const std::optional<std::string> password = config_.masterPassword()) {
        std::function<bool()> fold = [path = booksFilePath(), password = *password] {
            return foldLogIntoFile(path, password);
        };
        if (co_await runOnWorker<bool>(std::move(fold))) co_return;
    }
    // Books keyed otherwise than the password at hand are folded in through their own connection.
    books = config_.books();
    if (!books || (!books->isOpen() && books->openingCount() > 0)) co_return;
    checkFoldedInFull(books->customSelect("PRAGMA wal_checkpoint(TRUNCATE);"));
}

namespace {

// Keeps the books' connection from folding its write-ahead log into the file while a copy of the file
// is read: without it, a write the program commits meanwhile could reach half of the copy.
class CheckpointsHeld {
public:
    explicit CheckpointsHeld(store::BooksDatabase* books) {
        if (!books || !books->isOpen()) return;
        auto rows = books->customSelect("PRAGMA wal_autocheckpoint;");
        if (!rows.empty() && rows[0].size() > 0) pages_ = rows[0].integer(rows[0].name(0)).value_or(pages_);
        books->customSelect("PRAGMA wal_autocheckpoint = 0;");
        books_ = books;
    }
    CheckpointsHeld(const CheckpointsHeld&) = delete;
    CheckpointsHeld& operator=(const CheckpointsHeld&) = delete;
    ~CheckpointsHeld() {
        if (!books_ || !books_->isOpen()) return;
        try {
            books_->customSelect("PRAGMA wal_autocheckpoint = " + std::to_string(pages_) + ";");
        } catch (const std::exception& e) {
            logLine(kClass, "Could not let the books fold their log in again: " + describeError(e));
        }
    }

private:
    store::BooksDatabase* books_ = nullptr;
    std::int64_t pages_ = 1000;
};

std::uint64_t fileBytes(const std::string& path) {
    GStatBuf st;
    if (g_stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Hands a backup's progress to its listener whenever it moved.
class ProgressReport {
public:
    explicit ProgressReport(BackupProgressListener listener) : listener_(std::move(listener)) {}
    void operator()(std::uint64_t done, std::uint64_t total) {
        if (!listener_) return;
        done = std::min(done, total);
        if (done == last_.done && total == last_.total) return;
        last_ = {done, total};
        listener_(last_);
    }

private:
    BackupProgressListener listener_;
    BackupProgress last_;
};

constexpr int kProgressTickMs = 100;

}  // namespace

Task<std::string> BackupManager::createBackup(std::string password, BackupProgressListener onProgress) {
    logLine(kClass, "Initiating atomic dual-database backup...");
    const std::string support = config_.supportDirectory();
    const std::string booksFile = booksFilePath();
    const std::string ledgerFile = ledgerDataFilePath();
    if (!fileExists(booksFile)) throw Error("SQLite database file missing at " + booksFile);
    checkCipherPassword(password);
    ProgressReport report(std::move(onProgress));

    logLine(kClass, "Pausing TigerBeetle sidecar write lock...");
    const bool wasRunning = co_await sidecar_->stopForFileWork();

    std::exception_ptr failure;
    std::string encryptedPath;
    try {
        co_await foldWriteAheadLog();
        std::optional<CheckpointsHeld> held;
        held.emplace(config_.books());
        const std::string stamp = format::formatFileStamp(config_.now());
        const std::string backups = backupsDirectory();
        ensurePrivateDirectory(backups);
        encryptedPath = paths::join(backups, std::string(kBackupFilePrefix) + stamp + ".zip.enc");

        ScratchFile plain = ScratchFile::create(support, std::string(".") + kBackupFilePrefix + stamp + "_", ".zip");
        plain.closeFd();
        std::vector<ArchiveSource> sources{{kBooksEntryName, booksFile, true}};
        if (fileExists(ledgerFile)) sources.push_back({kLedgerDataEntryName, ledgerFile, false});
        std::uint64_t sourceBytes = 0;
        for (const ArchiveSource& source : sources) sourceBytes += fileBytes(source.filePath);
        report(0, 2 * sourceBytes);
        {
            auto zipped = std::make_shared<std::atomic<std::uint64_t>>(0);
            PeriodicTick tick(kProgressTickMs, [&report, zipped, sourceBytes] { report(zipped->load(), 2 * sourceBytes); });
            std::function<void()> zip = [sources, path = plain.path(), zipped, sourceBytes] {
                kebro::zip::writeArchive(path, sources, [&](double share) {
                    zipped->store(static_cast<std::uint64_t>(share * static_cast<double>(sourceBytes)));
                });
            };
            co_await runOnWorker<void>(std::move(zip));
        }
        held.reset();
        logLine(kClass, "Atomic zip created successfully at: " + plain.path());

        logLine(kClass, "Encrypting backup with OpenSSL...");
        const std::uint64_t archiveBytes = fileBytes(plain.path());
        const std::uint64_t total = sourceBytes + archiveBytes;
        report(sourceBytes, total);
        // Written beside its final name and renamed once complete, so a failed run leaves no partial
        // backup and an earlier backup of the same second stays whole until then.
        ScratchFile encrypted =
            ScratchFile::create(backups, std::string(".") + kBackupFilePrefix + stamp + "_", ".zip.enc.part");
        encrypted.closeFd();
        std::optional<OpensslOutcome> outcome;
        {
            // openssl writes as it reads, so what it has written tells how far it has come.
            PeriodicTick tick(kProgressTickMs, [&report, &encrypted, sourceBytes, archiveBytes, total] {
                report(sourceBytes + std::min(fileBytes(encrypted.path()), archiveBytes), total);
            });
            outcome = co_await runOpensslEnc(config_.opensslProgram, false, plain.path(), encrypted.path(), password);
        }
        // Deleting the plain archive, writing the encrypted one out to disk and renaming it (over an
        // earlier backup of the same second, whose blocks are then freed) all take long on large books.
        // The job owns both files: each is deleted when its last descriptor closes, on the job's thread.
        std::function<void()> settle = [plainFile = std::make_shared<ScratchFile>(std::move(plain)),
                                        encryptedFile = std::make_shared<ScratchFile>(std::move(encrypted)),
                                        encryptedPath, ok = outcome->ok] {
            plainFile->remove();
            if (!ok) return;
            moveIntoPlace(encryptedFile->path(), encryptedPath);
            encryptedFile->keep();
        };
        co_await runOnWorker<void>(std::move(settle));
        if (!outcome->ok) {
            logLine(kClass, "openssl: " + outcome->errorText);
            throw Error("OpenSSL encryption failed: " + firstLine(outcome->errorText));
        }
        report(total, total);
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

namespace {

// The first page of the books, as much of it as is looked at before anything else.
constexpr std::size_t kFirstPageSample = 4096;

// Whether the file's first page (or what there is of it) could be encrypted: as random bytes are,
// it holds nearly as many different byte values as a random page of its size would. A page of
// zeros holds one, text a few dozen; random bytes pass, and cannot be told from books made under
// another master password.
bool looksEncrypted(const std::string& page) {
    bool seen[256] = {};
    int distinct = 0;
    for (const char c : page) {
        const auto b = static_cast<unsigned char>(c);
        if (!seen[b]) ++distinct;
        seen[b] = true;
    }
    // A random page of n bytes holds 256 * (1 - e^(-n/256)) different values on average, and
    // seldom a tenth fewer; three quarters of it is far off both for anything but random bytes.
    const double expected = 256.0 * (1.0 - std::exp(-static_cast<double>(page.size()) / 256.0));
    return !page.empty() && distinct >= 0.75 * expected;
}

constexpr const char* kDamagedBooks = "The backup does not hold a usable books file: ";

// Throws unless books of `size` bytes that begin with `firstPage` could be encrypted books: a
// restore looks at this before it inflates the rest of the entry, which can be gigabytes.
void checkBooksFirstPage(const std::string& firstPage, std::uint64_t size) {
    const std::string damaged = kDamagedBooks;
    if (size < kSmallestPage || size % kSmallestPage != 0) throw Error(damaged + "its size is wrong");
    if (firstPage.size() < 16) throw Error(damaged + "it cannot be read");
    // The program never writes its books unencrypted; a plain database would open with no password.
    if (firstPage.compare(0, 16, std::string("SQLite format 3\0", 16)) == 0) throw Error(damaged + "it is not encrypted");
    // Encrypted books look random from their first byte on; zeros, text and other files do not, and
    // no password would open them.
    if (!looksEncrypted(firstPage)) throw Error(damaged + kNotABooksFile);
}

// Encrypted pages do not shrink when packed: books that unpack to more than this many times what the
// archive holds of them are not books, and would fill the disk before any later check could refuse them.
constexpr std::uint64_t kMostBooksInflation = 4;
// The ledger data file is packed by deflate, whose densest code (a 258-byte repeat in two bits) makes
// at most 1032 bytes of each packed byte, zeros included: a ledger entry that states more was not
// written by a backup, and would fill the disk.
constexpr std::uint64_t kMostLedgerInflation = 1032;

// Throws `damaged` and why unless the entry unpacks to at most `most` times its packed size, judged by
// the sizes the archive states (inflating never goes past the stated size).
void checkInflation(const ArchiveEntry& entry, std::uint64_t most, const std::string& damaged,
                    const std::string& never) {
    if (!entry.sizeStated || !entry.compressedSizeStated) return;
    if (entry.size / most <= entry.compressedSize) return;
    const auto mb = [](std::uint64_t n) { return std::to_string((n + (1 << 20) - 1) >> 20); };
    throw Error(damaged + "it unpacks to far more than the archive holds of it (" + mb(entry.size) + " MB from " +
                mb(entry.compressedSize) + " MB), which " + never);
}

// Keys the books at `path` with `password` and reads their header, which decrypts and checks the first
// page only. Answers false when the key does not open them; sets `newer` when a newer program wrote
// them. Any other trouble is left for the full check. Runs on the worker thread.
bool keyOpensFirstPage(const std::string& path, const std::string& password, bool& newer) {
    bool opens = true;
    {
        sql::Connection c = sql::Connection::open(path, false);
        std::string key = keyStatement(password);
        const sql::ExecResult keyed = c.tryExecute(key);
        explicit_bzero(key.data(), key.size());
        c.tryExecute("PRAGMA cipher_log_source = NONE;");
        // The rest of the file is not there yet: the engine may read the header all the same.
        c.tryExecute("PRAGMA writable_schema = ON;");
        const sql::ExecResult probe = keyed.ok() ? c.tryExecute("PRAGMA user_version;") : keyed;
        opens = (probe.code & 0xff) != SQLITE_NOTADB;
        if (opens && probe.ok()) {
            try {
                auto version = c.query("PRAGMA user_version;");
                newer = !version.empty() &&
                        version[0].integer("user_version").value_or(0) > store::BooksDatabase::kSchemaVersion;
            } catch (const Error&) {
            }
        }
    }
    removeIfPresent(path + "-wal");
    removeIfPresent(path + "-shm");
    return opens;
}

// Throws unless the inflated books at `path` open with `password` and pass a quick check: only books
// that open are restored, since ones no known password opens would lock the user out. `named` tells
// whether the user typed that password for this backup. Runs on the worker thread.
void checkRestoredBooks(const std::string& path, const std::optional<std::string>& password, bool named) {
    const std::string damaged = kDamagedBooks;
    GStatBuf st;
    if (g_stat(path.c_str(), &st) != 0) throw Error(damaged + std::strerror(errno));
    std::string firstPage(kFirstPageSample, '\0');
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) throw Error(damaged + std::strerror(errno));
        firstPage.resize(std::fread(firstPage.data(), 1, firstPage.size(), f));
        std::fclose(f);
    }
    checkBooksFirstPage(firstPage, static_cast<std::uint64_t>(st.st_size));

    bool opened = false;
    bool newer = false;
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
                // Books a newer program wrote would be refused at the next unlock, after the present
                // ones had already been replaced.
                auto version = c.query("PRAGMA user_version;");
                newer = !version.empty() &&
                        version[0].integer("user_version").value_or(0) > store::BooksDatabase::kSchemaVersion;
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
    if (newer) throw store::NewerBooksError();
    if (!problem.empty()) throw Error(damaged + problem);
    if (opened) return;
    if (named) throw Error(kBooksPasswordWrong);
    throw BooksPasswordNeeded();
}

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

// Puts a kept file back over `original`; a failure here is only noted, as the error being handled
// says more.
void putBack(const std::string& aside, const std::string& original, std::vector<std::string>& notes) {
    if (::rename(aside.c_str(), original.c_str()) != 0)
        notes.push_back("Could not put " + original + " back from " + aside + ": " + std::strerror(errno));
}

// What a restore's worker job is given: values only.
struct RestoreInputs {
    std::string archivePath;
    std::string support;
    std::string dataDir;
    ArchiveLimits limits;
    std::uint64_t freeBytes = 0;
    std::optional<std::string> booksPassword;
    bool booksPasswordNamed = false;
};

}  // namespace

struct RestoredFiles {
    ScratchFile books;
    std::optional<ScratchFile> ledger;
    // For a backup without a ledger data file: the mark that the books go with none (see
    // kNoLedgerSuffix), kept until the present one is set aside.
    std::optional<ScratchFile> noLedgerMark;
};

namespace {

// Tries the password on the books entry's first page, written alone to a scratch file, before the
// rest is inflated: books no known password opens are refused with little written.
void checkKeyOnFirstPage(const std::string& head, const RestoreInputs& in) {
    bool opens = false;
    bool newer = false;
    if (in.booksPassword) {
        ScratchFile probe = ScratchFile::create(in.support, ".sorvane_kebro_restore_", ".sqlite");
        probe.write(head.data(), head.size());
        probe.closeFd();
        opens = keyOpensFirstPage(probe.path(), *in.booksPassword, newer);
    }
    if (newer) throw store::NewerBooksError();
    if (opens) return;
    if (in.booksPasswordNamed) throw Error(kBooksPasswordWrong);
    throw BooksPasswordNeeded();
}

// Everything is inflated, flushed and checked beside its target before anything is replaced.
RestoredFiles inflateAndCheck(const RestoreInputs& in) {
    ZipReader reader(in.archivePath, in.limits);
    const std::optional<ArchiveEntry> booksEntry = reader.lastEntryFor(EntryTarget::books);
    const std::optional<ArchiveEntry> ledgerEntry = reader.lastEntryFor(EntryTarget::ledgerData);
    // A restore that restored nothing must not say it did.
    if (!booksEntry) throw Error(kNoBooksInBackup);
    // An entry that is no books file is refused by its first page, before gigabytes are written out;
    // one that unpacks far beyond its packed size (books or ledger data), by the sizes; books that the
    // key does not open, by their first page decrypted.
    const std::string head = reader.readHead(*booksEntry, kFirstPageSample);
    if (booksEntry->sizeStated) checkBooksFirstPage(head, booksEntry->size);
    checkInflation(*booksEntry, kMostBooksInflation, kDamagedBooks, "books never do");
    if (ledgerEntry)
        checkInflation(*ledgerEntry, kMostLedgerInflation, "The backup does not hold a usable ledger data file: ",
                       "a packed ledger data file never does");
    checkKeyOnFirstPage(head, in);
    ensureRoomFor(in.freeBytes, booksEntry->size + (ledgerEntry ? ledgerEntry->size : 0));

    RestoredFiles out;
    out.books = ScratchFile::create(in.support, ".sorvane_kebro_restore_", ".sqlite");
    reader.extract(*booksEntry, out.books.fd(), out.books.path());
    out.books.flush();
    out.books.closeFd();
    checkRestoredBooks(out.books.path(), in.booksPassword, in.booksPasswordNamed);
    // Named as checked: should the books go missing in a crash, the next unlock may put these in.
    const std::string& scratch = out.books.path();
    out.books.renameTo(scratch.substr(0, scratch.size() - std::strlen(".sqlite")) + kCheckedBooksSuffix);
    if (ledgerEntry) {
        out.ledger = ScratchFile::create(in.dataDir, ".0_0_restore_", ".tigerbeetle");
        reader.extract(*ledgerEntry, out.ledger->fd(), out.ledger->path());
        out.ledger->flush();
        // Marked as going with these books: a crash once they are in place lets the next start put
        // this file in too, so that new books never stand with the old ledger data file.
        out.ledger->renameTo(checkedLedgerName(out.ledger->path(), out.books.path()));
        flushDirectory(in.dataDir);
    } else {
        // These books go with no ledger data file: should a crash come once they are in place, the
        // next start sets the present one aside, so that they never stand with it.
        out.noLedgerMark = ScratchFile::create(in.dataDir, ".0_0_restore_", ".tigerbeetle");
        out.noLedgerMark->closeFd();
        out.noLedgerMark->renameTo(checkedLedgerName(out.noLedgerMark->path(), out.books.path(), kNoLedgerSuffix));
        flushDirectory(in.dataDir);
    }
    return out;
}

// What a restore's replacing job is given besides the new files: values only.
struct ReplaceTargets {
    std::string support;
    std::string booksFile;
    std::string ledgerFile;
    std::string dataDir;
    std::function<void(int)> onSwapStep;
};

// Runs on the worker thread once the books are closed; the lines it has to log come back in `notes`.
// The books path, and the ledger data file's, hold a whole file at every instant: the present file
// gets a second name "<name>.before-restore" first, then the new one is renamed over the path, each
// step flushed to disk before the next. A crash anywhere leaves the old books or the new ones in
// place, and the old ones also aside; a crash between the two swaps leaves the new ledger data file
// marked for the new books, and the next start puts it in (finishInterruptedRestore).
void replaceFiles(RestoredFiles& restored, const ReplaceTargets& t, std::vector<std::string>& notes) {
    ScratchFile& newBooks = restored.books;
    std::optional<ScratchFile>& newLedger = restored.ledger;
    const auto step = [&t](int n) {
        if (t.onSwapStep) t.onSwapStep(n);
    };
    // A log left beside the new file would be replayed into it at the next opening.
    removeIfPresent(t.booksFile + "-wal");
    removeIfPresent(t.booksFile + "-shm");
    step(0);

    const std::string booksAside = t.booksFile + kBeforeRestoreSuffix;
    const std::string ledgerAside = t.ledgerFile + kBeforeRestoreSuffix;
    const bool hadBooks = keepAside(t.booksFile, booksAside);
    flushDirectory(t.support);
    step(1);
    try {
        newBooks.renameOnto(t.booksFile);
        flushDirectory(t.support);
    } catch (...) {
        if (hadBooks) ::unlink(booksAside.c_str());
        throw;
    }
    step(2);
    bool ledgerSetAside = false;
    try {
        if (newLedger) {
            const bool hadLedger = keepAside(t.ledgerFile, ledgerAside);
            if (!hadLedger) removeIfPresent(ledgerAside);
            flushDirectory(t.dataDir);
            step(3);
            newLedger->renameOnto(t.ledgerFile);
            flushDirectory(t.dataDir);
        } else {
            // The backup holds no ledger data file: the present one belongs with the books kept
            // aside and goes aside with them; the server formats a new one for the new books.
            ledgerSetAside = setAside(t.ledgerFile, ledgerAside);
            // An older copy would not belong with the books kept aside now.
            if (!ledgerSetAside) removeIfPresent(ledgerAside);
            flushDirectory(t.dataDir);
            step(3);
        }
    } catch (...) {
        // The new books without their ledger would not match it: the old pair goes back.
        if (ledgerSetAside) putBack(ledgerAside, t.ledgerFile, notes);
        if (hadBooks)
            putBack(booksAside, t.booksFile, notes);
        else
            ::unlink(t.booksFile.c_str());
        throw;
    }
    step(4);
    notes.push_back("Restored SQLite database.");
    if (newLedger) notes.push_back("Restored TigerBeetle ledger data file.");
    if (ledgerSetAside) notes.push_back("Set the TigerBeetle ledger data file aside: the backup holds none.");
    if (hadBooks && ::chmod(booksAside.c_str(), 0600) != 0)
        notes.push_back("Could not make " + booksAside + " private: " + std::strerror(errno));
    flushDirectory(t.support);
    flushDirectory(t.dataDir);
}

struct ReplaceReport {
    std::vector<std::string> notes;
    std::exception_ptr failure;
};

}  // namespace

Task<void> BackupManager::closeBooksForRestore() {
    if (!config_.books() || !config_.books()->isOpen()) co_return;
    // Fold the log in while nothing is replaced yet: the copy kept aside is then whole, and a busy log
    // stops the restore before it changes anything.
    co_await foldWriteAheadLog();
    if (store::BooksDatabase* books = config_.books(); books && books->isOpen()) books->closeDatabase();
}

Task<void> BackupManager::restoreBackup(std::string backupPath, std::string password,
                                        std::optional<std::string> booksPassword) {
    if (!fileExists(backupPath)) throw Error("Backup file not found at: " + backupPath);
    // Another program with these books open would go on writing to the replaced file.
    store::ExclusiveBooksUse alone(booksFilePath());
    logLine(kClass, "Restoring databases from: " + backupPath);
    const std::string support = config_.supportDirectory();
    ScratchFile archive = ScratchFile::create(support, ".sorvane_kebro_restore_", ".zip");
    archive.closeFd();

    logLine(kClass, "Decrypting backup...");
    OpensslOutcome outcome =
        co_await runOpensslEnc(config_.opensslProgram, true, backupPath, archive.path(), std::move(password));
    if (outcome.ok && !startsLikeZipArchive(archive.path())) {
        outcome.ok = false;
        outcome.errorText = "the decrypted text is not a backup archive";
    }
    if (!outcome.ok) {
        // openssl writes what it decrypted before it finds the password wrong: as much as the books.
        Task<void> dropArchive = releaseOffLoop(std::make_shared<ScratchFile>(std::move(archive)));
        co_await dropArchive;
        // openssl's own words ("bad decrypt" and a provider trace) help nobody on screen.
        logLine(kClass, "openssl: " + outcome.errorText);
        throw Error(kWrongBackupPassword);
    }

    co_await sidecar_->stopForFileWork();

    std::exception_ptr failure;
    std::shared_ptr<RestoredFiles> restored;
    try {
        RestoreInputs in;
        in.archivePath = archive.path();
        in.support = support;
        in.dataDir = parentOf(ledgerDataFilePath());
        paths::ensureDirectory(in.dataDir, 0700);
        in.limits = config_.limits;
        in.freeBytes = config_.freeSpace(support);
        in.booksPasswordNamed = booksPassword.has_value();
        in.booksPassword = booksPassword ? std::move(booksPassword) : config_.masterPassword();
        std::function<RestoredFiles()> inflate = [in = std::move(in)] { return inflateAndCheck(in); };
        restored = std::make_shared<RestoredFiles>(co_await runOnWorker<RestoredFiles>(std::move(inflate)));
        co_await closeBooksForRestore();
        // Renaming over the files an earlier restore kept aside frees their blocks, which takes long on
        // large books: the files are replaced off the main loop, now that the books are closed.
        ReplaceTargets targets{support, booksFilePath(), ledgerDataFilePath(), parentOf(ledgerDataFilePath()),
                               config_.onSwapStep};
        std::function<ReplaceReport()> replace = [restored = std::move(restored), targets = std::move(targets)] {
            ReplaceReport report;
            try {
                replaceFiles(*restored, targets, report.notes);
            } catch (...) {
                report.failure = std::current_exception();
            }
            return report;
        };
        const ReplaceReport replaced = co_await runOnWorker<ReplaceReport>(std::move(replace));
        for (const std::string& note : replaced.notes) logLine(kClass, note);
        if (replaced.failure) std::rethrow_exception(replaced.failure);
    } catch (...) {
        failure = std::current_exception();
    }
    // The decrypted archive is as large as the books, and so are inflated files a failure left.
    Task<void> dropArchive = releaseOffLoop(std::make_shared<ScratchFile>(std::move(archive)));
    co_await dropArchive;
    if (restored) {
        Task<void> dropRestored = releaseOffLoop(std::move(restored));
        co_await dropRestored;
    }
    const bool serverBack = co_await resumeSidecar(sidecar_);
    if (failure) {
        logLine(kClass, "Database restore failed; the books were left as they were.");
        std::rethrow_exception(failure);
    }
    logLine(kClass, serverBack ? "Database restore complete and sidecar engine re-started."
                               : "Database restore complete, but the sidecar engine did not start again.");
}

}  // namespace kebro::admin

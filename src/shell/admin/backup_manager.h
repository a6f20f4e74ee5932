#pragma once
// BackupManager makes an encrypted backup of the books and of the ledger server's data file, and
// restores one. A backup is a zip of "sorvane_kebro.sqlite" and, when it exists, "0_0.tigerbeetle",
// encrypted by `openssl enc` into "backups/sorvane_kebro_backup_<yyyyMMdd_HHmmss>.zip.enc" in the
// application-support directory. The running ledger server, owned or adopted, is stopped while its
// data file is copied or replaced and started again afterwards.
//
// Backup: the books' write-ahead log is folded into the main file first, so the copy holds every
// committed entry, and the log is not folded in again until the copy is made, so that the file does
// not change under it. The plain zip lives only in a private scratch file and is gone when the
// operation ends, whatever happened; the .enc file appears under its name only once complete.
//
// The window keeps drawing throughout: the archive is written, inflated and checked, and the files are
// flushed, renamed into place and deleted, on a worker thread; openssl is a child process started off
// the main loop. The write-ahead log is folded in from a connection of the worker's own. The books
// object and the server are handled on the main loop only, before that work (a restore closes the
// books before its worker replaces the files) and after it.
//
// Restore: it refuses while another program has the books open. The archive must hold a books entry,
// and there must be room for what it inflates to. The entries are inflated beside their targets,
// flushed and checked first: the books entry must look encrypted, open (with the present master
// password, or with the one the caller names for it), be of a version this program knows and pass
// a quick check. Only then is the books connection closed, the stale write-ahead and shared-memory
// files removed, and the present books, then the ledger data file, kept aside as
// "<name>.before-restore" (the latest only, kept until the next unlock) while the new ones are
// renamed over them: the books path is never empty, so a crash leaves old or new books in place.
// A backup without a ledger data file sets the present one aside all the same, and the server
// formats a new one: the new books never stand with the old ledger. When a step fails the old pair is
// put back. A failure before that point leaves the books as they were.
//
// The books entry is judged before it is inflated: by its first page (random bytes, as encrypted
// pages are), by its sizes (encrypted pages do not shrink when packed, so an entry that unpacks to
// far more than it takes in the archive is refused), and by the key, tried on its first page alone.
//
// What it does not do: it keeps no state between calls, shows nothing, and never reloads the books.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/task.h"
#include "platform/error.h"
#include "shell/admin/backup_archive.h"

namespace kebro {
class SidecarManager;
namespace store {
class BooksDatabase;
}
}  // namespace kebro

namespace kebro::admin {

inline constexpr const char* kBackupsDirectoryName = "backups";
inline constexpr const char* kBackupFilePrefix = "sorvane_kebro_backup_";
// What the books and the ledger data file a restore replaced are kept as, beside the new ones.
inline constexpr const char* kBeforeRestoreSuffix = ".before-restore";
// What a restore says when the archive holds no books.
inline constexpr const char* kNoBooksInBackup = "the backup holds no books file; nothing was restored";
// What a restore says when the books in it do not open with the password named for them.
inline constexpr const char* kBooksPasswordWrong = "the books in this backup do not open with that master password";
// Why a restore refuses a books entry that no password could open (zeros, text, another file).
inline constexpr const char* kNotABooksFile = "it is not a Kebro books file, which no password would open";
// What a restore says when openssl cannot decrypt the file.
inline constexpr const char* kWrongBackupPassword = "the password is wrong, or the file is not a Kebro backup";

struct BackupConfig {
    // The application-support directory; throws kebro::Error when it cannot be found or made.
    std::function<std::string()> supportDirectory;
    // The program's books object, or nullptr while the books are locked.
    std::function<store::BooksDatabase*()> books;
    // The master password the program has proved, if any.
    std::function<std::optional<std::string>()> masterPassword;
    // The clock, in Unix seconds, that names the archive.
    std::function<std::int64_t()> now;
    std::string opensslProgram = "openssl";
    ArchiveLimits limits;
    // The bytes free for the user in a folder; empty: what the file system reports.
    std::function<std::uint64_t(const std::string&)> freeSpace;
    // Told, on a worker thread, as a restore swaps the files in: 0 before anything, 1 once the present
    // books are kept aside, 2 once the new books are in place, 3 once the ledger data file is kept
    // aside, 4 when all is done. Tests end the process there, as a crash would.
    std::function<void(int step)> onSwapStep;

    // The program's own: the support directory, the app scope's books and password, the wall clock.
    static BackupConfig defaults();
};

// How far a backup has come: the bytes read into the archive and the bytes of the archive encrypted,
// of both together. The total is first an estimate (the archive as large as what it holds) and is
// exact once the archive is written; done reaches total when the backup is made.
struct BackupProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
using BackupProgressListener = std::function<void(const BackupProgress&)>;

// The books in a backup open only with a master password other than the present one: the restore
// may be tried again with that password (restoreBackup's booksPassword). Nothing was changed.
class BooksPasswordNeeded : public Error {
public:
    BooksPasswordNeeded()
        : Error("the books in this backup do not open with the present master password: they were made under "
                "another one, or they are damaged") {}
};

// The books and ledger data file a restore inflated and checked beside their targets.
struct RestoredFiles;

class BackupManager {
public:
    explicit BackupManager(SidecarManager& sidecar, BackupConfig config = BackupConfig::defaults());

    // Makes a backup encrypted with `password` (used whole, untrimmed); answers the .enc path.
    // `onProgress` hears how far it has come every few tenths of a second, on the main loop.
    Task<std::string> createBackup(std::string password, BackupProgressListener onProgress = {});
    // Restores the books and the ledger data file from the encrypted backup at `backupPath`. The books
    // entry must open with the present master password, or, when given, with `booksPassword` (the
    // master password the backup was made under); else BooksPasswordNeeded or kBooksPasswordWrong.
    Task<void> restoreBackup(std::string backupPath, std::string password,
                             std::optional<std::string> booksPassword = std::nullopt);

    std::string booksFilePath() const;
    std::string ledgerDataFilePath() const;
    std::string backupsDirectory() const;

private:
    Task<void> foldWriteAheadLog();
    Task<void> closeBooksForRestore();

    SidecarManager* sidecar_;
    BackupConfig config_;
};

// A backup manager on the program's sidecar manager and books.
BackupManager appBackupManager();

}  // namespace kebro::admin

#pragma once
// A private scratch file for the backup and restore work: made with mkstemps (mode 0600, a name
// nobody can guess or plant beforehand) and removed when the object goes, on every path, unless it
// was kept (renamed into place). Plain archives and decrypted copies of the books live only in these.
// While the object holds the file it keeps an exclusive lock on it, so that removeStaleScratchFiles
// of another run never takes a file in use for a leftover.
#include <string>

namespace kebro::admin {

class ScratchFile {
public:
    // A new empty file "<dir>/<prefix>XXXXXX<suffix>". Throws kebro::Error when it cannot be made.
    static ScratchFile create(const std::string& dir, const std::string& prefix, const std::string& suffix = {});

    ScratchFile() = default;
    ScratchFile(ScratchFile&& other) noexcept;
    ScratchFile& operator=(ScratchFile&& other) noexcept;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    const std::string& path() const { return path_; }
    // The open descriptor, or -1 once closed.
    int fd() const { return fd_; }
    // Writes all of `data` at the current position; throws kebro::Error on failure.
    void write(const char* data, std::size_t size);
    // Flushes the content to disk (fsync); throws kebro::Error on failure.
    void flush();
    void closeFd() noexcept;
    // Renames the file to `target` (same file system), flushing first; from then on it is not removed.
    void renameOnto(const std::string& target);
    // Gives the file another name in the same folder; it stays this object's (removed and locked as
    // before). Throws kebro::Error.
    void renameTo(const std::string& path);
    // Deletes the file now.
    void remove() noexcept;
    // The file was moved into place by other means (moveIntoPlace on a worker thread): from now on it
    // is neither removed nor locked.
    void keep() noexcept;

private:
    void releaseLock() noexcept;

    std::string path_;
    int fd_ = -1;
    int lockFd_ = -1;
    bool owned_ = false;
};

// Removes the scratch files a backup, restore or settings write killed midway left in the
// application-support directory, its "backups" and its "data" folders (plain archives, decrypted
// books and ledger data among them, the write-ahead log and shared-memory files of those books, and
// the temporary files libzip writes a plain archive through); files another run still holds are
// left alone. Answers how many were removed.
int removeStaleScratchFiles(const std::string& supportDirectory);

// The restore's books once they have passed its checks: "<support>/.sorvane_kebro_restore_XXXXXX"
// + kCheckedBooksSuffix. The newest one that nobody holds, or none.
inline constexpr const char* kCheckedBooksSuffix = ".checked.sqlite";
std::string newestCheckedRestoreCopy(const std::string& supportDirectory);

// The restore's ledger data file once inflated and flushed, marked with the identity (device and
// inode) of the checked books it belongs with: "<data>/.0_0_restore_XXXXXX.for-<dev>-<ino>"
// + kCheckedLedgerSuffix. Books renamed into place keep their identity, so the mark tells at the
// next start whether the books standing there are the ones this ledger file goes with.
inline constexpr const char* kCheckedLedgerSuffix = ".checked.tigerbeetle";
// A restore of a backup without a ledger data file leaves, in its place, an empty mark of the same
// kind that ends in kNoLedgerSuffix: those books go with no ledger data file.
inline constexpr const char* kNoLedgerSuffix = ".checked.none.tigerbeetle";
std::string checkedLedgerName(const std::string& scratchPath, const std::string& booksPath,
                              const char* suffix = kCheckedLedgerSuffix);

// Keeps the file at `path` also as `aside` (a second name of the same file, so `path` stays
// occupied); answers false when there is no file at `path`. An older `aside` is replaced. Throws
// kebro::Error.
bool keepAside(const std::string& path, const std::string& aside);

// Renames the file at `path` to `aside` (an older `aside` is replaced), leaving `path` empty; answers
// false, changing nothing, when there is no file at `path`. Throws kebro::Error.
bool setAside(const std::string& path, const std::string& aside);

// Flushes a file's content to disk by its path; throws kebro::Error when that fails. Safe on a
// worker thread.
void flushFile(const std::string& path);

// Flushes a directory's entries (after a rename into it); throws kebro::Error when that fails.
void flushDirectory(const std::string& dir);

// Flushes the file at `from`, renames it to `to` (same file system) and flushes the folder of `to`:
// the whole file is on disk under its final name when this returns. Throws kebro::Error. Safe on a
// worker thread, where it belongs for large files: renaming over an older file frees that file's
// blocks, which takes long.
void moveIntoPlace(const std::string& from, const std::string& to);

}  // namespace kebro::admin

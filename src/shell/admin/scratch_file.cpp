/*
 * Makes, locks, renames and removes temporary files, and finds or clears those that an ended run
 * left behind. A ScratchFile goes from create, through write or an outside writer, to renameOnto,
 * or to another kind of move followed by keep; otherwise its destructor deletes it. The flock on
 * lockFd_ ties the object to the directory scans: removeStaleScratchFiles and
 * newestCheckedRestoreCopy pass over a file they cannot lock. The sweep's name patterns match
 * checked copies too, so a checked copy has to be looked up before the sweep runs.
 */
#include "shell/admin/scratch_file.h"

#include <dirent.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"

namespace kebro::admin {

namespace {
// Reads errno, so it has to follow the failing call directly; callers that clean up first put the
// saved value back.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw Error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

ScratchFile ScratchFile::create(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::string pattern = paths::join(dir, prefix + "XXXXXX" + suffix);
    // mkostemps writes the chosen name over the six X's, so it needs a writable, NUL-terminated
    // copy; the suffix length tells it where the X's end.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) fail("Could not create a temporary file in", dir);
    // mkstemp already gives 0600; make sure a permissive umask cannot have widened it. A file that
    // cannot be made private is not used for the plain archive or the books.
    if (::fchmod(fd, 0600) != 0) {
        // close and unlink may change errno, and the message has to tell why fchmod failed.
        const int saved = errno;
        ::close(fd);
        ::unlink(buffer.data());
        errno = saved;
        fail("Could not make a temporary file private in", dir);
    }
    ScratchFile f;
    f.path_ = buffer.data();
    f.fd_ = fd;
    // Ownership is set before the lock is tried, so a throw below deletes the new file through the
    // destructor of f.
    f.owned_ = true;
    // A descriptor of its own, so the lock outlives closeFd() (openssl writes the file meanwhile).
    f.lockFd_ = ::open(f.path_.c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB turns a lock held elsewhere into an error at once instead of a wait.
    if (f.lockFd_ < 0 || ::flock(f.lockFd_, LOCK_EX | LOCK_NB) != 0) fail("Could not lock", f.path_);
    return f;
}

// The source is left with -1 descriptors and no ownership, so its destructor neither closes nor
// deletes what moved here.
ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      lockFd_(std::exchange(other.lockFd_, -1)),
      owned_(std::exchange(other.owned_, false)) {}

// The file held so far is deleted and unlocked before the other one is taken over; the self check
// keeps an assignment to itself from deleting its own file.
ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        remove();
        closeFd();
        releaseLock();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        lockFd_ = std::exchange(other.lockFd_, -1);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

// The lock goes last, so the name is already unlinked when another run could obtain it.
ScratchFile::~ScratchFile() {
    closeFd();
    remove();
    releaseLock();
}

void ScratchFile::releaseLock() noexcept {
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

void ScratchFile::write(const char* data, std::size_t size) {
    // A single ::write may take less than asked: of 10 bytes it may accept 4, and the loop goes on
    // with the remaining 6. An interrupted call is repeated with nothing skipped.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Could not write", path_);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Once closeFd has run, for instance to let another program fill the file, the flush reopens it by
// its path.
void ScratchFile::flush() {
    if (fd_ >= 0) {
        if (::fsync(fd_) != 0) fail("Could not flush", path_);
        return;
    }
    flushFile(path_);
}

void ScratchFile::closeFd() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Flushing comes first so that target never names content that is not yet on disk. If the rename
// throws, owned_ is still set and the destructor deletes the scratch file.
void ScratchFile::renameOnto(const std::string& target) {
    flush();
    closeFd();
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("Could not replace", target);
    owned_ = false;
    releaseLock();
}

// The lock follows the file, not its name, so it survives. path_ changes after success, so a
// failure leaves it naming the real file.
void ScratchFile::renameTo(const std::string& path) {
    if (::rename(path_.c_str(), path.c_str()) != 0) fail("Could not rename", path_);
    path_ = path;
}

// Ownership ends even when unlink fails, so a later call cannot delete a newer file of the same
// name.
void ScratchFile::remove() noexcept {
    if (owned_ && !path_.empty()) ::unlink(path_.c_str());
    owned_ = false;
}

void ScratchFile::keep() noexcept {
    closeFd();
    owned_ = false;
    releaseLock();
}

namespace {

bool startsWith(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct ScratchPattern {
    const char* folder;  // below the support directory; "" for the directory itself
    const char* prefix;
    const char* suffix;
};

// The names ScratchFile::create is given across the program, with their random part between.
constexpr ScratchPattern kScratchPatterns[] = {
    {"", ".sorvane_kebro_backup_", ".zip"},
    {"", ".sorvane_kebro_restore_", ".zip"},
    {"", ".sorvane_kebro_restore_", ".sqlite"},
    {"", ".master_reset_settings_", ".json"},
    {"backups", ".sorvane_kebro_backup_", ".zip.enc.part"},
    {"data", ".0_0_restore_", ".tigerbeetle"},
};

// libzip writes an archive through "<archive>.XXXXXX" beside it and renames that into place; a
// killed backup leaves it. Answers the archive's own name, or "" when `name` is no such file.
std::string libzipTemporaryOf(const std::string& name) {
    // "a.zip.Ab12Cd" has 12 characters: the dot stands at index 12 - 6 - 1 = 5, the six after it
    // are alphanumeric, and the answer is "a.zip".
    constexpr std::size_t kRandom = 6;
    if (name.size() <= kRandom + 1 || name[name.size() - kRandom - 1] != '.') return {};
    for (std::size_t i = name.size() - kRandom; i < name.size(); ++i)
        if (!g_ascii_isalnum(name[i])) return {};
    return name.substr(0, name.size() - kRandom - 1);
}

// The write-ahead log and shared-memory files SQLite keeps beside a database it opened.
std::string sqliteCompanionOf(const std::string& name) {
    // "x.sqlite-wal" gives "x.sqlite".
    for (const char* tail : {"-wal", "-shm", "-journal"})
        if (endsWith(name, tail)) return name.substr(0, name.size() - std::strlen(tail));
    return {};
}

// The length test keeps prefix and suffix from sharing characters. A longer middle passes too:
// "Ab12Cd.checked" between the restore prefix and ".sqlite" is a match.
bool matchesScratch(const std::string& folder, const std::string& name) {
    for (const ScratchPattern& p : kScratchPatterns) {
        if (std::string(p.folder) != folder || !startsWith(name, p.prefix) || !endsWith(name, p.suffix)) continue;
        // The random part mkstemps put between them: six characters at least.
        if (name.size() >= std::strlen(p.prefix) + 6 + std::strlen(p.suffix)) return true;
    }
    return false;
}

// Removes `path` when it is a regular file nobody holds locked.
bool removeIfUnheld(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace

int removeStaleScratchFiles(const std::string& supportDirectory) {
    int removed = 0;
    for (const char* folder : {"", "backups", "data"}) {
        const std::string dir = *folder ? paths::join(supportDirectory, folder) : supportDirectory;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
        if (!listing) continue;
        // Names are collected first, so nothing is deleted while readdir is still walking and the
        // second pass can use the same list.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(listing.get())) names.emplace_back(e->d_name);
        for (const std::string& name : names)
            if (matchesScratch(folder, name) && removeIfUnheld(paths::join(dir, name))) ++removed;
        // Files that belong to a scratch file go once it has gone: SQLite's beside the restore's
        // books, libzip's beside a plain archive (which it never locks).
        for (const std::string& name : names) {
            std::string owner = sqliteCompanionOf(name);
            if (owner.empty()) owner = libzipTemporaryOf(name);
            if (owner.empty() || !matchesScratch(folder, owner)) continue;
            const std::string ownerPath = paths::join(dir, owner);
            // An owner that is still there may be in use, so its companions stay with it.
            if (::access(ownerPath.c_str(), F_OK) == 0) continue;
            if (removeIfUnheld(paths::join(dir, name))) ++removed;
        }
    }
    return removed;
}

// The shared lock is a probe that fails while a ScratchFile holds its exclusive one; closing the
// descriptor drops it, so the path returned is not reserved for the caller.
std::string newestCheckedRestoreCopy(const std::string& supportDirectory) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(supportDirectory.c_str()), ::closedir);
    if (!listing) return {};
    std::string newest;
    struct timespec newestTime {};
    while (const dirent* e = ::readdir(listing.get())) {
        const std::string name = e->d_name;
        if (!startsWith(name, ".sorvane_kebro_restore_") || !endsWith(name, kCheckedBooksSuffix)) continue;
        const std::string path = paths::join(supportDirectory, name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // One a restore still holds is its own business.
        const bool usable = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
        ::close(fd);
        if (!usable) continue;
        // Nanoseconds decide within the same second; on an exact tie the first one listed stays.
        if (newest.empty() || st.st_mtim.tv_sec > newestTime.tv_sec ||
            (st.st_mtim.tv_sec == newestTime.tv_sec && st.st_mtim.tv_nsec > newestTime.tv_nsec)) {
            newest = path;
            newestTime = st.st_mtim;
        }
    }
    return newest;
}

// The books must exist already, as their device and inode go into the name:
// ".0_0_restore_Ab12Cd.tigerbeetle" with device 2049 and inode 77 becomes
// ".0_0_restore_Ab12Cd.for-2049-77.checked.tigerbeetle".
std::string checkedLedgerName(const std::string& scratchPath, const std::string& booksPath, const char* suffix) {
    struct stat st {};
    if (::stat(booksPath.c_str(), &st) != 0) fail("Could not read", booksPath);
    const std::string stem = endsWith(scratchPath, ".tigerbeetle")
                                 ? scratchPath.substr(0, scratchPath.size() - std::strlen(".tigerbeetle"))
                                 : scratchPath;
    return stem + ".for-" + std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino)) + suffix;
}

bool keepAside(const std::string& path, const std::string& aside) {
    const auto failed = [&path] { return Error("Could not move " + path + " aside: " + std::strerror(errno)); };
    if (::access(path.c_str(), F_OK) != 0) {
        if (errno == ENOENT) return false;
        throw failed();
    }
    // link refuses an existing name, so an older aside has to go first; having none is fine.
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) throw failed();
    if (::link(path.c_str(), aside.c_str()) != 0) throw failed();
    return true;
}

// rename replaces an older aside in one step, so no unlink is needed here.
bool setAside(const std::string& path, const std::string& aside) {
    if (::rename(path.c_str(), aside.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    throw Error("Could not move " + path + " aside: " + std::strerror(errno));
}

void flushFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("Could not open", path);
    const int rc = ::fsync(fd);
    // close may overwrite the errno that fsync left for the message.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (rc != 0) fail("Could not flush", path);
}

void flushDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("Could not open", dir);
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // A file system that cannot flush a directory at all says EINVAL; there is nothing more to do there.
    if (rc != 0 && errno != EINVAL) fail("Could not flush", dir);
}

// The order matters: content first, so the new name never stands for unwritten data, then the
// folder, so the rename itself lasts.
void moveIntoPlace(const std::string& from, const std::string& to) {
    flushFile(from);
    if (::rename(from.c_str(), to.c_str()) != 0) fail("Could not replace", to);
    gchar* dir = g_path_get_dirname(to.c_str());
    const std::string folder = dir;
    g_free(dir);
    flushDirectory(folder);
}

}  // namespace kebro::admin

#include "store/books_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace kebro::store {

namespace {

enum class Hold { none, shared, exclusive };

struct LockFile {
    int fd = -1;
    Hold hold = Hold::none;
};

// One descriptor per lock file for the life of the process: a lock of this process is never taken
// for another's, and closing a descriptor never drops a lock still needed.
std::map<std::string, LockFile>& lockFiles() {
    static std::map<std::string, LockFile> files;
    return files;
}

std::mutex& lockFilesMutex() {
    static std::mutex m;
    return m;
}

LockFile& lockFileFor(const std::string& lockPath) {
    LockFile& f = lockFiles()[lockPath];
    if (f.fd >= 0) return f;
    f.fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (f.fd < 0) throw Error("Could not open the books' lock file " + lockPath + ": " + std::strerror(errno));
    return f;
}

// Sets the lock of `fd` to `type` without waiting; false when another holder stands in the way.
bool setLock(int fd, short type, const std::string& lockPath) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return true;
    if (errno == EAGAIN || errno == EACCES) return false;
    throw Error("Could not lock the books' lock file " + lockPath + ": " + std::strerror(errno));
}

}  // namespace

std::string booksLockPath(const std::string& booksPath) { return booksPath + ".lock"; }

void holdBooksOpen(const std::string& booksPath) {
    const std::string lockPath = booksLockPath(booksPath);
    std::lock_guard<std::mutex> guard(lockFilesMutex());
    LockFile& f = lockFileFor(lockPath);
    if (f.hold != Hold::none) return;
    // Exclusive first: it is had only when nobody else holds the books.
    if (!setLock(f.fd, F_WRLCK, lockPath)) throw BooksInUseError();
    setLock(f.fd, F_RDLCK, lockPath);
    f.hold = Hold::shared;
}

bool booksHeldElsewhere(const std::string& booksPath) {
    const std::string lockPath = booksLockPath(booksPath);
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    const int rc = ::fcntl(fd, F_OFD_GETLK, &l);
    ::close(fd);
    if (rc != 0) return false;
    // A fresh descriptor conflicts with this process's own lock too; the holder is elsewhere only
    // when this process holds nothing.
    if (l.l_type == F_UNLCK) return false;
    std::lock_guard<std::mutex> guard(lockFilesMutex());
    auto it = lockFiles().find(lockPath);
    if (it == lockFiles().end() || it->second.hold == Hold::none) return true;
    // This process holds it shared: someone else holds it too only if exclusive cannot be had.
    LockFile& f = it->second;
    if (f.hold == Hold::exclusive) return false;
    if (!setLock(f.fd, F_WRLCK, lockPath)) return true;
    setLock(f.fd, F_RDLCK, lockPath);
    return false;
}

ExclusiveBooksUse::ExclusiveBooksUse(const std::string& booksPath) : lockPath_(booksLockPath(booksPath)) {
    std::lock_guard<std::mutex> guard(lockFilesMutex());
    LockFile& f = lockFileFor(lockPath_);
    if (f.hold == Hold::exclusive) throw Error("The books are already in use by another operation of this program");
    wasShared_ = f.hold == Hold::shared;
    // Changing a shared lock to exclusive keeps the shared one when it fails.
    if (!setLock(f.fd, F_WRLCK, lockPath_)) throw BooksInUseError(kBooksInUseElsewhere);
    f.hold = Hold::exclusive;
}

ExclusiveBooksUse::~ExclusiveBooksUse() {
    std::lock_guard<std::mutex> guard(lockFilesMutex());
    LockFile& f = lockFiles()[lockPath_];
    try {
        setLock(f.fd, wasShared_ ? F_RDLCK : F_UNLCK, lockPath_);
        f.hold = wasShared_ ? Hold::shared : Hold::none;
    } catch (const std::exception&) {
        // Still held exclusively; the process's end lets it go.
    }
}

}  // namespace kebro::store

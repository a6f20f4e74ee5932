#pragma once
// Another process holding the books' lock file shared, as a second program with the books open
// would, until the object goes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "store/books_lock.h"

namespace kebro::test {

class OtherBooksHolder {
public:
    explicit OtherBooksHolder(const std::string& booksPath) {
        const std::string lockPath = store::booksLockPath(booksPath);
        int ready[2];
        int stop[2];
        if (::pipe(ready) != 0 || ::pipe(stop) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe in a child of a threaded process.
            ::close(ready[0]);
            ::close(stop[1]);
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            struct flock l {};
            l.l_type = F_RDLCK;
            l.l_whence = SEEK_SET;
            const char got = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &l) == 0) ? '1' : '0';
            (void)!::write(ready[1], &got, 1);
            char c;
            (void)!::read(stop[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char got = '0';
        if (::read(ready[0], &got, 1) != 1) got = '0';
        ::close(ready[0]);
        held_ = got == '1';
    }
    OtherBooksHolder(const OtherBooksHolder&) = delete;
    OtherBooksHolder& operator=(const OtherBooksHolder&) = delete;
    ~OtherBooksHolder() {
        if (stop_ >= 0) ::close(stop_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // Whether the other process got its lock.
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int stop_ = -1;
    bool held_ = false;
};

}  // namespace kebro::test

#include "shell/admin/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/paths.h"

namespace kebro::admin {

namespace {
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw Error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

ScratchFile ScratchFile::create(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::string pattern = paths::join(dir, prefix + "XXXXXX" + suffix);
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) fail("Could not create a temporary file in", dir);
    // mkstemp already gives 0600; make sure a permissive umask cannot have widened it.
    ::fchmod(fd, 0600);
    ScratchFile f;
    f.path_ = buffer.data();
    f.fd_ = fd;
    f.owned_ = true;
    return f;
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), owned_(std::exchange(other.owned_, false)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
    if (this != &other) {
        remove();
        closeFd();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

ScratchFile::~ScratchFile() {
    closeFd();
    remove();
}

void ScratchFile::write(const char* data, std::size_t size) {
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

void ScratchFile::flush() {
    if (fd_ >= 0) {
        if (::fsync(fd_) != 0) fail("Could not flush", path_);
        return;
    }
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("Could not open", path_);
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (rc != 0) fail("Could not flush", path_);
}

void ScratchFile::closeFd() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void ScratchFile::renameOnto(const std::string& target) {
    flush();
    closeFd();
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("Could not replace", target);
    owned_ = false;
}

void ScratchFile::remove() noexcept {
    if (owned_ && !path_.empty()) ::unlink(path_.c_str());
    owned_ = false;
}

void flushDirectory(const std::string& dir) noexcept {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace kebro::admin

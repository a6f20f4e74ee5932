#pragma once
// Loopback helpers for the sidecar tests: listeners on chosen ports and ports known to be free.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "platform/async/socket.h"

namespace kebro::test {

// A listening socket on 127.0.0.1; port 0 lets the kernel choose.
class Listener {
public:
    explicit Listener(int wanted = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(wanted));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // As the server binds: a port whose last connection lingers in TIME_WAIT can be taken again.
        const int one = 1;
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            if (fd_ >= 0) ::close(fd_);
            throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(wanted));
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nothing listens on (bound once by the kernel's choice, then released).
inline int closedLoopbackPort() {
    Listener l;
    return l.port();
}

// The first of `count` consecutive free ports, searched from a start that differs between processes so
// that tests running side by side rarely meet.
inline int freeLoopbackPortBlock(int count) {
    int base = 20000 + int(::getpid() % 1500) * 20;
    for (int attempt = 0; attempt < 1500; ++attempt) {
        bool free = true;
        for (int p = base; p < base + count && free; ++p) free = canBindLoopbackPort("127.0.0.1", p);
        if (free) return base;
        base = base + 20 >= 50000 ? 20000 : base + 20;
    }
    throw std::runtime_error("no block of free loopback ports");
}

}  // namespace kebro::test

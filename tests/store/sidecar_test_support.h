#pragma once
// Loopback helpers for the sidecar tests: listeners on chosen ports and ports known to be free.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/async/process.h"
#include "platform/async/socket.h"
#include "platform/paths.h"
#include "support/test_env.h"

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

// A server process that is killed when the handle goes, whatever the test did.
struct ServerProcess {
    std::unique_ptr<ChildProcess> child;
    ServerProcess() = default;
    ServerProcess(ServerProcess&&) = default;
    ~ServerProcess() {
        if (child) child->sendSignal(SIGKILL);
    }
    ChildProcess* operator->() const { return child.get(); }
};

// Runs `exe` (the stand-in, or a copy of it) on 127.0.0.1:port over dataFile and waits until it listens.
inline ServerProcess serveOn(const std::string& exe, const std::string& dataFile, int port) {
    bool listening = false;
    ServerProcess served;
    served.child = ChildProcess::spawn({exe, "start", "--addresses=127.0.0.1:" + std::to_string(port), dataFile},
                                       ChildHandlers{[&listening](std::string_view) { listening = true; }, {}, {}});
    if (!runLoopUntil([&] { return listening; })) throw std::runtime_error("the server did not start listening");
    return served;
}

// Installs the stand-in as the executable at `exe` (its folder made when missing) and runs it there, as
// the server an earlier run of the program left behind.
inline ServerProcess serveAsEarlierRun(const std::string& exe, const std::string& dataFile, int port) {
    gchar* dir = g_path_get_dirname(exe.c_str());
    paths::ensureDirectory(dir);
    g_free(dir);
    writeFile(exe, readFile(KEBRO_STANDIN_PATH));
    ::chmod(exe.c_str(), 0755);
    return serveOn(exe, dataFile, port);
}

}  // namespace kebro::test

#include "platform/async/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace kebro {
namespace {

// A listening socket on 127.0.0.1 at a port the kernel picks.
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int backlog) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// A port that nothing listens on: bound once, then released.
int closedPort() {
    Listener l(1);
    return l.port;
}

// Connects until one attempt hangs: with the accept queue full, the kernel drops further SYNs, so a new
// connect neither succeeds nor is refused. Answers the sockets to keep open.
std::vector<int> fillBacklog(int port) {
    std::vector<int> fds;
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fds.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 200) == 0) break;
    }
    return fds;
}

TEST(Socket, ConnectAnswersWhetherSomethingListens) {
    Listener open(8);
    EXPECT_TRUE(runSync(connectLoopback("127.0.0.1", open.port, 400)));
    EXPECT_FALSE(runSync(connectLoopback("127.0.0.1", closedPort(), 400)));
    EXPECT_FALSE(runSync(connectLoopback("127.0.0.1", 0, 400)));
}

TEST(Socket, ConnectGivesUpAfterItsTimeOut) {
    Listener full(0);
    std::vector<int> held = fillBacklog(full.port);
    const auto t0 = std::chrono::steady_clock::now();
    const bool connected = runSync(connectLoopback("127.0.0.1", full.port, 400), 5000);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    for (int fd : held) ::close(fd);
    EXPECT_FALSE(connected);
    EXPECT_GE(ms, 380);
    EXPECT_LT(ms, 1500);
}

TEST(Socket, BindCheckSeesATakenPort) {
    Listener taken(1);
    EXPECT_FALSE(canBindLoopbackPort("127.0.0.1", taken.port));
    EXPECT_TRUE(canBindLoopbackPort("127.0.0.1", closedPort()));
    EXPECT_FALSE(canBindLoopbackPort("not an address", 3000));
}

}  // namespace
}  // namespace kebro

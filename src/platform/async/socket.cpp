/*
 * Probes a TCP port in two ways: connectLoopback() tries to connect without blocking the main
 * loop, and canBindLoopbackPort() briefly binds and listens itself. Both answer false for a port
 * outside 1 to 65535 and close what they opened. The connect time-out cancels the GioCall's
 * cancellable, so it comes back as an ordinary failed connect.
 */
#include "platform/async/socket.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/async/gio_call.h"

namespace kebro {

namespace {

gboolean cancelOnTimeout(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

// Removes the time-out source unless it has fired already (the only thing that cancels the call
// before the frame's own GioCall goes).
struct TimeoutGuard {
    GCancellable* fired;
    guint source;
    TimeoutGuard(GCancellable* c, int ms)
        : fired(c),
          source(g_timeout_add_full(G_PRIORITY_DEFAULT, guint(ms < 0 ? 0 : ms), cancelOnTimeout, g_object_ref(c),
                                    g_object_unref)) {}
    TimeoutGuard(const TimeoutGuard&) = delete;
    TimeoutGuard& operator=(const TimeoutGuard&) = delete;
    ~TimeoutGuard() { release(); }
    // Usually runs twice, after the co_await and from the destructor; the zero makes the second
    // call do nothing.
    void release() {
        if (source != 0 && !g_cancellable_is_cancelled(fired)) g_source_remove(source);
        source = 0;
    }
};

}  // namespace

Task<bool> connectLoopback(std::string host, int port, int timeoutMs) {
    if (port <= 0 || port > 65535) co_return false;
    GObjectPtr<GSocketClient> owner(g_socket_client_new());
    GSocketClient* client = owner.get();
    const std::string hostCopy = host;
    GioCall call([client, hostCopy, port](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_socket_client_connect_to_host_async(client, hostCopy.c_str(), guint16(port), c, cb, d);
    });
    // Declared after call, so it goes first when the coroutine is destroyed while waiting. If
    // ~GioCall cancelled before it, release() would take the timer for fired and leave it running.
    TimeoutGuard timeout(call.cancellable(), timeoutMs);
    GAsyncResult* result = co_await call;
    timeout.release();

    GErrorHolder error;
    GObjectPtr<GSocketConnection> connection(g_socket_client_connect_to_host_finish(client, result, error.out()));
    if (!connection) co_return false;
    // Closing a fresh TCP connection does not block: the synchronous close is enough.
    g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    co_return true;
}

bool canBindLoopbackPort(const std::string& host, int port) {
    if (port <= 0 || port > 65535) return false;
    // Large enough for either family; v4 and v6 are two views of the same zeroed bytes, and the
    // parser that succeeds decides which one counts.
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        len = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        len = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // As a server binds: a port whose last connection lingers in TIME_WAIT counts as free.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // listen() is tried too, because with SO_REUSEADDR two sockets may bind the same port as long
    // as neither listens. The answer holds for this moment only, since the port is given up again
    // below.
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 1) == 0;
    ::close(fd);
    return ok;
}

}  // namespace kebro

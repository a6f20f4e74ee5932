#pragma once
// HttpsLoopbackServer: a small HTTPS server on 127.0.0.1 (and, when asked, on ::1 at the same port)
// only, on the GLib main loop (libsoup 3).
// Its TLS identity is made when it starts (a self-signed P-256 certificate for "localhost" and
// 127.0.0.1, unless the caller brings its own) and lives in memory only; `anchorPem()` is what a
// client must trust to reach it.
//
// Handlers are registered per exact path; any other path goes to the fallback handler when there is
// one, else answers 404. Every answer carries
// "Connection: close", so no connection outlives its one request. A handler may answer at once or
// keep its `ServerReply` and answer later (or never: the connection is dropped when the server goes).
//
// What it does not do: it never listens beyond the loopback address, never logs requests, and keeps
// nothing on disk.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/http.h"

typedef struct _SoupServer SoupServer;
typedef struct _SoupServerMessage SoupServerMessage;

namespace kebro {

// A fresh self-signed identity for a loopback server: certificate and private key, both PEM.
struct LoopbackIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};
enum class LoopbackKey { ecP256, rsa2048 };
// Where a server listens: 127.0.0.1, or both 127.0.0.1 and ::1 (for an address named "localhost").
enum class LoopbackAddresses { ipv4Only, ipv4AndIpv6 };
// Valid from an hour back (a clock that differs a little) for `validSeconds`.
LoopbackIdentity makeLoopbackIdentity(LoopbackKey key = LoopbackKey::ecP256, long validSeconds = 7L * 24 * 3600);

struct ServerRequest {
    std::string method;
    std::string path;
    // The raw query after "?", still percent-encoded; empty when there is none.
    std::string query;
    HttpHeaders headers;
    std::string body;

    // The decoded value of a query parameter, or none.
    std::optional<std::string> queryParameter(const std::string& name) const;
};

struct ServerAnswer {
    int status = 200;
    HttpHeaders headers;
    std::string body;
};

// The right to answer one request, once. Copies share it; answering after the server has gone does
// nothing.
class ServerReply {
public:
    void send(ServerAnswer answer) const;
    // As send; `written` runs once the answer has left (or its connection has gone).
    void send(ServerAnswer answer, std::function<void()> written) const;
    bool answered() const;

private:
    friend class HttpsLoopbackServer;
    struct State;
    explicit ServerReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class HttpsLoopbackServer {
public:
    using Handler = std::function<void(const ServerRequest&, ServerReply)>;

    // Listens on 127.0.0.1 at `port`, or at a free port the system picks when `port` is 0. Throws
    // kebro::Error when the identity cannot be made or the port cannot be bound. With ipv4AndIpv6 the
    // same port on ::1 must be free too (when the system has IPv6 on its loopback).
    explicit HttpsLoopbackServer(int port = 0);
    HttpsLoopbackServer(int port, const LoopbackIdentity& identity,
                        LoopbackAddresses addresses = LoopbackAddresses::ipv4Only);
    HttpsLoopbackServer(const HttpsLoopbackServer&) = delete;
    HttpsLoopbackServer& operator=(const HttpsLoopbackServer&) = delete;
    // Stops listening and drops every open connection, answered or not.
    ~HttpsLoopbackServer();

    void handle(const std::string& path, Handler handler);
    // Every request whose path has no handler of its own.
    void handleOthers(Handler handler) { fallback_ = std::move(handler); }

    int port() const noexcept { return port_; }
    // "https://127.0.0.1:<port>"
    std::string baseUrl() const;
    // The server's certificate as PEM (no key): the one anchor a client needs to trust it.
    const std::string& anchorPem() const noexcept { return anchorPem_; }

private:
    static void onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self);
    void dispatch(SoupServerMessage* msg, const char* path);

    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::string anchorPem_;
    std::map<std::string, Handler> handlers_;
    Handler fallback_;
    std::shared_ptr<bool> running_;
};


}  // namespace kebro

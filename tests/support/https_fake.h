#pragma once
// HttpsFake: a scripted web service on 127.0.0.1 for tests, over the program's own loopback HTTPS
// server. Each path answers what its route says (status, headers, body, after a delay, or never);
// every request received is logged; `trust(client)` gives a client the fake's anchor so that TLS
// verification stays on and still succeeds.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/https_loopback_server.h"

namespace kebro::test {

struct FakeRoute {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    // Answers after this long.
    int delayMs = 0;
    // Keeps the connection open without ever answering.
    bool neverAnswer = false;
};

class HttpsFake {
public:
    HttpsFake();
    HttpsFake(const HttpsFake&) = delete;
    HttpsFake& operator=(const HttpsFake&) = delete;
    ~HttpsFake();

    // The answer for one exact path (replacing an earlier one); other paths answer 404.
    void route(const std::string& path, FakeRoute answer);
    // An answer made from each request, for routes that depend on the query or body.
    void route(const std::string& path, std::function<FakeRoute(const ServerRequest&)> answer);

    // "https://127.0.0.1:<port>", and that joined with a path.
    std::string baseUrl() const;
    std::string url(const std::string& pathAndQuery) const;
    int port() const;

    const std::vector<ServerRequest>& requests() const { return requests_; }
    void clearRequests() { requests_.clear(); }

    // The certificate to trust, as PEM text and as a file (written once, in the test's own folder).
    const std::string& anchorPem() const;
    const std::string& anchorFile();
    // Makes `client` trust this fake (and nothing else).
    void trust(HttpClient& client);

private:
    void answer(const ServerRequest& request, ServerReply reply, const FakeRoute& route);

    std::unique_ptr<HttpsLoopbackServer> server_;
    std::vector<ServerRequest> requests_;
    std::vector<ServerReply> unanswered_;
    std::vector<unsigned> timers_;
    std::string anchorFile_;
};

}  // namespace kebro::test

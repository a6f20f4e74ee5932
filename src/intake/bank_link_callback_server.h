#pragma once
// BankLinkCallbackServer: the HTTPS server on the loopback addresses (127.0.0.1 and ::1, as the
// redirect address names "localhost") that the bank-link page sends the browser back to. It binds at
// construction, before anyone opens a browser, so a busy port (on either address) fails first. Its
// TLS identity is a self-signed RSA 2048 pair for localhost made at each start, in memory only.
//
//   listening ──GET on /callback/<token>──▶ answered: success page, then closed ──▶ result
//       │           (any other path: 404; another method on that path: 405; still listening)
//       └──time-out──▶ closed, result fails "Authentication timed out. Please try again."
//
// Only the completion path, which carries a fresh random 128-bit token, ends the wait: a browser
// asking for an icon first, or another local program guessing, gets 404. The result is the
// "public_token" query parameter, or kFetchFromApi when it is absent or empty.
//
// Destroying the server closes it at once (port free, connections dropped); a waiter still waiting
// then fails with kBankLinkClosedText. Waiters always resume from the main loop, never from inside
// the server's own request handling.
#include <coroutine>
#include <memory>
#include <optional>
#include <string>

#include "platform/https_loopback_server.h"

namespace kebro::intake {

inline constexpr int kBankLinkCallbackPort = 8080;
inline constexpr int kBankLinkCallbackTimeoutMs = 300000;
inline constexpr const char* kFetchFromApi = "FETCH_FROM_API";
inline constexpr const char* kBankLinkTimedOutText = "Authentication timed out. Please try again.";
inline constexpr const char* kBankLinkClosedText = "The bank link was closed.";

// The page the browser shows once it has come back.
extern const char* const kBankLinkSuccessPage;

class BankLinkCallbackServer {
    struct Pending;

public:
    // Throws kebro::Error when the identity cannot be made or the port cannot be bound. Port 0 lets
    // the system pick one (tests).
    explicit BankLinkCallbackServer(int port = kBankLinkCallbackPort, int timeoutMs = kBankLinkCallbackTimeoutMs);
    BankLinkCallbackServer(const BankLinkCallbackServer&) = delete;
    BankLinkCallbackServer& operator=(const BankLinkCallbackServer&) = delete;
    ~BankLinkCallbackServer();

    int port() const noexcept { return port_; }
    bool isListening() const noexcept { return server_ != nullptr; }
    // The server's certificate: what a test client trusts.
    const std::string& anchorPem() const noexcept { return anchorPem_; }
    // "https://localhost:<port>", the address registered with the service.
    std::string redirectUri() const;
    // redirectUri() + "/callback/<token>", where the hosted page sends the browser when it is done.
    std::string completionRedirectUri() const;

    class ResultAwaiter {
    public:
        explicit ResultAwaiter(std::shared_ptr<Pending> pending) noexcept : pending_(std::move(pending)) {}
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h) noexcept;
        // The public token or kFetchFromApi; throws kebro::Error on time-out or closing.
        std::string await_resume() const;

    private:
        std::shared_ptr<Pending> pending_;
    };
    // co_await server.result(): one waiter at a time, which must not be destroyed while it waits.
    ResultAwaiter result() noexcept { return ResultAwaiter(pending_); }

private:
    void handleBankLinkCallback(const ServerRequest& request, ServerReply reply);
    void onBankLinkTimeout();
    void closeServer() noexcept;

    std::unique_ptr<HttpsLoopbackServer> server_;
    int port_ = 0;
    std::string anchorPem_;
    std::string callbackPath_;
    std::shared_ptr<Pending> pending_;
    unsigned timer_ = 0;
    unsigned closeSource_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kebro::intake

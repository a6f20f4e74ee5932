/*
 * Waits for the browser to come back from the bank-link page and hands the outcome to a coroutine.
 * The outcome sits in a Pending that the server and its awaiters share, so it can still be read
 * after the server has gone. The completion request, the time-out and the destructor all report
 * through finish(), where the first one wins. Closing is separate from reporting: after a good
 * request the server stays up until its page has been sent.
 */
#include "intake/bank_link_callback_server.h"

#include <glib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "platform/error.h"

namespace kebro::intake {

const char* const kBankLinkSuccessPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Connection Successful</title>
<style>
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #F1F5F9; font-family: system-ui, -apple-system, "Segoe UI", sans-serif; color: #0F172A; }
  .card { background: #FFFFFF; border-radius: 16px; padding: 40px 48px; max-width: 420px; text-align: center;
          box-shadow: 0 10px 30px rgba(15, 23, 42, 0.12); }
  .mark { width: 56px; height: 56px; margin: 0 auto 16px; border-radius: 50%; background: #10B981; color: #FFFFFF;
          font-size: 32px; line-height: 56px; }
  h1 { font-size: 22px; margin: 0 0 12px; }
  p { color: #475569; margin: 0; line-height: 1.5; }
</style>
</head>
<body>
<div class="card">
<div class="mark">&#10003;</div>
<h1>Bank Connection Received!</h1>
<p>You can close this tab and return to the Halvenor application to complete the setup.</p>
</div>
</body>
</html>
)html";

namespace {

// Each byte becomes two hex digits, high half first (0xA7 gives "a7"), so 16 bytes make 32
// characters that need no escaping in a path.
std::string randomToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Error("Cannot make a random callback address");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 0x0f];
    }
    return token;
}

// Equal texts, in a time that does not depend on where they first differ.
bool sameSecret(const std::string& a, const std::string& b) {
    // The size test must come first: CRYPTO_memcmp reads a.size() bytes from both texts and would
    // run past a shorter b.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

struct BankLinkCallbackServer::Pending {
    std::optional<std::string> value;
    std::optional<std::string> failure;
    std::coroutine_handle<> waiting;
    bool done = false;

    void finish(std::optional<std::string> v, std::optional<std::string> f) {
        // The first outcome stays: the destructor's "closed" failure does not replace a token
        // already received.
        if (done) return;
        done = true;
        value = std::move(v);
        failure = std::move(f);
        // With nobody waiting yet the outcome is just kept; a later co_await finds done set and
        // does not suspend.
        if (!waiting) return;
        // From the loop: the waiter may go on to destroy the server whose handler is running now.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                // The source owns a heap-held shared_ptr, so Pending lives through the resume even
                // if the waiter drops the server and the awaiter. The handle is cleared before
                // resuming, so it cannot be resumed twice.
                auto* self = static_cast<std::shared_ptr<Pending>*>(data);
                std::coroutine_handle<> h = std::exchange((*self)->waiting, {});
                if (h) h.resume();
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Pending>(shared()), [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    }
    std::shared_ptr<Pending> shared();
    // Weak, because a shared pointer to itself would keep Pending from ever being freed.
    std::weak_ptr<Pending> self;
};

std::shared_ptr<BankLinkCallbackServer::Pending> BankLinkCallbackServer::Pending::shared() { return self.lock(); }

bool BankLinkCallbackServer::ResultAwaiter::await_ready() const noexcept { return pending_->done; }

void BankLinkCallbackServer::ResultAwaiter::await_suspend(std::coroutine_handle<> h) noexcept { pending_->waiting = h; }

std::string BankLinkCallbackServer::ResultAwaiter::await_resume() const {
    if (pending_->failure) throw Error(*pending_->failure);
    return pending_->value.value_or(kFetchFromApi);
}

BankLinkCallbackServer::BankLinkCallbackServer(int port, int timeoutMs)
    : callbackPath_("/callback/" + randomToken()), pending_(std::make_shared<Pending>()) {
    pending_->self = pending_;
    const LoopbackIdentity identity = makeLoopbackIdentity(LoopbackKey::rsa2048, 24L * 3600);
    server_ = std::make_unique<HttpsLoopbackServer>(port, identity, LoopbackAddresses::ipv4AndIpv6);
    port_ = server_->port();
    anchorPem_ = server_->anchorPem();
    server_->handleOthers([this](const ServerRequest& request, ServerReply reply) { handleBankLinkCallback(request, reply); });
    // Started last: if an earlier step throws, the destructor does not run, and a timer would be
    // left holding a dead object. A negative time-out becomes 0, as -1 would turn into about 49
    // days as a guint.
    timer_ = g_timeout_add(guint(timeoutMs < 0 ? 0 : timeoutMs), [](gpointer self) -> gboolean {
        auto* server = static_cast<BankLinkCallbackServer*>(self);
        server->timer_ = 0;
        server->onBankLinkTimeout();
        return G_SOURCE_REMOVE;
    }, this);
}

BankLinkCallbackServer::~BankLinkCallbackServer() {
    // First, so that a page-sent callback running during or after the closing leaves this object
    // alone.
    alive_.reset();
    closeServer();
    pending_->finish(std::nullopt, std::string(kBankLinkClosedText));
}

std::string BankLinkCallbackServer::redirectUri() const { return "https://localhost:" + std::to_string(port_); }

std::string BankLinkCallbackServer::completionRedirectUri() const { return redirectUri() + callbackPath_; }

void BankLinkCallbackServer::handleBankLinkCallback(const ServerRequest& request, ServerReply reply) {
    if (!sameSecret(request.path, callbackPath_)) {
        reply.send(ServerAnswer{404, {{"Content-Type", "text/plain"}}, "Not Found"});
        return;
    }
    // The browser comes back with a GET; anything else is not the browser, and must not end the wait.
    if (request.method != "GET") {
        reply.send(ServerAnswer{405, {{"Content-Type", "text/plain"}, {"Allow", "GET"}}, "Method Not Allowed"});
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // Closed once the page has left, so the browser still gets it.
    reply.send(ServerAnswer{200, {{"Content-Type", "text/html; charset=utf-8"}}, kBankLinkSuccessPage}, [this, alive] {
        if (alive.expired() || closeSource_) return;
        // Closing waits for the loop, since server_.reset() here would destroy the server that is
        // calling this callback.
        closeSource_ = g_idle_add([](gpointer self) -> gboolean {
            auto* server = static_cast<BankLinkCallbackServer*>(self);
            server->closeSource_ = 0;
            server->closeServer();
            return G_SOURCE_REMOVE;
        }, this);
    });
    if (timer_) {
        g_source_remove(timer_);
        timer_ = 0;
    }
    // "?public_token=abc" gives "abc"; an empty or absent parameter gives kFetchFromApi.
    std::optional<std::string> token = request.queryParameter("public_token");
    if (token && token->empty()) token.reset();
    pending_->finish(token.value_or(kFetchFromApi), std::nullopt);
}

void BankLinkCallbackServer::onBankLinkTimeout() {
    if (pending_->done) return;
    closeServer();
    pending_->finish(std::nullopt, std::string(kBankLinkTimedOutText));
}

// Can be called repeatedly, as each id is zeroed once removed. Both sources hold a raw pointer to
// this object, so they must go before it does.
void BankLinkCallbackServer::closeServer() noexcept {
    if (timer_) {
        g_source_remove(timer_);
        timer_ = 0;
    }
    if (closeSource_) {
        g_source_remove(closeSource_);
        closeSource_ = 0;
    }
    server_.reset();
}

}  // namespace kebro::intake

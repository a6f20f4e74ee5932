// The loopback callback server of the bank link, reached over real TLS by a client that trusts only
// its run-time certificate.
#include "intake/bank_link_callback_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/async/gio_call.h"
#include "platform/async/socket.h"
#include "platform/error.h"
#include "platform/http.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

// The server's outcome, collected by a coroutine that waits on it like the flow does.
struct Outcome {
    std::optional<std::string> value;
    std::optional<std::string> failure;
    bool done = false;
};

Task<void> collect(BankLinkCallbackServer* server, std::shared_ptr<Outcome> outcome) {
    try {
        outcome->value = co_await server->result();
    } catch (const std::exception& e) {
        outcome->failure = e.what();
    }
    outcome->done = true;
}

// The status a request of any method gets from `url`, through a session that trusts `anchorFile`.
Task<int> statusOf(std::string anchorFile, std::string method, std::string url) {
    GObjectPtr<SoupSession> session(soup_session_new());
    GObjectPtr<GTlsDatabase> db(HttpClient::loadTlsDatabase(anchorFile));
    soup_session_set_tls_database(session.get(), db.get());
    GObjectPtr<SoupMessage> msg(soup_message_new(method.c_str(), url.c_str()));
    SoupSession* s = session.get();
    SoupMessage* m = msg.get();
    GioCall call([s, m](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        soup_session_send_and_read_async(s, m, G_PRIORITY_DEFAULT, c, cb, d);
    });
    GAsyncResult* done = co_await call;
    if (GBytes* body = soup_session_send_and_read_finish(s, done, nullptr)) g_bytes_unref(body);
    co_return int(soup_message_get_status(m));
}

class CallbackServerTest : public ::testing::Test {
protected:
    void startServer(int timeoutMs = kBankLinkCallbackTimeoutMs) {
        server = std::make_unique<BankLinkCallbackServer>(0, timeoutMs);
        anchor = test::makeTempDir("callback") + "/anchor.pem";
        test::writeFile(anchor, server->anchorPem());
        GObjectPtr<GTlsDatabase> db(HttpClient::loadTlsDatabase(anchor));
        client.setTlsDatabase(db.get());
        start(collect(server.get(), outcome), "test");
    }
    HttpResponse get(const std::string& url) { return runSync(client.get(url, {})); }
    // Whether a fresh server could take the port now.
    static bool portIsFree(int port) {
        try {
            HttpsLoopbackServer probe(port);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    HttpClient client;
    std::string anchor;
    std::unique_ptr<BankLinkCallbackServer> server;
    std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
};

TEST_F(CallbackServerTest, OnlyTheCompletionAddressEndsTheWait) {
    startServer();
    const std::string completion = server->completionRedirectUri();
    ASSERT_TRUE(completion.starts_with("https://localhost:" + std::to_string(server->port()) + "/callback/"));
    EXPECT_EQ(completion.size(), server->redirectUri().size() + std::string("/callback/").size() + 32);

    for (const char* path : {"/favicon.ico", "/", "/callback/", "/callback/0123456789abcdef0123456789abcdef"}) {
        EXPECT_EQ(get(server->redirectUri() + path + "?public_token=forged").status, 404) << path;
    }
    test::drainLoop();
    EXPECT_FALSE(outcome->done);

    const HttpResponse page = get(completion + "?public_token=public-sandbox-42&x=1");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Connection").value_or(""), "close");
    EXPECT_TRUE(page.header("Content-Type").value_or("").starts_with("text/html"));
    EXPECT_NE(page.body.find("<title>Connection Successful</title>"), std::string::npos);
    EXPECT_NE(page.body.find("Bank Connection Received!"), std::string::npos);
    ASSERT_TRUE(test::runLoopUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, "public-sandbox-42");
    // Closed once the page has left.
    ASSERT_TRUE(test::runLoopUntil([&] { return !server->isListening(); }));
    EXPECT_TRUE(portIsFree(server->port()));
}

TEST_F(CallbackServerTest, OnlyAGetEndsTheWait) {
    startServer();
    const std::string forged = server->completionRedirectUri() + "?public_token=EVIL";
    for (const char* method : {"DELETE", "POST", "PUT", "HEAD", "OPTIONS"})
        EXPECT_EQ(runSync(statusOf(anchor, method, forged)), 405) << method;
    test::drainLoop();
    EXPECT_FALSE(outcome->done);
    EXPECT_TRUE(server->isListening());
    EXPECT_EQ(get(server->completionRedirectUri() + "?public_token=public-real").status, 200);
    ASSERT_TRUE(test::runLoopUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->value, "public-real");
}

// "localhost" may reach the browser as ::1: that address is ours as well, or the server does not start.
// (The machines these tests run on have IPv6 on the loopback.)
TEST_F(CallbackServerTest, ListensOnBothLoopbackAddresses) {
    startServer();
    const int port = server->port();
    EXPECT_FALSE(canBindLoopbackPort("127.0.0.1", port));
    EXPECT_FALSE(canBindLoopbackPort("::1", port));
    EXPECT_TRUE(runSync(connectLoopback("::1", port, 2000)));
    server.reset();
    EXPECT_TRUE(canBindLoopbackPort("::1", port));

    // Another program already on [::1] at the port: the server refuses to start.
    const int taken = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const int port6 = ntohs(address.sin6_port);
    ASSERT_TRUE(canBindLoopbackPort("127.0.0.1", port6));
    try {
        BankLinkCallbackServer refused(port6);
        ADD_FAILURE() << "started beside another program on [::1]:" << port6;
    } catch (const Error& e) {
        EXPECT_TRUE(e.message().starts_with("Cannot listen on [::1]:" + std::to_string(port6))) << e.message();
    }
    EXPECT_TRUE(canBindLoopbackPort("127.0.0.1", port6)) << "the IPv4 port is let go again";
    ::close(taken);
}

TEST_F(CallbackServerTest, NoTokenMeansAskTheService) {
    for (const char* query : {"", "?public_token=", "?other=1"}) {
        outcome = std::make_shared<Outcome>();
        startServer();
        EXPECT_EQ(get(server->completionRedirectUri() + query).status, 200);
        ASSERT_TRUE(test::runLoopUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->value, kFetchFromApi) << query;
    }
}

TEST_F(CallbackServerTest, TimeOutClosesTheServer) {
    startServer(50);
    const int port = server->port();
    ASSERT_TRUE(test::runLoopUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->failure, kBankLinkTimedOutText);
    EXPECT_FALSE(server->isListening());
    EXPECT_TRUE(portIsFree(port));
}

TEST_F(CallbackServerTest, ClosingFreesThePortAndEndsTheWaiter) {
    startServer();
    const int port = server->port();
    EXPECT_FALSE(portIsFree(port)) << "a busy port refuses a second server";
    EXPECT_THROW(BankLinkCallbackServer second(port), Error);
    server.reset();
    EXPECT_TRUE(portIsFree(port));
    ASSERT_TRUE(test::runLoopUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->failure, kBankLinkClosedText);
}

}  // namespace
}  // namespace kebro::intake

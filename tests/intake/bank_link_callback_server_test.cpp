// The loopback callback server of the bank link, reached over real TLS by a client that trusts only
// its run-time certificate.
#include "intake/bank_link_callback_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/async/gio_call.h"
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

class CallbackServerTest : public ::testing::Test {
protected:
    void startServer(int timeoutMs = kBankLinkCallbackTimeoutMs) {
        server = std::make_unique<BankLinkCallbackServer>(0, timeoutMs);
        const std::string anchor = test::makeTempDir("callback") + "/anchor.pem";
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

// The bank link flow end to end without widgets: the loopback fake of the service, the real callback
// server, and an "xdg-open" shim on PATH that follows the hosted page back like a browser.
#include "intake/bank_link_dialog_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "intake/plaid_config_store.h"
#include "platform/error.h"
#include "support/plaid_fake.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

using nlohmann::json;

class BankLinkFlowTest : public ::testing::Test {
protected:
    BankLinkFlowTest() {
        fake.http.trust(client);
        static const std::string log = test::installXdgOpenShim();
        shimLog = log;
        test::writeFile(shimLog, "");
    }

    void configure(const std::string& environment = "sandbox") {
        store::PlaidConfigsCompanion config;
        config.clientId = std::string("client-1");
        config.secret = std::string("secret-1");
        config.environment = environment;
        config.clientName = std::string("Ada");
        replacePlaidConfig(db, config);
    }

    std::shared_ptr<BankLinkDialogState> makeState(int port = 0) {
        BankLinkServices services;
        services.database = [this]() -> store::BooksDatabase& { return db; };
        services.makeService = [this](const store::PlaidConfig& c) {
            PlaidService s(c.clientId, c.secret, c.environment, fake.http.baseUrl(), client);
            s.setPollIntervalMs(1);
            return s;
        };
        services.openBrowser = [this](std::string url) {
            statusWhileOpening = state->statusText();
            return openWithXdgOpen(std::move(url));
        };
        services.callbackPort = port;
        services.linkedCloseDelayMs = 1;
        state = std::make_shared<BankLinkDialogState>(std::move(services));
        state->setClose([this](std::optional<BankLinkResult> r) {
            closed = true;
            result = std::move(r);
        });
        runSync(loadBankLinkConfig(state));
        return state;
    }

    // Runs the flow to its end (linked and closed, choosing, or failed).
    void connect() {
        runSync(runBankLinkFlow(state));
        test::runLoopUntil([&] { return closed || !state->isLinked(); });
    }
    std::vector<std::string> opened() {
        std::vector<std::string> lines;
        std::string line;
        for (char c : test::readFile(shimLog)) {
            if (c != '\n') {
                line += c;
            } else if (!line.empty()) {
                lines.push_back(std::exchange(line, {}));
            }
        }
        return lines;
    }

    store::BooksDatabase db{store::EncryptedConnection("link", test::makeTempDir("books") + "/sorvane_kebro.sqlite")};
    test::PlaidFake fake;
    HttpClient client;
    std::string shimLog;
    std::shared_ptr<BankLinkDialogState> state;
    std::optional<std::string> statusWhileOpening;
    bool closed = false;
    std::optional<BankLinkResult> result;
};

TEST_F(BankLinkFlowTest, OneAccountLinksAndCloses) {
    configure();
    makeState();
    EXPECT_FALSE(state->isLoading());
    ASSERT_TRUE(state->bankLinkConfig());
    connect();
    EXPECT_EQ(opened(), std::vector<std::string>{fake.http.url("/hosted")});
    EXPECT_EQ(statusWhileOpening, kWaitingForLoginText);
    EXPECT_TRUE(state->isLinked());
    EXPECT_FALSE(state->isConnecting());
    ASSERT_TRUE(closed);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bankName, "Plaid Checking");
    EXPECT_EQ(result->routingNumber, "121000248");
    EXPECT_EQ(result->accountNumber, "000123456780");
    EXPECT_EQ(result->accessToken, "access-sandbox-1");
    EXPECT_EQ(fake.bodies("/item/public_token/exchange").at(0)["public_token"], "public-redirect-1");
    EXPECT_TRUE(fake.bodies("/link/token/get").empty());
    // The registered address is the server's root; the hosted page returns to its secret path.
    const std::string redirect = fake.bodies("/link/token/create").at(0)["redirect_uri"].get<std::string>();
    EXPECT_TRUE(redirect.starts_with("https://localhost:"));
    EXPECT_TRUE(fake.completionUri.starts_with(redirect + "/callback/"));
    EXPECT_EQ(state->callbackServer(), nullptr) << "the server is gone once the link is done";
}

TEST_F(BankLinkFlowTest, SeveralAccountsShowTheChooser) {
    configure("Production");
    fake.auth = test::PlaidFake::authAnswer({{"a1", "Checking", "1234", "checking"}, {"a2", "Savings", "", "savings"}});
    fake.redirectPublicToken.reset();
    makeState();
    connect();
    EXPECT_EQ(statusWhileOpening, kWaitingForLoginProductionText);
    EXPECT_EQ(fake.bodies("/link/token/get").size(), 1u) << "no token in the callback: asked of the service";
    EXPECT_EQ(fake.bodies("/item/public_token/exchange").at(0)["public_token"], "public-session-1");
    ASSERT_TRUE(state->isChoosingAccount());
    EXPECT_FALSE(closed);
    ASSERT_EQ(state->foundAccounts().size(), 2u);
    EXPECT_EQ(state->selectedBankAccount(), state->foundAccounts()[0]);

    state->chooseAccount(1);
    state->linkSelectedAccount(state);
    EXPECT_TRUE(state->isLinked());
    EXPECT_FALSE(state->isChoosingAccount());
    ASSERT_TRUE(test::runLoopUntil([&] { return closed; }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bankName, "Savings");
    EXPECT_EQ(result->accountNumber, "000123456781");
    EXPECT_EQ(result->accessToken, "access-sandbox-1");
}

TEST_F(BankLinkFlowTest, FailuresReturnToConnectWithTheError) {
    configure();
    struct Case {
        const char* name;
        std::function<void(test::PlaidFake&)> arrange;
        std::string status;
        bool browserOpened;
    };
    const Case cases[] = {
        {"no ACH account", [](test::PlaidFake& f) { f.auth = json::parse(R"({"numbers":{"ach":[]}})"); },
         std::string(kErrorConnectingPrefix) + kNoAchAccountsText, true},
        {"plain http page", [](test::PlaidFake& f) { f.hostedUrl = "http://127.0.0.1:9/hosted"; },
         std::string(kErrorConnectingPrefix) + kNotHttpsLinkText, false},
        {"not an address", [](test::PlaidFake& f) { f.hostedUrl = "--help"; },
         std::string(kErrorConnectingPrefix) + kNotHttpsLinkText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.http.clearRequests();
        test::writeFile(shimLog, "");
        c.arrange(fake);
        makeState();
        connect();
        EXPECT_FALSE(state->isConnecting());
        EXPECT_FALSE(state->isLinked());
        EXPECT_EQ(state->statusText(), c.status);
        EXPECT_EQ(opened().size(), c.browserOpened ? 1u : 0u);
        EXPECT_FALSE(closed);
        fake.hostedUrl.reset();
        fake.auth = test::PlaidFake::authAnswer({{"acc-1", "Plaid Checking", "0000", "checking"}});
    }
    // After a failure the button starts the flow anew.
    connect();
    EXPECT_TRUE(closed);
}

TEST_F(BankLinkFlowTest, BusyPortFailsBeforeTheBrowserOpens) {
    configure();
    HttpsLoopbackServer occupant(0);
    makeState(occupant.port());
    connect();
    ASSERT_TRUE(state->statusText());
    EXPECT_TRUE(state->statusText()->starts_with(std::string(kErrorConnectingPrefix) + "Cannot listen on "));
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(fake.http.requests().empty());
}

TEST_F(BankLinkFlowTest, ClosingTheDialogWhileWaitingFreesThePort) {
    configure();
    fake.http.route("/hosted", test::FakeRoute{200, {}, "a page that never sends the browser back"});
    makeState();
    // Waiting for the browser, then the dialog goes: the port is free and nothing more happens.
    start(runBankLinkFlow(state), "test");
    ASSERT_TRUE(test::runLoopUntil([&] { return opened().size() == 1 && state->callbackServer(); }));
    const int port = state->callbackServer()->port();
    state->dispose();
    EXPECT_NO_THROW(HttpsLoopbackServer probe(port));
    test::runLoopFor(50);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(state->isConnecting()) << "a closed dialog is not redrawn";
}

TEST_F(BankLinkFlowTest, WithoutConfigurationNothingStarts) {
    makeState();
    EXPECT_FALSE(state->isLoading());
    EXPECT_FALSE(state->bankLinkConfig());
    runSync(runBankLinkFlow(state));
    EXPECT_FALSE(state->isConnecting());
    EXPECT_TRUE(fake.http.requests().empty());
}

}  // namespace
}  // namespace kebro::intake

// The routing-number prompt over a real modal host: the question, the progress dialog, the outcome
// message or the "No Updates Found" notice, against the loopback lookup service.
#include <gtest/gtest.h>

#include "accounts/routing_number_lookup_service.h"
#include "platform/service_endpoints.h"
#include "support/gtk_test_support.h"
#include "support/https_fake.h"
#include "widgets/modal_host.h"

namespace kebro::accounts {
namespace {

using test::FakeRoute;

// Runs the prompt as a task on the main loop while the test plays the user: it starts the prompt,
// waits for a dialog, presses a button by name and waits for done. The fake server's address goes
// through the endpoints file, which is written before the scope is reset.
class RoutingPromptTest : public test::GtkTest {
protected:
    void SetUp() override {
        test::GtkTest::SetUp();
        test::writeFile(endpointsFile(), R"({"routing_lookup": ")" + fake.baseUrl() + R"(", "ca_file": ")" +
                                             fake.anchorFile() + R"("})");
        resetAppScope();
        host.setHome(home);
        window.show(host);
    }
    void TearDown() override {
        std::remove(endpointsFile().c_str());
        resetAppScope();
    }
    static std::string endpointsFile() {
        return paths::join(paths::applicationSupportDirectory(), kServiceEndpointsFileName);
    }

    // Starts the prompt; `done` and `result` are filled when it returns.
    void ask(std::string routingNumber, std::shared_ptr<widgets::ModalRoute> owner = nullptr) {
        start(run(RoutingPromptScreen{&host, alive.watch(), false, std::move(owner)}, &db, std::move(routingNumber), this));
    }
    // Static with its arguments by value, so that they live in the coroutine's frame and outlast
    // the call in ask. db and self stay plain pointers into the fixture, which is why each test
    // waits for done before it ends.
    static Task<void> run(RoutingPromptScreen screen, store::BooksDatabase* db, std::string rn, RoutingPromptTest* self) {
        self->result = co_await RoutingNumberLookupService::lookupRoutingNumberWithPrompt(screen, db, rn);
        // Set after the result is stored, so once it is true the result can be read.
        self->done = true;
    }
    // Waits until the named button is in the topmost dialog, since dialogs appear as the loop
    // runs. Taking it from the top route also shows which step the prompt has reached.
    Gtk::Button& button(const std::string& name) {
        EXPECT_TRUE(test::runLoopUntil([&] { return host.topRoute() && test::findNamedWidget(*host.topRoute()->content(), name); }));
        return test::namedWidget<Gtk::Button>(*host.topRoute()->content(), name);
    }

    test::HttpsFake fake;
    std::string dir = test::makeTempDir("prompt");
    store::BooksDatabase db{store::EncryptedConnection("prompt test", dir + "/books.sqlite")};
    test::ShownWindow window;
    widgets::ModalHost host;
    Gtk::Label home{"home"};
    Alive alive;
    bool done = false;
    std::optional<BankInfo> result;
};

TEST_F(RoutingPromptTest, NoAsksForTheDetailsByHand) {
    // The number itself is valid, 7*(1+0+1) + (1+0+5) = 20, so the prompt ends here because of the
    // user's answer and not because of the checksum.
    ask("011000015");
    button("routing-not-found-no").clicked();
    ASSERT_TRUE(test::runLoopUntil([&] { return done; }));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(host.currentMessage(), "Please enter the bank details manually; saving will update your local database.");
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(RoutingPromptTest, YesWithSeparatorsPausesThenSaysNothingWasFound) {
    // lookupRoutingNumberOnline would strip the dashes itself, but the prompt does not call on the
    // service with eleven characters: it shows the progress dialog for a while and then the
    // notice.
    ask("121-000-248");
    button("routing-not-found-yes").clicked();
    test::runLoopFor(300);
    ASSERT_TRUE(host.topRoute());
    EXPECT_EQ(host.topRoute()->options().barrierDismissible, false) << "the progress dialog cannot be dismissed";
    // Waits for the notice to take the top place from the progress dialog. The task stays pending
    // while the notice is open and ends once its button is pressed.
    Gtk::Button& ok = button("routing-no-updates-ok");
    EXPECT_FALSE(done);
    ok.clicked();
    ASSERT_TRUE(test::runLoopUntil([&] { return done; }));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_TRUE(fake.requests().empty()) << "eleven characters are not looked up online";
}

TEST_F(RoutingPromptTest, YesFindsTheBankOnlineAndTellsInGreen) {
    fake.route("/api/data.json", FakeRoute{200, {}, R"({"code":200,"customer_name":"SMALL TOWN BANK","city":"AMES"})"});
    ask("011000015");
    button("routing-not-found-yes").clicked();
    // The wait of 8000 leaves room beyond the 6000 ms after which the online lookup gives up.
    ASSERT_TRUE(test::runLoopUntil([&] { return done; }, 8000));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bankName, "Small Town Bank");
    EXPECT_EQ(host.currentMessage(), "Found \"Small Town Bank\" and saved to local routing database.");
    EXPECT_EQ(host.openCount(), 0u);
    EXPECT_EQ(db.findRoutingNumber("011000015")->address, "Ames");
}

TEST_F(RoutingPromptTest, AScreenGoneWhileWaitingShowsNothingMore) {
    // The last value holds the answer back by 400, so revoking the screen after 100 falls in the
    // middle of the lookup.
    fake.route("/api/data.json", FakeRoute{200, {}, R"({"code":200,"customer_name":"LATE BANK"})", 400});
    ask("011000015");
    button("routing-not-found-yes").clicked();
    test::runLoopFor(100);
    alive.revoke();
    ASSERT_TRUE(test::runLoopUntil([&] { return done; }, 8000));
    EXPECT_EQ(result, std::nullopt);
    EXPECT_EQ(host.currentMessage(), std::nullopt);
    EXPECT_TRUE(db.findRoutingNumber("011000015")) << "a bank found online is saved all the same";
}

// The prompt belongs to the dialog that asked: when that dialog closes, at any step, the prompt's
// dialogs close with it and nothing more appears, even once the lookup completes.
TEST_F(RoutingPromptTest, ClosingTheAskingDialogEndsThePromptAtEveryStep) {
    fake.route("/api/data.json", FakeRoute{200, {}, R"({"code":200,"customer_name":"LATE BANK"})", 400});
    // Each round closes the owner at one step: first with the question unanswered, then with the
    // lookup under way. Just the second sends a request, which the count after the loop relies on.
    for (const char* step : {"routing-not-found-dialog", "routing-online-progress"}) {
        SCOPED_TRACE(step);
        // Left true from the round before, it would end the wait below too early.
        done = false;
        std::shared_ptr<widgets::ModalRoute> owner = host.present(std::make_unique<Gtk::Label>("asking dialog"));
        ask("011000015", owner);
        if (std::string(step) == "routing-online-progress") button("routing-not-found-yes").clicked();
        ASSERT_TRUE(test::runLoopUntil([&] { return host.topRoute()->options().name == std::string(step); }));
        owner->close();
        // Checked before the loop runs again: closing the owner takes the prompt's dialog along at
        // once.
        EXPECT_EQ(host.openCount(), 0u);
        ASSERT_TRUE(test::runLoopUntil([&] { return done; }, 8000));
        test::runLoopFor(600);  // past the lookup's answer
        EXPECT_EQ(result, std::nullopt);
        EXPECT_EQ(host.openCount(), 0u) << "no notice pops up over another screen";
        EXPECT_EQ(host.currentMessage(), std::nullopt);
    }
    EXPECT_EQ(fake.requests().size(), 1u) << "the question closed unanswered goes nowhere";
}

}  // namespace
}  // namespace kebro::accounts

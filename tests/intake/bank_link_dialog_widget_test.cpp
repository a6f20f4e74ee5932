// The bank link dialog over the real modal host: the missing-credentials notice, and a link of two
// accounts through the loopback fake of the service and the "xdg-open" shim, chosen with real clicks.
// KEBRO_SCREENSHOT_DIR=<folder> keeps a picture of every body in both themes.
#include "intake/bank_link_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "intake/plaid_config_store.h"
#include "support/gtk_test_support.h"
#include "support/plaid_fake.h"
#include "widgets/movable_panel.h"

namespace kebro::intake {
namespace {

using kebro::test::runLoopUntil;
using widgets::ModalHost;

// Turns a task that returns a value into a Task<void> that start() can run in the background. The
// target must outlive the task, which writes to it only when the dialog ends.
Task<void> awaitInto(Task<std::optional<BankLinkResult>> task, std::optional<std::optional<BankLinkResult>>* out) {
    *out = co_await std::move(task);
}

// Each test runs once per theme: the bool parameter is true for dark and goes both to the dialog
// and into the screenshot names. A test calls configure() first if it needs credentials, then
// open(), then drives the dialog by clicks and waits for answer.
class BankLinkDialogTest : public kebro::test::GtkTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        // A function-local static, so the shim is installed once per process however many tests
        // run.
        static const std::string log = kebro::test::installXdgOpenShim();
        (void)log;
        fake.http.trust(client);
        host.setHome(home);
        window.show(host);
    }

    // Stores the credentials that the dialog reads through services.database, so it has to run
    // before open().
    void configure() {
        store::PlaidConfigsCompanion config;
        config.clientId = std::string("client-1");
        config.secret = std::string("secret-1");
        config.environment = std::string("sandbox");
        replacePlaidConfig(db, config);
    }

    void open() {
        BankLinkServices services;
        services.database = [this]() -> store::BooksDatabase& { return db; };
        services.makeService = [this](const store::PlaidConfig& c) {
            return PlaidService(c.clientId, c.secret, c.environment, fake.http.baseUrl(), client);
        };
        // Called in the middle of connecting, so the picture of the waiting body is taken before
        // the shim gets the address and the flow moves on.
        services.openBrowser = [this](std::string url) {
            shot("waiting");
            return openWithXdgOpen(std::move(url));
        };
        // Port 0 asks the system for a free port, so runs side by side do not compete for a fixed
        // one.
        services.callbackPort = 0;
        // The dialog must be on the host by the time start() returns, because the next line reads
        // the top route.
        start(awaitInto(showBankLinkDialog(host, std::move(services), GetParam()), &answer));
        auto* panel = dynamic_cast<widgets::MovablePanel*>(host.topRoute()->content());
        ASSERT_NE(panel, nullptr);
        dialog = dynamic_cast<BankLinkDialog*>(&panel->child());
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(runLoopUntil([&] { return !dialog->state().isLoading(); }));
        window.settle();
    }

    // Depth-first search of the top route only, with its own stack; of siblings with the same name
    // the last one is found. Returns null if none matches.
    Gtk::Widget* named(const std::string& name) {
        std::vector<Gtk::Widget*> stack{host.topRoute()->content()};
        while (!stack.empty()) {
            Gtk::Widget* w = stack.back();
            stack.pop_back();
            if (w->get_name() == name) return w;
            if (auto* c = dynamic_cast<Gtk::Container*>(w))
                for (Gtk::Widget* child : c->get_children()) stack.push_back(child);
        }
        return nullptr;
    }
    // Drawable means visible and mapped, so a widget that exists but is hidden counts as not
    // shown, the same as a missing one.
    bool shows(const std::string& name) {
        Gtk::Widget* w = named(name);
        return w && w->get_is_drawable();
    }
    std::string textOf(const std::string& name) {
        auto* label = dynamic_cast<Gtk::Label*>(named(name));
        return label ? std::string(label->get_text()) : "<none>";
    }
    void shot(const std::string& what) {
        kebro::test::screenshot(window.window, "bank-link-" + what + (GetParam() ? "-dark" : "-light"));
    }

    store::BooksDatabase db{
        store::EncryptedConnection("link", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite")};
    kebro::test::PlaidFake fake;
    HttpClient client;
    kebro::test::ShownWindow window;
    ModalHost host;
    Gtk::Label home{"home"};
    // Not owned: it points into the widgets held by the modal route, so use it only while the
    // dialog is open.
    BankLinkDialog* dialog = nullptr;
    // The outer optional is empty until the dialog ends; the inner one is empty if it ended
    // without a link.
    std::optional<std::optional<BankLinkResult>> answer;
};

TEST_P(BankLinkDialogTest, WithoutCredentialsOnlyTheNoticeShows) {
    open();
    EXPECT_TRUE(shows("bank-link-missing-title"));
    EXPECT_FALSE(shows("bank-link-connect"));
    shot("missing");
    kebro::test::clickOn(*named("bank-link-missing-close"));
    ASSERT_TRUE(runLoopUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(host.openCount(), 0u);
}

TEST_P(BankLinkDialogTest, TwoAccountsAreChosenBetweenAndTheChoiceIsLinked) {
    configure();
    fake.auth = kebro::test::PlaidFake::authAnswer({{"a1", "Checking", "1234", "checking"}, {"a2", "Savings", "", ""}});
    // Savings now has an empty mask and no subtype key at all, so the dialog has to cope with
    // both.
    fake.auth["accounts"][1].erase("subtype");
    open();
    EXPECT_TRUE(shows("bank-link-title"));
    EXPECT_FALSE(shows("bank-link-status"));
    shot("connect");

    kebro::test::clickOn(dialog->connectButton());
    ASSERT_TRUE(runLoopUntil([&] { return dialog->state().isChoosingAccount(); }, 15000));
    window.settle();
    EXPECT_TRUE(shows("bank-link-choose-title"));
    auto* first = dynamic_cast<Gtk::RadioButton*>(named("bank-link-choice-0"));
    auto* second = dynamic_cast<Gtk::RadioButton*>(named("bank-link-choice-1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get_accessible()->get_name(), "Checking (*1234)");
    // With no mask the bracketed part is dropped but the space before it stays.
    EXPECT_EQ(second->get_accessible()->get_name(), "Savings ");
    EXPECT_TRUE(first->get_active());
    EXPECT_TRUE(first->get_style_context()->has_class("selected"));
    shot("choose");

    kebro::test::clickOn(*second);
    window.settle();
    EXPECT_EQ(dialog->state().selectedBankAccount()->at("name"), "Savings");
    EXPECT_TRUE(second->get_style_context()->has_class("selected"));
    EXPECT_FALSE(first->get_style_context()->has_class("selected"));
    kebro::test::clickOn(dialog->linkSelectedButton());
    window.settle(50);
    // Read before waiting for the answer: the dialog ends by itself after showing this text, with
    // no further click.
    EXPECT_EQ(textOf("bank-link-linked-text"), "Connected to Savings.");
    shot("linked");
    ASSERT_TRUE(runLoopUntil([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->accountNumber, "000123456781");
    EXPECT_EQ((*answer)->accessToken, "access-sandbox-1");
}

TEST_P(BankLinkDialogTest, AFailureShowsUnderTheButtonAndTheCloseButtonEndsTheDialog) {
    configure();
    // A well-formed answer with no account numbers, so the failure comes from the content and not
    // from the connection.
    fake.auth = nlohmann::json::parse(R"({"numbers":{"ach":[]}})");
    open();
    kebro::test::clickOn(dialog->connectButton());
    // Both conditions matter: a status text alone could end the wait while the attempt is still
    // running.
    ASSERT_TRUE(runLoopUntil([&] { return dialog->state().statusText() && !dialog->state().isConnecting(); }, 15000));
    window.settle();
    EXPECT_TRUE(shows("bank-link-status"));
    EXPECT_EQ(textOf("bank-link-status"), "Error connecting: No active ACH/checking accounts returned.");
    EXPECT_TRUE(shows("bank-link-connect"));
    shot("error");
    kebro::test::clickOn(*named("bank-link-close"));
    ASSERT_TRUE(runLoopUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
}

// The generator replaces the index in the test name, giving names that end in /Light and /Dark.
INSTANTIATE_TEST_SUITE_P(Themes, BankLinkDialogTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace kebro::intake

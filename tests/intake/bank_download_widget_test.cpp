// The register's bank download over the real modal host: which route an account takes and which
// dialog ends it, against the loopback fakes of the bank-link service and of a bank.
#include "intake/bank_download.h"

#include <gtest/gtest.h>

#include "intake/import_preview_dialog.h"
#include "intake/plaid_config_store.h"
#include "platform/format.h"
#include "support/gtk_test_support.h"
#include "support/plaid_fake.h"

namespace kebro::intake {
namespace {

using kebro::test::runLoopUntil;
using widgets::ModalHost;

const char* kEmptyStatement =
    "OFXHEADER:100\n\n<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0<SEVERITY>INFO</STATUS></SONRS></SIGNONMSGSRSV1>"
    "<BANKMSGSRSV1><STMTTRNRS><STATUS><CODE>0</STATUS><STMTRS><BANKTRANLIST></BANKTRANLIST></STMTRS></STMTTRNRS>"
    "</BANKMSGSRSV1></OFX>";

class BankDownloadTest : public kebro::test::GtkTest {
protected:
    void SetUp() override {
        kebro::test::GtkTest::SetUp();
        plaid.http.trust(plaidClient);
        bank.trust(client);
        bank.route("/ofx", kebro::test::FakeRoute{200, {}, kEmptyStatement});
        host.setHome(home);
        window.show(host);
        account.id = 9;
        account.name = "Everyday Checking";
        account.ofxUrl = bank.url("/ofx");
        account.ofxOrg = "ORG";
        account.ofxFid = "1";
        account.ofxUsername = "user";
        account.ofxPassword = "pass";
    }

    void configure() {
        store::PlaidConfigsCompanion config;
        config.clientId = std::string("client-1");
        config.secret = std::string("secret-1");
        config.environment = std::string("sandbox");
        replacePlaidConfig(db, config);
    }

    // Runs the download; answers the name of the dialog it leaves open.
    std::string download() {
        BankDownloadScreen screen;
        screen.host = &host;
        screen.shown = alive.watch();
        screen.database = [this]() -> store::BooksDatabase& { return db; };
        screen.http = &client;
        screen.makePlaidService = [this](const store::PlaidConfig& c) {
            return PlaidService(c.clientId, c.secret, c.environment, plaid.http.baseUrl(), plaidClient);
        };
        screen.accountsWithBalances = [this] {
            store::AccountWithBalance other{account, 0};
            other.account.id = 3;
            other.account.name = "Other";
            return std::vector<store::AccountWithBalance>{other, {account, 0}};
        };
        screen.isDark = [] { return false; };
        screen.postingServices = [] { return ImportPostingServices{}; };
        screen.now = [] { return sql::nowInSeconds(); };
        runSync(downloadBankTransactions(std::move(screen), account));
        window.settle(50);
        return host.openCount() ? host.topRoute()->options().name : "none";
    }
    template <class W>
    W* find(Gtk::Widget* root, const std::string& name = "") {
        std::vector<Gtk::Widget*> stack{root};
        while (!stack.empty()) {
            Gtk::Widget* w = stack.back();
            stack.pop_back();
            if (auto* found = dynamic_cast<W*>(w); found && (name.empty() || w->get_name() == name)) return found;
            if (auto* c = dynamic_cast<Gtk::Container*>(w))
                for (Gtk::Widget* child : c->get_children()) stack.push_back(child);
        }
        return nullptr;
    }
    std::string textOf(const std::string& name) {
        Gtk::Label* label = find<Gtk::Label>(host.topRoute()->content(), name);
        return label ? std::string(label->get_text()) : "<none>";
    }

    store::BooksDatabase db{
        store::EncryptedConnection("download", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite")};
    kebro::test::PlaidFake plaid;
    kebro::test::HttpsFake bank;
    HttpClient client;
    HttpClient plaidClient;
    kebro::test::ShownWindow window;
    ModalHost host;
    Gtk::Label home{"home"};
    Alive alive;
    store::Account account;
};

TEST_F(BankDownloadTest, ABlankPasswordIsNotConfiguredAndSendsNothing) {
    account.ofxPassword = "  ";
    EXPECT_EQ(download(), "ofx-not-configured");
    EXPECT_EQ(host.openCount(), 1u) << "no progress dialog";
    EXPECT_TRUE(bank.requests().empty());
}

TEST_F(BankDownloadTest, ALinkTokenWinsOverDirectConnect) {
    configure();
    account.plaidAccessToken = "access-1";
    plaid.syncPages = {nlohmann::json::parse(R"([{"transaction_id":"p1","date":"2026-08-01","amount":5,"name":"Shop"}])")};
    ASSERT_EQ(download(), "import-preview");
    auto* staging = find<ImportPreviewDialog>(host.topRoute()->content());
    ASSERT_NE(staging, nullptr);
    ASSERT_EQ(staging->state().rows().size(), 1u);
    EXPECT_EQ(staging->state().rows()[0].amountCents, -500);
    EXPECT_EQ(staging->state().defaultAccountId(), 9) << "opened on the register's account";
    EXPECT_EQ(host.openCount(), 1u) << "the progress dialog is closed";
    EXPECT_TRUE(bank.requests().empty());
    EXPECT_EQ(plaid.bodies("/transactions/sync").at(0)["access_token"], "access-1");
}

TEST_F(BankDownloadTest, ALinkTokenWithoutSettingsIsASyncError) {
    account.plaidAccessToken = "access-1";
    EXPECT_EQ(download(), "sync-error");
    EXPECT_EQ(host.openCount(), 1u);
    EXPECT_EQ(textOf("sync-error-text"),
              "Failed to download transactions: Plaid config is missing. Please save it in settings first.");
}

TEST_F(BankDownloadTest, ARegisterGoneMeanwhileLeavesNoDialogOpen) {
    // Revoked before the answer arrives, as when the register is replaced while the bank works.
    alive.revoke();
    EXPECT_EQ(download(), "none") << "the progress dialog cannot be dismissed, so it must not stay";
    bank.route("/ofx", kebro::test::FakeRoute{500, {}, "down"});
    EXPECT_EQ(download(), "none");
    EXPECT_EQ(bank.requests().size(), 2u);
}

TEST_F(BankDownloadTest, NoRowsIsComplete) {
    EXPECT_EQ(download(), "sync-complete");
    EXPECT_EQ(textOf("sync-complete-period"),
              "No new transactions were found on the server since your last sync date (the past 90 days).");
    ASSERT_EQ(bank.requests().size(), 1u);
    host.topRoute()->close();
    account.lastDownloadDate = sql::fromUnixSeconds(format::localUnixSeconds(2026, 7, 20, 15, 0));
    EXPECT_EQ(download(), "sync-complete");
    EXPECT_EQ(textOf("sync-complete-period"),
              "No new transactions were found on the server since your last sync date (Jul 20, 2026).");
}

}  // namespace
}  // namespace kebro::intake

/*
 * Drives the linking of a bank account through coroutines that hold one BankLinkDialogState by
 * shared_ptr, so the state outlasts the widgets while a step is awaited. loadBankLinkConfig has to
 * store a configuration first, since runBankLinkFlow returns at once without one. The flow makes a
 * link token, opens the browser, awaits the callback server, exchanges the token and reads the
 * accounts. One account is linked directly, several wait for linkSelectedAccount, and both ways
 * end in closeAfterLinking. After each await the code checks that the dialog is still there before
 * it touches the state again.
 */
#include "intake/bank_link_dialog_model.h"

#include <glib.h>

#include <utility>

#include "intake/plaid_config_store.h"
#include "platform/async/process.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/providers.h"
#include "platform/service_endpoints.h"
#include "platform/text.h"
#include "store/books_providers.h"

namespace kebro::intake {

namespace {

constexpr const char* kClass = "BankLinkDialog";

// Only an https address with a host goes to the browser: the service's answer decides what opens.
void requireHttpsAddress(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    const bool https = uri && g_uri_get_scheme(uri) && std::string(g_uri_get_scheme(uri)) == "https" &&
                       g_uri_get_host(uri) && *g_uri_get_host(uri);
    if (uri) g_uri_unref(uri);
    if (!https) throw Error(kNotHttpsLinkText);
}

// A key the account lacks becomes an empty string, so a result can carry blank fields and its
// readers have to allow for that.
BankLinkResult resultOf(const LinkedAccountDetails& account, const std::optional<std::string>& accessToken) {
    const auto value = [&account](const char* key) {
        const auto it = account.find(key);
        return it == account.end() ? std::string() : it->second;
    };
    return BankLinkResult{value("bankName"), value("routingNumber"), value("accountNumber"), accessToken.value_or("")};
}

}  // namespace

BankLinkServices BankLinkServices::fromScope() {
    BankLinkServices services;
    // The books are looked up when the function is called, not here. If they are locked, the throw
    // therefore lands in the try block of loadBankLinkConfig and becomes status text.
    services.database = []() -> store::BooksDatabase& { return appScope().read(store::databaseProvider); };
    services.makeService = [](const store::PlaidConfig& config) { return PlaidService::fromConfig(config); };
    services.openBrowser = openWithXdgOpen;
    if (auto port = appScope().read(serviceEndpointsProvider).bankLinkCallbackPort) services.callbackPort = *port;
    return services;
}

Task<void> openWithXdgOpen(std::string url) {
    std::vector<std::string> argv{"xdg-open", std::move(url)};
    Task<ProcessResult> opening = runProcess(std::move(argv));
    co_await std::move(opening);
}

void BankLinkDialogState::chooseAccount(std::size_t index) {
    // With three accounts, 0 to 2 are accepted; index 3 leaves the earlier choice standing and
    // sends no notification.
    if (index >= foundAccounts_.size()) return;
    selectedBankAccount_ = foundAccounts_[index];
    notify();
}

// Sets all flags and the result before the one notify(), so a listener never sees a half-changed
// state. accessToken_ must already be stored, because the result takes it from there.
void BankLinkDialogState::linkWith(const LinkedAccountDetails& account) {
    isConnecting_ = false;
    isChoosingAccount_ = false;
    isLinked_ = true;
    linkResult_ = resultOf(account, accessToken_);
    notify();
}

void BankLinkDialogState::linkSelectedAccount(std::shared_ptr<BankLinkDialogState> self) {
    // linkWith clears isChoosingAccount_, so a second click stops here and cannot start a second
    // closing pause.
    if (!selectedBankAccount_ || !isChoosingAccount_) return;
    linkWith(*selectedBankAccount_);
    start(closeAfterLinking(std::move(self)), kClass);
}

void BankLinkDialogState::dispose() noexcept {
    // Revoked before the server goes, so a flow that wakes because of the closing already finds
    // the dialog gone. The destructor calls this again, so it has to stay harmless when repeated.
    alive_.revoke();
    server_.reset();
}

Task<void> closeAfterLinking(std::shared_ptr<BankLinkDialogState> state) {
    co_await sleepMs(state->services_.linkedCloseDelayMs);
    if (state->disposed() || !state->close_) co_return;
    // A copy: closing destroys the dialog, which lets go of the state's own.
    const auto close = state->close_;
    close(state->linkResult_);
}

Task<void> loadBankLinkConfig(std::shared_ptr<BankLinkDialogState> state) {
    // Lets the loading indicator show before the books are read.
    co_await yieldToLoop();
    if (state->disposed()) co_return;
    try {
        state->bankLinkConfig_ = loadPlaidConfig(state->services_.database());
    } catch (const std::exception& e) {
        state->bankLinkConfig_.reset();
        state->statusText_ = kErrorLoadingConfigPrefix + describeError(e);
    }
    state->isLoading_ = false;
    state->notify();
}

Task<void> runBankLinkFlow(std::shared_ptr<BankLinkDialogState> state) {
    BankLinkDialogState& s = *state;
    if (!s.bankLinkConfig_ || s.isConnecting_ || s.isLinked_ || s.disposed()) co_return;
    const store::PlaidConfig config = *s.bankLinkConfig_;
    // The watch, not the state's flags, tells the flow after each await whether the dialog has
    // gone.
    const Alive::Watch shown = s.alive_.watch();
    s.isConnecting_ = true;
    s.statusText_ = kGeneratingLinkTokenText;
    s.notify();

    std::optional<std::string> failure;
    try {
        PlaidService service = s.services_.makeService(config);
        service.setAlive(shown);
        // The previous attempt's server goes first: the new one needs the same port.
        s.server_.reset();
        s.server_ = std::make_unique<BankLinkCallbackServer>(s.services_.callbackPort, s.services_.callbackTimeoutMs);
        BankLinkCallbackServer* server = s.server_.get();
        Task<std::map<std::string, std::string>> creating = service.createLinkToken(
            config.clientName, config.phoneNumber, server->redirectUri(), server->completionRedirectUri());
        const std::map<std::string, std::string> link = co_await std::move(creating);
        if (!shown) co_return;
        // A missing key makes at() throw, which ends in the catch below like a failed service
        // call.
        const std::string hostedUrl = link.at("hosted_link_url");
        requireHttpsAddress(hostedUrl);

        const bool production = text::lowerCase(config.environment) == "production";
        s.statusText_ = production ? kWaitingForLoginProductionText : kWaitingForLoginText;
        s.notify();
        Task<void> opening = s.services_.openBrowser(hostedUrl);
        co_await std::move(opening);
        if (!shown || !s.server_) co_return;
        std::string publicToken = co_await s.server_->result();
        if (!shown) co_return;

        s.statusText_ = kExchangingTokenText;
        s.notify();
        // kFetchFromApi is a marker and not a token: the callback brought none, so it is fetched
        // with the link token of this session.
        if (publicToken == kFetchFromApi) {
            Task<std::string> fetching = service.fetchPublicTokenFromSession(link.at("link_token"));
            publicToken = co_await std::move(fetching);
            if (!shown) co_return;
        }
        Task<std::string> exchanging = service.exchangePublicToken(std::move(publicToken));
        std::string accessToken = co_await std::move(exchanging);
        if (!shown) co_return;
        s.accessToken_ = accessToken;

        Task<std::vector<LinkedAccountDetails>> reading = service.getAuthAccounts(std::move(accessToken));
        std::vector<LinkedAccountDetails> accounts = co_await std::move(reading);
        if (!shown) co_return;
        if (accounts.empty()) throw Error(kNoAchAccountsText);
        s.server_.reset();
        if (accounts.size() == 1) {
            s.linkWith(accounts.front());
            start(closeAfterLinking(state), kClass);
            co_return;
        }
        s.isConnecting_ = false;
        s.isChoosingAccount_ = true;
        // The first account is preselected, so the link button works without a choice. It is
        // copied before the next line moves the vector away.
        s.selectedBankAccount_ = accounts.front();
        s.foundAccounts_ = std::move(accounts);
        s.notify();
        co_return;
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // Cancelling can itself surface as an exception; this check keeps it from being reported as a
    // connection error.
    if (!shown) co_return;
    s.server_.reset();
    s.isConnecting_ = false;
    s.statusText_ = kErrorConnectingPrefix + *failure;
    s.notify();
}

}  // namespace kebro::intake

#pragma once
// The bank link dialog's state and flow, without any widget.
//
//   loading ──▶ connect (no configuration: the missing-credentials notice)
//                  │ runBankLinkFlow
//                  ▼
//              connecting ──failure──▶ connect, with "Error connecting: ..." in statusText
//                  │ one account                 │ several accounts
//                  ▼                             ▼
//               linked ◀──"Link Selected Account"── choosing
//                  │ 1.5 s
//                  ▼
//               closed with the result
//
// The state owns the callback server of a running flow. dispose() (the dialog going away) cancels
// the flow: the service calls are cancelled, the server is closed and its port is free, and the
// flow stops quietly at its next step.
//
// What it does not do: it draws nothing, writes nothing to the books, and never logs or shows the
// secret or a token.
#include <sigc++/sigc++.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/create_account_form.h"
#include "intake/bank_link_callback_server.h"
#include "intake/plaid_service.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::intake {

using accounts::BankLinkResult;

inline constexpr const char* kGeneratingLinkTokenText = "Generating Link Token...";
inline constexpr const char* kWaitingForLoginText = "Waiting for login in browser...";
inline constexpr const char* kWaitingForLoginProductionText =
    "Waiting for login in browser...\n\nNOTE: Plaid requires HTTPS in Production. When the login completes, your "
    "browser may warn that the local address localhost uses a self-signed certificate: choose to continue to "
    "localhost to finish the link.";
inline constexpr const char* kExchangingTokenText = "Exchanging token & retrieving bank details...";
inline constexpr const char* kNoAchAccountsText = "No active ACH/checking accounts returned.";
inline constexpr const char* kNotHttpsLinkText = "the link service returned an address that is not https.";
inline constexpr const char* kErrorConnectingPrefix = "Error connecting: ";
inline constexpr const char* kErrorLoadingConfigPrefix = "Error loading config: ";
inline constexpr int kLinkedCloseDelayMs = 1500;

// What the flow needs from outside.
struct BankLinkServices {
    // The books; throws while they are locked.
    std::function<store::BooksDatabase&()> database;
    // The service client for a stored configuration.
    std::function<PlaidService(const store::PlaidConfig&)> makeService;
    // Opens the hosted link page in the user's browser and waits for the opener to end.
    std::function<Task<void>(std::string url)> openBrowser;
    int callbackPort = kBankLinkCallbackPort;
    int callbackTimeoutMs = kBankLinkCallbackTimeoutMs;
    int linkedCloseDelayMs = kLinkedCloseDelayMs;

    // The program's own: the app scope's books, endpoints and client, and "xdg-open".
    static BankLinkServices fromScope();
};

// Runs "xdg-open" with `url` as its one argument and waits for it; its exit status is not examined.
Task<void> openWithXdgOpen(std::string url);

class BankLinkDialogState {
public:
    explicit BankLinkDialogState(BankLinkServices services) : services_(std::move(services)) {}
    BankLinkDialogState(const BankLinkDialogState&) = delete;
    BankLinkDialogState& operator=(const BankLinkDialogState&) = delete;
    ~BankLinkDialogState() { dispose(); }

    bool isLoading() const { return isLoading_; }
    bool isConnecting() const { return isConnecting_; }
    bool isLinked() const { return isLinked_; }
    bool isChoosingAccount() const { return isChoosingAccount_; }
    const std::vector<LinkedAccountDetails>& foundAccounts() const { return foundAccounts_; }
    const std::optional<LinkedAccountDetails>& selectedBankAccount() const { return selectedBankAccount_; }
    const std::optional<std::string>& statusText() const { return statusText_; }
    const std::optional<store::PlaidConfig>& bankLinkConfig() const { return bankLinkConfig_; }
    const std::optional<BankLinkResult>& linkResult() const { return linkResult_; }
    // The server of the running flow, while it has one.
    BankLinkCallbackServer* callbackServer() const { return server_.get(); }

    sigc::signal<void()>& changed() { return changed_; }
    // How the dialog closes itself with its result.
    void setClose(std::function<void(std::optional<BankLinkResult>)> close) { close_ = std::move(close); }

    // The chooser: makes found account `index` the chosen one.
    void chooseAccount(std::size_t index);
    // "Link Selected Account": nothing without a chosen account.
    void linkSelectedAccount(std::shared_ptr<BankLinkDialogState> self);

    // The dialog is going: the flow is cancelled and the server closed.
    void dispose() noexcept;
    bool disposed() const { return alive_.revoked(); }

private:
    friend Task<void> loadBankLinkConfig(std::shared_ptr<BankLinkDialogState> state);
    friend Task<void> runBankLinkFlow(std::shared_ptr<BankLinkDialogState> state);
    friend Task<void> closeAfterLinking(std::shared_ptr<BankLinkDialogState> state);
    void notify() { changed_.emit(); }
    void linkWith(const LinkedAccountDetails& account);

    BankLinkServices services_;
    bool isLoading_ = true;
    bool isConnecting_ = false;
    bool isLinked_ = false;
    bool isChoosingAccount_ = false;
    std::vector<LinkedAccountDetails> foundAccounts_;
    std::optional<LinkedAccountDetails> selectedBankAccount_;
    std::optional<std::string> accessToken_;
    std::optional<std::string> statusText_;
    std::optional<store::PlaidConfig> bankLinkConfig_;
    std::optional<BankLinkResult> linkResult_;
    std::unique_ptr<BankLinkCallbackServer> server_;
    std::function<void(std::optional<BankLinkResult>)> close_;
    sigc::signal<void()> changed_;
    Alive alive_;
};

// Reads the stored configuration once the dialog is up.
Task<void> loadBankLinkConfig(std::shared_ptr<BankLinkDialogState> state);
// "Connect with Plaid Link". Nothing without a configuration or while a flow runs.
Task<void> runBankLinkFlow(std::shared_ptr<BankLinkDialogState> state);
// Waits the linked pause, then closes the dialog with its result unless it has gone meanwhile.
Task<void> closeAfterLinking(std::shared_ptr<BankLinkDialogState> state);

}  // namespace kebro::intake

#pragma once
// PlaidService: the client of the bank-link web service. Every call is a JSON POST to the base
// address of the configured environment, "client_id" and "secret" first; an answer other than 200
// fails with the call's prefix followed by the raw answer body, and a network failure with the prefix
// followed by its reason. Each request has a 30 s total time-out and is cancelled once the watch given
// to setAlive is gone (the dialog that started it closed).
//
// importPlaidTransactions turns the synced transactions into staging rows: a payee rule first, else
// the service's category path, walked from the top level and created where missing.
//
// What it does not do: it never logs a request or an answer (they carry the secret and the tokens),
// keeps no cursor between syncs, and caches nothing between flows.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intake/ofx_qfx_parser.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/http.h"
#include "platform/service_endpoints.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::intake {

// One bank account the service reported, under the keys "bankName", "routingNumber",
// "accountNumber", "name", "subtype" and "mask".
using LinkedAccountDetails = std::map<std::string, std::string>;

inline constexpr const char* kDefaultPlaidClientName = "Halvenor";
inline constexpr const char* kPlaidClientUserId = "sorvane_kebro_desktop_user";
inline constexpr int kPlaidRequestTimeoutMs = 30000;
inline constexpr int kPublicTokenAttempts = 10;
inline constexpr int kPublicTokenPollIntervalMs = 1500;
inline constexpr int kMaxSyncPages = 50;
inline constexpr const char* kNoPublicTokenText =
    "No completed item link results found in this session after polling Plaid servers.";

// The base address of an environment, compared without regard to case: "production", "development",
// else the sandbox.
const std::string& plaidBaseUrl(const ServiceEndpoints& endpoints, std::string_view environment);

// Digits and "+" only; then "+" before a leading "1", or "+1" before anything that starts with neither
// "+" nor "1". None for a blank number.
std::optional<std::string> normalizePlaidPhoneNumber(std::string_view phone);

// The body of "/link/token/create" after the credentials.
nlohmann::ordered_json linkTokenRequest(const std::optional<std::string>& clientName,
                                        const std::optional<std::string>& phoneNumber, const std::string& redirectUri,
                                        const std::string& completionRedirectUri);

class PlaidService {
public:
    // `http` must outlive the service and every task it returns.
    PlaidService(std::string clientId, std::string secret, std::string environment, std::string baseUrl,
                 HttpClient& http);
    // From a stored configuration, with the run's endpoints and HTTP client.
    static PlaidService fromConfig(const store::PlaidConfig& config);

    const std::string& environment() const { return environment_; }
    const std::string& baseUrl() const { return baseUrl_; }
    void setAlive(Alive::Watch watch) { alive_ = watch; }
    // The pause between two polls of the link session.
    void setPollIntervalMs(int ms) { pollIntervalMs_ = ms; }

    // {"link_token", "hosted_link_url"}.
    Task<std::map<std::string, std::string>> createLinkToken(std::optional<std::string> clientName,
                                                            std::optional<std::string> phoneNumber,
                                                            std::string redirectUri, std::string completionRedirectUri);
    // Polls the link session up to ten times for the public token of a completed link.
    Task<std::string> fetchPublicTokenFromSession(std::string linkToken);
    Task<std::string> exchangePublicToken(std::string publicToken);
    Task<std::vector<LinkedAccountDetails>> getAuthAccounts(std::string accessToken);
    // Every added transaction of every page, in the service's order.
    Task<std::vector<nlohmann::json>> syncTransactions(std::string accessToken);
    // `database` must outlive the task.
    Task<StatementRows> importPlaidTransactions(std::string accessToken, store::BooksDatabase* database);

private:
    struct Answer;
    Task<Answer> send(std::string path, nlohmann::ordered_json fields, std::string prefix);
    Task<nlohmann::json> call(std::string path, nlohmann::ordered_json fields, std::string prefix);
    void checkAlive() const;

    std::string clientId_;
    std::string secret_;
    std::string environment_;
    std::string baseUrl_;
    HttpClient& http_;
    std::optional<Alive::Watch> alive_;
    int pollIntervalMs_ = kPublicTokenPollIntervalMs;
};

// The staging rows of synced transactions (see the header comment); `now` for dates that do not read.
StatementRows plaidTransactionRows(const std::vector<nlohmann::json>& added, store::BooksDatabase& database,
                                   sql::DateTime now);

}  // namespace kebro::intake

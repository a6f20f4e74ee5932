/*
 * Links a bank account through Plaid and turns its transactions into statement rows. The steps
 * build on each other: a link token opens a hosted session, polling that session yields a public
 * token, and exchanging this gives the access token that the account and transaction requests
 * need. Every request goes through one sender that adds the credentials; most pass through a
 * stricter wrapper that insists on status 200 and a JSON object. Failures surface as errors whose
 * text starts with the step that failed. Synced transactions are then matched against the books'
 * payee rules, categories and stored ids, which can insert new categories.
 */
#include "intake/plaid_service.h"

#include <cmath>
#include <utility>

#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/providers.h"
#include "platform/text.h"
#include "store/companions.h"

namespace kebro::intake {

namespace {

using Json = nlohmann::json;

constexpr const char* kLinkTokenPrefix = "Failed to create link token: ";
constexpr const char* kLinkSessionPrefix = "Failed to read the link session: ";
constexpr const char* kExchangePrefix = "Failed to exchange public token: ";
constexpr const char* kAuthPrefix = "Failed to get account numbers: ";
constexpr const char* kSyncPrefix = "Failed to sync transactions: ";
constexpr const char* kMutationDuringPagination = "TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION";

// Builds messages such as: Failed to exchange public token: the answer has no text "access_token".
[[noreturn]] void missingKey(const std::string& prefix, const std::string& what, const char* key) {
    throw Error(prefix + "the answer has no " + what + " \"" + key + "\".");
}

const Json& requireKind(const Json& object, const char* key, Json::value_t kind, const std::string& prefix,
                        const char* what) {
    const auto it = object.find(key);
    // A member of another kind counts as missing, null included. The reference returned points
    // into `object`, which must outlive it.
    if (it == object.end() || it->type() != kind) missingKey(prefix, what, key);
    return *it;
}

std::string requireText(const Json& object, const char* key, const std::string& prefix) {
    return requireKind(object, key, Json::value_t::string, prefix, "text").get<std::string>();
}

const Json& requireArray(const Json& object, const char* key, const std::string& prefix) {
    return requireKind(object, key, Json::value_t::array, prefix, "list");
}

const Json& requireObject(const Json& object, const char* key, const std::string& prefix) {
    return requireKind(object, key, Json::value_t::object, prefix, "object");
}

// For members the service may leave out: null or a value of another kind reads as none instead of
// failing the step.
std::optional<std::string> optionalText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The fallback replaces a missing text only; an empty text is kept.
std::string textOr(const Json& object, const char* key, const char* fallback) {
    return optionalText(object, key).value_or(fallback);
}

// A JSON object's members by key; none when the value is not an object.
const Json* findObject(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// The first element of a list member that is an object; none otherwise.
const Json* firstObjectOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    // Only the first element counts: when it is no object, later ones are not looked at.
    if (it == object.end() || !it->is_array() || it->empty() || !it->front().is_object()) return nullptr;
    return &it->front();
}

// "yyyy-MM-dd", alone or before a time, as local midnight; none for anything else.
std::optional<sql::DateTime> isoDate(std::string_view text) {
    // "2024-03-05T10:00" passes and its time is ignored, while "2024-03-051" is refused. The
    // length test comes first because the fixed positions below are read unchecked.
    if (text.size() < 10 || (text.size() > 10 && text[10] != 'T' && text[10] != ' ')) return std::nullopt;
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    if (text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    // February is given 29 days here and the leap year is tested apart: 2000-02-29 passes,
    // 1900-02-29 does not.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    return sql::fromUnixSeconds(format::localUnixSeconds(year, month, day));
}

// The category names of a synced transaction, broadest first, each as text and trimmed.
std::vector<std::string> categoryNames(const Json& transaction) {
    std::vector<std::string> names;
    const auto it = transaction.find("category");
    if (it == transaction.end() || !it->is_array()) return names;
    // An element that is no text is taken as its JSON spelling, so the number 7 becomes "7". Blank
    // names stay in the list; the walk skips them.
    for (const Json& element : *it)
        names.push_back(text::trimWhitespace(element.is_string() ? element.get<std::string>() : element.dump()));
    return names;
}

// Categories found by their parent and Unicode-lower-cased name; the walk inserts what is missing.
class CategoryPaths {
public:
    // Loads every category once, so that the walk needs no query per name. When two rows share a
    // key, emplace keeps the one read first.
    explicit CategoryPaths(store::BooksDatabase& database) : database_(database) {
        for (const store::Category& c : database.select(database.categories(), {}, {{"id", false}}))
            known_.emplace(key(c.parentCategoryId, c.name), c.id);
    }

    // Follows the names down from the top level and answers the id of the last one: for "Food",
    // "Coffee" it looks up Food without a parent, then Coffee under Food. With no names, or only
    // blank ones, it answers none. `moneyOut` sets the type of categories made here; those found
    // keep theirs.
    std::optional<std::int64_t> walk(const std::vector<std::string>& names, bool moneyOut) {
        std::optional<std::int64_t> parent;
        for (const std::string& name : names) {
            if (name.empty()) continue;
            auto found = known_.find(key(parent, name));
            if (found == known_.end()) {
                store::CategoriesCompanion c = store::CategoriesCompanion::insert(name);
                c.type = std::string(moneyOut ? "expense" : "income");
                c.color = std::string("#6366f1");
                c.parentCategoryId = parent;
                // The row is inserted before the map learns of it, so a failed insert leaves no id
                // behind. Later rows with the same path then find it and make no second one.
                found = known_.emplace(key(parent, name), database_.insert(c)).first;
            }
            parent = found->second;
        }
        return parent;
    }

private:
    static std::pair<std::int64_t, std::string> key(std::optional<std::int64_t> parent, std::string_view name) {
        // -1 stands for "no parent", which relies on no category having that id. Lower-casing
        // makes "Food" and "FOOD" under one parent the same category.
        return {parent.value_or(-1), text::lowerCase(name)};
    }
    store::BooksDatabase& database_;
    std::map<std::pair<std::int64_t, std::string>, std::int64_t> known_;
};

}  // namespace

const std::string& plaidBaseUrl(const ServiceEndpoints& endpoints, std::string_view environment) {
    // Lower-cased so that "Sandbox" and "sandbox" select the same address.
    return endpoints.plaidBaseUrl(text::lowerCase(environment));
}

// Brings a number to the form with a leading "+", taking one without a country code as North
// American. "(555) 010-0199" and "1 555 010 0199" both become "+15550100199"; one that starts with
// "+" keeps its code.
std::optional<std::string> normalizePlaidPhoneNumber(std::string_view phone) {
    if (text::trimWhitespace(phone).empty()) return std::nullopt;
    std::string kept;
    for (char c : phone)
        if ((c >= '0' && c <= '9') || c == '+') kept += c;
    if (kept.starts_with("1")) return "+" + kept;
    if (!kept.starts_with("+")) return "+1" + kept;
    return kept;
}

nlohmann::ordered_json linkTokenRequest(const std::optional<std::string>& clientName,
                                        const std::optional<std::string>& phoneNumber, const std::string& redirectUri,
                                        const std::string& completionRedirectUri) {
    const std::string name = clientName ? text::trimWhitespace(*clientName) : std::string();
    nlohmann::ordered_json body;
    // A client name that is missing or blank gives way to the default.
    body["client_name"] = name.empty() ? std::string(kDefaultPlaidClientName) : name;
    body["country_codes"] = nlohmann::ordered_json::array({"US"});
    body["language"] = "en";
    nlohmann::ordered_json user;
    user["client_user_id"] = kPlaidClientUserId;
    if (phoneNumber)
        if (auto phone = normalizePlaidPhoneNumber(*phoneNumber)) user["phone_number"] = *phone;
    body["user"] = std::move(user);
    // Both are needed later: "auth" for the account numbers, "transactions" for the sync.
    body["products"] = nlohmann::ordered_json::array({"auth", "transactions"});
    body["redirect_uri"] = redirectUri;
    nlohmann::ordered_json hosted;
    hosted["completion_redirect_uri"] = completionRedirectUri;
    body["hosted_link"] = std::move(hosted);
    return body;
}

// An HTTP answer with any status, so that the caller of send decides what counts as a failure.
struct PlaidService::Answer {
    int status = 0;
    std::string body;
};

PlaidService::PlaidService(std::string clientId, std::string secret, std::string environment, std::string baseUrl,
                           HttpClient& http)
    : clientId_(std::move(clientId)),
      secret_(std::move(secret)),
      environment_(std::move(environment)),
      baseUrl_(std::move(baseUrl)),
      http_(http) {}

// Takes the service address and the HTTP client from the application scope; the constructor
// accepts both directly.
PlaidService PlaidService::fromConfig(const store::PlaidConfig& config) {
    auto& scope = appScope();
    const ServiceEndpoints& endpoints = scope.read(serviceEndpointsProvider);
    return PlaidService(config.clientId, config.secret, config.environment,
                        plaidBaseUrl(endpoints, config.environment), scope.read(httpClientProvider));
}

void PlaidService::checkAlive() const {
    // A service without an alive token is never taken as closed.
    if (alive_ && !alive_->alive()) throw Error("The bank link was closed.");
}

// The arguments are taken by value because the coroutine outlives the call expression: references
// to a caller's temporaries could dangle once it is suspended.
Task<PlaidService::Answer> PlaidService::send(std::string path, nlohmann::ordered_json fields, std::string prefix) {
    nlohmann::ordered_json body;
    body["client_id"] = clientId_;
    body["secret"] = secret_;
    for (auto& [key, value] : fields.items()) body[key] = value;
    RequestOptions options;
    options.timeoutMs = kPlaidRequestTimeoutMs;
    options.alive = alive_;
    HttpHeaders headers{{"Content-Type", "application/json"}};
    // A transport failure is only noted in the handler and thrown again below with the step's
    // prefix. An answer with an error status is no failure here.
    std::optional<std::string> failure;
    HttpResponse response;
    try {
        Task<HttpResponse> request = http_.post(baseUrl_ + path, std::move(headers), body.dump(), options);
        response = co_await std::move(request);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) throw Error(prefix + *failure);
    co_return Answer{response.status, std::move(response.body)};
}

Task<Json> PlaidService::call(std::string path, nlohmann::ordered_json fields, std::string prefix) {
    Task<Answer> sending = send(std::move(path), std::move(fields), prefix);
    const Answer answer = co_await std::move(sending);
    // The body goes into the message, since that is where the service explains a refusal.
    if (answer.status != 200) throw Error(prefix + answer.body);
    // Parsing without exceptions gives a discarded value for broken text. That is no object
    // either, so one check covers both cases.
    Json json = Json::parse(answer.body, nullptr, false);
    if (!json.is_object()) throw Error(prefix + "the answer is not a JSON object.");
    co_return json;
}

Task<std::map<std::string, std::string>> PlaidService::createLinkToken(std::optional<std::string> clientName,
                                                                       std::optional<std::string> phoneNumber,
                                                                       std::string redirectUri,
                                                                       std::string completionRedirectUri) {
    nlohmann::ordered_json fields = linkTokenRequest(clientName, phoneNumber, redirectUri, completionRedirectUri);
    Task<Json> calling = call("/link/token/create", std::move(fields), kLinkTokenPrefix);
    const Json answer = co_await std::move(calling);
    std::map<std::string, std::string> result;
    // Both texts are required: the token is what fetchPublicTokenFromSession polls with, and the
    // URL is the page of the hosted session.
    result["link_token"] = requireText(answer, "link_token", kLinkTokenPrefix);
    result["hosted_link_url"] = requireText(answer, "hosted_link_url", kLinkTokenPrefix);
    co_return result;
}

// Polls the session until it holds a public token, pausing between attempts. It ends with the
// token, with an error once the attempts are used up, or with an error when the link is closed.
Task<std::string> PlaidService::fetchPublicTokenFromSession(std::string linkToken) {
    for (int attempt = 1; attempt <= kPublicTokenAttempts; ++attempt) {
        // Outside the try block, so that a closed link ends the polling instead of passing for one
        // more failed attempt.
        checkAlive();
        std::optional<std::string> token;
        try {
            nlohmann::ordered_json fields;
            fields["link_token"] = linkToken;
            Task<Json> calling = call("/link/token/get", std::move(fields), kLinkSessionPrefix);
            const Json answer = co_await std::move(calling);
            // Follows link_sessions[0].results.item_add_results[0].public_token. While the user
            // has not finished, a part of that path may be missing; the pointers then stay null
            // and the token stays none.
            const Json* session = firstObjectOf(answer, "link_sessions");
            const Json* results = session ? findObject(*session, "results") : nullptr;
            const Json* item = results ? firstObjectOf(*results, "item_add_results") : nullptr;
            if (item) token = optionalText(*item, "public_token");
        } catch (const std::exception&) {
            // An attempt that fails only ends that attempt; the session may complete meanwhile.
        }
        if (token && !token->empty()) co_return *token;
        // No pause follows the last attempt: with 3 attempts there would be 2 pauses.
        if (attempt < kPublicTokenAttempts) co_await sleepMs(pollIntervalMs_);
    }
    // A link closed during the last attempt is reported as closed, not as a session without a
    // token.
    checkAlive();
    throw Error(kNoPublicTokenText);
}

// Swaps the token from the finished session for the access token that getAuthAccounts and
// syncTransactions take.
Task<std::string> PlaidService::exchangePublicToken(std::string publicToken) {
    nlohmann::ordered_json fields;
    fields["public_token"] = std::move(publicToken);
    Task<Json> calling = call("/item/public_token/exchange", std::move(fields), kExchangePrefix);
    const Json answer = co_await std::move(calling);
    co_return requireText(answer, "access_token", kExchangePrefix);
}

// Joins two lists of the answer by account_id: "ach" gives the numbers and decides which accounts
// are returned, "accounts" adds names and masks.
Task<std::vector<LinkedAccountDetails>> PlaidService::getAuthAccounts(std::string accessToken) {
    nlohmann::ordered_json fields;
    fields["access_token"] = std::move(accessToken);
    Task<Json> calling = call("/auth/get", std::move(fields), kAuthPrefix);
    const Json answer = co_await std::move(calling);
    const Json& ach = requireArray(requireObject(answer, "numbers", kAuthPrefix), "ach", kAuthPrefix);
    std::vector<LinkedAccountDetails> found;
    // An empty list means no accounts and is no error; a missing one has already thrown above.
    if (ach.empty()) co_return found;
    const auto accounts = answer.find("accounts");
    for (const Json& number : ach) {
        if (!number.is_object()) throw Error(std::string(kAuthPrefix) + "an \"ach\" entry is not an object.");
        const std::string accountId = requireText(number, "account_id", kAuthPrefix);
        LinkedAccountDetails details;
        details["accountNumber"] = requireText(number, "account", kAuthPrefix);
        details["routingNumber"] = requireText(number, "routing", kAuthPrefix);
        // These defaults stand when the answer has no matching account entry.
        details["bankName"] = "Linked Bank";
        details["name"] = "Bank Account";
        details["subtype"] = "checking";
        details["mask"] = "";
        if (accounts != answer.end() && accounts->is_array()) {
            for (const Json& account : *accounts) {
                // An entry without an id compares as none, which equals no text, so it is skipped.
                if (!account.is_object() || optionalText(account, "account_id") != accountId) continue;
                details["name"] = textOr(account, "name", "Bank Account");
                details["subtype"] = textOr(account, "subtype", "checking");
                details["mask"] = textOr(account, "mask", "");
                // Falls back to the name set just above, so this line must come after it.
                details["bankName"] = optionalText(account, "official_name").value_or(details["name"]);
                break;
            }
        }
        found.push_back(std::move(details));
    }
    co_return found;
}

// Reads page after page, each request carrying the cursor of the page before, and returns the
// added transactions together. If any page fails for good, the whole sync throws and no partial
// list is returned.
Task<std::vector<Json>> PlaidService::syncTransactions(std::string accessToken) {
    std::vector<Json> added;
    std::optional<std::string> cursor;
    bool restarted = false;
    int pages = 0;
    while (true) {
        // Counted before the request, so exactly kMaxSyncPages pages may be read, and the one
        // after that throws unsent. This bounds a service that keeps reporting more.
        if (++pages > kMaxSyncPages)
            throw Error(std::string(kSyncPrefix) + "the service sent more than " + std::to_string(kMaxSyncPages) +
                        " pages.");
        nlohmann::ordered_json fields;
        fields["access_token"] = accessToken;
        if (cursor) fields["cursor"] = *cursor;
        // Uses send and not call, because the body of an error answer must be examined before it
        // becomes an exception.
        Task<Answer> sending = send("/transactions/sync", std::move(fields), kSyncPrefix);
        const Answer answer = co_await std::move(sending);
        if (answer.status != 200) {
            // The item changed while the pages were read: the pages so far no longer fit together.
            const Json error = Json::parse(answer.body, nullptr, false);
            // One restart is allowed. A second error of this kind falls through to the throw, so a
            // constantly changing item cannot keep the loop going.
            if (!restarted && error.is_object() && optionalText(error, "error_code") == kMutationDuringPagination) {
                restarted = true;
                // Everything gathered goes, cursor and page count included. Keeping the rows would
                // list them twice, since the sync begins again from the first page.
                added.clear();
                cursor.reset();
                pages = 0;
                continue;
            }
            throw Error(kSyncPrefix + answer.body);
        }
        const Json page = Json::parse(answer.body, nullptr, false);
        if (!page.is_object()) throw Error(std::string(kSyncPrefix) + "the answer is not a JSON object.");
        for (const Json& element : requireArray(page, "added", kSyncPrefix)) {
            if (!element.is_object()) throw Error(std::string(kSyncPrefix) + "an \"added\" entry is not an object.");
            added.push_back(element);
        }
        const auto more = page.find("has_more");
        // A missing or non-boolean has_more ends the sync just as false does. The cursor is
        // therefore demanded only when another page follows.
        if (more == page.end() || !more->is_boolean() || !more->get<bool>()) break;
        cursor = requireText(page, "next_cursor", kSyncPrefix);
    }
    co_return added;
}

// `database` is dereferenced without a test, so it must not be null.
Task<StatementRows> PlaidService::importPlaidTransactions(std::string accessToken, store::BooksDatabase* database) {
    Task<std::vector<Json>> syncing = syncTransactions(std::move(accessToken));
    const std::vector<Json> added = co_await std::move(syncing);
    // Checked after the wait and before the books are touched, because building the rows can
    // insert categories.
    checkAlive();
    co_return plaidTransactionRows(added, *database, sql::nowInSeconds());
}

// Builds one row per transaction, in the order received. A missing id, date or amount throws and
// ends the whole import, though categories inserted for earlier rows are not undone here. `now` is
// passed in, so that every row without a readable date gets the same one.
StatementRows plaidTransactionRows(const std::vector<Json>& added, store::BooksDatabase& database, sql::DateTime now) {
    // Rules, stored ids and categories are loaded once before the loop, which spares a query per
    // row.
    const PayeeRuleMatcher rules(database.select(database.payeeRules(), {}, {{"id", false}}));
    const StoredFitids stored = database.getAllFitids();
    CategoryPaths paths(database);
    StatementRows rows;
    rows.reserve(added.size());
    for (const Json& item : added) {
        std::string fitid = requireText(item, "transaction_id", kSyncPrefix);
        const std::string dateText = requireText(item, "date", kSyncPrefix);
        const auto amount = item.find("amount");
        // is_number takes whole and fractional amounts alike; requireKind compares with a single
        // kind and would refuse one of them.
        if (amount == item.end() || !amount->is_number()) missingKey(kSyncPrefix, "number", "amount");
        // The service reports money out as positive amounts; a statement row as negative.
        const std::optional<std::int64_t> cents = format::centsFromAmount(-amount->get<double>());
        // One amount that does not fit fails the import, so that no transaction is dropped
        // unnoticed.
        if (!cents) throw Error(std::string(kSyncPrefix) + "an amount is out of range.");
        std::string payee = textOr(item, "name", "Unknown Payee");
        std::optional<std::int64_t> categoryId = rules.match(payee);
        // Reached only when no payee rule matches, so a payee with a rule creates no categories.
        // The sign decides the type of new ones: -1250 cents makes an expense, 1250 an income.
        if (!categoryId) categoryId = paths.walk(categoryNames(item), *cents < 0);
        // Must be asked before the id is moved into the row below.
        const bool duplicate = stored.contains(fitid);
        // A date that is present but unreadable becomes `now`. The payment channel fills the row's
        // memo.
        rows.emplace_back(std::move(fitid), isoDate(dateText).value_or(now), std::move(payee),
                          optionalText(item, "payment_channel"), optionalText(item, "check_number"), *cents, duplicate,
                          categoryId);
    }
    return rows;
}

}  // namespace kebro::intake

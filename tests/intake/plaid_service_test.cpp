// The bank-link service client against a loopback fake of the service, and the staging rows of
// synced transactions on real keyed books.
#include "intake/plaid_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "support/https_fake.h"
#include "support/plaid_fake.h"
#include "support/test_env.h"

namespace kebro::intake {
namespace {

using nlohmann::json;
using test::FakeRoute;

// Runs the task and returns the text of its exception. A task that succeeds gives "(no failure)",
// so a comparison with an expected message fails visibly instead of passing.
template <class T>
std::string failureOf(Task<T> task) {
    try {
        runSync(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

class PlaidServiceTest : public ::testing::Test {
protected:
    // The client must trust the fake before the first request. The 1 ms poll interval lets the ten
    // polls of a session without a result finish quickly.
    PlaidServiceTest() {
        fake.http.trust(client);
        service.setPollIntervalMs(1);
    }

    // Members are built in this order: service needs the base URL of fake and the client, so both
    // stand before it, and it is destroyed first.
    test::PlaidFake fake;
    HttpClient client;
    PlaidService service{"client-1", "secret-1", "sandbox", fake.http.baseUrl(), client};
};

TEST(PlaidRequest, EnvironmentChoosesTheEndpoint) {
    ServiceEndpoints endpoints;
    // Case does not matter, and an empty or unknown name such as "staging" falls back to the
    // sandbox.
    const std::pair<const char*, const char*> cases[] = {
        {"production", "https://production.plaid.com"}, {"Production", "https://production.plaid.com"},
        {"DEVELOPMENT", "https://development.plaid.com"}, {"sandbox", "https://sandbox.plaid.com"},
        {"", "https://sandbox.plaid.com"},              {"staging", "https://sandbox.plaid.com"},
    };
    for (const auto& [environment, url] : cases) EXPECT_EQ(plaidBaseUrl(endpoints, environment), url) << environment;
}

TEST(PlaidRequest, PhoneNumbers) {
    // Ten digits get +1 in front, eleven that begin with 1 get just the plus, and a number that
    // has its plus keeps its own country code. Such a number is not refused for being short: "+1
    // (555) 010" goes out as "+1555010". Blank input gives no number.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"(555) 010-0199", "+15550100199"}, {"1-555-010-0199", "+15550100199"}, {"+44 20 7946 0000", "+442079460000"},
        {"   ", std::nullopt},              {"", std::nullopt},                 {"+1 (555) 010", "+1555010"},
    };
    for (const auto& [phone, sent] : cases) EXPECT_EQ(normalizePlaidPhoneNumber(phone), sent) << phone;
}

TEST_F(PlaidServiceTest, LinkTokenRequestKeepsItsKeyOrderAndShape) {
    // The task is made in one statement and run in the next, when the temporary strings passed
    // here are already gone, so it has to hold its own copies of its arguments.
    Task<std::map<std::string, std::string>> creating = service.createLinkToken(
        std::string("  Ada Lovelace "), std::string("(555) 010-0199"), "https://localhost:8080",
        "https://localhost:8080/callback/abc");
    const auto link = runSync(std::move(creating));
    EXPECT_EQ(link.at("link_token"), "link-sandbox-1");
    EXPECT_EQ(link.at("hosted_link_url"), fake.http.url("/hosted"));
    ASSERT_EQ(fake.http.requests().size(), 1u);
    const ServerRequest& request = fake.http.requests()[0];
    EXPECT_EQ(request.method, "POST");
    // Puts the request's headers in an HttpResponse just to use its header lookup; the status 0
    // and the empty body play no part.
    HttpResponse asHeaders{0, request.headers, ""};
    EXPECT_EQ(asHeaders.header("Content-Type").value_or(""), "application/json");
    // Compared as text, because parsing into json would lose the key order. The name arrives
    // trimmed and the phone number in its normalised form.
    EXPECT_EQ(request.body,
              R"({"client_id":"client-1","secret":"secret-1","client_name":"Ada Lovelace","country_codes":["US"],)"
              R"("language":"en","user":{"client_user_id":"sorvane_kebro_desktop_user","phone_number":"+15550100199"},)"
              R"("products":["auth","transactions"],"redirect_uri":"https://localhost:8080",)"
              R"("hosted_link":{"completion_redirect_uri":"https://localhost:8080/callback/abc"}})");

    // A blank name takes the program's; a blank or missing phone sends no key.
    for (const std::optional<std::string>& name : {std::optional<std::string>("   "), std::optional<std::string>()}) {
        const json body = linkTokenRequest(name, std::string(" "), "r", "c");
        EXPECT_EQ(body["client_name"], "Halvenor");
        EXPECT_FALSE(body["user"].contains("phone_number"));
    }
}

TEST_F(PlaidServiceTest, FailuresCarryTheCallsPrefix) {
    struct Case {
        const char* path;
        FakeRoute route;
        const char* expected;
    };
    // An error status puts the body as it came after the prefix. A 200 answer that lacks a needed
    // field, or has it in another type such as the number 7 for link_token, names that field
    // instead.
    const Case cases[] = {
        {"/link/token/create", {400, {}, R"({"error_code":"INVALID_API_KEYS"})"},
         R"(Failed to create link token: {"error_code":"INVALID_API_KEYS"})"},
        {"/link/token/create", {200, {}, R"({"link_token":"x"})"},
         R"(Failed to create link token: the answer has no text "hosted_link_url".)"},
        {"/link/token/create", {200, {}, R"({"link_token":7,"hosted_link_url":"https://h"})"},
         R"(Failed to create link token: the answer has no text "link_token".)"},
        {"/item/public_token/exchange", {500, {}, "busy"}, "Failed to exchange public token: busy"},
        {"/item/public_token/exchange", {200, {}, "not json"}, "Failed to exchange public token: the answer is not a JSON object."},
        {"/auth/get", {200, {}, R"({"numbers":{}})"}, R"(Failed to get account numbers: the answer has no list "ach".)"},
        {"/auth/get", {200, {}, R"({"numbers":{"ach":[{"account_id":"a","account":"1"}]}})"},
         R"(Failed to get account numbers: the answer has no text "routing".)"},
        {"/transactions/sync", {200, {}, R"({"has_more":false})"}, R"(Failed to sync transactions: the answer has no list "added".)"},
        {"/transactions/sync", {200, {}, R"({"added":[1]})"}, R"(Failed to sync transactions: an "added" entry is not an object.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        fake.http.route(c.path, c.route);
        std::string failure;
        // The std::string makes this compare characters; two const char* would compare as
        // addresses. Each branch calls the method that requests the path of the case.
        if (std::string(c.path) == "/link/token/create")
            failure = failureOf(service.createLinkToken(std::nullopt, std::nullopt, "r", "c"));
        else if (std::string(c.path) == "/item/public_token/exchange")
            failure = failureOf(service.exchangePublicToken("p"));
        else if (std::string(c.path) == "/auth/get")
            failure = failureOf(service.getAuthAccounts("a"));
        else
            failure = failureOf(service.syncTransactions("a"));
        EXPECT_EQ(failure, c.expected);
    }

    // No answer at all: the prefix and the reason.
    HttpClient other;
    PlaidService unreachable("c", "s", "sandbox", "https://127.0.0.1:1", other);
    // Only the prefix is checked, since the reason for a failed connection differs between
    // platforms.
    EXPECT_TRUE(failureOf(unreachable.exchangePublicToken("p")).starts_with("Failed to exchange public token: "));
}

TEST_F(PlaidServiceTest, PollingTheLinkSession) {
    // Ten answers without a session fail after the tenth poll.
    fake.sessionPublicToken.reset();
    EXPECT_EQ(failureOf(service.fetchPublicTokenFromSession("link-1")), kNoPublicTokenText);
    ASSERT_EQ(fake.bodies("/link/token/get").size(), 10u);
    EXPECT_EQ(fake.http.requests()[0].body, R"({"client_id":"client-1","secret":"secret-1","link_token":"link-1"})");

    // A failing poll only ends that attempt; the session completes on the third.
    fake.http.clearRequests();
    fake.sessionPublicToken = "public-late";
    // Reset along with the recorded requests, so that the ten polls above do not count towards the
    // three awaited here.
    fake.sessionPolls = 0;
    fake.sessionReadyAfter = 3;
    EXPECT_EQ(runSync(service.fetchPublicTokenFromSession("link-1")), "public-late");
    EXPECT_EQ(fake.bodies("/link/token/get").size(), 3u);
}

TEST_F(PlaidServiceTest, AuthAccounts) {
    // "zz" has no entry under accounts, and a3 stands before a1 there, so the data tests both the
    // defaults and the order of the result, which follows the ach list.
    fake.auth = json::parse(R"({
      "numbers": {"ach": [
        {"account_id": "a1", "account": "1111", "routing": "121000248"},
        {"account_id": "zz", "account": "2222", "routing": "021000021"},
        {"account_id": "a3", "account": "3333", "routing": "011000015"}]},
      "accounts": [
        {"account_id": "a3", "name": "Savings"},
        {"account_id": "a1", "name": "Checking", "official_name": "Big Bank Checking", "mask": "1111", "subtype": "checking"}]})");
    const auto found = runSync(service.getAuthAccounts("access-1"));
    ASSERT_EQ(found.size(), 3u);
    // bankName prefers official_name, while name keeps the account's plain name.
    EXPECT_EQ(found[0], (LinkedAccountDetails{{"bankName", "Big Bank Checking"}, {"routingNumber", "121000248"},
                                              {"accountNumber", "1111"}, {"name", "Checking"}, {"subtype", "checking"},
                                              {"mask", "1111"}}));
    // A number without account details is still returned, with fixed names, the subtype checking
    // and an empty mask in place of what is not known.
    EXPECT_EQ(found[1], (LinkedAccountDetails{{"bankName", "Linked Bank"}, {"routingNumber", "021000021"},
                                              {"accountNumber", "2222"}, {"name", "Bank Account"},
                                              {"subtype", "checking"}, {"mask", ""}}));
    // Without an official name the plain name serves as bankName, and a missing subtype becomes
    // checking.
    EXPECT_EQ(found[2].at("bankName"), "Savings");
    EXPECT_EQ(found[2].at("subtype"), "checking");

    // accounts is text here instead of a list; that this causes no failure shows that it is not
    // needed once ach is empty.
    fake.auth = json::parse(R"({"numbers": {"ach": []}, "accounts": "never read"})");
    EXPECT_TRUE(runSync(service.getAuthAccounts("access-1")).empty());
}

TEST_F(PlaidServiceTest, SyncFollowsEveryPage) {
    // The middle page is empty, so the loop must go by has_more and not by whether a page brought
    // entries.
    fake.syncPages = {json::parse(R"([{"transaction_id":"t1"},{"transaction_id":"t2"}])"), json::array(),
                      json::parse(R"([{"transaction_id":"t3"}])")};
    const auto added = runSync(service.syncTransactions("access-1"));
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0]["transaction_id"], "t1");
    EXPECT_EQ(added[2]["transaction_id"], "t3");
    const auto requests = fake.bodies("/transactions/sync");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].contains("cursor"));
    EXPECT_EQ(requests[1]["cursor"], "c1");
    EXPECT_EQ(requests[2]["cursor"], "c2");

    // A service that never stops paging is cut off instead of read forever.
    fake.http.clearRequests();
    fake.http.route("/transactions/sync", FakeRoute{200, {}, R"({"added":[],"has_more":true,"next_cursor":"again"})"});
    EXPECT_EQ(failureOf(service.syncTransactions("access-1")),
              "Failed to sync transactions: the service sent more than 50 pages.");
    // Exactly 50 requests: the limit stops the client before it asks for a 51st page.
    EXPECT_EQ(fake.bodies("/transactions/sync").size(), 50u);
}

TEST_F(PlaidServiceTest, SyncRestartsOnceWhenTheItemChangesMidway) {
    const std::string mutation = R"({"error_code":"TRANSACTIONS_SYNC_MUTATION_DURING_PAGINATION"})";
    for (int mutations : {1, 2}) {
        SCOPED_TRACE(mutations);
        fake.http.clearRequests();
        int calls = 0;
        // The handler keeps a reference to calls, which lives for one round, so requests to this
        // route must end within the round; the next round installs its own handler.
        fake.http.route("/transactions/sync", [&](const ServerRequest& r) {
            ++calls;
            const bool first = !json::parse(r.body).contains("cursor");
            // With one mutation, call 1 gives a, call 2 has a cursor and fails since 2 <= 2, call
            // 3 starts again without a cursor, and call 4 gives b: two entries after four calls.
            // With two mutations call 4 fails as well, since 4 <= 4, and that second failure goes
            // to the caller.
            if (!first && calls <= 2 * mutations) return FakeRoute{400, {}, mutation};
            if (first) return FakeRoute{200, {}, R"({"added":[{"transaction_id":"a"}],"has_more":true,"next_cursor":"n"})"};
            return FakeRoute{200, {}, R"({"added":[{"transaction_id":"b"}],"has_more":false,"next_cursor":"m"})"};
        });
        Task<std::vector<json>> syncing = service.syncTransactions("access-1");
        if (mutations == 1) {
            const auto added = runSync(std::move(syncing));
            ASSERT_EQ(added.size(), 2u) << "the pages before the change are not kept twice";
            EXPECT_EQ(calls, 4);
        } else {
            EXPECT_EQ(failureOf(std::move(syncing)), "Failed to sync transactions: " + mutation);
        }
    }
}

class PlaidRowsTest : public ::testing::Test {
protected:
    PlaidRowsTest()
        : db(std::make_unique<store::BooksDatabase>(store::EncryptedConnection(
              "plaid", kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"))) {
        checking = db->insert(store::AccountsCompanion::insert(100, "Checking", "asset"));
    }

    // Turns JSON text into the kind of vector that syncTransactions returns and makes staging rows
    // of it against the books, with now as the date for entries that have no usable one.
    StatementRows rows(const std::string& added) {
        const auto list = json::parse(added);
        return plaidTransactionRows(std::vector<json>(list.begin(), list.end()), *db, now);
    }
    std::vector<store::Category> categories() { return db->select(db->categories(), {}, {{"id", false}}); }
    // Ordered by id with the oldest first, so index 1 is the category of that name that was added
    // later.
    std::vector<store::Category> named(const std::string& name) {
        return db->select(db->categories(), sql::equals(db->categories().col("name"), name), {{"id", false}});
    }

    std::unique_ptr<store::BooksDatabase> db;
    std::int64_t checking = 0;
    // A fixed time instead of the clock, so the fallback date can be compared exactly.
    sql::DateTime now = sql::fromUnixSeconds(1'780'000'000);
};

TEST_F(PlaidRowsTest, RowsOfSyncedTransactions) {
    store::TransactionsCompanion stored;
    // The same id as the third synced transaction, which makes that one a duplicate.
    stored.fitid = std::string("known");
    db->insert(store::TransactionsCompanion::insert(1, checking, 5, 100, now, "Old", stored));

    const auto r = rows(R"([
      {"transaction_id":"t1","date":"2026-07-20","amount":12.34,"name":"Coffee","payment_channel":"in store"},
      {"transaction_id":"t2","date":"not a date","amount":-500,"check_number":"1042"},
      {"transaction_id":"known","date":"2026-02-30","amount":0.005}])");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].fitid, "t1");
    // The sign turns on the way in, since the service gives money spent as positive: 12.34 becomes
    // -1234 cents, and -500 becomes 50000.
    EXPECT_EQ(r[0].amountCents, -1234);
    EXPECT_EQ(r[0].date, sql::fromUnixSeconds(format::localUnixSeconds(2026, 7, 20)));
    EXPECT_EQ(r[0].payee, "Coffee");
    EXPECT_EQ(r[0].memo, "in store");
    EXPECT_TRUE(r[0].isSelected);
    EXPECT_EQ(r[1].amountCents, 50000);
    EXPECT_EQ(r[1].payee, "Unknown Payee");
    EXPECT_EQ(r[1].date, now);
    EXPECT_EQ(r[1].checkNumber, "1042");
    EXPECT_EQ(r[1].categoryId, std::nullopt);
    EXPECT_EQ(r[2].date, now) << "no 30 February";
    // 0.005 is half a cent, which rounds to 1 and becomes -1 with the turned sign; rounding halves
    // to even would give 0.
    EXPECT_EQ(r[2].amountCents, -1) << "halves away from zero";
    EXPECT_TRUE(r[2].isDuplicate);
    EXPECT_FALSE(r[2].isSelected);

    // An amount as text, or one too large for cents, fails the import rather than posting a wrong sum.
    const std::pair<const char*, const char*> refused[] = {
        {"\"12\"", R"(Failed to sync transactions: the answer has no number "amount".)"},
        {"1e300", "Failed to sync transactions: an amount is out of range."},
    };
    for (const auto& [amount, message] : refused) {
        try {
            // The amount is spliced in as raw JSON, so the inner quotes make "12" a text, while
            // 1e300 is a valid number that fails later, on its range.
            rows(std::string(R"([{"transaction_id":"x","date":"2026-01-01","amount":)") + amount + "}]");
            ADD_FAILURE() << amount << " is refused";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST_F(PlaidRowsTest, CategoriesFromRulesOrTheServicePath) {
    store::CategoriesCompanion dining = store::CategoriesCompanion::insert("Dining");
    const std::int64_t diningId = db->insert(dining);
    db->customStatement("INSERT INTO payee_rules (pattern, category_id, priority) VALUES (?, ?, ?)",
                        {sql::Value{std::string("STARBUCKS")}, sql::Value{diningId}, sql::Value{std::int64_t(1)}},
                        {"payee_rules"});

    // Taken after Dining is stored, so the counts below show just what rows() adds.
    const std::size_t seeded = categories().size();
    const auto first = rows(R"([
      {"transaction_id":"a","date":"2026-07-01","amount":4.5,"name":"STARBUCKS 123","category":["Food and Drink","Coffee"]},
      {"transaction_id":"b","date":"2026-07-01","amount":20,"name":"Diner","category":[" Food and Drink ","Restaurants"]},
      {"transaction_id":"c","date":"2026-07-01","amount":-900,"name":"Employer","category":["Café"]}])");
    EXPECT_EQ(first[0].categoryId, diningId) << "a rule beats the category list";
    // The path of a row that a rule has matched is not created at all; Food and Drink exists
    // because row b names it too.
    EXPECT_TRUE(named("Coffee").empty());
    EXPECT_EQ(categories().size(), seeded + 3) << "Food and Drink, Restaurants, Café";
    // These are ASSERTs because the [0] reads below need lists that are not empty.
    ASSERT_EQ(named("Food and Drink").size(), 1u);
    ASSERT_EQ(named("Restaurants").size(), 1u);
    ASSERT_EQ(named("Café").size(), 1u);
    const store::Category food = named("Food and Drink")[0], restaurants = named("Restaurants")[0],
                          cafe = named("Café")[0];
    EXPECT_EQ(food.parentCategoryId, std::nullopt);
    // The type follows the direction of the money: row b spends 20, so its path is expense, while
    // Café comes with -900, money received, and is income.
    EXPECT_EQ(food.type, "expense");
    EXPECT_EQ(food.color, "#6366f1");
    EXPECT_EQ(restaurants.parentCategoryId, food.id);
    // The row takes the last category of its path, not the parent.
    EXPECT_EQ(first[1].categoryId, restaurants.id);
    EXPECT_EQ(cafe.type, "income");
    EXPECT_EQ(first[2].categoryId, cafe.id);

    // Later syncs find the same path whatever the case, in UTF-8 too; a name under another parent is another.
    const auto later = rows(R"([
      {"transaction_id":"d","date":"2026-07-02","amount":8,"name":"Bistro","category":["FOOD AND DRINK","restaurants"]},
      {"transaction_id":"e","date":"2026-07-02","amount":-1,"name":"Refund","category":["CAFÉ"]},
      {"transaction_id":"f","date":"2026-07-02","amount":3,"name":"X","category":["Restaurants"]}])");
    EXPECT_EQ(later[0].categoryId, restaurants.id);
    EXPECT_EQ(later[1].categoryId, cafe.id);
    // One more than after the first sync: rows d and e find their categories, and row f adds a
    // Restaurants without a parent, because the stored one lies under Food and Drink.
    EXPECT_EQ(categories().size(), seeded + 4);
    ASSERT_EQ(named("Restaurants").size(), 2u);
    EXPECT_EQ(named("Restaurants")[1].parentCategoryId, std::nullopt);
    EXPECT_EQ(later[2].categoryId, named("Restaurants")[1].id);
}

}  // namespace
}  // namespace kebro::intake

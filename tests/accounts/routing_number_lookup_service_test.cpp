/*
 * Checks routing numbers, looks up the bank behind one and remembers what was found. The local
 * lookup tries the saved row first and then a built-in directory held in the app scope; the online
 * lookup asks an HTTPS service, here a fake, and stores a bank it finds. No value means an
 * unusable number or answer, while an empty BankInfo from the local lookup means a valid number
 * with no known bank. A save also changes the built-in directory, so the fixtures reset the app
 * scope around each test.
 */
#include "accounts/routing_number_lookup_service.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/service_endpoints.h"
#include "support/https_fake.h"
#include "support/test_env.h"

namespace kebro::accounts {
namespace {

using Service = RoutingNumberLookupService;
using test::FakeRoute;

// Nine digits are weighted 3, 7, 1 in turn and the sum must be a multiple of 10. For 121000248
// that is 3*(1+0+2) + 7*(2+0+4) + (1+0+8) = 9 + 42 + 9 = 60, and a last digit of 9 makes it 61.
// Dashes and blanks are dropped first, and nine zeros pass because their sum is 0.
TEST(RoutingNumber, Checksum) {
    const std::pair<const char*, bool> cases[] = {
        {"121000248", true},   {"121-000-248", true}, {"121 000 248", true}, {"121000249", false},
        {"12100024", false},   {"1210002480", false}, {"", false},           {"021000021", true},
        {"000000000", true},   {"abc", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(Service::isValidRoutingNumber(text), valid) << text;
}

// The first letter after a blank is raised and the rest of the word lowered, so a dot, apostrophe
// or hyphen starts no new word: N.A. becomes N.a. Blanks stay as they are, doubled or at either
// end, and letters outside ASCII change case too.
TEST(RoutingNumber, TitleCaseSplitsAtSingleBlanksOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"WELLS FARGO BANK, NA", "Wells Fargo Bank, Na"},
        {"Wells Fargo Bank, N.A.", "Wells Fargo Bank, N.a."},
        {"O'NEIL", "O'neil"},
        {"NORTH-WEST", "North-west"},
        {"FIRST  BANK ", "First  Bank "},
        {" LEADING", " Leading"},
        {"ÉCOLE ÜBER straße", "École Über Straße"},
        {"ñandú", "Ñandú"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Service::toTitleCase(in), out) << in;
}

class RoutingBooks : public ::testing::Test {
protected:
    RoutingBooks() { resetAppScope(); }
    ~RoutingBooks() override { resetAppScope(); }
    std::optional<store::RoutingNumber> stored(const std::string& rn) { return db.findRoutingNumber(rn); }
    std::int64_t storedCount() { return *db.customSelect("SELECT COUNT(*) AS n FROM routing_numbers")[0].integer("n"); }

    std::string path = test::makeTempDir("routing") + "/books.sqlite";
    store::BooksDatabase db{store::EncryptedConnection("routing test", path)};
};

TEST_F(RoutingBooks, LocalLookupPrefersTheSavedRowThenTheBuiltInEntry) {
    EXPECT_EQ(Service::lookupRoutingNumber("121000249", db), std::nullopt);
    EXPECT_EQ(Service::lookupRoutingNumber("011000015", db), BankInfo{}) << "valid but unknown";
    EXPECT_EQ(Service::lookupRoutingNumber("121-000-248", db)->bankName, "Wells Fargo Bank, N.A.");
    EXPECT_EQ(Service::lookupRoutingNumber("256074974", db)->bankName, "Navy Federal Credit Union");

    // The arguments are address, bank name, books, telephone and number. The values are trimmed,
    // and both the saved row and the scope's built-in entry take them.
    Service::saveRoutingDirectoryEntry(" 1 Main St ", " Other Bank ", db, " 555-0100 ", "121000248");
    const BankInfo expected{"Other Bank", "1 Main St", "555-0100"};
    EXPECT_EQ(Service::lookupRoutingNumber("121000248", db), expected);
    EXPECT_EQ(appScope().read(builtInBankDirectoryProvider).entries.at("121000248"), expected);
    ASSERT_TRUE(stored("121000248"));
    EXPECT_EQ(stored("121000248")->bankName, "Other Bank");

    // A fresh scope starts again from the eight built-in entries.
    resetAppScope();
    EXPECT_EQ(appScope().read(builtInBankDirectoryProvider).entries.size(), 8u);
    EXPECT_EQ(appScope().read(builtInBankDirectoryProvider).entries.at("121000248").bankName, "Wells Fargo Bank, N.A.");
}

// Tried in turn: a blank name, a failed checksum (sum 61) and a number of eight digits.
TEST_F(RoutingBooks, SaveWritesNothingForABlankNameOrABadNumber) {
    Service::saveRoutingDirectoryEntry("addr", "   ", db, "", "121000248");
    Service::saveRoutingDirectoryEntry("addr", "Bank", db, "", "121000249");
    Service::saveRoutingDirectoryEntry("addr", "Bank", db, "", "12100024");
    EXPECT_EQ(storedCount(), 0);
    // Every built-in entry checks out.
    for (const auto& [rn, info] : BuiltInBankDirectory::withDefaults().entries)
        EXPECT_TRUE(Service::isValidRoutingNumber(rn)) << rn;
}

class RoutingOnline : public RoutingBooks {
protected:
    // The fake server is a member, so it exists before this body writes its address into the
    // endpoints file. The scope is reset once more afterwards, so that nothing read before the
    // file existed remains in it.
    RoutingOnline() {
        test::writeFile(endpointsFile(), R"({"routing_lookup": ")" + fake.baseUrl() + R"(", "ca_file": ")" +
                                             fake.anchorFile() + R"("})");
        resetAppScope();
    }
    // Removes the file so that later tests are not sent to a server that has gone.
    ~RoutingOnline() override { std::remove(endpointsFile().c_str()); }
    static std::string endpointsFile() {
        return paths::join(paths::applicationSupportDirectory(), kServiceEndpointsFileName);
    }
    test::HttpsFake fake;
};

TEST_F(RoutingOnline, AnswersOfTheLookupService) {
    struct Case {
        const char* name;
        FakeRoute route;
        std::optional<BankInfo> result;
        const char* logged;
    };
    // Well-formed JSON with a good name, padded by 70 * 1024 = 71680 characters, so that size
    // alone can be the reason for refusing it.
    const std::string big = R"({"code":200,"customer_name":"BIG BANK","pad":")" + std::string(70 * 1024, 'x') + "\"}";
    // The code inside the answer must be the number 200: 200.0 passes, the text "200" does not,
    // and an HTTP status of 404 refuses even a body that says 200. The address is joined from the
    // parts present, as in "Austin, 78701" without street or state. A refusal over code, status or
    // name stays out of the log, while an answer that is no JSON object or is too large leaves a
    // note.
    const Case cases[] = {
        {"found", {200, {}, R"({"code":200,"customer_name":"WELLS FARGO BANK, NA","address":"420 MONTGOMERY ST",
            "city":"SAN FRANCISCO","state":"ca","zip":"94104","telephone":" 800-869-3557 ","rn":"121000248"})"},
         BankInfo{"Wells Fargo Bank, Na", "420 Montgomery St, San Francisco, CA 94104", "800-869-3557"}, nullptr},
        {"name only", {200, {}, R"({"code":200,"customer_name":"tiny bank","address":null})"},
         BankInfo{"Tiny Bank", "", ""}, nullptr},
        {"city and numbers as text", {200, {}, R"({"code":200.0,"customer_name":"X","city":"AUSTIN","zip":78701})"},
         BankInfo{"X", "Austin, 78701", ""}, nullptr},
        {"code as text", {200, {}, R"({"code":"200","customer_name":"WELLS"})"}, std::nullopt, nullptr},
        {"404", {404, {}, R"({"code":200,"customer_name":"WELLS"})"}, std::nullopt, nullptr},
        {"blank name", {200, {}, R"({"code":200,"customer_name":"   "})"}, std::nullopt, nullptr},
        {"not found", {200, {}, R"({"code":404,"message":"not found"})"}, std::nullopt, nullptr},
        {"not JSON", {200, {}, "<html>busy</html>"}, std::nullopt, "[RoutingNumberLookupService] Online lookup note: "},
        {"JSON array", {200, {}, "[1,2]"}, std::nullopt, "Online lookup note: "},
        {"oversized", {200, {}, big}, std::nullopt, "Online lookup note: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row or request left by an earlier case would spoil the counts below.
        db.deleteWhere(db.routingNumbers());
        fake.clearRequests();
        fake.route("/api/data.json", c.route);
        LogCapture log;
        const auto result = runSync(Service::lookupRoutingNumberOnline("121-000-248", &db));
        EXPECT_EQ(result, c.result);
        ASSERT_EQ(fake.requests().size(), 1u);
        EXPECT_EQ(fake.requests()[0].query, "rn=121000248");
        EXPECT_EQ(storedCount(), c.result ? 1 : 0);
        if (c.result) {
            EXPECT_EQ(stored("121000248")->bankName, c.result->bankName);
        }
        if (c.logged) {
            EXPECT_TRUE(log.containsSubstring(c.logged));
        } else {
            EXPECT_FALSE(log.containsSubstring("Online lookup note"));
        }
    }
}

TEST_F(RoutingOnline, BadNumberSendsNothingAndASilentServiceGivesNoneWithinTheLimit) {
    fake.route("/api/data.json", FakeRoute{.neverAnswer = true});
    EXPECT_EQ(runSync(Service::lookupRoutingNumberOnline("121000249", &db)), std::nullopt);
    EXPECT_TRUE(fake.requests().empty());

    LogCapture log;
    const gint64 started = g_get_monotonic_time();
    EXPECT_EQ(runSync(Service::lookupRoutingNumberOnline("121000248", &db)), std::nullopt);
    const gint64 tookMs = (g_get_monotonic_time() - started) / 1000;
    // The monotonic clock counts microseconds, hence the division by 1000. With the 6000 ms named
    // in the log, the call must take from 5900 to just under 8000 ms: it really waits, and it does
    // give up.
    EXPECT_GE(tookMs, kOnlineLookupTimeoutMs - 100);
    EXPECT_LT(tookMs, kOnlineLookupTimeoutMs + 2000);
    EXPECT_TRUE(log.contains("[RoutingNumberLookupService] Online lookup note: The request timed out after 6000 ms"))
        << (log.lines().empty() ? "" : log.lines().back());
    EXPECT_EQ(storedCount(), 0);
}

}  // namespace
}  // namespace kebro::accounts

/*
 * Loads service addresses from a small JSON file laid over built-in defaults, and checks both the
 * resulting values and the log lines. The first test writes one file per case, loads it under a
 * log capture and compares the outcome; a refused entry leaves its default in place and says so in
 * the log. The second goes through the application-wide provider, which reads the file from the
 * application support directory, so the file has to be written before the provider is read.
 */
#include "platform/service_endpoints.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/test_env.h"

namespace kebro {
namespace {

// One file content with the complete outcome expected from it, so a case also shows that the keys
// it does not name keep their defaults.
struct Case {
    const char* name;
    std::string json;
    std::string routing;
    std::string quotes;
    const char* logged;  // a part of a log line, or nullptr for none
    // Absent when the key is missing or refused; 0 is a real value and must come through as 0.
    std::optional<int> callbackPort = std::nullopt;
};

TEST(ServiceEndpoints, FileOverridesWhatItMayAndLogsWhatItRefuses) {
    const ServiceEndpoints defaults;
    EXPECT_EQ(defaults.routingLookupBaseUrl, "https://www.routingnumbers.info");
    EXPECT_EQ(defaults.plaidBaseUrl("production"), "https://production.plaid.com");
    EXPECT_EQ(defaults.plaidBaseUrl("development"), "https://development.plaid.com");
    EXPECT_EQ(defaults.plaidBaseUrl("sandbox"), "https://sandbox.plaid.com");
    EXPECT_FALSE(defaults.caFile);

    const std::string dir = test::makeTempDir("endpoints");
    const std::string ca = dir + "/ca.pem";
    test::writeFile(ca, "-----BEGIN CERTIFICATE-----\n");
    // Short names for the defaults, which the table repeats wherever a key is refused or not
    // given.
    const std::string r = defaults.routingLookupBaseUrl, q = defaults.quoteBaseUrl;
    // Keys are judged one by one: a refused routing_lookup does not stop a good quotes in the same
    // file. An accepted URL loses its trailing slash.
    const Case cases[] = {
        {"one URL", R"({"routing_lookup": "https://lookup.example/"})", "https://lookup.example", q, nullptr},
        {"plain http", R"({"routing_lookup": "http://lookup.example", "quotes": "https://q.example"})", r,
         "https://q.example", "Ignored routing_lookup in service_endpoints.json: only https URLs are accepted."},
        {"loopback http without a CA file", R"({"quotes": "http://127.0.0.1:8443"})", r, q, "only https URLs"},
        {"loopback http with a CA file", R"({"quotes": "http://127.0.0.1:8443", "ca_file": ")" + ca + R"("})", r,
         "http://127.0.0.1:8443", nullptr},
        {"not JSON", "{routing_lookup:", r, q, "service_endpoints.json is not a JSON object; using the defaults."},
        {"a number", R"({"routing_lookup": 5})", r, q, "not a text"},
        {"a query", R"({"routing_lookup": "https://x.example/?a=1"})", r, q, "takes no query"},
        {"unknown key", R"({"routing": "https://x.example"})", r, q, "Ignored unknown key routing"},
        {"any free callback port", R"({"bank_link_callback_port": 0})", r, q, nullptr, 0},
        {"no such port", R"({"bank_link_callback_port": 70000})", r, q, "not a port number"},
        {"a port as text", R"({"bank_link_callback_port": "8081"})", r, q, "not a port number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/service_endpoints.json";
        test::writeFile(path, c.json);
        // Opened before the load and new for each case, so lines from an earlier case cannot
        // satisfy this one.
        LogCapture log;
        const ServiceEndpoints e = ServiceEndpoints::load(path);
        EXPECT_EQ(e.routingLookupBaseUrl, c.routing);
        EXPECT_EQ(e.quoteBaseUrl, c.quotes);
        EXPECT_EQ(e.bankLinkCallbackPort, c.callbackPort);
        if (c.logged)
            EXPECT_TRUE(log.containsSubstring(c.logged)) << (log.lines().empty() ? "" : log.lines().front());
        else
            EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
    // A missing file is the normal state and must leave the log empty.
    LogCapture quiet;
    EXPECT_EQ(ServiceEndpoints::load(dir + "/missing.json").routingLookupBaseUrl, r);
    EXPECT_TRUE(quiet.lines().empty());
}

TEST(ServiceEndpoints, ProviderReadsTheApplicationSupportFile) {
    resetAppScope();
    test::writeFile(paths::join(paths::applicationSupportDirectory(), kServiceEndpointsFileName),
                    R"({"plaid_sandbox": "https://sandbox.test"})");
    EXPECT_EQ(appScope().read(serviceEndpointsProvider).plaidBaseUrl("sandbox"), "https://sandbox.test");
    // Both the scope and the file are cleared, or later tests in this process would see the
    // sandbox override.
    resetAppScope();
    std::remove(paths::join(paths::applicationSupportDirectory(), kServiceEndpointsFileName).c_str());
}

}  // namespace
}  // namespace kebro

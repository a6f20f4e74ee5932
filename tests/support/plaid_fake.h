#pragma once
// PlaidFake: the bank-link web service on loopback, over HttpsFake. It answers the five calls, keeps
// the completion address a link token was made with, and serves a hosted page that sends the
// browser there (with or without a public token). Transaction sync answers page by page through
// "cursor" / "next_cursor".
//
// installXdgOpenShim puts an "xdg-open" first on PATH that records its argument and, like a browser
// whose user accepts the local certificate, follows the hosted page to the completion address.
#include <glib.h>
#include <glib/gstdio.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "support/https_fake.h"
#include "support/test_env.h"

namespace kebro::test {

class PlaidFake {
public:
    PlaidFake() {
        http.route("/link/token/create", [this](const ServerRequest& r) {
            const auto body = nlohmann::json::parse(r.body);
            completionUri = body.at("hosted_link").at("completion_redirect_uri").get<std::string>();
            nlohmann::json answer{{"link_token", linkToken},
                                  {"hosted_link_url", hostedUrl ? *hostedUrl : http.url("/hosted")}};
            return FakeRoute{200, {}, answer.dump()};
        });
        http.route("/hosted", [this](const ServerRequest&) {
            const std::string query = redirectPublicToken ? "?public_token=" + *redirectPublicToken : "";
            return FakeRoute{302, {{"Location", completionUri + query}}, ""};
        });
        http.route("/link/token/get", [this](const ServerRequest&) {
            nlohmann::json answer = nlohmann::json::object();
            if (sessionPublicToken && ++sessionPolls >= sessionReadyAfter)
                answer["link_sessions"] = {{{"results", {{"item_add_results", {{{"public_token", *sessionPublicToken}}}}}}}};
            return FakeRoute{200, {}, answer.dump()};
        });
        http.route("/item/public_token/exchange", [this](const ServerRequest&) {
            return FakeRoute{200, {}, nlohmann::json{{"access_token", accessToken}}.dump()};
        });
        http.route("/auth/get", [this](const ServerRequest&) { return FakeRoute{200, {}, auth.dump()}; });
        http.route("/transactions/sync", [this](const ServerRequest& r) {
            const auto body = nlohmann::json::parse(r.body);
            std::size_t page = 0;
            if (body.contains("cursor")) page = std::stoul(body["cursor"].get<std::string>().substr(1));
            if (page >= syncPages.size()) return FakeRoute{400, {}, R"({"error_code":"INVALID_CURSOR"})"};
            nlohmann::json answer{{"added", syncPages[page]},
                                  {"has_more", page + 1 < syncPages.size()},
                                  {"next_cursor", "c" + std::to_string(page + 1)}};
            return FakeRoute{200, {}, answer.dump()};
        });
    }

    // One "/auth/get" answer with these (account_id, name, mask, subtype) accounts, numbered in order.
    static nlohmann::json authAnswer(const std::vector<std::vector<std::string>>& accounts) {
        nlohmann::json ach = nlohmann::json::array(), list = nlohmann::json::array();
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            const auto& a = accounts[i];
            ach.push_back({{"account_id", a[0]}, {"account", "00012345678" + std::to_string(i)}, {"routing", "121000248"}});
            list.push_back({{"account_id", a[0]}, {"name", a[1]}, {"mask", a[2]}, {"subtype", a[3]}});
        }
        return {{"numbers", {{"ach", ach}}}, {"accounts", list}};
    }

    // The JSON bodies of the requests made to `path`, in order.
    std::vector<nlohmann::json> bodies(const std::string& path) const {
        std::vector<nlohmann::json> out;
        for (const auto& r : http.requests())
            if (r.path == path) out.push_back(nlohmann::json::parse(r.body));
        return out;
    }

    HttpsFake http;
    std::string completionUri;
    std::string linkToken = "link-sandbox-1";
    std::string accessToken = "access-sandbox-1";
    std::optional<std::string> hostedUrl;
    // What the hosted page appends to the completion address; none: no token at all.
    std::optional<std::string> redirectPublicToken = "public-redirect-1";
    // What "/link/token/get" reports, from its `sessionReadyAfter`-th poll on; none: never.
    std::optional<std::string> sessionPublicToken = "public-session-1";
    int sessionReadyAfter = 1;
    int sessionPolls = 0;
    nlohmann::json auth = authAnswer({{"acc-1", "Plaid Checking", "0000", "checking"}});
    std::vector<nlohmann::json> syncPages{nlohmann::json::array()};
};

// The shim's folder goes first on PATH for the rest of the process; answers the file it records
// every argument in, one per line.
inline std::string installXdgOpenShim() {
    const std::string dir = makeTempDir("shim");
    const std::string log = dir + "/opened.txt";
    writeFile(log, "");
    writeFile(dir + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log +
                                     "'\nexec curl -s -k -L --max-redirs 5 -o /dev/null \"$1\"\n");
    g_chmod((dir + "/xdg-open").c_str(), 0755);
    const char* path = g_getenv("PATH");
    g_setenv("PATH", (dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), TRUE);
    return log;
}

}  // namespace kebro::test

/*
 * Reads optional overrides for service addresses and builds the HTTP client that goes with them.
 * load starts from the defaults and replaces a field only after its value passes a check, so
 * problems in the file are logged rather than thrown. The CA file is settled before the URLs,
 * because it decides whether plain http is acceptable. makeServiceHttpClient then adds that CA
 * file to the client's trust.
 */
#include "platform/service_endpoints.h"

#include <glib.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/async/gio_call.h"
#include "platform/error.h"
#include "platform/log.h"

namespace kebro {

namespace {

constexpr const char* kTag = "ServiceEndpoints";
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Answers whether `url` may stand as a base URL, and why not.
std::optional<std::string> refusal(const std::string& url, bool haveCaFile) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return "not a URL";
    // The getters return pointers owned by uri, so scheme and host are copied before the unref.
    const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    const bool hasExtras = g_uri_get_query(uri) || g_uri_get_fragment(uri) || g_uri_get_userinfo(uri);
    g_uri_unref(uri);
    if (host.empty()) return "no host";
    if (hasExtras) return "a base URL takes no query, fragment or user";
    if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0) return std::nullopt;
    if (g_ascii_strcasecmp(scheme.c_str(), "http") == 0 && host == "127.0.0.1" && haveCaFile) return std::nullopt;
    return "only https URLs are accepted";
}

std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

// The comparison is exact, so "Production" falls through to the sandbox. The returned reference
// lives only as long as this object.
const std::string& ServiceEndpoints::plaidBaseUrl(std::string_view environment) const {
    if (environment == "production") return plaidProductionBaseUrl;
    if (environment == "development") return plaidDevelopmentBaseUrl;
    return plaidSandboxBaseUrl;
}

ServiceEndpoints ServiceEndpoints::load(const std::string& path) {
    ServiceEndpoints endpoints;
    // A missing file is the normal case and returns the defaults without a log line.
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return endpoints;
    const std::string name = kServiceEndpointsFileName;
    if (!g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR)) {
        logLine(kTag, name + " is not a regular file; using the defaults.");
        return endpoints;
    }
    std::ifstream in(path, std::ios::binary);
    // One byte more than the limit is requested, so an oversized file shows itself without being
    // read whole: 65536 bytes pass, 65537 do not.
    std::string content(kMaxFileBytes + 1, '\0');
    in.read(content.data(), std::streamsize(content.size()));
    // A file shorter than the buffer sets eof and fail, which is expected here; only bad signals a
    // real read error. gcount then gives the true length.
    if (in.bad()) {
        logLine(kTag, "Cannot read " + name + "; using the defaults.");
        return endpoints;
    }
    content.resize(std::size_t(in.gcount()));
    if (content.size() > kMaxFileBytes) {
        logLine(kTag, name + " is too large; using the defaults.");
        return endpoints;
    }
    // The last argument turns exceptions off, so malformed text yields a discarded value that the
    // next check catches.
    nlohmann::json json = nlohmann::json::parse(content, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        logLine(kTag, name + " is not a JSON object; using the defaults.");
        return endpoints;
    }

    // Must run before the URL loop, which passes the presence of caFile to refusal. A rejected
    // ca_file therefore also makes a plain http URL in the same file fail.
    if (json.contains("ca_file")) {
        const auto& v = json["ca_file"];
        if (v.is_string() && g_file_test(v.get<std::string>().c_str(), G_FILE_TEST_IS_REGULAR))
            endpoints.caFile = v.get<std::string>();
        else
            logLine(kTag, "Ignored ca_file in " + name + ": not a readable file.");
    }
    if (json.contains("bank_link_callback_port")) {
        const auto& v = json["bank_link_callback_port"];
        // Only JSON integers count: "8080" in quotes and 8080.0 are both ignored. The range test
        // precedes the narrowing to int.
        if (v.is_number_integer() && v.get<long long>() >= 0 && v.get<long long>() <= 65535)
            endpoints.bankLinkCallbackPort = int(v.get<long long>());
        else
            logLine(kTag, "Ignored bank_link_callback_port in " + name + ": not a port number.");
    }
    // Ties each JSON key to the field it overrides. The unknown-key check below uses the same
    // table, so a URL key added here is recognised there too.
    const std::pair<const char*, std::string*> urls[] = {
        {"routing_lookup", &endpoints.routingLookupBaseUrl}, {"plaid_production", &endpoints.plaidProductionBaseUrl},
        {"plaid_development", &endpoints.plaidDevelopmentBaseUrl}, {"plaid_sandbox", &endpoints.plaidSandboxBaseUrl},
        {"quotes", &endpoints.quoteBaseUrl}};
    for (const auto& [key, target] : urls) {
        if (!json.contains(key)) continue;
        const auto& v = json[key];
        const std::string url = v.is_string() ? v.get<std::string>() : "";
        // A set why leaves the default in place and moves on, so one bad URL does not affect the
        // others.
        const auto why = v.is_string() ? refusal(url, endpoints.caFile.has_value()) : std::optional<std::string>("not a text");
        if (why) {
            logLine(kTag, std::string("Ignored ") + key + " in " + name + ": " + *why + ".");
            continue;
        }
        *target = withoutTrailingSlash(url);
    }
    // Reports misspelled keys, which would otherwise be skipped silently while their defaults
    // stayed in use.
    for (const auto& item : json.items()) {
        const std::string& key = item.key();
        const bool known = key == "ca_file" || key == "bank_link_callback_port" ||
                           std::any_of(std::begin(urls), std::end(urls), [&](const auto& u) { return key == u.first; });
        if (!known) logLine(kTag, "Ignored unknown key " + key + " in " + name + ".");
    }
    return endpoints;
}

std::shared_ptr<HttpClient> makeServiceHttpClient(const ServiceEndpoints& endpoints) {
    auto client = std::make_shared<HttpClient>();
    if (!endpoints.caFile) return client;
    try {
        client->trustSystemAnchorsAnd(*endpoints.caFile);
    } catch (const std::exception& e) {
        // A CA file that cannot be loaded is logged and the client is still returned, so start-up
        // goes on.
        logLine(kTag, std::string("Cannot use the CA file: ") + e.what());
    }
    return client;
}

}  // namespace kebro

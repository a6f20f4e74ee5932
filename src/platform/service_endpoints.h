#pragma once
// ServiceEndpoints: where the outside web services are. Built-in defaults, which an optional
// "service_endpoints.json" in the application-support directory may override key by key:
//
//     { "routing_lookup": "https://...", "plaid_production": "https://...",
//       "plaid_development": "https://...", "plaid_sandbox": "https://...",
//       "quotes": "https://...", "ca_file": "/path/to/extra-anchors.pem",
//       "bank_link_callback_port": 8080 }
//
// Only https URLs are taken; a plain http URL only for 127.0.0.1 and only when the file also names a
// CA file (a test set-up). A file that cannot be read or parsed, or a value that is refused, is logged
// and the defaults hold for it. The file holds no secret. The callback port of the bank link is there
// for a machine where its usual port is taken (0: any free port, as a test set-up wants).
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/paths.h"
#include "platform/providers.h"

namespace kebro {

struct ServiceEndpoints {
    std::string routingLookupBaseUrl = "https://www.routingnumbers.info";
    std::string plaidProductionBaseUrl = "https://production.plaid.com";
    std::string plaidDevelopmentBaseUrl = "https://development.plaid.com";
    std::string plaidSandboxBaseUrl = "https://sandbox.plaid.com";
    std::string quoteBaseUrl = "https://query1.finance.yahoo.com";
    // A PEM file of anchors trusted besides the system's.
    std::optional<std::string> caFile;
    // The loopback port the bank link's callback server binds instead of its usual one.
    std::optional<int> bankLinkCallbackPort;

    // The bank-link base URL of an environment ("production", "development", else the sandbox).
    const std::string& plaidBaseUrl(std::string_view environment) const;

    // The defaults with what the file at `path` overrides; a missing file is no error.
    static ServiceEndpoints load(const std::string& path);
};

inline constexpr const char* kServiceEndpointsFileName = "service_endpoints.json";

// The endpoints for this run, read once from the application-support directory.
inline const ObjectProvider<ServiceEndpoints> serviceEndpointsProvider{[](Ref&) {
    return std::make_shared<ServiceEndpoints>(
        ServiceEndpoints::load(paths::join(paths::applicationSupportDirectory(), kServiceEndpointsFileName)));
}};

// The one HTTP client of the run, trusting the system's anchors and the endpoints' CA file.
std::shared_ptr<HttpClient> makeServiceHttpClient(const ServiceEndpoints& endpoints);
inline const ObjectProvider<HttpClient> httpClientProvider{
    [](Ref& ref) { return makeServiceHttpClient(ref.watch(serviceEndpointsProvider)); }};

}  // namespace kebro

#pragma once
// HttpClient: HTTPS requests on libsoup 3 as coroutines on the main loop.
//
//     HttpClient http;
//     HttpResponse r = co_await http.get(url, {{"Accept", "application/json"}});
//     if (r.status == 200) parse(r.body);
//
// Every answer the server gives is a result, whatever its status (a 404 is not an exception); a
// request that gets no complete answer throws kebro::Error: no connection, an untrusted certificate,
// the total time-out, a body over the cap, or the caller's screen going away (`RequestOptions::alive`).
//
// What it does not do: it never logs bodies or headers, keeps no cookies, follows a redirect only from
// https to https (and only when asked to), and never turns TLS verification off. A test trusts its loopback fake by giving the fake's
// anchor as the client's TLS database; verification still runs against it.
#include <gio/gio.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"

typedef struct _SoupSession SoupSession;

namespace kebro {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Why a request that was redirected away from https, or from plain http at all, failed.
inline constexpr const char* kRedirectRefusedText = "Refused a redirect to a non-HTTPS address.";

// The scheme of `url` in lower case, or "" when it is not an absolute URL.
std::string urlScheme(const std::string& url);
// `location` (a redirect's target, possibly relative) read against `base`; none when it cannot be.
std::optional<std::string> resolveUrl(const std::string& base, const std::string& location);

struct HttpResponse {
    int status = 0;
    // In the order received; names as the server wrote them.
    HttpHeaders headers;
    std::string body;

    // The first header of that name (compared without regard to ASCII case), or none.
    std::optional<std::string> header(const std::string& name) const;
};

struct RequestOptions {
    // The whole request, from connecting to the last byte of the body.
    int timeoutMs = 30000;
    // A body longer than this fails the request.
    std::size_t maxBodyBytes = std::size_t(8) << 20;
    // When false a 3xx answer is returned as it came; the caller follows it itself. When true, one
    // that leads from https to anything but https fails the request (kRedirectRefusedText).
    bool followRedirects = true;
    // The request is cancelled once this watch's screen is gone.
    std::optional<Alive::Watch> alive;
};

class HttpClient {
public:
    HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;
    ~HttpClient();

    // Trusts exactly the anchors of this database instead of the system's (a test CA, an
    // administrator's CA bundle). Verification stays on either way.
    void setTlsDatabase(GTlsDatabase* database);
    // Reads the anchors of a PEM file into a database; throws kebro::Error when it cannot.
    static GTlsDatabase* loadTlsDatabase(const std::string& pemFile);
    // Trusts the system's anchors plus those of a PEM file; throws kebro::Error when the file cannot
    // be read.
    void trustSystemAnchorsAnd(const std::string& pemFile);

    Task<HttpResponse> get(std::string url, HttpHeaders headers, RequestOptions options = {});
    // The body is sent as it stands; its type comes from a "Content-Type" header when there is one.
    Task<HttpResponse> post(std::string url, HttpHeaders headers, std::string body, RequestOptions options = {});

private:
    Task<HttpResponse> send(std::string method, std::string url, HttpHeaders headers, std::optional<std::string> body,
                            RequestOptions options);
    SoupSession* session_;
    // The joined anchors of trustSystemAnchorsAnd, which the TLS backend reads at each handshake.
    std::string joinedAnchorsFile_;
};

}  // namespace kebro

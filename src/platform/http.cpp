/*
 * Sends HTTP requests through libsoup as coroutines and gathers each answer into one HttpResponse.
 * get and post both go to send, which runs exchangeOnce for each hop and decides itself whether a
 * redirect may be followed. A single Watchdog spans all hops: every awaited GIO step is armed with
 * its cancellable before the wait and disarmed after it, so a time-out or a vanished screen
 * cancels the step in progress, and the flags then turn the result into the right error text. The
 * client also manages the session's trust anchors, including a temporary file that must last as
 * long as the session may read it.
 */
#include "platform/http.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/async/gio_call.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace kebro {

namespace {

constexpr const char* kSystemAnchors = "/etc/ssl/certs/ca-certificates.crt";
constexpr gsize kReadChunk = 64 * 1024;
// The watch is polled, so a waiting step may run on for about 100 ms after the screen is gone.
constexpr guint kAlivePollMs = 100;

bool sameAsciiName(const std::string& a, const std::string& b) { return g_ascii_strcasecmp(a.c_str(), b.c_str()) == 0; }

// Ends the pending GIO step of one request when its total time runs out or its screen goes. Only the
// step being awaited has a cancellable to cancel; the flags tell the request why it ended.
class Watchdog {
public:
    // Both timers start here, so the time counts from construction, not from the first armed step.
    // A negative time-out is treated as 0 and fires as soon as the main loop runs.
    Watchdog(int timeoutMs, std::optional<Alive::Watch> alive) : alive_(std::move(alive)) {
        timer_ = g_timeout_add(guint(timeoutMs < 0 ? 0 : timeoutMs), &Watchdog::onTimeout, this);
        if (alive_) poll_ = g_timeout_add(kAlivePollMs, &Watchdog::onPoll, this);
    }
    // The GLib timers hold a raw pointer to this object, so it must stay at one address.
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    // Timers still pending must go, or they would call into a destroyed object. One that has
    // already ended has set its id to 0 and is not removed twice.
    ~Watchdog() {
        if (timer_ != 0) g_source_remove(timer_);
        if (poll_ != 0) g_source_remove(poll_);
    }

    // The stop may have come between two steps, when there was nothing to cancel; such a late step
    // is cancelled at once. Call disarm when the wait ends, before the cancellable goes away.
    void arm(GCancellable* step) {
        current_ = step;
        if (timedOut_ || abandoned()) g_cancellable_cancel(step);
    }
    void disarm() { current_ = nullptr; }
    bool timedOut() const { return timedOut_; }
    // Asks the watch directly as well, so a screen that has gone is noticed before the next poll.
    bool abandoned() const { return abandoned_ || (alive_ && !alive_->alive()); }

private:
    static gboolean onTimeout(gpointer data) {
        auto* self = static_cast<Watchdog*>(data);
        // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared for the destructor.
        self->timer_ = 0;
        self->timedOut_ = true;
        if (self->current_) g_cancellable_cancel(self->current_);
        return G_SOURCE_REMOVE;
    }
    static gboolean onPoll(gpointer data) {
        auto* self = static_cast<Watchdog*>(data);
        if (self->alive_->alive()) return G_SOURCE_CONTINUE;
        self->poll_ = 0;
        self->abandoned_ = true;
        if (self->current_) g_cancellable_cancel(self->current_);
        return G_SOURCE_REMOVE;
    }

    std::optional<Alive::Watch> alive_;
    GCancellable* current_ = nullptr;
    guint timer_ = 0;
    guint poll_ = 0;
    bool timedOut_ = false;
    bool abandoned_ = false;
};

// When both have happened, the cancellation is named rather than the time-out.
std::optional<std::string> stopReason(const Watchdog& watchdog, int timeoutMs) {
    if (watchdog.abandoned()) return "The request was cancelled";
    if (watchdog.timedOut()) return "The request timed out after " + std::to_string(timeoutMs) + " ms";
    return std::nullopt;
}

void throwIfStopped(const Watchdog& watchdog, int timeoutMs) {
    if (auto reason = stopReason(watchdog, timeoutMs)) throw Error(*reason);
}

// Called by libsoup for each header line; a repeated name gives several entries, in order.
void collectHeader(const char* name, const char* value, gpointer data) {
    static_cast<HttpHeaders*>(data)->emplace_back(name, value);
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (sameAsciiName(n, name)) return v;
    return std::nullopt;
}

HttpClient::HttpClient() : session_(soup_session_new()) {}

// Drops just the client's own reference: a request still running holds another one, taken in send.
HttpClient::~HttpClient() {
    g_object_unref(session_);
    if (!joinedAnchorsFile_.empty()) ::unlink(joinedAnchorsFile_.c_str());
}

void HttpClient::setTlsDatabase(GTlsDatabase* database) { soup_session_set_tls_database(session_, database); }

// The caller owns the returned reference and must release it.
GTlsDatabase* HttpClient::loadTlsDatabase(const std::string& pemFile) {
    GErrorHolder error;
    GTlsDatabase* db = g_tls_file_database_new(pemFile.c_str(), error.out());
    if (!db) throw Error("Cannot load the certificates of " + pemFile + ": " + error.message());
    return db;
}

// Builds one PEM file from both sets of anchors and loads it as the session's database. The new
// file replaces the old one only once everything has worked; on an error the new file is deleted
// and the previous file stays in use.
void HttpClient::trustSystemAnchorsAnd(const std::string& pemFile) {
    std::string pem = readWholeFile(pemFile);
    // The newline keeps an END line without a final line break from running into the next BEGIN
    // line. Without a system bundle, the anchors of pemFile stand alone.
    if (g_file_test(kSystemAnchors, G_FILE_TEST_IS_REGULAR)) pem = readWholeFile(kSystemAnchors) + "\n" + pem;
    // Public certificates only: a file left behind by a crash gives nothing away.
    std::string path = paths::join(paths::temporaryDirectory(), "kebro-anchors-XXXXXX");
    // Replaces the XXXXXX in path itself, so path names the real file from here on.
    const int fd = g_mkstemp_full(path.data(), O_RDWR, 0600);
    if (fd < 0) throw Error("Cannot write a temporary file for the certificates");
    // The result is kept rather than thrown on at once, so that the descriptor is closed and the
    // file deleted on failure too.
    const bool written = ::write(fd, pem.data(), pem.size()) == ssize_t(pem.size());
    ::close(fd);
    try {
        if (!written) throw Error("Cannot write a temporary file for the certificates");
        GObjectPtr<GTlsDatabase> db(loadTlsDatabase(path));
        setTlsDatabase(db.get());
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    // The earlier file can go now that the session no longer uses the database made from it.
    if (!joinedAnchorsFile_.empty()) ::unlink(joinedAnchorsFile_.c_str());
    joinedAnchorsFile_ = path;
}

Task<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers, RequestOptions options) {
    return send("GET", std::move(url), std::move(headers), std::nullopt, std::move(options));
}

Task<HttpResponse> HttpClient::post(std::string url, HttpHeaders headers, std::string body, RequestOptions options) {
    return send("POST", std::move(url), std::move(headers), std::move(body), std::move(options));
}

namespace {

// One request and its answer, as they came (a redirect is not followed). The session and the
// watchdog belong to the caller, who awaits this at once.
Task<HttpResponse> exchangeOnce(SoupSession* s, std::string method, std::string url, HttpHeaders headers,
                                std::optional<std::string> body, RequestOptions options, Watchdog* watchdogPtr) {
    Watchdog& watchdog = *watchdogPtr;
    GObjectPtr<SoupMessage> owner(soup_message_new(method.c_str(), url.c_str()));
    if (!owner) throw Error("Invalid URL");
    SoupMessage* msg = owner.get();

    // With a body, the type is handed over together with the bytes and left out of the loop below,
    // otherwise it would be sent twice. If the caller gave several, the last one counts. Without a
    // body it is sent like any other header.
    std::optional<std::string> contentType;
    for (const auto& [name, value] : headers)
        if (sameAsciiName(name, "Content-Type")) contentType = value;
    if (body) {
        GBytes* bytes = g_bytes_new(body->data(), body->size());
        soup_message_set_request_body_from_bytes(msg, contentType ? contentType->c_str() : nullptr, bytes);
        g_bytes_unref(bytes);
    }
    SoupMessageHeaders* requestHeaders = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : headers) {
        if (body && sameAsciiName(name, "Content-Type")) continue;
        soup_message_headers_append(requestHeaders, name.c_str(), value.c_str());
    }
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    // Nothing is sent when the time ran out or the screen went before this hop began.
    throwIfStopped(watchdog, options.timeoutMs);

    GioCall sendCall([s, msg](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        soup_session_send_async(s, msg, G_PRIORITY_DEFAULT, c, cb, d);
    });
    watchdog.arm(sendCall.cancellable());
    GAsyncResult* sent = co_await sendCall;
    watchdog.disarm();
    GErrorHolder sendError;
    GObjectPtr<GInputStream> stream(soup_session_send_finish(s, sent, sendError.out()));
    if (!stream) {
        // A cancelled step also ends with a GIO error, so the watchdog is asked first to name the
        // real cause.
        throwIfStopped(watchdog, options.timeoutMs);
        throw Error(std::string("HTTP request failed: ") + sendError.message());
    }

    HttpResponse response;
    response.status = int(soup_message_get_status(msg));
    soup_message_headers_foreach(soup_message_get_response_headers(msg), &collectHeader, &response.headers);

    GInputStream* in = stream.get();
    // From here on a failure is kept as text instead of thrown, because the open stream must first
    // be closed with an awaited call.
    std::optional<std::string> failure = stopReason(watchdog, options.timeoutMs);
    while (!failure) {
        GioCall readCall([in](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
            g_input_stream_read_bytes_async(in, kReadChunk, G_PRIORITY_DEFAULT, c, cb, d);
        });
        watchdog.arm(readCall.cancellable());
        GAsyncResult* read = co_await readCall;
        watchdog.disarm();
        GErrorHolder readError;
        GBytes* chunk = g_input_stream_read_bytes_finish(in, read, readError.out());
        // Checked even when the read succeeded: a chunk that arrives together with the stop is
        // released and not used.
        failure = stopReason(watchdog, options.timeoutMs);
        if (failure) {
            if (chunk) g_bytes_unref(chunk);
            break;
        }
        if (!chunk) {
            failure = std::string("HTTP request failed: ") + readError.message();
            break;
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        // An empty chunk marks the end of the body.
        if (size == 0) {
            g_bytes_unref(chunk);
            break;
        }
        // A body of exactly maxBodyBytes passes. With the default of 8,388,608 bytes, 128 full
        // chunks of 65,536 fit, and one more byte sets the failure and ends the loop.
        if (response.body.size() + size <= options.maxBodyBytes)
            response.body.append(data, size);
        else
            failure = "The answer is larger than " + std::to_string(options.maxBodyBytes) + " bytes";
        g_bytes_unref(chunk);
    }

    // Closed asynchronously in every case: a stream dropped unclosed is closed synchronously, which
    // reads the rest of the body and would hang on a server that stalls. After a failure the close
    // is cancelled from the start, so it ends at once and drops the connection.
    GioCall closeCall([in](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_input_stream_close_async(in, G_PRIORITY_DEFAULT, c, cb, d);
    });
    if (failure) g_cancellable_cancel(closeCall.cancellable());
    // A close after a complete body can stall as well, so it stays under the same watchdog.
    watchdog.arm(closeCall.cancellable());
    GAsyncResult* closed = co_await closeCall;
    watchdog.disarm();
    g_input_stream_close_finish(in, closed, nullptr);
    if (failure) throw Error(*failure);
    // A stop during the close fails the request even though the body is complete.
    throwIfStopped(watchdog, options.timeoutMs);
    co_return response;
}

constexpr int kMaxRedirects = 10;

// Other 3xx answers, such as 304, are returned to the caller as they are.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::string urlScheme(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string scheme = uri && g_uri_get_scheme(uri) ? text::lowerCase(g_uri_get_scheme(uri)) : std::string();
    if (uri) g_uri_unref(uri);
    return scheme;
}

std::optional<std::string> resolveUrl(const std::string& base, const std::string& location) {
    GError* error = nullptr;
    gchar* resolved = g_uri_resolve_relative(base.c_str(), location.c_str(), G_URI_FLAGS_NONE, &error);
    if (!resolved) {
        if (error) g_error_free(error);
        return std::nullopt;
    }
    std::string out = resolved;
    g_free(resolved);
    return out;
}

// Redirects are followed here rather than by libsoup, which would follow one from https to plain http
// and hand back what an attacker on the path answered there.
Task<HttpResponse> HttpClient::send(std::string method, std::string url, HttpHeaders headers,
                                    std::optional<std::string> body, RequestOptions options) {
    // The session outlives this request even when the client goes first.
    GObjectPtr<SoupSession> session(SOUP_SESSION(g_object_ref(session_)));
    // Created once, outside the loop, so timeoutMs covers all hops together instead of starting
    // afresh at each redirect.
    Watchdog watchdog(options.timeoutMs, options.alive);
    for (int redirects = 0;; ++redirects) {
        // The arguments are copied, because the next hop may need the same method, headers and
        // body again.
        Task<HttpResponse> exchanging = exchangeOnce(session.get(), method, url, headers, body, options, &watchdog);
        HttpResponse response = co_await std::move(exchanging);
        const std::optional<std::string> location = response.header("Location");
        if (!options.followRedirects || !isRedirect(response.status) || !location) co_return response;
        // The count starts at 0, so ten redirects are followed and an eleventh throws, after
        // eleven requests in all.
        if (redirects == kMaxRedirects) throw Error("HTTP request failed: too many redirects");
        const std::optional<std::string> next = resolveUrl(url, *location);
        // Both ends must be https: a redirect that starts from plain http is refused too, as is a
        // target that cannot be resolved.
        if (!next || urlScheme(url) != "https" || urlScheme(*next) != "https") throw Error(kRedirectRefusedText);
        // As browsers do: a 303, and a 301 or 302 answering a POST, are followed with a bodiless GET.
        if (response.status == 303 || (method == "POST" && response.status != 307 && response.status != 308)) {
            // A 307 or 308 skips this block and repeats the method and body unchanged. The type
            // header goes with the body, since exchangeOnce would otherwise send it on a request
            // without one.
            method = "GET";
            body.reset();
            std::erase_if(headers, [](const auto& h) { return sameAsciiName(h.first, "Content-Type"); });
        }
        // The next relative Location is resolved against this hop's address, not the first one.
        url = *next;
    }
}

}  // namespace kebro

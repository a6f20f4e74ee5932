/*
 * Runs the HTTP client against live loopback servers in the test process, then checks the HTTPS
 * loopback server by itself. A request is a Task that runSync drives to its end: it gives back the
 * response or throws an Error, whose text failureOf hands over for comparison. Routes are
 * registered before the request that needs them is sent. What a server recorded or counted then
 * shows what really reached it, which is how the tests prove that a refused, cancelled or
 * untrusted request was not sent.
 */
#include "platform/http.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include "platform/async/gio_call.h"
#include "platform/async/socket.h"
#include "platform/error.h"
#include "support/https_fake.h"
#include "support/test_env.h"

namespace kebro {
namespace {

using test::FakeRoute;
using test::HttpsFake;

// The request's failure text, or "" when it was answered.
std::string failureOf(Task<HttpResponse> request, int timeoutMs = 10000) {
    try {
        // The response itself is dropped. An exception of another type than Error is not caught
        // here, so it fails the calling test instead of passing for a request failure.
        runSync(std::move(request), timeoutMs);
        return "";
    } catch (const Error& e) {
        return e.message();
    }
}

// gtest builds a new fixture for each test, so routes and recorded requests do not carry over from
// one test to the next.
class HttpClientTest : public ::testing::Test {
protected:
    // The client must know the fake's anchor before its first request, or the TLS handshake with
    // the fake fails.
    HttpClientTest() { fake.trust(client); }
    // Declared before the client, so it is built first and destroyed last: the client goes away
    // before the server it talks to.
    HttpsFake fake;
    HttpClient client;
};

TEST_F(HttpClientTest, GetAndPostCarryHeadersAndBodiesBothWays) {
    fake.route("/data.json", FakeRoute{200, {{"Content-Type", "application/json"}, {"X-Answer", "42"}}, R"({"ok":true})"});
    // The route was registered without a query, so "/data.json?rn=121000248" must be matched by
    // its path alone.
    const HttpResponse got = runSync(client.get(fake.url("/data.json?rn=121000248"), {{"User-Agent", "Kebro-Test"}}));
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, R"({"ok":true})");
    // The route sends "X-Answer" and the lookup asks for "x-answer": header names are matched
    // without regard to case.
    EXPECT_EQ(got.header("x-answer"), "42");
    // The route does not list this header, so it comes from the serving side and not from the
    // test's own data.
    EXPECT_EQ(got.header("connection"), "close");

    fake.route("/post", FakeRoute{201, {}, "made"});
    const HttpResponse posted =
        runSync(client.post(fake.url("/post"), {{"Content-Type", "application/json"}}, R"({"a":1})"));
    EXPECT_EQ(posted.status, 201);
    EXPECT_EQ(posted.body, "made");

    // An ASSERT, because the lines below index into the list and must not run when a request is
    // missing.
    ASSERT_EQ(fake.requests().size(), 2u);
    const ServerRequest& first = fake.requests()[0];
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.queryParameter("rn"), "121000248");
    // Compares whole pairs, so both the name's spelling and its value must arrive exactly as
    // given.
    const auto ua = std::find(first.headers.begin(), first.headers.end(), std::pair<std::string, std::string>{"User-Agent", "Kebro-Test"});
    EXPECT_NE(ua, first.headers.end());
    const ServerRequest& second = fake.requests()[1];
    EXPECT_EQ(second.method, "POST");
    EXPECT_EQ(second.body, R"({"a":1})");
    // Counts the header rather than looking for it: a type set by the client for the body next to
    // the caller's own would give 2. Names are compared without case, so "content-type" would be
    // counted too.
    int contentTypes = 0;
    for (const auto& [n, v] : second.headers)
        if (g_ascii_strcasecmp(n.c_str(), "Content-Type") == 0) {
            ++contentTypes;
            EXPECT_EQ(v, "application/json");
        }
    EXPECT_EQ(contentTypes, 1);
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotFailures) {
    fake.route("/gone", FakeRoute{404, {}, "no such thing"});
    const HttpResponse r = runSync(client.get(fake.url("/gone"), {}));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "no such thing");
    // A path with no route gets a 404 from the fake, and that too comes back as a response, not as
    // a thrown Error.
    EXPECT_EQ(runSync(client.get(fake.url("/never-routed"), {})).status, 404);
}

TEST_F(HttpClientTest, RedirectIsReturnedAsItCameWhenNotFollowed) {
    fake.route("/old", FakeRoute{302, {{"Location", fake.url("/new")}}, ""});
    fake.route("/new", FakeRoute{200, {}, "moved here"});
    RequestOptions noRedirects;
    noRedirects.followRedirects = false;
    const HttpResponse r = runSync(client.get(fake.url("/old"), {}, noRedirects));
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), fake.url("/new"));
    // One request means that "/new" was not fetched behind the caller's back.
    EXPECT_EQ(fake.requests().size(), 1u);
    // The same client follows the same redirect under default options, so the switch belongs to
    // the request and leaves nothing behind in the client.
    EXPECT_EQ(runSync(client.get(fake.url("/old"), {})).body, "moved here");
}

// A plain-http server on loopback that counts what reaches it: where a downgrading redirect points.
// Its "/redirect" sends the client on to `redirectTo`.
struct PlainHttpServer {
    PlainHttpServer() {
        server = soup_server_new(nullptr, nullptr);
        // A null path makes this the handler for all paths. It receives `this` as plain user data,
        // so the object must stay at its address for as long as the server runs.
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
                auto* self = static_cast<PlainHttpServer*>(data);
                // Counted before the path is looked at, so a request for "/redirect" is a hit as
                // well.
                ++self->hits;
                if (std::string(path) == "/redirect") {
                    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location",
                                                 self->redirectTo.c_str());
                    soup_server_message_set_status(msg, 302, nullptr);
                    return;
                }
                // The literal outlives the message, so SOUP_MEMORY_STATIC lets libsoup use it
                // without a copy; 10 is the length of "downgraded".
                soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "downgraded", 10);
                soup_server_message_set_status(msg, 200, nullptr);
            },
            this, nullptr);
        EXPECT_TRUE(soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr));
        GSList* uris = soup_server_get_uris(server);
        port = g_uri_get_port(static_cast<GUri*>(uris->data));
        // The caller owns both the list and the URIs in it, so each URI is unreferenced as the
        // list is freed.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~PlainHttpServer() {
        // Stops listening and drops open connections before the reference goes, so the handler is
        // not called with a destroyed `this`.
        soup_server_disconnect(server);
        g_object_unref(server);
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    SoupServer* server;
    int port = 0;
    int hits = 0;
    std::string redirectTo;
};

// The scheme is checked at both ends of a hop: https to http is refused, and so is http to https.
TEST_F(HttpClientTest, RedirectsAreFollowedOnlyFromHttpsToHttps) {
    PlainHttpServer plain;
    fake.route("/new", FakeRoute{200, {}, "moved here"});
    fake.route("/relative", FakeRoute{301, {{"Location", "/new"}}, ""});
    fake.route("/to-http", FakeRoute{302, {{"Location", plain.url("/page")}}, ""});
    // The first hop, https to https, is allowed and the second, to http, is not. The check
    // therefore has to be made at each hop, not just on the first Location; 307 keeps the POST and
    // its body alive up to that point.
    fake.route("/chain-to-http", FakeRoute{307, {{"Location", fake.url("/to-http")}}, ""});
    // Points at itself, so only a limit on the number of hops can end the request.
    fake.route("/loop", FakeRoute{302, {{"Location", fake.url("/loop")}}, ""});
    EXPECT_EQ(runSync(client.get(fake.url("/relative"), {})).body, "moved here");
    EXPECT_EQ(failureOf(client.get(fake.url("/to-http"), {})), kRedirectRefusedText);
    EXPECT_EQ(failureOf(client.post(fake.url("/chain-to-http"), {}, "secret")), kRedirectRefusedText);
    EXPECT_EQ(failureOf(client.get(fake.url("/loop"), {})), "HTTP request failed: too many redirects");
    EXPECT_EQ(plain.hits, 0) << "the downgrading redirects never reached the plain server";
    // Nor is a plain-http request (a loopback service configured so) led anywhere.
    plain.redirectTo = fake.url("/new");
    // The target here is https, yet the hop is refused because it starts from http. The one hit
    // below is the first request, which had to arrive to be answered with the redirect.
    EXPECT_EQ(failureOf(client.get(plain.url("/redirect"), {})), kRedirectRefusedText);
    EXPECT_EQ(plain.hits, 1);

    // A POST answered with 303 goes on as a bodiless GET; one answered with 307 keeps its body.
    fake.route("/form", FakeRoute{303, {{"Location", fake.url("/new")}}, ""});
    fake.route("/keep", FakeRoute{307, {{"Location", fake.url("/new")}}, ""});
    // Empties the record so that the indexes below count from the "/form" request.
    fake.clearRequests();
    EXPECT_EQ(runSync(client.post(fake.url("/form"), {{"Content-Type", "text/plain"}}, "a=1")).body, "moved here");
    EXPECT_EQ(runSync(client.post(fake.url("/keep"), {{"Content-Type", "text/plain"}}, "b=2")).body, "moved here");
    // Two requests for each post: 0 is POST /form, 1 is GET /new, 2 is POST /keep and 3 is POST
    // /new.
    ASSERT_EQ(fake.requests().size(), 4u);
    EXPECT_EQ(fake.requests()[1].method, "GET");
    EXPECT_EQ(fake.requests()[1].body, "");
    EXPECT_EQ(fake.requests()[3].method, "POST");
    EXPECT_EQ(fake.requests()[3].body, "b=2");
}

TEST_F(HttpClientTest, RequestWithoutAnswerFailsAtTheTotalTimeout) {
    // The designated initialisers leave the other route fields at their defaults.
    fake.route("/silent", FakeRoute{.neverAnswer = true});
    fake.route("/slow", FakeRoute{.body = "late", .delayMs = 1500});
    RequestOptions shortLimit;
    shortLimit.timeoutMs = 300;
    const gint64 started = g_get_monotonic_time();
    EXPECT_EQ(failureOf(client.get(fake.url("/silent"), {}, shortLimit)), "The request timed out after 300 ms");
    EXPECT_EQ(failureOf(client.get(fake.url("/slow"), {}, shortLimit)), "The request timed out after 300 ms");
    // Microseconds. Two limits of 300 ms take about 600 ms, while "/slow" alone answers after 1500
    // ms, so staying below 1.5 s shows that the client gave up without waiting for the late
    // answer.
    EXPECT_LT(g_get_monotonic_time() - started, 1'500'000);
}

TEST_F(HttpClientTest, BodyOverTheCapFailsAndOneAtTheCapPasses) {
    // 3 << 20 is 3,145,728 bytes, far over the cap of 1000.
    fake.route("/big", FakeRoute{200, {}, std::string(3 << 20, 'x')});
    fake.route("/exact", FakeRoute{200, {}, std::string(1000, 'y')});
    RequestOptions capped;
    capped.maxBodyBytes = 1000;
    EXPECT_EQ(failureOf(client.get(fake.url("/big"), {}, capped)), "The answer is larger than 1000 bytes");
    // The cap is inclusive: 1000 bytes under a limit of 1000 pass whole.
    EXPECT_EQ(runSync(client.get(fake.url("/exact"), {}, capped)).body.size(), 1000u);
    // The client stays usable afterwards.
    EXPECT_EQ(runSync(client.get(fake.url("/exact"), {})).status, 200);
}

// A server that sends the head of its answer and part of the body, then nothing more.
struct StallingServer {
    StallingServer() {
        const LoopbackIdentity id = makeLoopbackIdentity();
        // The anchor file gets the certificate alone, for the client to trust; the server below
        // needs the certificate and its private key joined in one PEM text.
        anchor = test::makeTempDir("stall") + "/a.pem";
        test::writeFile(anchor, id.certificatePem);
        GObjectPtr<GTlsCertificate> cert(
            g_tls_certificate_new_from_pem((id.certificatePem + id.privateKeyPem).c_str(), -1, nullptr));
        server = soup_server_new("tls-certificate", cert.get(), nullptr);
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                // Chunked encoding announces no length, so the client cannot tell from the head
                // where the body ends. The body is never marked complete, which leaves the answer
                // open after the first chunk.
                soup_message_headers_set_encoding(soup_server_message_get_response_headers(msg), SOUP_ENCODING_CHUNKED);
                soup_server_message_set_status(msg, 200, nullptr);
                // 7 is the length of "partial".
                soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, "partial", 7);
            },
            nullptr, nullptr);
        GObjectPtr<GInetAddress> lo(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        GObjectPtr<GSocketAddress> addr(g_inet_socket_address_new(lo.get(), 0));
        // The HTTPS option makes the server use the certificate given to it at construction;
        // without it the port would speak plain HTTP.
        soup_server_listen(server, addr.get(), SOUP_SERVER_LISTEN_HTTPS, nullptr);
        GSList* uris = soup_server_get_uris(server);
        port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~StallingServer() {
        soup_server_disconnect(server);
        g_object_unref(server);
    }
    SoupServer* server;
    std::string anchor;
    int port = 0;
};

TEST(HttpClientStall, BodyThatStopsHalfWayEndsAtTheTimeoutWithoutBlocking) {
    StallingServer stalling;
    HttpClient client;
    GObjectPtr<GTlsDatabase> db(HttpClient::loadTlsDatabase(stalling.anchor));
    client.setTlsDatabase(db.get());
    RequestOptions options;
    options.timeoutMs = 400;
    const gint64 started = g_get_monotonic_time();
    // Status and first bytes have already arrived when the 400 ms run out, so the limit must cover
    // reading the body and not just the wait for the head.
    EXPECT_EQ(failureOf(client.get("https://127.0.0.1:" + std::to_string(stalling.port) + "/", {}, options)),
              "The request timed out after 400 ms");
    EXPECT_LT(g_get_monotonic_time() - started, 2'000'000);
}

TEST_F(HttpClientTest, GoingScreenCancelsItsRequest) {
    fake.route("/silent", FakeRoute{.neverAnswer = true});
    auto screen = std::make_unique<Alive>();
    RequestOptions options;
    options.alive = screen->watch();
    // The timer holds a raw pointer to the watch's owner, which stays valid because failureOf
    // keeps this function running while the loop fires the timer. G_SOURCE_REMOVE makes it fire
    // once.
    g_timeout_add(150, [](gpointer s) { static_cast<Alive*>(s)->revoke(); return G_SOURCE_REMOVE; }, screen.get());
    const gint64 started = g_get_monotonic_time();
    EXPECT_EQ(failureOf(client.get(fake.url("/silent"), {}, options)), "The request was cancelled");
    // Two seconds is well below the 10 s that failureOf allows, so the revoke ended the request
    // and not that outer limit.
    EXPECT_LT(g_get_monotonic_time() - started, 2'000'000);

    // A watch already gone sends nothing.
    fake.clearRequests();
    fake.route("/ok", FakeRoute{});
    EXPECT_EQ(failureOf(client.get(fake.url("/ok"), {}, options)), "The request was cancelled");
    // Gives a request sent by mistake time to arrive before the record is checked.
    test::runLoopFor(100);
    EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClientTrust, UntrustedCertificateFailsAndTheAnchorAddedToTheSystemsPasses) {
    HttpsFake fake;
    fake.route("/x", FakeRoute{200, {}, "secret"});
    HttpClient stranger;
    const std::string failure = failureOf(stranger.get(fake.url("/x"), {}));
    // Only the fixed lead-in is compared, since the rest of the text may depend on the TLS
    // library.
    EXPECT_NE(failure.find("HTTP request failed"), std::string::npos) << failure;
    EXPECT_TRUE(fake.requests().empty()) << "no request may reach a server that failed verification";

    HttpsFake other;
    HttpClient trustsOther;
    other.trust(trustsOther);
    EXPECT_NE(failureOf(trustsOther.get(fake.url("/x"), {})), "") << "another fake's anchor does not vouch for this one";

    HttpClient joined;
    joined.trustSystemAnchorsAnd(fake.anchorFile());
    EXPECT_EQ(runSync(joined.get(fake.url("/x"), {})).body, "secret");
    // Text that cannot be parsed as a URL comes out as an Error through the same path as a network
    // failure.
    EXPECT_EQ(failureOf(joined.get("not a url", {})), "Invalid URL");
}

TEST(HttpsLoopbackServer, ListensOnlyOn127001) {
    HttpsLoopbackServer server(0);
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(server.baseUrl(), "https://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(runSync(connectLoopback("127.0.0.1", server.port(), 1000)));
    EXPECT_FALSE(runSync(connectLoopback("127.0.0.2", server.port(), 1000)));
    EXPECT_FALSE(runSync(connectLoopback("::1", server.port(), 1000)));
    EXPECT_NE(server.anchorPem().find("BEGIN CERTIFICATE"), std::string::npos);
    // The anchor is handed to clients, so it must carry the certificate without the key.
    EXPECT_EQ(server.anchorPem().find("PRIVATE KEY"), std::string::npos);
}

TEST(HttpsLoopbackServer, AnswersLaterFromAKeptReplyAndRefusesATakenPort) {
    HttpsLoopbackServer server(0);
    // Lives outside the handler because the timer uses it by address after the handler has
    // returned. The client's wait for the answer keeps this function, and so the variable, alive
    // until then.
    std::optional<ServerReply> kept;
    server.handle("/callback", [&](const ServerRequest& request, ServerReply reply) {
        // The query carries "a%20b", so parameters reach the handler already decoded.
        EXPECT_EQ(request.queryParameter("code"), "a b");
        kept = reply;
        // Answered from the main loop after the handler has returned.
        g_timeout_add(50, [](gpointer k) {
            static_cast<std::optional<ServerReply>*>(k)->value().send(
                ServerAnswer{200, {{"Content-Type", "text/html"}}, "done"});
            return G_SOURCE_REMOVE;
        }, &kept);
    });
    HttpClient client;
    // The loader takes a file, so the PEM text is first written to a temporary one whose path the
    // lambda returns.
    GObjectPtr<GTlsDatabase> db(HttpClient::loadTlsDatabase([&] {
        const std::string path = test::makeTempDir("anchor") + "/a.pem";
        test::writeFile(path, server.anchorPem());
        return path;
    }()));
    client.setTlsDatabase(db.get());
    const HttpResponse r = runSync(client.get(server.baseUrl() + "/callback?code=a%20b", {}));
    EXPECT_EQ(r.body, "done");
    EXPECT_EQ(r.header("Content-Type"), "text/html");

    // `server` still holds its port here, so binding a second one to it has to throw from the
    // constructor.
    EXPECT_THROW(HttpsLoopbackServer taken(server.port()), Error);
}

}  // namespace
}  // namespace kebro

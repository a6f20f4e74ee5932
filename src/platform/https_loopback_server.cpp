/*
 * Runs an HTTPS server on the loopback addresses with a self-signed certificate made in memory.
 * The constructor loads the identity, finds a port and registers onRequest, which passes each
 * request to dispatch. There the request is copied into a ServerRequest and given to the handler
 * of its path or to the fallback, along with a ServerReply. A handler may answer at once or keep
 * the reply and answer later; until then the message is paused. Message, handler and server meet
 * in ServerReply::State, whose weak pointer to running_ tells a late reply that the server is
 * gone.
 */
#include "platform/https_loopback_server.h"

#include <libsoup/soup.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/async/gio_call.h"
#include "platform/error.h"

namespace kebro {

namespace {

// Takes the free function as a template argument, so the pointers below carry no extra data. It
// must return void, which is why BIO_free_all is used rather than BIO_free, which returns an int.
template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const noexcept { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OsslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, OsslDeleter<BIGNUM, BN_free>>;

void require(bool ok, const char* step) {
    if (!ok) throw Error(std::string("Cannot make the loopback server's certificate: ") + step);
}

// The certificate is passed as both issuer and subject because it signs itself. The "hash" value
// is computed from the subject's public key, so the key must be set before this is called.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    require(ext != nullptr, "extension");
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
    X509_EXTENSION_free(ext);
    require(added == 1, "extension");
}

// The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, size > 0 ? std::size_t(size) : 0);
}

struct MessageUnref {
    void operator()(SoupServerMessage* m) const noexcept { g_object_unref(m); }
};

}  // namespace

// Makes a key and a certificate signed with that same key, both returned as PEM text. Subject and
// issuer are the same name, so a client can use the certificate itself as its trust anchor.
LoopbackIdentity makeLoopbackIdentity(LoopbackKey keyKind, long validSeconds) {
    PkeyPtr key(keyKind == LoopbackKey::rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
    require(key != nullptr, "key");
    X509Ptr cert(X509_new());
    // Version numbers count from 0, so 2 means X.509 v3, which extensions require.
    require(cert && X509_set_version(cert.get(), 2) == 1, "version");

    unsigned char serial[16];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    // Clears the top bit so that the serial, read as a signed ASN.1 integer, stays positive
    // without a leading zero byte: a first byte of 0x9c becomes 0x1c.
    serial[0] &= 0x7f;
    BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    require(bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

    // An hour back allows for a clock that differs a little.
    require(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "validity");
    // Counted from now, not from the start of validity: 3600 gives a window of two hours, one of
    // them already past.
    require(X509_gmtime_adj(X509_getm_notAfter(cert.get()), validSeconds) != nullptr, "validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    const auto* cn = reinterpret_cast<const unsigned char*>("localhost");
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1, "name");
    require(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");

    addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // The signature covers all fields set above, so any change to the certificate has to come
    // before it.
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");

    LoopbackIdentity identity;
    BioPtr certBio(BIO_new(BIO_s_mem()));
    require(certBio && PEM_write_bio_X509(certBio.get(), cert.get()) == 1, "PEM");
    identity.certificatePem = bioText(certBio.get());
    BioPtr keyBio(BIO_new(BIO_s_mem()));
    require(keyBio && PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "PEM");
    identity.privateKeyPem = bioText(keyBio.get());
    return identity;
}

// Decodes the query as form data, so "q=a+b%21" gives "a b!" for q. If a name is repeated, the
// last value is returned. A query that cannot be parsed gives none for every name.
std::optional<std::string> ServerRequest::queryParameter(const std::string& name) const {
    if (query.empty()) return std::nullopt;
    GHashTable* params = g_uri_parse_params(query.c_str(), -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
    if (!params) return std::nullopt;
    std::optional<std::string> value;
    if (const auto* v = static_cast<const char*>(g_hash_table_lookup(params, name.c_str()))) value = v;
    g_hash_table_unref(params);
    return value;
}

// Shared by the copies of a reply and by dispatch, so an answer through any copy is seen by all.
// The reference on the message keeps it valid after the handler has returned.
struct ServerReply::State {
    std::unique_ptr<SoupServerMessage, MessageUnref> msg;
    std::weak_ptr<bool> server;
    bool paused = false;
    bool answered = false;
};

void ServerReply::send(ServerAnswer answer) const { send(std::move(answer), nullptr); }

void ServerReply::send(ServerAnswer answer, std::function<void()> written) const {
    State& s = *state_;
    // The first answer wins. A later one, or one after the server is destroyed, is dropped without
    // error, and its written callback is not called.
    if (s.answered || s.server.expired()) return;
    s.answered = true;
    SoupServerMessage* msg = s.msg.get();
    if (written) {
        using Callback = std::function<void()>;
        // The callback moves to the heap because it runs after send has returned; GLib deletes it
        // together with the signal connection. Exceptions stop inside it, as they must not pass
        // through GLib's C code.
        g_signal_connect_data(
            msg, "finished",
            G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                try {
                    (*static_cast<Callback*>(data))();
                } catch (...) {
                }
            }),
            new Callback(std::move(written)), [](gpointer data, GClosure*) { delete static_cast<Callback*>(data); },
            GConnectFlags(0));
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // One request per connection: libsoup keeps a socket per kept-alive connection otherwise.
    soup_message_headers_replace(headers, "Connection", "close");
    // Copied: setting the response rewrites the header the pointer points into.
    const char* found = soup_message_headers_get_one(headers, "Content-Type");
    const std::string type = found ? found : "application/octet-stream";
    soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, answer.body.data(), answer.body.size());
    soup_server_message_set_status(msg, guint(answer.status), nullptr);
    // An answer given inside the handler needs no unpause: the message is not paused yet, and
    // libsoup goes on by itself when the handler returns.
    if (s.paused) soup_server_message_unpause(msg);
}

bool ServerReply::answered() const { return state_->answered; }

HttpsLoopbackServer::HttpsLoopbackServer(int port) : HttpsLoopbackServer(port, makeLoopbackIdentity()) {}

namespace {

bool listenOnLoopback(SoupServer* server, GSocketFamily family, int port, GErrorHolder& error) {
    GObjectPtr<GInetAddress> loopback(g_inet_address_new_loopback(family));
    GObjectPtr<GSocketAddress> address(g_inet_socket_address_new(loopback.get(), guint16(port)));
    return soup_server_listen(server, address.get(), SOUP_SERVER_LISTEN_HTTPS, error.out());
}

// Takes the first address the server listens on, or 0 if there is none. The constructor calls it
// right after the IPv4 listen, which is how it learns the port chosen for port 0.
int listeningPort(SoupServer* server) {
    int port = 0;
    GSList* uris = soup_server_get_uris(server);
    if (uris) port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

// Tries for a port that is free on both loopback addresses when the system picks it.
constexpr int kPortPicks = 20;

}  // namespace

HttpsLoopbackServer::HttpsLoopbackServer(int port, const LoopbackIdentity& identity, LoopbackAddresses addresses)
    : running_(std::make_shared<bool>(true)) {
    anchorPem_ = identity.certificatePem;
    // GIO reads the certificate and its private key from one PEM text.
    const std::string both = identity.certificatePem + identity.privateKeyPem;
    GErrorHolder certError;
    GObjectPtr<GTlsCertificate> cert(g_tls_certificate_new_from_pem(both.c_str(), -1, certError.out()));
    if (!cert) throw Error(std::string("Cannot load the loopback server's certificate: ") + certError.message());

    // Each round listens on IPv4 first and then asks for the same port on IPv6. With port 0, a
    // number already taken on ::1 leads to another pick, up to 20 in all; a fixed port fails at
    // the first clash, since trying again would ask for the same one.
    for (int pick = 1;; ++pick) {
        server_ = soup_server_new("tls-certificate", cert.get(), nullptr);
        GErrorHolder listenError;
        if (!listenOnLoopback(server_, G_SOCKET_FAMILY_IPV4, port, listenError)) {
            // The destructor does not run when a constructor throws, so the server is released
            // here.
            g_object_unref(std::exchange(server_, nullptr));
            throw Error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + listenError.message());
        }
        port_ = listeningPort(server_);
        if (addresses == LoopbackAddresses::ipv4Only) break;
        // "localhost" in a browser may well mean ::1: were that left to anyone, another local user could
        // listen there on the same port and be sent what the browser brings back.
        GErrorHolder ipv6Error;
        if (listenOnLoopback(server_, G_SOCKET_FAMILY_IPV6, port_, ipv6Error)) break;
        const bool taken = ipv6Error.get() && g_error_matches(ipv6Error.get(), G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
        // Without IPv6 on the loopback there is no ::1 for anyone to take.
        if (!taken) break;
        // Gives up the IPv4 listener too, so that the next round starts with a new server and a
        // new port.
        soup_server_disconnect(server_);
        g_object_unref(std::exchange(server_, nullptr));
        if (port != 0 || pick == kPortPicks)
            throw Error("Cannot listen on [::1]:" + std::to_string(port_) + ": " + ipv6Error.message());
    }
    // The null path registers one handler for all paths; dispatch chooses among handlers_. The raw
    // pointer to this object requires it to stay in place while the server runs.
    soup_server_add_handler(server_, nullptr, &HttpsLoopbackServer::onRequest, this, nullptr);
}

HttpsLoopbackServer::~HttpsLoopbackServer() {
    // Comes first, so that replies still held by handlers find the server expired and leave the
    // message alone, even during the disconnect.
    running_.reset();
    soup_server_disconnect(server_);
    g_object_unref(server_);
}

// Paths are matched exactly, and a second handler for the same path replaces the first.
void HttpsLoopbackServer::handle(const std::string& path, Handler handler) { handlers_[path] = std::move(handler); }

std::string HttpsLoopbackServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

void HttpsLoopbackServer::onRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                                    gpointer self) {
    static_cast<HttpsLoopbackServer*>(self)->dispatch(msg, path);
}

// Copies what handlers need out of the libsoup message, so a ServerRequest can be kept after the
// message is gone.
void HttpsLoopbackServer::dispatch(SoupServerMessage* msg, const char* path) {
    ServerRequest request;
    request.method = soup_server_message_get_method(msg);
    request.path = path ? path : "/";
    if (GUri* uri = soup_server_message_get_uri(msg); uri && g_uri_get_query(uri)) request.query = g_uri_get_query(uri);
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(msg),
        [](const char* name, const char* value, gpointer data) {
            static_cast<HttpHeaders*>(data)->emplace_back(name, value);
        },
        &request.headers);
    if (SoupMessageBody* body = soup_server_message_get_request_body(msg); body && body->data)
        request.body.assign(body->data, std::size_t(body->length));

    auto state = std::make_shared<ServerReply::State>();
    state->msg.reset(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
    state->server = running_;
    ServerReply reply(state);

    const auto it = handlers_.find(request.path);
    // A handler for the exact path comes before the fallback; with neither, the answer is 404.
    const Handler* handler = it != handlers_.end() ? &it->second : (fallback_ ? &fallback_ : nullptr);
    if (!handler) {
        reply.send(ServerAnswer{404, {{"Content-Type", "text/plain"}}, "Not Found"});
    } else {
        try {
            (*handler)(request, reply);
        } catch (const std::exception&) {
            // If the handler had already answered before it threw, this send does nothing and the
            // first answer stands.
            reply.send(ServerAnswer{500, {{"Content-Type", "text/plain"}}, "Internal Server Error"});
        }
    }
    // The handler has returned without answering, so the message is held until send unpauses it.
    // The flag is set here, after the handler, so that send can tell a late answer from an
    // immediate one.
    if (!state->answered) {
        state->paused = true;
        soup_server_message_pause(msg);
    }
}

}  // namespace kebro

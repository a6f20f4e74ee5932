/*
 * Answers scripted routes from a loopback HTTPS server and logs each request before answering it.
 * Both kinds of route end in the same step, which sends at once, keeps the reply unsent, or hands
 * it to a GLib timer. Delayed answers go out only while the default main loop runs, and the fake
 * and the timer callback share the list of pending ids.
 */
#include "support/https_fake.h"

#include <glib.h>

#include "platform/async/gio_call.h"
#include "support/test_env.h"

namespace kebro::test {

namespace {

struct DelayedAnswer {
    ServerReply reply;
    ServerAnswer answer;
    std::vector<unsigned>* pending;
    unsigned id = 0;
};

gboolean sendDelayed(gpointer data) {
    auto* delayed = static_cast<DelayedAnswer*>(data);
    // The id leaves the list before the source ends, so the destructor never passes
    // g_source_remove an id that is already gone, which GLib reports as critical.
    std::erase(*delayed->pending, delayed->id);
    delayed->reply.send(delayed->answer);
    return G_SOURCE_REMOVE;
}

}  // namespace

HttpsFake::HttpsFake() : server_(std::make_unique<HttpsLoopbackServer>(0)) {}

HttpsFake::~HttpsFake() {
    for (unsigned id : timers_) g_source_remove(id);
    // Reset by hand because server_ is declared before the vectors its handlers push into and
    // would otherwise be destroyed after them.
    server_.reset();
}

void HttpsFake::route(const std::string& path, FakeRoute answer) {
    server_->handle(path, [this, answer](const ServerRequest& request, ServerReply reply) {
        requests_.push_back(request);
        this->answer(request, std::move(reply), answer);
    });
}

void HttpsFake::route(const std::string& path, std::function<FakeRoute(const ServerRequest&)> answer) {
    server_->handle(path, [this, answer](const ServerRequest& request, ServerReply reply) {
        // Logged first, so an answer function that reads requests() already finds this one there.
        requests_.push_back(request);
        this->answer(request, std::move(reply), answer(request));
    });
}

void HttpsFake::answer(const ServerRequest&, ServerReply reply, const FakeRoute& route) {
    if (route.neverAnswer) {
        unanswered_.push_back(std::move(reply));
        return;
    }
    ServerAnswer answer{route.status, route.headers, route.body};
    if (route.delayMs <= 0) {
        reply.send(std::move(answer));
        return;
    }
    auto* delayed = new DelayedAnswer{std::move(reply), std::move(answer), &timers_};
    // Removing a pending source also frees its answer, so a fake that goes first leaks nothing.
    delayed->id = g_timeout_add_full(G_PRIORITY_DEFAULT, guint(route.delayMs), &sendDelayed, delayed,
                                     [](gpointer d) { delete static_cast<DelayedAnswer*>(d); });
    timers_.push_back(delayed->id);
}

std::string HttpsFake::baseUrl() const { return server_->baseUrl(); }

std::string HttpsFake::url(const std::string& pathAndQuery) const { return baseUrl() + pathAndQuery; }

int HttpsFake::port() const { return server_->port(); }

const std::string& HttpsFake::anchorPem() const { return server_->anchorPem(); }

const std::string& HttpsFake::anchorFile() {
    // A non-empty path marks the file as made; makeTempDir needs setUpProcessEnvironment to have
    // run.
    if (anchorFile_.empty()) {
        anchorFile_ = makeTempDir("anchor") + "/anchor.pem";
        writeFile(anchorFile_, anchorPem());
    }
    return anchorFile_;
}

void HttpsFake::trust(HttpClient& client) {
    GObjectPtr<GTlsDatabase> db(HttpClient::loadTlsDatabase(anchorFile()));
    client.setTlsDatabase(db.get());
}

}  // namespace kebro::test

#include "platform/providers.h"

#include <glib.h>

#include <algorithm>

namespace kebro {

namespace providers_detail {

Node::~Node() {
    for (auto& c : subscriptions_) c.disconnect();
    for (Node* on : dependencies_) on->dependents_.erase(this);
    for (Node* d : dependents_) d->dependencies_.erase(this);
}

void Node::notifyDependents() {
    // Dependents unlink themselves when told; work on a copy.
    std::vector<Node*> told(dependents_.begin(), dependents_.end());
    for (Node* d : told) {
        if (dependents_.count(d)) d->dependencyChanged();
    }
}

void Node::addDependency(Node& on) {
    if (&on == this) return;
    dependencies_.insert(&on);
    on.dependents_.insert(this);
}

void Node::detach() {
    for (auto& c : subscriptions_) c.disconnect();
    subscriptions_.clear();
    for (Node* on : dependencies_) on->dependents_.erase(this);
    dependencies_.clear();
}

void Node::markBuilt() { builtSequence_ = scope_.nextSequence(); }

bool tablesIntersect(const std::set<std::string>* wanted, const std::set<std::string>& written) {
    if (!wanted || wanted->empty()) return !written.empty();
    return std::any_of(written.begin(), written.end(), [wanted](const std::string& t) { return wanted->count(t) != 0; });
}

std::string failureText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return describeError(ex);
    } catch (...) {
        return "Unknown error";
    }
}

StreamBase::StreamBase(ProviderScope& scope, const std::set<std::string>& tables) : Node(scope), tables_(tables) {}

StreamBase::~StreamBase() {
    if (idleSource_) g_source_remove(idleSource_);
}

void StreamBase::dependencyChanged() {
    // Unsubscribe now: what this stream watched may be on its way out. The run links again.
    detach();
    schedule();
}

void StreamBase::schedule() {
    if (idleSource_) return;
    // Default idle priority runs after pending redraws, so a screen paints before the query.
    idleSource_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &StreamBase::onIdle, this, nullptr);
}

int StreamBase::onIdle(void* self) {
    auto* stream = static_cast<StreamBase*>(self);
    stream->idleSource_ = 0;
    stream->run();
    return G_SOURCE_REMOVE;
}

}  // namespace providers_detail

ProviderScope::ProviderScope() = default;

ProviderScope::~ProviderScope() {
    // Values are dropped newest first, so an object goes before the objects it was built from.
    std::vector<std::unique_ptr<providers_detail::Node>> all;
    all.reserve(nodes_.size());
    for (auto& [key, node] : nodes_) all.push_back(std::move(node));
    nodes_.clear();
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a->builtSequence() > b->builtSequence(); });
    for (auto& node : all) node->detach();
    all.clear();
}

namespace {
std::unique_ptr<ProviderScope>& appScopeStorage() {
    static std::unique_ptr<ProviderScope> scope;
    return scope;
}
}  // namespace

ProviderScope& appScope() {
    auto& scope = appScopeStorage();
    if (!scope) scope = std::make_unique<ProviderScope>();
    return *scope;
}

void resetAppScope() { appScopeStorage().reset(); }

}  // namespace kebro

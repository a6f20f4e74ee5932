#pragma once
// App-wide state in the shape the screens expect: global providers whose values live in a
// ProviderScope, created on first use and destroyed with the scope.
//
// Kinds of provider (each declared as an `inline const` global by the subsystem that owns it):
//   StateProvider<T>        a value with get/set; setting an equal value notifies nobody.
//   ObjectProvider<T>       an object built on first read by a factory taking a Ref; kept until
//                           something it watched changes or it is invalidated. When T derives from
//                           ChangeNotifier, its notifications reach the provider's watchers.
//   StreamProvider<T>       an AsyncValue<T> (loading / error / data) computed by a function and
//                           re-run, on idle and coalesced, after a committed write to a table it reads
//                           or after invalidate(). Never run inside the emission that triggered it.
//   StreamFamily<T, Key>    one StreamProvider per key; equal keys share one stream for the scope's life.
//
// Dependencies: a factory or compute function that reads another provider through `ref.watch(p)` is
// rebuilt (objects: dropped and made again at the next read; streams: re-run) when that one changes.
// `ref.read(p)` reads without that link.
//
// Everything runs on the GLib main loop of one thread; nothing here is thread-safe.
//
// Example:
//
//   inline const StateProvider<std::optional<std::string>> databasePasswordProvider{std::nullopt};
//
//   inline const ObjectProvider<BooksDatabase> databaseProvider{[](Ref& ref) {
//       const auto& password = ref.watch(databasePasswordProvider);
//       if (!password) throw Error("Database password not provided");
//       return std::make_shared<BooksDatabase>(openEncryptedConnection(*password));
//   }};
//
//   inline const StreamProvider<std::vector<Category>> categoriesProvider{{"categories"}, [](Ref& ref) {
//       auto& db = ref.watch(databaseProvider);   // a locked database becomes the stream's error
//       ref.rerunOnWrites(db.tablesChanged());    // any signal carrying a range of table names
//       return db.allCategories();
//   }};
//
//   inline const StreamFamily<std::vector<Transaction>, std::pair<std::optional<int64_t>, int>>
//       accountTransactionsProvider{{"transactions"}, [](Ref& ref, const auto& key) { ... }};
//
//   // In a screen:
//   auto& scope = appScope();
//   scope.set(darkModeProvider, true);
//   sigc::connection c = scope.watch(categoriesProvider, [this](const AsyncValue<std::vector<Category>>& v) {
//       if (v.hasData()) render(v.value());
//   });
//   const auto& now = scope.read(accountTransactionsProvider({accountId, 200}));  // loading at first
//   scope.invalidate(categoriesProvider);  // query anew
#include <sigc++/sigc++.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"

namespace kebro {

class ProviderScope;
class Ref;

// ----------------------------------------------------------------------------------------------
// AsyncValue: what a stream holds.

// The data is held once, behind a shared pointer: copying an AsyncValue, or keeping the data past
// the next delivery through share(), copies no list.
template <class T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(Loading{}); }
    static AsyncValue data(T value) { return AsyncValue(std::make_shared<const T>(std::move(value))); }
    // `text` is what a screen shows after its own prefix ("Error: " + text): the failure's own
    // words, as describeError gives them.
    static AsyncValue error(std::string text) { return AsyncValue(Failure{std::move(text)}); }

    bool isLoading() const { return std::holds_alternative<Loading>(state_); }
    bool hasData() const { return std::holds_alternative<Shared>(state_); }
    bool hasError() const { return std::holds_alternative<Failure>(state_); }

    // Precondition: hasData().
    const T& value() const { return *std::get<Shared>(state_); }
    // The data, or nullptr while loading or failed.
    const T* valueOrNull() const {
        const Shared* shared = std::get_if<Shared>(&state_);
        return shared ? shared->get() : nullptr;
    }
    // The data itself, kept alive for as long as the caller holds it; nullptr while loading or failed.
    std::shared_ptr<const T> share() const {
        const Shared* shared = std::get_if<Shared>(&state_);
        return shared ? *shared : nullptr;
    }
    // Precondition: hasError().
    const std::string& error() const { return std::get<Failure>(state_).text; }

private:
    using Shared = std::shared_ptr<const T>;
    struct Loading {};
    struct Failure {
        std::string text;
    };
    template <class V>
    explicit AsyncValue(V v) : state_(std::move(v)) {}
    std::variant<Loading, Shared, Failure> state_;
};

// ----------------------------------------------------------------------------------------------
// ChangeNotifier: a base for long-lived objects that tell listeners "something changed".

class ChangeNotifier {
public:
    ChangeNotifier() = default;
    ChangeNotifier(const ChangeNotifier&) = delete;
    ChangeNotifier& operator=(const ChangeNotifier&) = delete;
    virtual ~ChangeNotifier() = default;

    sigc::connection listen(sigc::slot<void()> listener) { return changed_.connect(std::move(listener)); }

protected:
    void notifyListeners() { changed_.emit(); }

private:
    sigc::signal<void()> changed_;
};

// ----------------------------------------------------------------------------------------------
// Provider declarations. They hold only how to make a value; values live in a scope.

template <class T>
class StateProvider {
public:
    explicit StateProvider(T initial) : initial_(std::move(initial)) {}
    StateProvider(const StateProvider&) = delete;
    StateProvider& operator=(const StateProvider&) = delete;
    const T& initial() const { return initial_; }

private:
    T initial_;
};

template <class T>
class ObjectProvider {
public:
    using Factory = std::function<std::shared_ptr<T>(Ref&)>;
    explicit ObjectProvider(Factory factory) : factory_(std::move(factory)) {}
    ObjectProvider(const ObjectProvider&) = delete;
    ObjectProvider& operator=(const ObjectProvider&) = delete;
    const Factory& factory() const { return factory_; }

private:
    Factory factory_;
};

template <class T>
class StreamProvider {
public:
    using Compute = std::function<T(Ref&)>;
    // `tables`: the tables the stream reads; a write to any other table does not re-run it. Empty
    // means every reported write re-runs it.
    StreamProvider(std::set<std::string> tables, Compute compute)
        : tables_(std::move(tables)), compute_(std::move(compute)) {}
    StreamProvider(const StreamProvider&) = delete;
    StreamProvider& operator=(const StreamProvider&) = delete;
    const std::set<std::string>& tables() const { return tables_; }
    const Compute& compute() const { return compute_; }

private:
    std::set<std::string> tables_;
    Compute compute_;
};

template <class T, class Key>
class StreamFamily;

// One member of a family: what `family(key)` gives, accepted wherever a StreamProvider is.
template <class T, class Key>
struct StreamFamilyMember {
    const StreamFamily<T, Key>* family;
    Key key;
};

// Key needs operator<.
template <class T, class Key>
class StreamFamily {
public:
    using Compute = std::function<T(Ref&, const Key&)>;
    StreamFamily(std::set<std::string> tables, Compute compute)
        : tables_(std::move(tables)), compute_(std::move(compute)) {}
    StreamFamily(const StreamFamily&) = delete;
    StreamFamily& operator=(const StreamFamily&) = delete;

    StreamFamilyMember<T, Key> operator()(Key key) const { return {this, std::move(key)}; }
    const std::set<std::string>& tables() const { return tables_; }
    const Compute& compute() const { return compute_; }

private:
    std::set<std::string> tables_;
    Compute compute_;
};

// ----------------------------------------------------------------------------------------------
// Internals: one node per provider (or family member) in a scope.

namespace providers_detail {

class Node {
public:
    explicit Node(ProviderScope& scope) : scope_(scope) {}
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    virtual ~Node();

    // Something this node watched changed.
    virtual void dependencyChanged() = 0;
    // A reported write touched these tables (already filtered by the caller).
    virtual void tablesWritten() { dependencyChanged(); }
    // The tables this node reads; empty: every write counts.
    virtual const std::set<std::string>* tables() const { return nullptr; }

    // Tells every dependent that this node changed; the links are cleared, dependents link again
    // when they rebuild.
    void notifyDependents();
    bool hasDependents() const { return !dependents_.empty(); }
    void addDependency(Node& on);
    // Drops the links to what this node watched and its write subscriptions.
    void detach();
    void addSubscription(sigc::connection c) { subscriptions_.push_back(c); }

    ProviderScope& scope() { return scope_; }
    std::uint64_t builtSequence() const { return builtSequence_; }
    void markBuilt();

protected:
    ProviderScope& scope_;

private:
    std::set<Node*> dependents_;
    std::set<Node*> dependencies_;
    std::vector<sigc::connection> subscriptions_;
    std::uint64_t builtSequence_ = 0;
};

template <class T>
class StateNode;
template <class T>
class ObjectNode;
template <class T>
class StreamNode;

bool tablesIntersect(const std::set<std::string>* wanted, const std::set<std::string>& written);

}  // namespace providers_detail

// ----------------------------------------------------------------------------------------------
// Ref: what factories and compute functions get. Valid only during that call.

class Ref {
public:
    Ref(ProviderScope& scope, providers_detail::Node& owner) : scope_(scope), owner_(owner) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    ProviderScope& scope() { return scope_; }

    // Reads `p` and rebuilds the owner when it changes. The link is made before `p` is built, so a
    // failing build (a locked database) still brings the owner back once `p` can be built.
    template <class P>
    decltype(auto) watch(const P& p);
    // Reads `p` without a link.
    template <class P>
    decltype(auto) read(const P& p);

    // Re-runs the owner after `tablesChanged` reports a write to one of the owner's tables. The
    // signal's argument is any range of table names (std::set, std::vector of std::string...).
    template <class Signal>
    void rerunOnWrites(Signal& tablesChanged);
    // The same with an explicit list of tables instead of the provider's own.
    template <class Signal>
    void rerunOnWrites(Signal& tablesChanged, std::set<std::string> tables);

private:
    ProviderScope& scope_;
    providers_detail::Node& owner_;
};

// ----------------------------------------------------------------------------------------------
// ProviderScope: owns the value of every provider read through it.

class ProviderScope {
public:
    ProviderScope();
    ProviderScope(const ProviderScope&) = delete;
    ProviderScope& operator=(const ProviderScope&) = delete;
    ~ProviderScope();

    // --- state values
    template <class T>
    const T& read(const StateProvider<T>& p) {
        return stateNode(p).value();
    }
    template <class T>
    void set(const StateProvider<T>& p, T value) {
        stateNode(p).set(std::move(value));
    }
    // `listener` gets the new value after each change.
    template <class T>
    sigc::connection watch(const StateProvider<T>& p, std::type_identity_t<sigc::slot<void(const T&)>> listener) {
        return stateNode(p).changed().connect(std::move(listener));
    }

    // --- objects. The reference stays valid until the provider is invalidated or the scope ends.
    // Throws what the factory throws; a failed build is tried again at the next read.
    template <class T>
    T& read(const ObjectProvider<T>& p) {
        return objectNode(p).get();
    }
    // Called when the object is dropped (to be made again), and on each notification when T is a
    // ChangeNotifier.
    template <class T>
    sigc::connection watch(const ObjectProvider<T>& p, sigc::slot<void()> listener) {
        auto& node = objectNode(p);
        node.ensureBuiltQuietly();
        return node.changed().connect(std::move(listener));
    }

    // --- streams. The first read starts the first run on idle; until then the value is loading.
    template <class T>
    const AsyncValue<T>& read(const StreamProvider<T>& p) {
        return streamNode(p).value();
    }
    template <class T, class Key>
    const AsyncValue<T>& read(const StreamFamilyMember<T, Key>& m) {
        return familyNode(m).value();
    }
    // `listener` gets the new value after each run (loading is not announced again on a re-run:
    // the previous data stays until the new one is ready).
    template <class T>
    sigc::connection watch(const StreamProvider<T>& p, std::type_identity_t<sigc::slot<void(const AsyncValue<T>&)>> listener) {
        return streamNode(p).changed().connect(std::move(listener));
    }
    template <class T, class Key>
    sigc::connection watch(const StreamFamilyMember<T, Key>& m, std::type_identity_t<sigc::slot<void(const AsyncValue<T>&)>> listener) {
        return familyNode(m).changed().connect(std::move(listener));
    }

    // --- invalidation: an object is dropped and made again at its next read; a stream runs again on
    // idle; watchers of either are told. A provider never read in this scope is left alone.
    template <class T>
    void invalidate(const ObjectProvider<T>& p) {
        if (auto* node = find<providers_detail::ObjectNode<T>>(&p)) node->dependencyChanged();
    }
    template <class T>
    void invalidate(const StreamProvider<T>& p) {
        if (auto* node = find<providers_detail::StreamNode<T>>(&p)) node->dependencyChanged();
    }
    template <class T, class Key>
    void invalidate(const StreamFamilyMember<T, Key>& m);
    // Every member of the family.
    template <class T, class Key>
    void invalidate(const StreamFamily<T, Key>& f);

    // Drops a family member nobody watches any more, so that it stops running again after writes; a
    // member still watched, or read by another provider, is kept.
    template <class T, class Key>
    void release(const StreamFamilyMember<T, Key>& m);

    // Whether this provider has a value in this scope (for tests and diagnostics).
    bool contains(const void* provider) const { return nodes_.count(provider) != 0; }

    // Internal: the next build sequence number (dependencies finish before their dependents).
    std::uint64_t nextSequence() { return ++sequence_; }

private:
    template <class T, class Key>
    struct FamilyNode;

    template <class N>
    N* find(const void* key) {
        auto it = nodes_.find(key);
        return it == nodes_.end() ? nullptr : static_cast<N*>(it->second.get());
    }
    template <class N, class... Args>
    N& findOrCreate(const void* key, Args&&... args) {
        if (auto* n = find<N>(key)) return *n;
        auto node = std::make_unique<N>(*this, std::forward<Args>(args)...);
        N& ref = *node;
        nodes_.emplace(key, std::move(node));
        return ref;
    }

    template <class T>
    providers_detail::StateNode<T>& stateNode(const StateProvider<T>& p);
    template <class T>
    providers_detail::ObjectNode<T>& objectNode(const ObjectProvider<T>& p);
    template <class T>
    providers_detail::StreamNode<T>& streamNode(const StreamProvider<T>& p);
    template <class T, class Key>
    providers_detail::StreamNode<T>& familyNode(const StreamFamilyMember<T, Key>& m);

    friend class Ref;
    std::map<const void*, std::unique_ptr<providers_detail::Node>> nodes_;
    std::uint64_t sequence_ = 0;
};

// The application's one scope, made on first use.
ProviderScope& appScope();
// Destroys the application's scope and every value in it; the next appScope() makes a fresh one.
// For tests and for nothing else.
void resetAppScope();

// ----------------------------------------------------------------------------------------------
// Implementation of the templates.

namespace providers_detail {

// The text a stream keeps for a failed run.
std::string failureText(std::exception_ptr e);

template <class T>
class StateNode final : public Node {
public:
    StateNode(ProviderScope& scope, const T& initial) : Node(scope), value_(initial) { markBuilt(); }
    const T& value() const { return value_; }
    void set(T v) {
        if (v == value_) return;
        value_ = std::move(v);
        changed_.emit(value_);
        notifyDependents();
    }
    sigc::signal<void(const T&)>& changed() { return changed_; }
    // A state depends on nothing.
    void dependencyChanged() override {}

private:
    T value_;
    sigc::signal<void(const T&)> changed_;
};

template <class T>
class ObjectNode final : public Node {
public:
    ObjectNode(ProviderScope& scope, const ObjectProvider<T>& p) : Node(scope), provider_(p) {}
    ~ObjectNode() override { notifications_.disconnect(); }

    T& get() {
        if (value_) return *value_;
        if (building_) throw Error("A provider depends on itself");
        building_ = true;
        try {
            Ref ref(scope_, *this);
            std::shared_ptr<T> made = provider_.factory()(ref);
            building_ = false;
            if (!made) throw Error("A provider's factory returned nothing");
            value_ = std::move(made);
        } catch (...) {
            building_ = false;
            throw;
        }
        markBuilt();
        if constexpr (std::is_base_of_v<ChangeNotifier, T>) {
            notifications_ = value_->listen([this] {
                changed_.emit();
                notifyDependents();
            });
        }
        return *value_;
    }
    // Builds when possible; a failure is left for the next read to report.
    void ensureBuiltQuietly() {
        try {
            get();
        } catch (...) {
        }
    }
    void dependencyChanged() override {
        detach();
        notifications_.disconnect();
        // Dependents go first: they may hold references into this object.
        notifyDependents();
        value_.reset();
        changed_.emit();
    }
    sigc::signal<void()>& changed() { return changed_; }

private:
    const ObjectProvider<T>& provider_;
    std::shared_ptr<T> value_;
    bool building_ = false;
    sigc::connection notifications_;
    sigc::signal<void()> changed_;
};

// Shared, type-free part of a stream: scheduling of runs on idle.
class StreamBase : public Node {
public:
    explicit StreamBase(ProviderScope& scope, const std::set<std::string>& tables);
    ~StreamBase() override;
    void dependencyChanged() override;
    const std::set<std::string>* tables() const override { return &tables_; }

protected:
    // Runs the computation and stores its result; called from idle only.
    virtual void run() = 0;
    void schedule();

private:
    static int onIdle(void* self);
    const std::set<std::string>& tables_;
    unsigned idleSource_ = 0;
};

template <class T>
class StreamNode final : public StreamBase {
public:
    using Compute = std::function<T(Ref&)>;
    StreamNode(ProviderScope& scope, const std::set<std::string>& tables, Compute compute)
        : StreamBase(scope, tables), compute_(std::move(compute)) {
        schedule();
    }
    const AsyncValue<T>& value() const { return value_; }
    sigc::signal<void(const AsyncValue<T>&)>& changed() { return changed_; }
    // Nobody listens to it and no provider reads it.
    bool unused() const { return changed_.empty() && !hasDependents(); }

protected:
    void run() override {
        detach();
        markBuilt();
        Ref ref(scope_, *this);
        try {
            value_ = AsyncValue<T>::data(compute_(ref));
        } catch (...) {
            value_ = AsyncValue<T>::error(failureText(std::current_exception()));
        }
        changed_.emit(value_);
        notifyDependents();
    }

private:
    Compute compute_;
    AsyncValue<T> value_ = AsyncValue<T>::loading();
    sigc::signal<void(const AsyncValue<T>&)> changed_;
};

}  // namespace providers_detail

template <class T, class Key>
struct ProviderScope::FamilyNode final : providers_detail::Node {
    explicit FamilyNode(ProviderScope& scope) : Node(scope) {}
    void dependencyChanged() override {
        for (auto& [key, member] : members) member->dependencyChanged();
    }
    std::map<Key, std::unique_ptr<providers_detail::StreamNode<T>>> members;
};

template <class T>
providers_detail::StateNode<T>& ProviderScope::stateNode(const StateProvider<T>& p) {
    return findOrCreate<providers_detail::StateNode<T>>(&p, p.initial());
}

template <class T>
providers_detail::ObjectNode<T>& ProviderScope::objectNode(const ObjectProvider<T>& p) {
    return findOrCreate<providers_detail::ObjectNode<T>>(&p, p);
}

template <class T>
providers_detail::StreamNode<T>& ProviderScope::streamNode(const StreamProvider<T>& p) {
    return findOrCreate<providers_detail::StreamNode<T>>(&p, p.tables(), p.compute());
}

template <class T, class Key>
providers_detail::StreamNode<T>& ProviderScope::familyNode(const StreamFamilyMember<T, Key>& m) {
    auto& family = findOrCreate<FamilyNode<T, Key>>(m.family);
    auto it = family.members.find(m.key);
    if (it == family.members.end()) {
        const StreamFamily<T, Key>* f = m.family;
        Key key = m.key;
        auto compute = [f, key](Ref& ref) { return f->compute()(ref, key); };
        auto node = std::make_unique<providers_detail::StreamNode<T>>(*this, f->tables(), std::move(compute));
        it = family.members.emplace(m.key, std::move(node)).first;
    }
    return *it->second;
}

template <class T, class Key>
void ProviderScope::invalidate(const StreamFamilyMember<T, Key>& m) {
    auto* family = find<FamilyNode<T, Key>>(m.family);
    if (!family) return;
    auto it = family->members.find(m.key);
    if (it != family->members.end()) it->second->dependencyChanged();
}

template <class T, class Key>
void ProviderScope::release(const StreamFamilyMember<T, Key>& m) {
    auto* family = find<FamilyNode<T, Key>>(m.family);
    if (!family) return;
    auto it = family->members.find(m.key);
    if (it != family->members.end() && it->second->unused()) family->members.erase(it);
}

template <class T, class Key>
void ProviderScope::invalidate(const StreamFamily<T, Key>& f) {
    if (auto* family = find<FamilyNode<T, Key>>(&f)) family->dependencyChanged();
}

template <class P>
decltype(auto) Ref::watch(const P& p) {
    if constexpr (requires { scope_.stateNode(p); }) {
        auto& node = scope_.stateNode(p);
        owner_.addDependency(node);
        return node.value();
    } else if constexpr (requires { scope_.objectNode(p); }) {
        auto& node = scope_.objectNode(p);
        owner_.addDependency(node);
        return node.get();
    } else if constexpr (requires { scope_.streamNode(p); }) {
        auto& node = scope_.streamNode(p);
        owner_.addDependency(node);
        return node.value();
    } else {
        auto& node = scope_.familyNode(p);
        owner_.addDependency(node);
        return node.value();
    }
}

template <class P>
decltype(auto) Ref::read(const P& p) {
    return scope_.read(p);
}

template <class Signal>
void Ref::rerunOnWrites(Signal& tablesChanged) {
    providers_detail::Node* owner = &owner_;
    owner_.addSubscription(tablesChanged.connect([owner](const auto& written) {
        std::set<std::string> names;
        for (const auto& t : written) names.emplace(t);
        if (providers_detail::tablesIntersect(owner->tables(), names)) owner->tablesWritten();
    }));
}

template <class Signal>
void Ref::rerunOnWrites(Signal& tablesChanged, std::set<std::string> tables) {
    providers_detail::Node* owner = &owner_;
    auto wanted = std::make_shared<const std::set<std::string>>(std::move(tables));
    owner_.addSubscription(tablesChanged.connect([owner, wanted](const auto& written) {
        std::set<std::string> names;
        for (const auto& t : written) names.emplace(t);
        if (providers_detail::tablesIntersect(wanted.get(), names)) owner->tablesWritten();
    }));
}

}  // namespace kebro

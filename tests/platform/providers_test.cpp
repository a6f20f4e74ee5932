/*
 * Checks the provider scope: plain values, objects built on demand, and streams that run again
 * when their inputs or tables change. The providers form a chain, from the password to the books
 * and from there to the account and entry streams, so a change at the top reaches the bottom.
 * Streams run from the main loop and not inside read() or a signal emission, so the tests turn the
 * loop before they look at results. Query counts live in the books object and start again with a
 * new one, while the count of built objects is global.
 */
#include "platform/providers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace kebro {
namespace {

// A stand-in for the books: reports committed writes by table name and counts the queries run.
struct FakeBooks {
    // Carries the names of the written tables; the streams below compare them with their own.
    sigc::signal<void(const std::vector<std::string>&)> tablesChanged;
    int accountQueries = 0;
    int entryQueries = 0;
    std::vector<std::string> accounts{"Cash"};
};

// Empty stands for locked: the books cannot be built until a password is set.
inline const StateProvider<std::optional<std::string>> passwordProvider{std::nullopt};
inline const StateProvider<bool> darkProvider{false};

int booksBuilt = 0;
inline const ObjectProvider<FakeBooks> booksProvider{[](Ref& ref) {
    // The watch comes before the throw, so the dependency is known even after a failure and
    // setting the password later leads to a new attempt.
    if (!ref.watch(passwordProvider)) throw Error("Database password not provided");
    ++booksBuilt;
    return std::make_shared<FakeBooks>();
}};

inline const StreamProvider<std::vector<std::string>> accountNamesProvider{
    {"accounts"}, [](Ref& ref) {
        auto& books = ref.watch(booksProvider);
        // Links this stream to the books object obtained in this run. When the books are rebuilt,
        // the next run links it to the new object's signal.
        ref.rerunOnWrites(books.tablesChanged);
        ++books.accountQueries;
        return books.accounts;
    }};

using EntriesKey = std::pair<std::optional<long>, int>;
inline const StreamFamily<std::string, EntriesKey> entriesProvider{
    {"transactions"}, [](Ref& ref, const EntriesKey& key) {
        auto& books = ref.watch(booksProvider);
        ref.rerunOnWrites(books.tablesChanged);
        ++books.entryQueries;
        // The key {7, 50} gives "7/50", and one without an account gives "all/50", so a value
        // shows which member produced it.
        return (key.first ? std::to_string(*key.first) : std::string("all")) + "/" + std::to_string(key.second);
    }};

class Notifier : public ChangeNotifier {
public:
    void poke() { notifyListeners(); }
};
inline const ObjectProvider<Notifier> notifierProvider{[](Ref&) { return std::make_shared<Notifier>(); }};

class ProvidersTest : public ::testing::Test {
protected:
    // The counter is global and would otherwise carry builds over from an earlier test.
    void SetUp() override { booksBuilt = 0; }
    void unlock() { scope.set(passwordProvider, std::optional<std::string>("secret")); }
    template <class P>
    bool settled(const P& p) {
        // The first read starts the stream and later ones poll it. An error ends the wait as well
        // as data does, so callers check which one they got.
        return test::runLoopUntil([&] { return !scope.read(p).isLoading(); }, 2000);
    }
    ProviderScope scope;
};

TEST_F(ProvidersTest, StateNotifiesOnlyOnRealChange) {
    std::vector<bool> seen;
    auto c = scope.watch(darkProvider, [&](const bool& v) { seen.push_back(v); });
    EXPECT_FALSE(scope.read(darkProvider));
    // The value is already false, so this notifies nobody. Of the four sets only the second and
    // the fourth change it, and the watcher is not called with the starting value.
    scope.set(darkProvider, false);
    scope.set(darkProvider, true);
    scope.set(darkProvider, true);
    scope.set(darkProvider, false);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ProvidersTest, ObjectIsBuiltOnceAndFailsWhileItsInputIsMissing) {
    try {
        scope.read(booksProvider);
        FAIL() << "read while locked";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Database password not provided");
    }
    unlock();
    // Both references belong to the object built for the current password and must not be used
    // once the password changes below.
    FakeBooks& a = scope.read(booksProvider);
    FakeBooks& b = scope.read(booksProvider);
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(booksBuilt, 1);
    // A changed input makes a new object at the next read.
    scope.set(passwordProvider, std::optional<std::string>("other"));
    scope.read(booksProvider);
    EXPECT_EQ(booksBuilt, 2);
}

TEST_F(ProvidersTest, StreamStartsLoadingFailsWhileLockedAndRecoversOnUnlock) {
    // The first read only schedules the run, so even a stream that is bound to fail reports
    // loading at first.
    EXPECT_TRUE(scope.read(accountNamesProvider).isLoading());
    ASSERT_TRUE(settled(accountNamesProvider));
    ASSERT_TRUE(scope.read(accountNamesProvider).hasError());
    EXPECT_EQ(scope.read(accountNamesProvider).error(), "Database password not provided");

    unlock();
    // Waits for data and not through settled(), which would also accept the error left from the
    // locked run.
    ASSERT_TRUE(test::runLoopUntil([&] { return scope.read(accountNamesProvider).hasData(); }, 2000));
    EXPECT_EQ(scope.read(accountNamesProvider).value(), std::vector<std::string>{"Cash"});
}

TEST_F(ProvidersTest, SeveralWritesReRunOnceAfterTheEmissionAndOtherTablesDoNot) {
    unlock();
    ASSERT_TRUE(settled(accountNamesProvider));
    auto& books = scope.read(booksProvider);
    ASSERT_EQ(books.accountQueries, 1);

    int deliveries = 0;
    // Attached once the first result is in, so that only deliveries from later runs are counted.
    auto c = scope.watch(accountNamesProvider,
                         [&](const AsyncValue<std::vector<std::string>>&) { ++deliveries; });

    books.accounts.push_back("Bank");
    books.tablesChanged.emit({"accounts"});
    EXPECT_EQ(books.accountQueries, 1) << "never run inside the emission";
    // A write that names several tables counts if one of them is the stream's own.
    books.tablesChanged.emit({"transactions", "accounts"});
    books.tablesChanged.emit({"accounts"});
    test::drainLoop();
    // Three emissions before the loop turns are merged into one run: 1 query before, 2 now.
    EXPECT_EQ(books.accountQueries, 2);
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(scope.read(accountNamesProvider).value().size(), 2u);

    books.tablesChanged.emit({"categories"});
    // An empty list names no table, so it starts no run either.
    books.tablesChanged.emit({});
    test::drainLoop();
    EXPECT_EQ(books.accountQueries, 2);

    // Still subscribed after the re-run.
    books.tablesChanged.emit({"accounts"});
    test::drainLoop();
    EXPECT_EQ(books.accountQueries, 3);
}

TEST_F(ProvidersTest, InvalidateReRunsStreamsAndRebuildsObjects) {
    unlock();
    ASSERT_TRUE(settled(accountNamesProvider));
    scope.invalidate(accountNamesProvider);
    // The second call falls together with the first, so one further query runs: 1 + 1 = 2.
    scope.invalidate(accountNamesProvider);
    test::drainLoop();
    EXPECT_EQ(scope.read(booksProvider).accountQueries, 2);
    EXPECT_TRUE(scope.read(accountNamesProvider).hasData()) << "the old data stays during a re-run";

    // Dropping the books object re-runs the stream over the new one.
    int rebuilt = 0;
    auto c = scope.watch(booksProvider, [&] { ++rebuilt; });
    scope.invalidate(booksProvider);
    // The watcher is told at once, before the loop has turned; the stream over the books runs
    // later.
    EXPECT_EQ(rebuilt, 1);
    test::drainLoop();
    EXPECT_EQ(booksBuilt, 2);
    // A count of 1 belongs to the new object. The old one stood at 2.
    EXPECT_EQ(scope.read(booksProvider).accountQueries, 1);
}

TEST_F(ProvidersTest, FamilyMembersAreSharedPerKeyAndRunApart) {
    unlock();
    const EntriesKey some{7, 50};
    const EntriesKey all{std::nullopt, 50};
    scope.read(entriesProvider(some));
    // Built separately but equal to `some`, so it reaches the same member: three reads, two
    // queries.
    scope.read(entriesProvider(EntriesKey{7, 50}));
    scope.read(entriesProvider(all));
    ASSERT_TRUE(settled(entriesProvider(some)));
    ASSERT_TRUE(settled(entriesProvider(all)));
    auto& books = scope.read(booksProvider);
    EXPECT_EQ(books.entryQueries, 2);
    EXPECT_EQ(scope.read(entriesProvider(some)).value(), "7/50");
    EXPECT_EQ(scope.read(entriesProvider(all)).value(), "all/50");

    scope.invalidate(entriesProvider(some));
    test::drainLoop();
    // One member invalidated adds one query, 2 + 1 = 3. The whole family and then a write to its
    // table add two each, giving 5 and 7.
    EXPECT_EQ(books.entryQueries, 3);
    scope.invalidate(entriesProvider);
    test::drainLoop();
    EXPECT_EQ(books.entryQueries, 5);
    books.tablesChanged.emit({"transactions"});
    test::drainLoop();
    EXPECT_EQ(books.entryQueries, 7);
}

TEST_F(ProvidersTest, AReleasedMemberStopsRunningUnlessSomeoneStillWatchesIt) {
    unlock();
    const EntriesKey left{1, 10};
    const EntriesKey shared{2, 10};
    auto leftWatch = scope.watch(entriesProvider(left), [](const AsyncValue<std::string>&) {});
    auto mine = scope.watch(entriesProvider(shared), [](const AsyncValue<std::string>&) {});
    auto theirs = scope.watch(entriesProvider(shared), [](const AsyncValue<std::string>&) {});
    ASSERT_TRUE(settled(entriesProvider(left)));
    ASSERT_TRUE(settled(entriesProvider(shared)));
    auto& books = scope.read(booksProvider);
    ASSERT_EQ(books.entryQueries, 2);

    // Released while watched: nothing happens.
    scope.release(entriesProvider(left));
    leftWatch.disconnect();
    mine.disconnect();
    scope.release(entriesProvider(left));
    // `theirs` is still connected, so this member survives its release.
    scope.release(entriesProvider(shared));
    books.tablesChanged.emit({"transactions"});
    test::drainLoop();
    // One query for each member at the start, then one for the shared member: 2 + 1 = 3. The
    // released one would have made it 4.
    EXPECT_EQ(books.entryQueries, 3) << "only the member still watched runs again";

    // Read again, the released member starts over.
    EXPECT_TRUE(scope.read(entriesProvider(left)).isLoading());
    ASSERT_TRUE(settled(entriesProvider(left)));
    EXPECT_EQ(scope.read(entriesProvider(left)).value(), "1/10");
}

TEST_F(ProvidersTest, ChangeNotifierReachesWatchers) {
    int heard = 0;
    auto c = scope.watch(notifierProvider, [&] { ++heard; });
    scope.read(notifierProvider).poke();
    scope.read(notifierProvider).poke();
    EXPECT_EQ(heard, 2);
}

TEST(ProviderScopeLifetime, AStreamGoneBeforeItsIdleRunIsNotRun) {
    // This test does not use the fixture, so it resets the counter itself.
    booksBuilt = 0;
    {
        ProviderScope scope;
        scope.set(passwordProvider, std::optional<std::string>("x"));
        // Schedules the run, and the scope is destroyed before the loop gets a turn to carry it
        // out.
        scope.read(accountNamesProvider);
    }
    // The pending run was cancelled with the scope: it never builds the books it would have read.
    test::drainLoop();
    EXPECT_EQ(booksBuilt, 0);
}

TEST(AppScope, ResetGivesFreshValues) {
    appScope().set(darkProvider, true);
    resetAppScope();
    EXPECT_FALSE(appScope().read(darkProvider));
    // The scope is shared by the process, so it is left fresh for later tests.
    resetAppScope();
}

}  // namespace
}  // namespace kebro

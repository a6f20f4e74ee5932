#pragma once
// The app-wide providers of the books: the master password, the books object, and the four shared
// streams. Each stream re-runs on idle after a committed write to a table it reads.
//
//   auto& db = appScope().read(databaseProvider);           // throws while locked
//   appScope().watch(categoriesProvider, [](const AsyncValue<std::vector<Category>>& v) { ... });
//   appScope().read(accountTransactionsProvider({accountId, 500}));
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/providers.h"
#include "store/books_database.h"

namespace kebro::store {

// The master password: none until the lock screen has proved it; set once per run.
inline const StateProvider<std::optional<std::string>> databasePasswordProvider{std::nullopt};

// The books object for the rest of the run, on the proved password; never closed by the program.
// Reading it while the password is none fails with "Database password not provided".
inline const ObjectProvider<BooksDatabase> databaseProvider{[](Ref& ref) {
    const auto& password = ref.watch(databasePasswordProvider);
    if (!password) throw Error("Database password not provided");
    return std::make_shared<BooksDatabase>(openEncryptedConnection(*password));
}};

// Accounts of namespace "kebro" that are neither root nor hidden, by name in byte order.
inline const StreamProvider<std::vector<Account>> visibleAccountsProvider{{"accounts"}, [](Ref& ref) {
    auto& db = ref.watch(databaseProvider);
    ref.rerunOnWrites(db.tablesChanged());
    return db.visibleAccounts();
}};

// Every category by name in byte order.
inline const StreamProvider<std::vector<Category>> categoriesProvider{{"categories"}, [](Ref& ref) {
    auto& db = ref.watch(databaseProvider);
    ref.rerunOnWrites(db.tablesChanged());
    return db.allCategories();
}};

// Keyed by (account id or none, limit): that account's entries as source or destination, or every
// entry without an id; newest first, at most limit rows. Equal keys share one stream.
using AccountTransactionsKey = std::pair<std::optional<std::int64_t>, std::int64_t>;
inline const StreamFamily<std::vector<Transaction>, AccountTransactionsKey> accountTransactionsProvider{
    {"transactions"}, [](Ref& ref, const AccountTransactionsKey& key) {
        auto& db = ref.watch(databaseProvider);
        ref.rerunOnWrites(db.tablesChanged());
        return db.accountTransactions(key.first, key.second);
    }};

}  // namespace kebro::store

#pragma once
// The income and expense accounts that stand for categories: an entry filed under a category has
// the account named like it (without regard to case) on its counter side, "Uncategorized" without
// one, found among the books' accounts or made under the Income or Expenses root.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::accounts {

inline constexpr const char* kUncategorizedAccountName = "Uncategorized";

// The income or expense account that stands for a category.
struct CategoryAccount {
    std::string type;
    std::string name;
    bool operator==(const CategoryAccount&) const = default;
};

// Whether `account` is exactly of that type and named like it without regard to case.
bool isAccountFor(const store::Account& account, const CategoryAccount& wanted);

// The root an account made for `account` goes under: Expenses (5) or Income (4).
std::int64_t categoryAccountRoot(const CategoryAccount& account);

// The first account, in the order given, of exactly that type whose name matches without regard to
// case; none when there is none.
std::optional<std::int64_t> findCategoryAccount(const std::vector<store::Account>& accounts,
                                                const CategoryAccount& wanted);

// Every account of the books in stored order (every namespace, root and hidden ones included).
std::vector<store::Account> accountsInStoredOrder(store::BooksDatabase& db);

// The account found among every account of the books, or a new one under the Expenses (5) or
// Income (4) root in `currency`.
Task<std::int64_t> findOrCreateCategoryAccount(store::BooksDatabase* db, store::DataBridgeRepository* repo,
                                               CategoryAccount wanted, std::string currency);

}  // namespace kebro::accounts

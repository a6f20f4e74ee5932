/*
 * Matches a category to its income or expense account by exact type and case-blind name, and
 * creates the account when the search finds none. The search takes the first match in id order, so
 * with duplicates the oldest id wins each time. The root for a new account follows from its type
 * alone.
 */
#include "accounts/category_accounts.h"

#include "platform/sql/condition.h"
#include "platform/text.h"
#include "store/flow_classification.h"

namespace kebro::accounts {

bool isAccountFor(const store::Account& account, const CategoryAccount& wanted) {
    return account.accountType == wanted.type && text::lowerCase(account.name) == text::lowerCase(wanted.name);
}

std::int64_t categoryAccountRoot(const CategoryAccount& account) {
    // Any type other than "expense" lands under Income, so callers pass one of the two.
    return account.type == "expense" ? store::kExpensesRootId : store::kIncomeRootId;
}

std::optional<std::int64_t> findCategoryAccount(const std::vector<store::Account>& accounts,
                                                const CategoryAccount& wanted) {
    for (const auto& a : accounts) {
        if (isAccountFor(a, wanted)) return a.id;
    }
    return std::nullopt;
}

std::vector<store::Account> accountsInStoredOrder(store::BooksDatabase& db) {
    return db.select(db.accounts(), {}, {sql::ascending(db.accounts().col("id"))});
}

Task<std::int64_t> findOrCreateCategoryAccount(store::BooksDatabase* db, store::DataBridgeRepository* repo,
                                               CategoryAccount wanted, std::string currency) {
    // The search comes first, so a second call for the same category returns the existing account;
    // `currency` then has no effect.
    if (auto found = findCategoryAccount(accountsInStoredOrder(*db), wanted)) co_return *found;
    store::CreateAccountOptions options;
    options.currency = std::move(currency);
    co_return co_await repo->createAccount(wanted.type, wanted.name, categoryAccountRoot(wanted), options);
}

}  // namespace kebro::accounts

#pragma once
// An entry's category and its counter account move together. An entry recorded without a counter
// account is filed under the income or expense account named like its category ("Uncategorized"
// without one), found or made here. When the category changes, a counter side that is the old
// category's account (or an "Uncategorized" account, or the Income or Expenses root, which stand
// for no counter account) moves to the new category's account, found or made the same way, so the
// grid, the account tree and the reports file the entry in one place. A counter side that is one of
// the user's own accounts (asset, liability, equity) never moves.
//
// What it does not do: decide whether an entry counts as income or expense; the books store does.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/category_accounts.h"
#include "platform/async/task.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::journal {

using accounts::CategoryAccount;
using accounts::categoryAccountRoot;
using accounts::findCategoryAccount;
using accounts::findOrCreateCategoryAccount;
using accounts::kUncategorizedAccountName;

// The account an entry of `category` (none: no category) is filed under on its debited side
// (`debitSide`, money spent) or its credited side (money received): named like the category, or
// "Uncategorized"; of the category's own type when that is "income" or "expense" (a refund credits
// the expense account it was spent from), else "expense" on the debited side and "income" on the
// credited one.
CategoryAccount categoryAccountFor(const store::Category* category, bool debitSide);

// The side of an entry that follows its category to a new account.
struct CounterMove {
    // The destination (debited) side moves, else the source.
    bool destination = true;
    CategoryAccount target;
    // The currency of an account that has to be made: the one the moved side had.
    std::string currency;
};

using AccountsById = std::unordered_map<std::int64_t, store::Account>;
using CategoriesById = std::unordered_map<std::int64_t, store::Category>;

// Whether `entry` (as it will be stored, sides included) moves a side when its category changes
// from `oldCategory` to `newCategory` (either may be none), and which. None when no side is the old
// category's account, when the new category is a transfer one (its other account is the user's own
// choice), or when the side already is the target account.
std::optional<CounterMove> planCounterMove(const store::Transaction& entry, const AccountsById& accounts,
                                           const store::Category* oldCategory, const store::Category* newCategory);

// A planned move with its account found or made.
struct ResolvedMove {
    std::int64_t entryId = 0;
    bool destination = true;
    std::int64_t accountId = 0;
};

// Plans the moves of `entries`, each from its own stored category to `newCategory`, and finds or
// makes the accounts they need (each once). An entry whose other side already is the target account
// does not move.
Task<std::vector<ResolvedMove>> resolveCounterMoves(store::BooksDatabase* db, store::DataBridgeRepository* repo,
                                                    std::vector<store::Transaction> entries,
                                                    std::optional<std::int64_t> newCategory);

// `row` (as it is about to be stored) with its counter side moved to the account of its category
// (`row.categoryId`), the category having been `oldCategory`; unchanged when no side moves.
Task<store::Transaction> followCategory(store::BooksDatabase* db, store::DataBridgeRepository* repo,
                                        store::Transaction row, std::optional<std::int64_t> oldCategory);

// Writes the moves, grouped by side and account, in statements that each bind at most what the
// connection allows; the caller runs it inside its own database transaction.
void writeCounterMoves(store::BooksDatabase& db, const std::vector<ResolvedMove>& moves);

// Runs `write` over `ids` in consecutive slices small enough to bind in one statement, leaving
// `reserved` bound values for the statement's other values.
void forEachIdChunk(store::BooksDatabase& db, const std::vector<std::int64_t>& ids, std::size_t reserved,
                    const std::function<void(const std::vector<std::int64_t>&)>& write);

}  // namespace kebro::journal

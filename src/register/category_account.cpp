/*
 * Works out which side of an entry follows a category change, then turns that plan into account
 * ids and updates. planCounterMove decides from maps in memory. resolveCounterMoves loads the
 * accounts and categories, plans all entries, and only then finds or creates the target accounts.
 * followCategory takes the same path for a single row and returns it changed but unsaved, while
 * writeCounterMoves stores a resolved list. Resolving can therefore add accounts, but no stored
 * entry changes before a write.
 */
#include "register/category_account.h"

#include <algorithm>
#include <map>

#include "platform/sql/condition.h"
#include "platform/text.h"
#include "store/companions.h"
#include "store/flow_classification.h"

namespace kebro::journal {

using accounts::isAccountFor;

namespace {

bool isIncomeOrExpense(const store::Account& a) { return a.accountType == "income" || a.accountType == "expense"; }

// Whether a side holds the old category's account, or one that stands for no category at all.
bool standsForCategory(const store::Account& a, const store::Category* oldCategory) {
    // The type is tested before the name, so an asset account that happens to be called
    // "Groceries" is not taken for the account of a category "Groceries".
    if (!isIncomeOrExpense(a)) return false;
    // A root counts whatever the old category is, even none.
    if (a.isRoot) return true;
    const std::string name = text::lowerCase(a.name);
    if (name == text::lowerCase(kUncategorizedAccountName)) return true;
    return oldCategory && name == text::lowerCase(oldCategory->name);
}

// The pointer leads into the map and is good only while that element stays there. An unknown id
// gives null, which planCounterMove treats as a side that cannot move.
const store::Account* accountOf(const AccountsById& accounts, std::int64_t id) {
    auto it = accounts.find(id);
    return it == accounts.end() ? nullptr : &it->second;
}

}  // namespace

CategoryAccount categoryAccountFor(const store::Category* category, bool debitSide) {
    CategoryAccount out;
    out.name = category ? category->name : kUncategorizedAccountName;
    // The type decides before the side does. An "Expense" category gives an expense account even
    // on the credited side; a "transfer" type or no category falls through to the side, so none on
    // the source gives "Uncategorized" of type income.
    const std::string type = category ? text::lowerCase(category->type) : std::string();
    if (type == "income" || type == "expense") out.type = type;
    else out.type = debitSide ? "expense" : "income";
    return out;
}

std::optional<CounterMove> planCounterMove(const store::Transaction& entry, const AccountsById& accounts,
                                           const store::Category* oldCategory, const store::Category* newCategory) {
    // A transfer category's other side is one of the user's own accounts, picked by the user.
    if (newCategory && text::lowerCase(newCategory->type) == "transfer") return std::nullopt;
    const store::Account* destination = accountOf(accounts, entry.destinationAccountId);
    const store::Account* source = accountOf(accounts, entry.sourceAccountId);
    const bool destinationFits = destination && standsForCategory(*destination, oldCategory);
    const bool sourceFits = source && standsForCategory(*source, oldCategory);
    if (!destinationFits && !sourceFits) return std::nullopt;
    // With one fitting side this already names it, since false here means the source fits. With
    // two fitting sides and no old category, the destination moves.
    bool moveDestination = destinationFits;
    if (destinationFits && sourceFits && oldCategory) {
        // Both sides income or expense: the one named like the old category is its account.
        moveDestination = text::lowerCase(destination->name) == text::lowerCase(oldCategory->name) ||
                          text::lowerCase(source->name) != text::lowerCase(oldCategory->name);
    }
    const store::Account& moving = moveDestination ? *destination : *source;
    const store::Account* other = moveDestination ? source : destination;
    CounterMove move{moveDestination, categoryAccountFor(newCategory, moveDestination), moving.currency};
    // A root that matches the target still moves, because it stands for no account of its own.
    if (isAccountFor(moving, move.target) && !moving.isRoot) return std::nullopt;
    // Moving now would put the same account on both sides of the entry.
    if (other && isAccountFor(*other, move.target)) return std::nullopt;
    return move;
}

// The coroutine owns its entries, but db and repo are plain pointers that must stay valid until it
// finishes.
Task<std::vector<ResolvedMove>> resolveCounterMoves(store::BooksDatabase* db, store::DataBridgeRepository* repo,
                                                    std::vector<store::Transaction> entries,
                                                    std::optional<std::int64_t> newCategory) {
    std::vector<ResolvedMove> out;
    if (entries.empty()) co_return out;
    AccountsById accounts;
    for (auto& a : db->getAllAccounts()) accounts.emplace(a.id, std::move(a));
    CategoriesById categories;
    for (auto& c : db->allCategories()) categories.emplace(c.id, std::move(c));
    const auto categoryOf = [&](std::optional<std::int64_t> id) -> const store::Category* {
        if (!id) return nullptr;
        auto it = categories.find(*id);
        return it == categories.end() ? nullptr : &it->second;
    };
    const store::Category* target = categoryOf(newCategory);

    struct Planned {
        // Both side ids are kept because the target's id is known only after the lookup and is
        // then compared with them.
        std::int64_t entryId;
        std::int64_t otherSide;
        std::int64_t movingSide;
        CounterMove move;
    };
    std::vector<Planned> planned;
    for (const auto& e : entries) {
        if (auto move = planCounterMove(e, accounts, categoryOf(e.categoryId), target)) {
            const std::int64_t other = move->destination ? e.sourceAccountId : e.destinationAccountId;
            const std::int64_t moving = move->destination ? e.destinationAccountId : e.sourceAccountId;
            planned.push_back({e.id, other, moving, std::move(*move)});
        }
    }
    // At most two accounts are needed (an "Uncategorized" one of each type); each is found or made once.
    std::vector<std::pair<CategoryAccount, std::int64_t>> made;
    for (const auto& p : planned) {
        auto known = std::find_if(made.begin(), made.end(), [&](const auto& m) { return m.first == p.move.target; });
        std::int64_t accountId = 0;
        if (known != made.end()) {
            accountId = known->second;
        } else {
            // The first planned move for a target supplies the currency; later moves to the same
            // target reuse the account.
            accountId = co_await findOrCreateCategoryAccount(db, repo, p.move.target, p.move.currency);
            made.emplace_back(p.move.target, accountId);
        }
        // The plan compared accounts by their description; this compares the real ids. A match
        // means there is nothing to change or both sides would become equal, so the result can be
        // shorter than the plan.
        if (accountId == p.otherSide || accountId == p.movingSide) continue;
        out.push_back({p.entryId, p.move.destination, accountId});
    }
    co_return out;
}

Task<store::Transaction> followCategory(store::BooksDatabase* db, store::DataBridgeRepository* repo,
                                        store::Transaction row, std::optional<std::int64_t> oldCategory) {
    // The planner reads the old category from the entry itself, so the copy gets it back while
    // keeping the edited sides. The new category is passed separately from the row.
    store::Transaction before = row;
    before.categoryId = oldCategory;
    std::vector<store::Transaction> one{std::move(before)};
    const std::vector<ResolvedMove> moves = co_await resolveCounterMoves(db, repo, std::move(one), row.categoryId);
    for (const auto& m : moves) {
        if (m.destination) row.destinationAccountId = m.accountId;
        else row.sourceAccountId = m.accountId;
    }
    co_return row;
}

void forEachIdChunk(store::BooksDatabase& db, const std::vector<std::int64_t>& ids, std::size_t reserved,
                    const std::function<void(const std::vector<std::int64_t>&)>& write) {
    // The floor of 1 is applied before the cast, as a negative limit would become a huge unsigned
    // size.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(db.maxBoundValues(), 1));
    // The chunk is at least 1, so the loop always advances. With a limit of 999 and 1 reserved,
    // 2000 ids go out as 998, 998 and 4; an empty list writes nothing.
    const std::size_t chunk = limit > reserved ? limit - reserved : 1;
    for (std::size_t start = 0; start < ids.size(); start += chunk) {
        const std::size_t end = std::min(start + chunk, ids.size());
        write(std::vector<std::int64_t>(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                        ids.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

void writeCounterMoves(store::BooksDatabase& db, const std::vector<ResolvedMove>& moves) {
    // Entries that get the same account on the same side share one change, so they can be updated
    // together.
    std::map<std::pair<bool, std::int64_t>, std::vector<std::int64_t>> groups;
    for (const auto& m : moves) groups[{m.destination, m.accountId}].push_back(m.entryId);
    const auto& t = db.transactions();
    for (const auto& [key, ids] : groups) {
        store::TransactionsCompanion change;
        if (key.first) change.destinationAccountId = key.second;
        else change.sourceAccountId = key.second;
        // The one reserved value is the account id that the update sets beside the list of entry
        // ids.
        forEachIdChunk(db, ids, 1, [&](const std::vector<std::int64_t>& chunk) {
            db.update(change, sql::isIn(t.col("id"), chunk));
        });
    }
}

}  // namespace kebro::journal

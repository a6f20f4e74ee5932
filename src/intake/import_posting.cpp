/*
 * Turns statement rows into journal entries and binds the services that store them.
 * planImportEntries() comes first: it skips unreadable and repeated rows and notes, by entry
 * index, the categories still to be made. makeNewCategoriesWithEntries() then hangs that list on
 * the batch as its step before the write. Entries must not be reordered or removed in between, or
 * a category would land on the wrong one.
 */
#include "intake/import_posting.h"

#include <unordered_map>

#include "intake/qif_categories.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "store/books_providers.h"
#include "store/ledger_id.h"

namespace kebro::intake {
namespace {

// Two passes, so that a root account wins even when a child of the same type stands earlier in the
// list; without a root, the first account of the type is taken.
std::optional<std::int64_t> counterOfType(const std::vector<store::Account>& accounts, const std::string& type) {
    for (const auto& a : accounts)
        if (a.isRoot && a.accountType == type) return a.id;
    for (const auto& a : accounts)
        if (a.accountType == type) return a.id;
    return std::nullopt;
}

}  // namespace

ImportCounterAccounts findImportCounterAccounts(const std::vector<store::Account>& accounts) {
    const auto income = counterOfType(accounts, "income");
    const auto expenses = counterOfType(accounts, "expense");
    if (!income) throw Error("The books hold no Income account to post money in against");
    if (!expenses) throw Error("The books hold no Expenses account to post money out against");
    // Equity alone may be missing: 0 stands for none, and importEntryFor() refuses an opening
    // balance when it meets that value.
    return {*income, *expenses, counterOfType(accounts, "equity").value_or(0)};
}

// The sign picks the direction and is then dropped. With account 7, income root 1 and expenses
// root 2, a row of -1250 cents goes from 7 to 2 as 1250, and one of 1250 cents from 1 to 7. Zero
// counts as money in. An opening balance has the equity account on its other side whatever the
// sign, ahead of any transfer link.
store::TransactionsCompanion importEntryFor(const StatementTransaction& row, std::int64_t accountId,
                                            const ImportCounterAccounts& counters, const std::string& emptyPayee) {
    const bool moneyOut = row.amountCents < 0;
    const store::LedgerId transfer = store::generateLedgerId();
    store::TransactionsCompanion entry;
    entry.tbTransferIdHigh = transfer.high;
    entry.tbTransferIdLow = transfer.low;
    if (row.openingBalance && counters.equity == 0)
        throw Error("The books hold no Equity account to post an opening balance against");
    // A transfer names the other account; one back into the same account falls back to the roots.
    const bool between = row.transferAccountId && *row.transferAccountId != accountId;
    const std::int64_t moneyInFrom = row.openingBalance ? counters.equity : between ? *row.transferAccountId : counters.income;
    const std::int64_t moneyOutTo = row.openingBalance ? counters.equity : between ? *row.transferAccountId : counters.expenses;
    entry.sourceAccountId = moneyOut ? accountId : moneyInFrom;
    entry.destinationAccountId = moneyOut ? moneyOutTo : accountId;
    entry.amount = moneyOut ? -row.amountCents : row.amountCents;
    entry.date = row.date;
    entry.payee = row.payee.empty() ? emptyPayee : row.payee;
    entry.memo = row.memo;
    entry.checkNumber = row.checkNumber;
    entry.fitid = std::optional<std::string>(row.fitid);
    entry.statementAccountId = std::optional<std::int64_t>(accountId);
    entry.categoryId = row.categoryId;
    entry.imported = true;
    return entry;
}

// Asking has an effect: an id that passes is taken at once, so a second call with the same account
// and id answers true. Ask once per row.
bool StoredIdCheck::leftOut(std::int64_t accountId, const std::string& fitid) {
    auto found = ids_.find(accountId);
    if (found == ids_.end()) {
        // Without a lookup function the account counts as having no stored ids, and just the
        // repeats among the rows are caught.
        std::unordered_set<std::string> stored = storedFitids_ ? storedFitids_(accountId) : std::unordered_set<std::string>();
        found = ids_.emplace(accountId, std::make_pair(std::move(stored), std::unordered_set<std::string>())).first;
    }
    auto& [stored, taken] = found->second;
    return stored.contains(fitid) || !taken.insert(fitid).second;
}

ImportPlan planImportEntries(const std::vector<const StatementTransaction*>& rows, std::int64_t defaultAccountId,
                             const ImportCounterAccounts& counters, const StoredFitidsOf& storedFitids,
                             const std::string& emptyPayee) {
    ImportPlan plan;
    plan.entries.reserve(rows.size());
    StoredIdCheck ids(storedFitids);
    for (const StatementTransaction* row : rows) {
        if (row->unreadable) {
            ++plan.unreadable;
            continue;
        }
        // The account is settled before the id check, because the same id may stand in two
        // accounts without being a repeat.
        const std::int64_t account = row->linkedAccountId.value_or(defaultAccountId);
        if (ids.leftOut(account, row->fitid)) {
            ++plan.alreadyStored;
            continue;
        }
        // The size is the index the entry pushed next will get, not the row's: if row 0 is
        // unreadable and row 1 names a new category, the note says 0. It must therefore come
        // before the push_back.
        if (row->newCategory) plan.newCategories.emplace_back(plan.entries.size(), row->newCategory);
        plan.entries.push_back(importEntryFor(*row, account, counters, emptyPayee));
    }
    return plan;
}

void makeNewCategories(store::BooksDatabase& database, std::vector<store::TransactionsCompanion>& entries,
                       const NewCategories& made) {
    if (made.empty()) return;
    QifCategoryPaths paths(database);
    // Keyed by the address of the shared PendingCategory, so entries that point at the same object
    // ask for its path once.
    std::unordered_map<const PendingCategory*, std::int64_t> ids;
    for (const auto& [index, category] : made) {
        auto id = ids.find(category.get());
        if (id == ids.end())
            id = ids.emplace(category.get(), paths.ensure(category->parts, category->type, category->taxDeductible)).first;
        entries.at(index).categoryId = id->second;
    }
}

void makeNewCategoriesWithEntries(ImportPlan& plan, const ImportPostingServices& services,
                                  store::BatchProgress& progress) {
    if (plan.newCategories.empty()) return;
    if (!services.makeCategories) throw Error("This import cannot make the categories its rows name");
    // The function owns its copy of the maker and takes over the list, since it runs later, when
    // the plan may be gone. Both checks above come before the move, so a plan they turn away is
    // left whole.
    progress.beforeWrite = [make = services.makeCategories, made = std::move(plan.newCategories)](
                               std::vector<store::TransactionsCompanion>& entries) { make(entries, made); };
    // A moved-from vector has no guaranteed content, so it is emptied explicitly.
    plan.newCategories.clear();
}

ImportPostingServices ImportPostingServices::forScope(ProviderScope& scope) {
    // Each function that keeps this pointer reads its provider when called, so `scope` must
    // outlive the services and every copy of them.
    ProviderScope* owner = &scope;
    ImportPostingServices s;
    s.allAccounts = [owner] { return owner->read(store::databaseProvider).getAllAccounts(); };
    s.storedFitids = [owner](std::int64_t accountId) {
        return owner->read(store::databaseProvider).fitidsOfAccount(accountId);
    };
    s.recordBatch = [owner](std::vector<store::TransactionsCompanion> entries, store::BatchProgress progress) {
        return owner->read(store::repositoryProvider).recordTransactionBatch(std::move(entries), std::move(progress));
    };
    s.setLastDownloadDate = [owner](std::int64_t accountId, sql::DateTime when) {
        auto& db = owner->read(store::databaseProvider);
        store::AccountsCompanion change;
        change.lastDownloadDate = std::optional<sql::DateTime>(when);
        db.update(change, sql::equals(db.accounts().col("id"), accountId));
    };
    s.markDuplicates = [owner](StatementRows& rows, const RowAccount& accountOf,
                               const std::optional<std::vector<std::size_t>>& indexes) {
        markDuplicatesInAccounts(owner->read(store::databaseProvider), rows, accountOf, indexes);
    };
    // A turn of the loop after its pending redraws, not a timer: a millisecond's sleep after each
    // of a large statement's chunks added half a second of idle to 100,000 rows.
    s.pause = []() -> Task<void> { co_await yieldToLoop(); };
    s.makeCategories = [owner](std::vector<store::TransactionsCompanion>& entries, const NewCategories& made) {
        makeNewCategories(owner->read(store::databaseProvider), entries, made);
    };
    return s;
}

}  // namespace kebro::intake

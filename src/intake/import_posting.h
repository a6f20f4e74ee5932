#pragma once
// The import posting rule shared by the staging commit and the Quicken import: a statement row
// becomes one journal entry between its bank-side account and a root account, money out to the
// Expenses root and money in from the Income root, the amount without sign.
//
// The commit is all or nothing: the ledger is posted chunk by chunk (the progress a dialog shows),
// then every entry is stored in one books transaction. Rows whose statement identifier is already
// stored, or that repeat an earlier row of the same commit, are never written: an insert-or-replace
// would wipe the stored entry's reconciled mark and edits and post its transfer a second time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "intake/ofx_text.h"
#include "intake/statement_duplicates.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/books_database.h"
#include "store/companions.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::intake {

inline constexpr std::size_t kImportChunkSize = 200;

struct ImportCounterAccounts {
    std::int64_t income = 0;
    std::int64_t expenses = 0;
    // Where opening balances go; 0 when the books have no equity account.
    std::int64_t equity = 0;
};

// The first root account of type "income" (else the first of that type) and likewise "expense"
// and "equity". Throws kebro::Error when the books have no income or expense account: nothing may
// be posted against a guess (an opening balance without an equity account fails when posted).
ImportCounterAccounts findImportCounterAccounts(const std::vector<store::Account>& accounts);

// The payee of an entry whose row has none, as the staging commit writes it.
inline constexpr const char* kStagedEmptyPayee = "Statement Import";

// The entry of one row posted to `accountId`, with a new ledger transfer id; `emptyPayee` stands in
// for a row without payee. `accountId` is the entry's statement account.
store::TransactionsCompanion importEntryFor(const StatementTransaction& row, std::int64_t accountId,
                                            const ImportCounterAccounts& counters,
                                            const std::string& emptyPayee = kStagedEmptyPayee);

// The statement ids stored for one account: an id names an entry within its account only.
using StoredFitidsOf = std::function<std::unordered_set<std::string>(std::int64_t accountId)>;

// The rule by which a commit leaves rows out: a row whose id is stored for the account it is posted
// to, or that an earlier row of that account carries. Each account's stored ids are read once.
class StoredIdCheck {
public:
    explicit StoredIdCheck(StoredFitidsOf storedFitids) : storedFitids_(std::move(storedFitids)) {}
    // Whether a row of `accountId` carrying `fitid` is left out; when it is not, the id is taken.
    bool leftOut(std::int64_t accountId, const std::string& fitid);

private:
    StoredFitidsOf storedFitids_;
    // Per account: the ids stored for it, and those the rows so far take.
    std::unordered_map<std::int64_t, std::pair<std::unordered_set<std::string>, std::unordered_set<std::string>>> ids_;
};

// Entries (by index) whose row names a category the books lack, and what to make of it.
using NewCategories = std::vector<std::pair<std::size_t, SharedRef<const PendingCategory>>>;

struct ImportPlan {
    std::vector<store::TransactionsCompanion> entries;
    NewCategories newCategories;
    // Rows left out because their identifier is stored or repeats an earlier row.
    std::size_t alreadyStored = 0;
    // Rows whose date or amount could not be read: never posted.
    std::size_t unreadable = 0;
};

// Entries for `rows` in order, each on the row's own link or `defaultAccountId`; a row whose id is
// stored for that account, or repeats an earlier row of that account, is left out.
ImportPlan planImportEntries(const std::vector<const StatementTransaction*>& rows, std::int64_t defaultAccountId,
                             const ImportCounterAccounts& counters, const StoredFitidsOf& storedFitids,
                             const std::string& emptyPayee = kStagedEmptyPayee);

// What an import needs of the books, replaceable in tests.
struct ImportPostingServices {
    std::function<std::vector<store::Account>()> allAccounts;
    StoredFitidsOf storedFitids;
    // Posts the ledger chunk by chunk with progress, then stores every entry in one transaction.
    std::function<Task<void>(std::vector<store::TransactionsCompanion>, store::BatchProgress)> recordBatch;
    std::function<void(std::int64_t accountId, sql::DateTime when)> setLastDownloadDate;
    // Marks rows against the entries of the account each is posted to (markDuplicatesInAccounts).
    std::function<void(StatementRows&, const RowAccount&, const std::optional<std::vector<std::size_t>>&)>
        markDuplicates;
    // The turn of the loop after each chunk that lets the window redraw.
    std::function<Task<void>()> pause;
    // makeNewCategories on the books; run inside the transaction that stores the entries.
    std::function<void(std::vector<store::TransactionsCompanion>& entries, const NewCategories& made)> makeCategories;

    // The real books and repository of `scope`.
    static ImportPostingServices forScope(ProviderScope& scope);
};

// Makes the categories `made` names in `database` (each path once; one stored by now is found, not
// made again) and sets their ids on the entries of `entries` it names.
void makeNewCategories(store::BooksDatabase& database, std::vector<store::TransactionsCompanion>& entries,
                       const NewCategories& made);

// Has the batch that stores `plan`'s entries make their new categories first, in its transaction:
// a commit that fails, or a row never posted, leaves no category behind. Takes the plan's list.
void makeNewCategoriesWithEntries(ImportPlan& plan, const ImportPostingServices& services,
                                  store::BatchProgress& progress);

}  // namespace kebro::intake

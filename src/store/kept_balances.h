#pragma once
// KeptBalances: the balances of every account of the program's namespace, kept in memory between
// deliveries instead of aggregated anew over every entry (a tenth of a second at a million).
//
// The first delivery reads the sums the books keep of every account (the balances query counting
// every entry, the source of truth, when one of them is doubtful). From then on every committed
// write of the entries moves the sums of the accounts it touched: temporary triggers of this
// connection hand each changed row to the keeper from inside the engine, whatever statement wrote
// it, and the mapper's write scopes say which of those changes a rollback took back. A write to the
// accounts only has the accounts read again (the sums of an account newly listed are read for it
// alone). Whatever cannot be accounted for makes the next delivery run the query again rather than
// deliver a stale figure: a change outside any write scope, a rollback wider than its scope, a
// commit by another connection, a schema change, a sum leaving 64 bits, a journal replaced
// wholesale (noteJournalReplaced), or a delivery asked for while a transaction is open.
//
// Invariants between deliveries, while valid:
//  - sums_ holds for every listed account the committed sums of its non-voided entries, debits
//    where it is the destination, credits where it is the source;
//  - levels_ holds one map of changes per open write scope, innermost last, none when idle.
//
// It also hands the committed changes of counted entries on, in order, to whoever follows them
// (KeptFlowSums): a follower keeps a cursor and reads what was committed since. Whatever makes the
// kept sums doubtful, and any write to the accounts or categories (which decide how an entry is
// classified), starts a new epoch: a follower with an older cursor reads its figures anew.
//
// It does not cache anything else, and it is not a second source of truth: tests check it against
// the query after every kind of write.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sql/mapper.h"
#include "store/books_database.h"
#include "store/rows.h"

struct sqlite3_value;

namespace kebro::store {

// The balances of every account of one namespace in one statement; the text is kept as it stands
// (blank runs included) so the statement cache and query plans stay stable. Its plan must walk the
// two covering indexes of the entries (see migrations::balanceIndexStatements).
inline constexpr const char* kAccountsWithBalancesSql =
    "SELECT   a.*,   COALESCE(d.total_debits, 0) as debits,   COALESCE(c.total_credits, 0) as credits "
    "FROM accounts a LEFT JOIN (   SELECT destination_account_id, SUM(amount) as total_debits   "
    "FROM transactions WHERE voided = 0 GROUP BY destination_account_id ) d ON d.destination_account_id = a.id "
    "LEFT JOIN (   SELECT source_account_id, SUM(amount) as total_credits   "
    "FROM transactions WHERE voided = 0 GROUP BY source_account_id ) c ON c.source_account_id = a.id "
    "WHERE a.project_namespace = ? ORDER BY a.name COLLATE NOCASE ASC";

// The same list from the sums the books keep (migrations::kAccountSumsTable): one row per account,
// no entry read. `whole` is 0 where a stored sum is not a whole number of cents; the list is then
// counted by kAccountsWithBalancesSql instead.
inline constexpr const char* kStoredBalancesSql =
    "SELECT a.*, COALESCE(s.debits, 0) AS debits, COALESCE(s.credits, 0) AS credits, s.account_id IS NULL OR "
    "(typeof(s.debits) = 'integer' AND typeof(s.credits) = 'integer') AS whole FROM accounts a LEFT JOIN "
    "account_sums s ON s.account_id = a.id WHERE a.project_namespace = ? ORDER BY a.name COLLATE NOCASE ASC";

// An account with its balance in cents: debits − credits for "asset" and "expense" accounts,
// credits − debits for every other type, over the entries that are not voided.
struct AccountWithBalance {
    Account account;
    std::int64_t balance = 0;
    bool operator==(const AccountWithBalance&) const = default;
};

// The balance of an account of `accountType` from the sums of its non-voided entries, where an
// entry debits its destination and credits its source. Throws kebro::Error("Amount out of range")
// when the difference leaves the 64-bit range.
std::int64_t balanceFor(const std::string& accountType, std::int64_t debits, std::int64_t credits);

// The net worth every screen shows under "TOTAL NET WORTH": the visible asset accounts (roots
// included) less the visible liability accounts, each at its true balance, so an entry that touches
// a hidden account still counts for its visible side. Hidden accounts are left out and counted.
struct NetWorth {
    std::int64_t assets = 0;
    std::int64_t liabilities = 0;
    std::int64_t netWorth = 0;
    // The hidden asset and liability accounts that were left out.
    int hiddenLeftOut = 0;
    bool operator==(const NetWorth&) const = default;
};

// Throws kebro::Error("Amount out of range") when a sum leaves the 64-bit range.
NetWorth netWorthOf(const std::vector<AccountWithBalance>& accounts);

// The namespace's accounts with their balances from the stored sums, or counted from the entries
// when a stored sum is not whole.
std::vector<AccountWithBalance> queryAccountsWithBalances(BooksDatabase& db, const std::string& nameSpace);
// The balances query run as it stands, every entry counted: the source of truth.
std::vector<AccountWithBalance> countAccountsWithBalances(BooksDatabase& db, const std::string& nameSpace);

// One committed change of an entry that counts (not voided, with an amount): what the flow sums read
// of it, added (sign +1) or taken away (sign -1). A side or category that is not a whole number is 0.
struct EntryChange {
    std::int64_t sourceAccountId = 0;
    std::int64_t destinationAccountId = 0;
    std::optional<std::int64_t> categoryId;
    std::int64_t amount = 0;
    std::int64_t date = 0;
    std::int64_t id = 0;
    int sign = 1;
};

// Where a follower of the committed changes stands.
struct ChangeCursor {
    std::uint64_t epoch = 0;
    std::size_t position = 0;
};

// From this many entries on, a batch is not followed row by row: the triggers' call for each row
// costs a quarter of the engine's own work on the entries, one query after it far less.
inline constexpr std::size_t kLargestFollowedBatch = 10'000;

class KeptBalances final : private sql::WriteScopes {
public:
    KeptBalances(BooksDatabase& db, std::string nameSpace);
    ~KeptBalances() override;
    KeptBalances(const KeptBalances&) = delete;
    KeptBalances& operator=(const KeptBalances&) = delete;

    // The list the balances query would give now, in its order.
    std::vector<AccountWithBalance> deliver();
    // The next delivery runs the query.
    void forget() { valid_ = false; }
    // Takes the triggers away until the next delivery, which runs the query and sets them again: for
    // a write so large that following it row by row costs more than one query afterwards.
    void standAside() noexcept { uninstall(); }
    // Whether the last delivery ran the whole query (for tests).
    bool lastDeliveryQueried() const { return lastQueried_; }

    // The entries' changes committed since `cursor`, oldest first, and `cursor` moved past them;
    // none when they cannot be told (a new epoch, or a transaction open now): the follower then
    // reads its figures from the books and starts again from cursor().
    std::optional<std::vector<EntryChange>> changesSince(ChangeCursor& cursor);
    // The end of what has been committed so far.
    ChangeCursor cursor() const { return {epoch_, log_.size()}; }

    // Called by the triggers' functions (see kept_balances.cpp).
    void entryChanged(sqlite3_value** args) noexcept;
    void accountsChanged() noexcept {
        accountsStale_ = true;
        newEpoch();
    }
    void categoriesChanged() noexcept { newEpoch(); }

private:
    using Sums = AccountSums;
    using Changes = std::unordered_map<std::int64_t, Sums>;
    struct Level {
        Kind kind;
        Changes changes;
        std::vector<EntryChange> entries;
    };
    struct Sink;

    void opened(Kind kind) noexcept override;
    void closed(bool kept) noexcept override;
    void lost() noexcept override;

    // The stored marks that tell whether the books changed behind the triggers' back.
    struct Marks {
        std::int64_t dataVersion = 0;
        std::int64_t schemaVersion = 0;
        std::uint64_t replacements = 0;
        bool operator==(const Marks&) const = default;
    };
    Marks currentMarks();
    // Installs the triggers when they are not, and reads the balances anew when the kept sums are
    // doubtful; false when the books cannot be followed (no triggers).
    bool bringUpToDate();
    void newEpoch() noexcept {
        ++epoch_;
        log_.clear();
    }
    void install();
    void uninstall() noexcept;
    void queryAll();
    void readAccounts();
    // Adds `change` to `into`; false when a sum leaves 64 bits.
    static bool add(Sums& into, const Sums& change);
    std::vector<AccountWithBalance> listed() const;

    BooksDatabase& db_;
    const std::string nameSpace_;
    std::shared_ptr<Sink> sink_;
    bool installed_ = false;
    bool valid_ = false;
    bool accountsStale_ = false;
    bool lastQueried_ = false;
    // The last bringUpToDate found the kept sums sound without reading them anew.
    bool lastMarksKept_ = false;
    Marks marks_;
    std::vector<Account> accounts_;
    std::unordered_map<std::int64_t, Sums> sums_;
    std::vector<Level> levels_;
    // The committed changes of this epoch, for the followers.
    std::uint64_t epoch_ = 0;
    std::vector<EntryChange> log_;
};

}  // namespace kebro::store

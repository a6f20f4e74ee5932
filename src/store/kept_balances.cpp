#include "store/kept_balances.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"

namespace kebro::store {

namespace {

constexpr const char* kClassName = "KeptBalances";

constexpr const char* kEntryFunction = "kebro_kept_entry";
constexpr const char* kAccountsFunction = "kebro_kept_accounts";
constexpr const char* kCategoriesFunction = "kebro_kept_categories";

// The committed changes kept for the followers at most; past it they read their figures anew, which
// costs less than following so many rows.
constexpr std::size_t kMostLoggedChanges = 50'000;

// Each changed entry is handed over with what the balances query reads of it: source, destination,
// amount, whether it counts (the query's own "voided = 0"), and +1 for a row added or -1 for one
// taken away; then what the flow sums read besides: category, date and id. An update of any other
// column (payee, memo, reconciled mark) does not fire. Rows deleted by an insert-or-replace fire the
// delete trigger only with recursive triggers on.
#define KEBRO_KEPT_ENTRY(row, sign)                                                                            \
    "SELECT kebro_kept_entry(" row ".source_account_id, " row ".destination_account_id, " row ".amount, " row \
    ".voided = 0, " sign ", " row ".category_id, " row ".date, " row ".id);"
constexpr const char* kTriggers[] = {
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_entry_insert AFTER INSERT ON main.transactions BEGIN "
    KEBRO_KEPT_ENTRY("NEW", "1") " END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_entry_delete AFTER DELETE ON main.transactions BEGIN "
    KEBRO_KEPT_ENTRY("OLD", "-1") " END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_entry_update AFTER UPDATE OF source_account_id, "
    "destination_account_id, amount, voided, category_id, date ON main.transactions BEGIN "
    KEBRO_KEPT_ENTRY("OLD", "-1") " " KEBRO_KEPT_ENTRY("NEW", "1") " END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_accounts_insert AFTER INSERT ON main.accounts BEGIN "
    "SELECT kebro_kept_accounts(); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_accounts_update AFTER UPDATE ON main.accounts BEGIN "
    "SELECT kebro_kept_accounts(); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_accounts_delete AFTER DELETE ON main.accounts BEGIN "
    "SELECT kebro_kept_accounts(); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_categories_insert AFTER INSERT ON main.categories BEGIN "
    "SELECT kebro_kept_categories(); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_categories_update AFTER UPDATE ON main.categories BEGIN "
    "SELECT kebro_kept_categories(); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS kebro_kept_categories_delete AFTER DELETE ON main.categories BEGIN "
    "SELECT kebro_kept_categories(); END",
};
#undef KEBRO_KEPT_ENTRY
constexpr const char* kTriggerNames[] = {
    "kebro_kept_entry_insert",      "kebro_kept_entry_delete",      "kebro_kept_entry_update",
    "kebro_kept_accounts_insert",   "kebro_kept_accounts_update",   "kebro_kept_accounts_delete",
    "kebro_kept_categories_insert", "kebro_kept_categories_update", "kebro_kept_categories_delete",
};

// The namespace's accounts in the balances query's order, without the sums.
constexpr const char* kAccountsSql =
    "SELECT a.* FROM accounts a WHERE a.project_namespace = ? ORDER BY a.name COLLATE NOCASE ASC";

bool isInteger(sqlite3_value* v) { return sqlite3_value_type(v) == SQLITE_INTEGER; }

}  // namespace

// What the connection's functions call: the keeper while it lives. The connection owns one handle
// to it per function and may outlive the keeper (a connection is handed over between objects).
struct KeptBalances::Sink {
    KeptBalances* keeper = nullptr;

    static Sink& of(sqlite3_context* context) {
        return **static_cast<std::shared_ptr<Sink>*>(sqlite3_user_data(context));
    }
    static void destroy(void* handle) { delete static_cast<std::shared_ptr<Sink>*>(handle); }
    static void entry(sqlite3_context* context, int, sqlite3_value** args) {
        if (KeptBalances* k = of(context).keeper) k->entryChanged(args);
        sqlite3_result_null(context);
    }
    static void accounts(sqlite3_context* context, int, sqlite3_value**) {
        if (KeptBalances* k = of(context).keeper) k->accountsChanged();
        sqlite3_result_null(context);
    }
    static void categories(sqlite3_context* context, int, sqlite3_value**) {
        if (KeptBalances* k = of(context).keeper) k->categoriesChanged();
        sqlite3_result_null(context);
    }
};

std::int64_t balanceFor(const std::string& accountType, std::int64_t debits, std::int64_t credits) {
    const bool debitNormal = accountType == "asset" || accountType == "expense";
    std::int64_t balance = 0;
    const bool overflow = debitNormal ? __builtin_sub_overflow(debits, credits, &balance)
                                      : __builtin_sub_overflow(credits, debits, &balance);
    if (overflow) throw Error("Amount out of range");
    return balance;
}

NetWorth netWorthOf(const std::vector<AccountWithBalance>& accounts) {
    NetWorth out;
    for (const auto& entry : accounts) {
        const bool asset = entry.account.accountType == "asset";
        if (!asset && entry.account.accountType != "liability") continue;
        if (entry.account.isHidden) {
            ++out.hiddenLeftOut;
        } else if (asset) {
            out.assets = format::addCents(out.assets, entry.balance);
        } else {
            out.liabilities = format::addCents(out.liabilities, entry.balance);
        }
    }
    if (__builtin_sub_overflow(out.assets, out.liabilities, &out.netWorth)) throw Error("Amount out of range");
    return out;
}

namespace {

// The namespace's accounts in the balances query's order with their sums: the stored ones, or, when
// one of them is not whole, counted from every entry.
std::vector<sql::ResultRow> balanceRows(BooksDatabase& db, const std::string& nameSpace) {
    db.checkKeptSums();
    std::vector<sql::ResultRow> rows = db.customSelect(kStoredBalancesSql, {sql::Value{nameSpace}});
    for (const sql::ResultRow& r : rows) {
        if (r.integer("whole").value_or(0) == 0) return db.customSelect(kAccountsWithBalancesSql, {sql::Value{nameSpace}});
    }
    return rows;
}

std::vector<AccountWithBalance> withBalances(BooksDatabase& db, const std::vector<sql::ResultRow>& rows) {
    std::vector<AccountWithBalance> out;
    out.reserve(rows.size());
    for (const sql::ResultRow& r : rows) {
        Account account = db.accounts().readRow(r);
        const std::int64_t debits = r.integer("debits").value_or(0);
        const std::int64_t credits = r.integer("credits").value_or(0);
        const std::int64_t balance = balanceFor(account.accountType, debits, credits);
        out.push_back(AccountWithBalance{std::move(account), balance});
    }
    return out;
}

}  // namespace

std::vector<AccountWithBalance> queryAccountsWithBalances(BooksDatabase& db, const std::string& nameSpace) {
    return withBalances(db, balanceRows(db, nameSpace));
}

std::vector<AccountWithBalance> countAccountsWithBalances(BooksDatabase& db, const std::string& nameSpace) {
    return withBalances(db, db.customSelect(kAccountsWithBalancesSql, {sql::Value{nameSpace}}));
}

KeptBalances::KeptBalances(BooksDatabase& db, std::string nameSpace) : db_(db), nameSpace_(std::move(nameSpace)) {}

KeptBalances::~KeptBalances() { uninstall(); }

std::vector<AccountWithBalance> KeptBalances::deliver() {
    lastQueried_ = true;
    // Inside an open transaction the query sees writes that may still be rolled back; the kept
    // sums hold committed ones only, so the query answers and nothing is kept from it.
    if (db_.inTransaction()) return queryAccountsWithBalances(db_, nameSpace_);
    if (!bringUpToDate()) return queryAccountsWithBalances(db_, nameSpace_);
    if (lastMarksKept_) {
        lastQueried_ = false;
        if (accountsStale_) readAccounts();
    }
    return listed();
}

bool KeptBalances::bringUpToDate() {
    lastMarksKept_ = false;
    // No write scope is open now, whatever a scope left unclosed when it was lost.
    levels_.clear();
    if (!installed_) {
        try {
            install();
        } catch (const std::exception& e) {
            logLine(kClassName, "Balances are counted anew at each delivery: " + describeError(e));
            uninstall();
            newEpoch();
            return false;
        }
    }
    if (valid_ && currentMarks() != marks_) valid_ = false;
    if (!valid_) {
        queryAll();
    } else {
        lastMarksKept_ = true;
    }
    return true;
}

std::optional<std::vector<EntryChange>> KeptBalances::changesSince(ChangeCursor& cursor) {
    // Inside an open transaction nothing is committed yet that a follower could keep.
    if (db_.inTransaction()) return std::nullopt;
    if (!bringUpToDate() || cursor.epoch != epoch_ || cursor.position > log_.size()) {
        cursor = this->cursor();
        return std::nullopt;
    }
    std::vector<EntryChange> out(log_.begin() + static_cast<std::ptrdiff_t>(cursor.position), log_.end());
    cursor = this->cursor();
    return out;
}

void KeptBalances::install() {
    sqlite3* handle = db_.nativeHandle();
    sink_ = std::make_shared<Sink>(Sink{this});
    struct Function {
        const char* name;
        int arguments;
        void (*call)(sqlite3_context*, int, sqlite3_value**);
    };
    for (const Function& f : {Function{kEntryFunction, 8, &Sink::entry}, Function{kAccountsFunction, 0, &Sink::accounts},
                              Function{kCategoriesFunction, 0, &Sink::categories}}) {
        // On failure the engine frees the handle itself.
        const int rc = sqlite3_create_function_v2(handle, f.name, f.arguments, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                  new std::shared_ptr<Sink>(sink_), f.call, nullptr, nullptr,
                                                  &Sink::destroy);
        if (rc != SQLITE_OK) sql::throwSqlError(handle, rc);
    }
    db_.customStatement("PRAGMA recursive_triggers = ON", {}, {});
    for (const char* trigger : kTriggers) db_.customStatement(trigger, {}, {});
    db_.setWriteScopes(this);
    installed_ = true;
    valid_ = false;
}

void KeptBalances::uninstall() noexcept {
    db_.setWriteScopes(nullptr);
    if (sink_) sink_->keeper = nullptr;
    if (!installed_) return;
    installed_ = false;
    valid_ = false;
    if (!db_.isOpen()) return;
    try {
        // Only the keeper's own triggers need a replaced row's deletion; the books' sums do not, and
        // a large batch runs faster without.
        db_.customStatement("PRAGMA recursive_triggers = OFF", {}, {});
        for (const char* name : kTriggerNames) db_.customStatement(std::string("DROP TRIGGER IF EXISTS temp.") + name, {}, {});
    } catch (...) {
        // The triggers stay, calling a keeper that is gone: they do nothing.
    }
}

KeptBalances::Marks KeptBalances::currentMarks() {
    Marks m;
    m.dataVersion = db_.customSelect("PRAGMA data_version").at(0).integer("data_version").value_or(0);
    m.schemaVersion = db_.customSelect("PRAGMA schema_version").at(0).integer("schema_version").value_or(0);
    m.replacements = db_.journalReplacements();
    return m;
}

void KeptBalances::queryAll() {
    valid_ = false;
    // Whatever a follower kept was counted against sums that were doubtful.
    newEpoch();
    accounts_.clear();
    sums_.clear();
    std::vector<sql::ResultRow> rows;
    // When the stored sums are doubtful, both entry indexes are read end to end.
    db_.withScanCache([&] { rows = balanceRows(db_, nameSpace_); });
    accounts_.reserve(rows.size());
    for (const sql::ResultRow& r : rows) {
        Account account = db_.accounts().readRow(r);
        sums_[account.id] = Sums{r.integer("debits").value_or(0), r.integer("credits").value_or(0)};
        accounts_.push_back(std::move(account));
    }
    accountsStale_ = false;
    marks_ = currentMarks();
    valid_ = true;
}

void KeptBalances::readAccounts() {
    std::vector<Account> fresh;
    for (const sql::ResultRow& r : db_.customSelect(kAccountsSql, {sql::Value{nameSpace_}}))
        fresh.push_back(db_.accounts().readRow(r));
    std::unordered_map<std::int64_t, Sums> sums;
    for (const Account& a : fresh) {
        const auto kept = sums_.find(a.id);
        sums[a.id] = kept != sums_.end() ? kept->second : db_.accountSums(a.id);
    }
    accounts_ = std::move(fresh);
    sums_ = std::move(sums);
    accountsStale_ = false;
}

std::vector<AccountWithBalance> KeptBalances::listed() const {
    std::vector<AccountWithBalance> out;
    out.reserve(accounts_.size());
    for (const Account& a : accounts_) {
        const Sums& s = sums_.at(a.id);
        out.push_back(AccountWithBalance{a, balanceFor(a.accountType, s.debits, s.credits)});
    }
    return out;
}

bool KeptBalances::add(Sums& into, const Sums& change) {
    return !__builtin_add_overflow(into.debits, change.debits, &into.debits) &&
           !__builtin_add_overflow(into.credits, change.credits, &into.credits);
}

void KeptBalances::entryChanged(sqlite3_value** args) noexcept {
    if (!valid_) return;
    // A change outside any write statement the mapper ran cannot be told kept or taken back.
    if (levels_.empty() || levels_.back().kind != Kind::statement) {
        valid_ = false;
        return;
    }
    // The query counts an entry where "voided = 0" holds, and sums its amount when not NULL.
    if (!isInteger(args[3]) || sqlite3_value_int64(args[3]) != 1) return;
    if (sqlite3_value_type(args[2]) == SQLITE_NULL) return;
    if (!isInteger(args[2])) {
        valid_ = false;  // the query's sum would not be whole cents
        return;
    }
    std::int64_t amount = sqlite3_value_int64(args[2]);
    if (sqlite3_value_int64(args[4]) < 0) {
        if (amount == std::numeric_limits<std::int64_t>::min()) {
            valid_ = false;
            return;
        }
        amount = -amount;
    }
    try {
        Level& level = levels_.back();
        Changes& changes = level.changes;
        // An id that is not a whole number matches no account in the query.
        if (isInteger(args[1]) && !add(changes[sqlite3_value_int64(args[1])], Sums{amount, 0})) valid_ = false;
        if (isInteger(args[0]) && !add(changes[sqlite3_value_int64(args[0])], Sums{0, amount})) valid_ = false;
        // A date the flow sums cannot place leaves the followers to read their figures anew.
        if (!isInteger(args[6]) || !isInteger(args[7])) {
            newEpoch();
            return;
        }
        EntryChange change;
        change.sourceAccountId = isInteger(args[0]) ? sqlite3_value_int64(args[0]) : 0;
        change.destinationAccountId = isInteger(args[1]) ? sqlite3_value_int64(args[1]) : 0;
        if (isInteger(args[5])) change.categoryId = sqlite3_value_int64(args[5]);
        change.amount = sqlite3_value_int64(args[2]);
        change.date = sqlite3_value_int64(args[6]);
        change.id = sqlite3_value_int64(args[7]);
        change.sign = sqlite3_value_int64(args[4]) < 0 ? -1 : 1;
        level.entries.push_back(change);
    } catch (...) {
        valid_ = false;
    }
}

void KeptBalances::opened(Kind kind) noexcept {
    try {
        levels_.push_back(Level{kind, {}});
    } catch (...) {
        valid_ = false;
    }
}

void KeptBalances::closed(bool kept) noexcept {
    if (levels_.empty()) {
        valid_ = false;
        return;
    }
    Changes changes = std::move(levels_.back().changes);
    std::vector<EntryChange> entries = std::move(levels_.back().entries);
    levels_.pop_back();
    if (!kept || !valid_) return;
    try {
        if (!levels_.empty()) {
            Changes& outer = levels_.back().changes;
            for (const auto& [id, change] : changes)
                if (!add(outer[id], change)) valid_ = false;
            std::vector<EntryChange>& outerEntries = levels_.back().entries;
            outerEntries.insert(outerEntries.end(), entries.begin(), entries.end());
            return;
        }
        // Committed. An account not listed is read whole if it ever is.
        for (const auto& [id, change] : changes) {
            const auto at = sums_.find(id);
            if (at != sums_.end() && !add(at->second, change)) valid_ = false;
        }
        if (log_.size() + entries.size() > kMostLoggedChanges) {
            newEpoch();
        } else {
            log_.insert(log_.end(), entries.begin(), entries.end());
        }
    } catch (...) {
        valid_ = false;
    }
}

void KeptBalances::lost() noexcept { valid_ = false; }

}  // namespace kebro::store

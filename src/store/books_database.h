#pragma once
// Folder store: the books, ledger client, repository and sidecar; includes platform only.
// BooksDatabase: the one way the program reads and writes the books, a SQLCipher file keyed with
// the master password. Everything is synchronous on the main loop and throws kebro::Error.
//
// Life of an object (one per opening attempt; never reused once closed):
//
//   made ──first statement──▶ opening ──▶ open ──closeDatabase()──▶ closed
//                               │
//                               ├─ failure finding, opening or keying the file ──▶ made
//                               │    (the next statement tries again)
//                               └─ failure from the version read on ──▶ failed (sticky: every
//                                    later statement throws the same error; nothing is written)
//
// The opening runs once, at the first statement: temporary directory, native connection, the key
// statement first, the SQLCipher self-check, "PRAGMA user_version;", the create or upgrade step,
// the before-open step, and last "PRAGMA user_version = 19;" when the stored version differed.
// Making the object touches no file. The password never appears in a log line or an error text.
//
// Writes report the tables they changed through tablesChanged() once committed (see
// platform/sql/mapper.h); the stream providers re-run on it.
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/error.h"
#include "platform/sql/condition.h"
#include "platform/sql/connection.h"
#include "platform/sql/mapper.h"
#include "store/companions.h"
#include "store/rows.h"
#include "store/tables.h"

namespace kebro::store {

// The books' file name in the application-support directory.
inline constexpr const char* kBooksFileName = "sorvane_kebro.sqlite";
// The books' file path: the application-support directory (created when missing) joined with
// kBooksFileName. Throws kebro::Error when the directory cannot be made.
std::string booksFilePath();

// One account's entries read side by side, each side through its own account index, so that no
// query walks the voided or reconciled flag's index across every entry of the books (the planner
// picks those for "voided = 0" and "reconciled = 1" unless a "+" keeps it off them).
//
// The latest date among the account's reconciled, non-voided entries: each side reads the newest
// entry of its partial index of reconciled entries, which holds the date (the conditions must match
// the index's own), so an account without one answers at once.
inline constexpr const char* kLastReconciledDateSql =
    "SELECT MAX(d) AS max_date FROM ("
    "SELECT (SELECT date FROM transactions WHERE source_account_id = ?1 AND reconciled = 1 AND voided = 0 "
    "ORDER BY date DESC LIMIT 1) AS d "
    "UNION ALL "
    "SELECT (SELECT date FROM transactions WHERE destination_account_id = ?1 AND reconciled = 1 AND voided = 0 "
    "ORDER BY date DESC LIMIT 1))";
// The reconciled, non-voided entries' sums: where the account is the destination, and where it is
// only the source (an entry within the account counts once, as its destination). Each side reads
// its partial index of reconciled entries alone (the conditions must match the index's own).
inline constexpr const char* kReconciledSidesSql =
    "SELECT (SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE destination_account_id = ?1 "
    "AND reconciled = 1 AND voided = 0) AS debits, "
    "(SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE source_account_id = ?1 "
    "AND destination_account_id <> ?1 AND reconciled = 1 AND voided = 0) AS credits";
// The sums of the account's non-voided entries, as the balances query makes them: debits where it is
// the destination, credits where it is the source; each side walks its covering index alone.
inline constexpr const char* kAccountSumsSql =
    "SELECT (SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE voided = 0 AND destination_account_id = ?1) "
    "AS debits, (SELECT COALESCE(SUM(amount), 0) FROM transactions WHERE voided = 0 AND source_account_id = ?1) "
    "AS credits";

// An account's debits and credits in cents (see kAccountSumsSql).
struct AccountSums {
    std::int64_t debits = 0;
    std::int64_t credits = 0;
};

// The most page cache a large write may borrow for its duration (see withLargerPageCache).
inline constexpr std::int64_t kMaxWritePageCacheKiB = 1024 * 1024;

// The password does not open the books: SQLCipher finds no database at the first read.
class WrongKeyError : public Error {
public:
    using Error::Error;
};

// The books carry a schema version above the one this program writes; they are not opened, and
// nothing is written to them.
class NewerBooksError : public Error {
public:
    NewerBooksError() : Error("These books were written by a newer version of Kebro.") {}
};

// The lazy keyed connection: the password and where the file lies. Nothing is opened until the
// first statement of the BooksDatabase made on it.
class EncryptedConnection {
public:
    // `filePath` empty: the books file in the application-support directory, found at opening.
    explicit EncryptedConnection(std::string password, std::string filePath = {});
    EncryptedConnection(EncryptedConnection&& o) noexcept;
    EncryptedConnection& operator=(EncryptedConnection&& o) noexcept;
    EncryptedConnection(const EncryptedConnection&) = delete;
    EncryptedConnection& operator=(const EncryptedConnection&) = delete;
    // Overwrites the password in memory.
    ~EncryptedConnection();

private:
    friend class BooksDatabase;
    std::string password_;
    std::string filePath_;
};

// The lazy keyed connection to the books file in the application-support directory.
EncryptedConnection openEncryptedConnection(std::string password);

// How many connections this process has keyed; each keying derives the key from the password once.
std::uint64_t keyDerivationCount();

// The typed writes of one BooksDatabase::batch, checked as they are added.
class BooksBatch {
public:
    explicit BooksBatch(sql::Batch& b) : b_(b) {}
    template <class Companion>
    void insert(const Companion& c, sql::InsertMode mode = sql::InsertMode::plain) {
        b_.insert(Companion::definition(), c.toColumns(), mode);
    }
    // The rows in list order; each run of rows that set the same fields is one statement.
    template <class Companion>
    void insertAll(const std::vector<Companion>& rows, sql::InsertMode mode = sql::InsertMode::plain) {
        forEachShapeRun(rows, 0, rows.size(), [&](std::size_t start, std::size_t end, std::vector<std::string> columns) {
            if (columns.empty()) {
                for (std::size_t i = start; i < end; ++i) insert(rows[i], mode);
                return;
            }
            std::vector<sql::Value> values;
            values.reserve((end - start) * columns.size());
            for (std::size_t i = start; i < end; ++i) appendCompanionValues(rows[i], values);
            b_.insertRows(Companion::definition(), columns, std::move(values), mode);
        });
    }
    // As insertAll for rows `first` to `last - 1`, whose values the statements read from `rows` a
    // slice at a time while the batch runs, so that a large batch never holds them all a second
    // time as values: `rows` must outlive the batch.
    template <class Companion>
    void insertAllInPlace(const std::vector<Companion>& rows, std::size_t first, std::size_t last,
                          sql::InsertMode mode = sql::InsertMode::plain) {
        forEachShapeRun(rows, first, last, [&](std::size_t start, std::size_t end, std::vector<std::string> columns) {
            if (columns.empty()) {
                for (std::size_t i = start; i < end; ++i) insert(rows[i], mode);
                return;
            }
            const Companion* base = rows.data() + start;
            b_.insertRowsMadeBy(
                Companion::definition(), columns, end - start,
                [base](std::size_t from, std::size_t count, std::vector<sql::Value>& out) {
                    for (std::size_t i = from; i < from + count; ++i) appendCompanionValues(base[i], out);
                },
                mode);
        });
    }
    template <class Companion>
    void update(const Companion& c, const sql::Condition& where) {
        b_.update(Companion::definition(), c.toColumns(), where);
    }
    template <class Table>
    void deleteWhere(const Table& t, const sql::Condition& where) {
        b_.remove(t.definition(), where);
    }
    void customStatement(std::string sql, std::vector<sql::Value> args, std::set<std::string> writes) {
        b_.customStatement(std::move(sql), std::move(args), std::move(writes));
    }

private:
    // Calls `run(start, end, columns)` for each run of rows from `first` to `last - 1` that set the
    // same fields, with the columns they set.
    template <class Companion, class Run>
    static void forEachShapeRun(const std::vector<Companion>& rows, std::size_t first, std::size_t last, Run&& run) {
        for (std::size_t start = first; start < last;) {
            const std::uint64_t shape = companionShape(rows[start]);
            std::size_t end = start + 1;
            while (end < last && companionShape(rows[end]) == shape) ++end;
            std::vector<std::string> columns;
            for (auto& [column, value] : rows[start].toColumns()) columns.push_back(std::move(column));
            run(start, end, std::move(columns));
            start = end;
        }
    }

    sql::Batch& b_;
};

class BooksDatabase {
public:
    // 22: the stored account sums (migrations::kAccountSumsTable).
    // 23: the checks printed from PRN batches (migrations::kPrintedChecksTable).
    // 24: a span's sums read from an index by week and category; the date index without the category.
    static constexpr int kSchemaVersion = 24;

    explicit BooksDatabase(EncryptedConnection connection);
    BooksDatabase(const BooksDatabase&) = delete;
    BooksDatabase& operator=(const BooksDatabase&) = delete;
    ~BooksDatabase();

    // ---- the twelve tables
    const AccountsTable& accounts() const { return accounts_; }
    const CategoriesTable& categories() const { return categories_; }
    const TransactionsTable& transactions() const { return transactions_; }
    const PayeeRulesTable& payeeRules() const { return payeeRules_; }
    const RoutingNumbersTable& routingNumbers() const { return routingNumbers_; }
    const PlaidConfigsTable& plaidConfigs() const { return plaidConfigs_; }
    const PropertiesTable& properties() const { return properties_; }
    const UnitsTable& units() const { return units_; }
    const TenantsTable& tenants() const { return tenants_; }
    const LeasesTable& leases() const { return leases_; }
    const LeaseInvoicesTable& leaseInvoices() const { return leaseInvoices_; }
    const VendorBillsTable& vendorBills() const { return vendorBills_; }
    // The definitions of all twelve, in creation order.
    std::vector<const sql::TableDef*> allTables() const;

    // ---- typed statements (each opens the books first when needed)

    // Inserts a companion's set fields (absent columns take their defaults); answers the row id.
    template <class Companion>
    std::int64_t insert(const Companion& c, sql::InsertMode mode = sql::InsertMode::plain) {
        return mapper_.insert(Companion::definition(), c.toColumns(), mode);
    }
    template <class Companion>
    std::int64_t insertOrReplace(const Companion& c) {
        return insert(c, sql::InsertMode::orReplace);
    }
    // Inserts, or when a row with the same key exists, overwrites its carried columns.
    template <class Companion>
    std::int64_t upsert(const Companion& c) {
        return mapper_.upsert(Companion::definition(), c.toColumns());
    }
    // Writes the companion's set fields into every row matching `where`; answers how many changed.
    template <class Companion>
    std::int64_t update(const Companion& c, const sql::Condition& where) {
        return mapper_.update(Companion::definition(), c.toColumns(), where);
    }
    // Writes a whole row over the stored row with the same key; true when one existed.
    template <class Row>
    bool replace(const Row& row) {
        return mapper_.replace(Row::definition(), row.toColumns());
    }
    template <class Table>
    std::int64_t deleteWhere(const Table& t, const sql::Condition& where = {}) {
        return mapper_.remove(t.definition(), where);
    }
    template <class Table>
    std::vector<typename Table::Row> select(const Table& t, const sql::Condition& where = {},
                                            const std::vector<sql::OrderTerm>& order = {},
                                            std::optional<std::int64_t> limit = std::nullopt) {
        std::vector<typename Table::Row> out;
        selectInto(out, t, where, order, limit);
        return out;
    }
    // The one row matching `where`, or none; more than one throws.
    template <class Table>
    std::optional<typename Table::Row> selectOne(const Table& t, const sql::Condition& where) {
        auto rows = select(t, where, {}, 2);
        if (rows.size() > 1) throw kebro::Error("More than one row of " + t.tableName() + " matched where one was expected");
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    }
    // A query of the caller's own text; every outside value goes in `args`.
    std::vector<sql::ResultRow> customSelect(std::string_view sql, const std::vector<sql::Value>& args = {});
    // A statement of the caller's own text; `writes` names the tables it changes.
    std::int64_t customStatement(std::string_view sql, const std::vector<sql::Value>& args,
                                 const std::set<std::string>& writes);
    // The most values one statement may bind on this connection (opens the books first when needed).
    std::int64_t maxBoundValues();
    // Runs `body` with `extraKiB` more room for pages in the cache (at most kMaxWritePageCacheKiB in
    // all, never less than before), put back as it was after `body` returns or throws.
    void withLargerPageCache(std::int64_t extraKiB, const std::function<void()>& body);
    // Runs `body`, a read of many pages each read once (every entry, the balances of every account,
    // a year's sums), with a small page cache, put back as it was after: through the full cache such
    // a scan would only grow it to its limit, held for the rest of the session, and push out the
    // pages other queries come back to. Inside an open transaction the cache is left as it is.
    void withScanCache(const std::function<void()>& body);
    // One database transaction: committed when `body` returns, rolled back when it throws.
    void transaction(const std::function<void()>& body);
    // Writes put together by `fill` (each checked as it is added; nothing runs until it returns)
    // and run in one transaction: all stored, or none.
    void batch(const std::function<void(BooksBatch&)>& fill);

    // ---- shared queries

    // Every account of every namespace, roots and hidden ones included, by name in byte order.
    std::vector<Account> getAllAccounts();
    std::optional<Account> getAccountById(std::int64_t id);
    // Rewrites the whole stored account with the row's id; false when there is none.
    bool updateAccount(const Account& account);
    // Moves the account's next check number past `usedNumber` (to usedNumber + 1) unless it is
    // already beyond it: one statement, so a stale copy of the account never lowers it. Answers the
    // stored next number afterwards, or none when there is no such account.
    std::optional<std::int64_t> raiseNextCheckNumber(std::int64_t accountId, std::int64_t usedNumber);
    std::optional<RoutingNumber> findRoutingNumber(const std::string& routingNumber);
    // The latest date among the account's reconciled, non-voided entries.
    std::optional<sql::DateTime> getLastReconciledDate(std::int64_t accountId);
    // The sum of the account's reconciled, non-voided entries in currency units: plus where it is
    // the destination, minus where it is only the source.
    double getReconciledBalance(std::int64_t accountId);
    // The same total in cents, exact.
    std::int64_t getReconciledBalanceCents(std::int64_t accountId);
    // The sums of the account's non-voided entries, whatever its namespace.
    AccountSums accountSums(std::int64_t accountId);
    // Said before the sums the books keep (account_sums) are read: the first time on a connection,
    // they are counted again if another program's writer with triggers turned off added or removed entries.
    void checkKeptSums();
    // Every fitid stored on an entry (voided ones included).
    std::unordered_set<std::string> getAllFitids();
    // The fitids stored for the statements of one account (voided entries included): a statement
    // id names an entry within its account only.
    std::unordered_set<std::string> fitidsOfAccount(std::int64_t accountId);
    // Whether an entry of this amount's magnitude lies within 24 hours either side of `date` and, for
    // a payee that is not blank, has a payee containing it trimmed (Unicode case folded, no wildcards).
    bool isDuplicateTransaction(std::int64_t amountCents, sql::DateTime date, const std::string& payee);

    // ---- the queries behind the stream providers
    // Accounts of namespace "kebro" that are neither root nor hidden, by name in byte order.
    std::vector<Account> visibleAccounts();
    // Every category by name in byte order.
    std::vector<Category> allCategories();
    // Every entry, newest first: by date, then by id among entries of one date.
    std::vector<Transaction> allTransactions();
    // One account's entries (as source or destination), or every entry when no account is given;
    // newest first as allTransactions orders them, at most `limit`.
    std::vector<Transaction> accountTransactions(std::optional<std::int64_t> accountId, std::int64_t limit);

    // ---- for what keeps figures between queries (see kept_balances.h)
    // The native connection, opened first when needed.
    sqlite3* nativeHandle() { return connection().handle(); }
    // Tells `scopes` (not owned; none when null) where every write and transaction begins and ends.
    void setWriteScopes(sql::WriteScopes* scopes) { mapper_.setWriteScopes(scopes); }
    bool inTransaction() const { return mapper_.inTransaction(); }
    // Said by whatever replaces the journal wholesale (the ledger purge): figures kept from it are
    // read anew rather than carried over.
    void noteJournalReplaced() { ++journalReplacements_; }
    std::uint64_t journalReplacements() const { return journalReplacements_; }

    // ---- change notification and life
    sql::Mapper::TablesChanged& tablesChanged() { return mapper_.tablesChanged(); }
    // Holds tablesChanged back until the hold ends (see sql::Mapper::ChangeHold).
    sql::Mapper::ChangeHold holdTableChanges() { return mapper_.holdChanges(); }
    // Gathers the writes that follow into one transaction until the group commits (see
    // sql::Mapper::CommitGroup); opens the books first when needed.
    sql::Mapper::CommitGroup groupCommits() { return mapper_.groupCommits(); }
    // Calls `done` once the writes made so far are committed (true) or taken back (false); at once
    // when no transaction or commit group is open (see sql::Mapper::whenCommitted).
    void whenCommitted(std::function<void(bool committed)> done) { mapper_.whenCommitted(std::move(done)); }
    // Ends every watched query of this object, then the connection. Every later statement fails.
    void closeDatabase();
    // Closes this open object as closeDatabase does, but keeps its keyed connection for the next
    // object opened on the same file with the same password, which adopts it instead of deriving
    // the key again (a quarter of a second each time). Only one connection is kept; an opening on
    // another file or password closes it. Throws when the object is not open.
    void handOverConnection();
    bool isOpen() const { return state_ == State::open; }
    // How many times an opening sequence has started on this object (diagnostics and tests).
    int openingCount() const { return openings_; }

private:
    enum class State { made, opening, open, failed, closed };
    sql::Connection& connection();
    std::unordered_set<std::string> readFitids(const char* countSql, const char* selectSql,
                                               std::optional<std::int64_t> accountId);
    // Appends the rows matching `where` to `out`, in `order`.
    template <class Table>
    void selectInto(std::vector<typename Table::Row>& out, const Table& t, const sql::Condition& where,
                    const std::vector<sql::OrderTerm>& order, std::optional<std::int64_t> limit) {
        // Equal texts of the list (an entry's payee, say) are kept once.
        InternScope texts;
        RowReader<typename Table::Row> reader;
        mapper_.selectEach(t.definition(), where, order, limit, [&](const sql::Statement& s) {
            out.emplace_back();
            try {
                reader.readInto(out.back(), s);
            } catch (...) {
                out.pop_back();
                throw;
            }
        });
    }
    void open();
    void applyDatabaseKey();

    EncryptedConnection settings_;
    // The file and a digest of the password this object opened, for handing the connection over.
    std::string openedPath_;
    std::string passwordDigest_;
    sql::Connection connection_;
    sql::Mapper mapper_;
    State state_ = State::made;
    std::string failure_;
    // The failure as it was raised, so a wrong key or newer books stay recognisable on every statement.
    std::exception_ptr failureError_;
    int openings_ = 0;
    std::uint64_t journalReplacements_ = 0;
    // Whether checkKeptSums found the kept sums kept for every entry on this connection.
    bool keptSumsChecked_ = false;

    AccountsTable accounts_;
    CategoriesTable categories_;
    TransactionsTable transactions_;
    PayeeRulesTable payeeRules_;
    RoutingNumbersTable routingNumbers_;
    PlaidConfigsTable plaidConfigs_;
    PropertiesTable properties_;
    UnitsTable units_;
    TenantsTable tenants_;
    LeasesTable leases_;
    LeaseInvoicesTable leaseInvoices_;
    VendorBillsTable vendorBills_;
};

// Ordering terms shared by the queries: accounts by name (byte order, upper case first) and
// entries newest first.
sql::OrderTerm byNameAscending();
sql::OrderTerm byDateDescending();
// The tie-break after byDateDescending: the later entry of one date first.
sql::OrderTerm byIdDescending();

}  // namespace kebro::store

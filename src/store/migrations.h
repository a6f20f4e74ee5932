#pragma once
// The three schema steps run while a BooksDatabase opens: create (a file without a version),
// upgrade (an older or newer version) and before-open (every opening). They run on the connection
// being opened, before any other statement, and notify no watcher.
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/table_def.h"

namespace kebro::store::migrations {

// What the create and upgrade steps may do on the connection being opened.
class Migrator {
public:
    explicit Migrator(sql::Connection& c) : c_(c) {}
    // CREATE TABLE IF NOT EXISTS for all twelve tables, in creation order.
    void createAllTables();
    void createTable(const sql::TableDef& t);
    // ALTER TABLE ... ADD COLUMN with the column's current definition. A column that already
    // exists is left as it is; any other failure throws kebro::Error.
    void addColumn(const sql::TableDef& t, std::string_view column);
    sql::Connection& connection() { return c_; }

private:
    sql::Connection& c_;
};

// The create step, in one transaction: the twelve tables, then the five root accounts and the
// eleven default categories, each seeded only into an empty table.
void onCreate(Migrator& m);
void createAllTables(Migrator& m);
void seedRootAccountsOnCreate(Migrator& m);
void seedDefaultCategories(Migrator& m);

// The upgrade step from `from` (any stored version below the current one) to the current schema.
void onUpgrade(Migrator& m, int from, int to);

// A statement id is unique within the account whose statement it comes from: two banks may number
// their entries alike, one account's statement never holds an id twice. Insert-or-replace keys on it.
inline constexpr const char* kStatementIdIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_tx_statement_fitid ON transactions(statement_account_id, fitid);";

// Version 18: `transactions` rebuilt without the table-wide unique fitid, with the statement
// account of every stored fitid (see statementAccountSql), in one transaction. Ids, the id sequence
// and every other value stay as they were.
void rebuildTransactionsForStatementAccounts(sql::Connection& c);
// The bank side of a stored entry with a fitid: the side that is not an income or expense account
// (every import posts its bank account against one), the source when both or neither are.
const char* statementAccountSql();

// The before-open step: pragmas, indexes and the reconciled lock, the stored account sums, the
// namespace back-fill, and the "Transfer" category.
void beforeOpen(sql::Connection& c);

// The fifteen index statements, in the order they are run.
const std::vector<std::string>& indexStatements();

// What the books answer to a change that would move a reconciled entry's figures.
inline constexpr const char* kReconciledEntryLocked =
    "This transaction is reconciled [R] and locked: its amount, date, void status and balance-sheet accounts "
    "cannot change. "
    "Turn off its R switch in the register, or use \"Reset All [R] Locks\", first.";

// The trigger that refuses to void, un-void, re-date or change the amount of a reconciled entry, or
// to move either side unless it goes from one income or expense account to another (the category's
// side following its category), whichever screen asks: a reconciliation's balances rest on those
// figures. Run after the indexes; books that hold an older form of it get this one.
const std::string& reconciledLockTrigger();

// Version 20: the two partial indexes of the reconciled entries per side, with their dates (see
// kReconciledSidesSql and kLastReconciledDateSql), made by the create step and by the upgrade in one
// transaction, which drops version 19's dateless pair.
const std::vector<std::string>& reconciledIndexStatements();
void createReconciledIndexes(sql::Connection& c);

// The two covering indexes of the balances query, run after the fifteen.
const std::vector<std::string>& balanceIndexStatements();
// Every account's sums of its counted entries (not voided, with an amount): debits where it is the
// destination, credits where it is the source, as the balances query counts them; and how many
// entries (any) have it as destination. Triggers move them with each insert, deletion and update of
// an entry in the same statement, whatever connection writes it and whatever its recursive-triggers
// setting, an insert or update that replaces other rows included. A sum that left 64 bits becomes a
// floating-point number in the engine's arithmetic, and readers then count the entries instead: the
// sums have no column type, since an integer column would store such a number as a whole-looking
// (and wrong) integer once it came back into range.
inline constexpr const char* kAccountSumsTable =
    "CREATE TABLE IF NOT EXISTS account_sums (account_id INTEGER PRIMARY KEY, debits, credits, entries);";
// Checks printed from a PRN batch (see check_numbers.h): one number once per account.
inline constexpr const char* kPrintedChecksTable =
    "CREATE TABLE IF NOT EXISTS printed_checks (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, "
    "check_number TEXT NOT NULL, payee TEXT NOT NULL, amount INTEGER NOT NULL, date INTEGER NOT NULL, "
    "printed_at INTEGER NOT NULL, UNIQUE (account_id, check_number));";
// Counts the sums again and sets the triggers, in one transaction, when the tables or any trigger
// are missing or not in their present form, or a stored sum is not whole. Run at every opening.
void keepAccountSums(sql::Connection& c);
// Counts the sums again when the entries they were kept for are not as many as there are (a writer
// with triggers turned off added or removed some), and says whether it did. It reads every page of
// the smallest entry index, so it runs once a connection first reads the sums, not at opening:
// what reads the books without them (a report of a year) does not pay for it.
bool countAccountSumsIfEntriesDiffer(sql::Connection& c);

// The page cache for books of `fileBytes`, in KiB: 30 % of the file, at least 64 MiB, at most 256 MiB.
std::int64_t pageCacheKiB(std::int64_t fileBytes);

}  // namespace kebro::store::migrations

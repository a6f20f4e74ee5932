#include "store/migrations.h"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/sql/mapper.h"
#include "store/books_schema.h"
#include "store/companions.h"

namespace kebro::store::migrations {

namespace {

// The entries of a span of dates with what their sums read (the two sides, the category, the amount,
// whether voided; the id is the row's own), by week and within a week by category: a span is summed
// from this index alone, one run of pages for its weeks, without visiting the rows. Giving many
// entries a new category moves each within its week, from one category's run to the other's,
// instead of rewriting a page for nearly every entry as an index by date and then category would.
constexpr const char* kWeekFlowIndex =
    "CREATE INDEX IF NOT EXISTS idx_tx_week_flow ON transactions(CAST(date AS INTEGER) / 604800, category_id, date, "
    "voided, source_account_id, destination_account_id, amount);";
// The entries by date, for the reads that need no category.
constexpr const char* kDateSpanIndex =
    "CREATE INDEX IF NOT EXISTS idx_tx_date_span ON transactions(date, voided, source_account_id, "
    "destination_account_id, amount);";

void insert(sql::Connection& c, const sql::TableDef& t, const sql::PartialRow& row) {
    sql::BuiltStatement s = sql::buildInsert(t, row);
    c.execute(s.sql, s.args);
}

bool isEmpty(sql::Connection& c, const sql::TableDef& t) {
    return c.query("SELECT 1 FROM " + sql::quoteIdentifier(t.name) + " LIMIT 1").empty();
}

struct RootAccount {
    const char* name;
    const char* type;
    std::int64_t number;
};
constexpr RootAccount kRoots[] = {
    {"Assets", "asset", 1}, {"Liabilities", "liability", 2}, {"Equity", "equity", 3},
    {"Income", "income", 4}, {"Expenses", "expense", 5},
};

struct DefaultCategory {
    const char* name;
    const char* type;
    const char* color;
};
constexpr DefaultCategory kCategories[] = {
    {"Groceries", "expense", "#10b981"},
    {"Dining & Restaurants", "expense", "#f59e0b"},
    {"Housing & Rent", "expense", "#3b82f6"},
    {"Utilities", "expense", "#06b6d4"},
    {"Transportation", "expense", "#8b5cf6"},
    {"Salary & Wages", "income", "#22c55e"},
    {"Investments", "income", "#6366f1"},
    {"Uncategorized Expense", "expense", "#6b7280"},
    {"Uncategorized Income", "income", "#9ca3af"},
    {"Transfer", "transfer", "#0ea5e9"},
    {"Credit Card Payment", "transfer", "#0284c7"},
};

// Runs `body` in one write transaction: committed when it returns, rolled back when it throws.
// Within a transaction already open, the body's writes are a savepoint of it.
void inOneTransaction(sql::Connection& c, const std::function<void()>& body) {
    const bool nested = sqlite3_get_autocommit(c.handle()) == 0;
    c.execute(nested ? "SAVEPOINT kebro_migration" : "BEGIN IMMEDIATE");
    try {
        body();
        c.execute(nested ? "RELEASE kebro_migration" : "COMMIT");
    } catch (...) {
        if (nested) {
            c.tryExecute("ROLLBACK TO kebro_migration");
            c.tryExecute("RELEASE kebro_migration");
        } else {
            c.tryExecute("ROLLBACK");
        }
        throw;
    }
}

CategoriesCompanion categoryRow(const char* name, const char* type, const char* color) {
    return CategoriesCompanion::insert(name, {.type = type, .color = color});
}

}  // namespace

void Migrator::createAllTables() {
    for (const sql::TableDef* t : schema::allTableDefinitions()) createTable(*t);
}

void Migrator::createTable(const sql::TableDef& t) { c_.execute(sql::createTableSql(t)); }

void Migrator::addColumn(const sql::TableDef& t, std::string_view column) {
    sql::ExecResult r = c_.tryExecute(sql::addColumnSql(t, t.column(column)));
    if (r.ok()) return;
    // A column that is already there (a table an earlier step created in its current form) is
    // the one failure an upgrade may pass over; anything else (a full disk, a busy file) must
    // stop the opening before the new version is written over a half-upgraded file.
    if (r.code == SQLITE_ERROR && r.message.starts_with("duplicate column name")) return;
    throw Error("Upgrading the books failed at " + t.name + "." + std::string(column) + ": " + r.message);
}

void createAllTables(Migrator& m) { m.createAllTables(); }

void seedRootAccountsOnCreate(Migrator& m) {
    if (!isEmpty(m.connection(), schema::accounts())) return;
    for (const auto& root : kRoots) {
        insert(m.connection(), schema::accounts(),
               AccountsCompanion::insert(root.number, root.name, root.type, {.parentTbIdLow = 0, .isRoot = true})
                   .toColumns());
    }
}

void seedDefaultCategories(Migrator& m) {
    if (!isEmpty(m.connection(), schema::categories())) return;
    for (const auto& c : kCategories) insert(m.connection(), schema::categories(), categoryRow(c.name, c.type, c.color).toColumns());
}

void onCreate(Migrator& m) {
    // One transaction, and seeds only into empty tables: a create step that fails part way leaves
    // nothing behind, and one that runs again never doubles the root accounts whose ids 1 to 5
    // the reports rely on.
    inOneTransaction(m.connection(), [&] {
        createAllTables(m);
        createReconciledIndexes(m.connection());
        m.connection().execute(kPrintedChecksTable);
        seedRootAccountsOnCreate(m);
        seedDefaultCategories(m);
    });
}

void onUpgrade(Migrator& m, int from, int) {
    const auto& accounts = schema::accounts();
    const auto& categories = schema::categories();
    const auto& properties = schema::properties();
    const auto& tenants = schema::tenants();
    auto add = [&](const sql::TableDef& t, std::initializer_list<const char*> columns) {
        for (const char* column : columns) m.addColumn(t, column);
    };
    if (from < 2) add(categories, {"parent_category_id"});
    if (from < 3) add(accounts, {"account_number", "routing_number", "next_check_number"});
    if (from < 4) add(accounts, {"address", "phone_number", "contact_person", "url"});
    if (from < 5) add(accounts, {"nickname", "subtype"});
    if (from < 6) add(categories, {"description", "category_group"});
    if (from < 7) add(accounts, {"is_hidden"});
    if (from < 8) add(accounts, {"ofx_org", "ofx_fid", "ofx_url", "ofx_username", "ofx_password", "last_download_date"});
    if (from < 9) add(accounts, {"plaid_access_token"});
    if (from < 10) m.createTable(schema::payeeRules());
    if (from < 11) m.createTable(schema::routingNumbers());
    if (from < 12) m.createTable(schema::plaidConfigs());
    if (from < 13) add(categories, {"icon", "is_tax_deductible"});
    if (from < 14) {
        for (const sql::TableDef* t : {&properties, &schema::units(), &tenants, &schema::leases(),
                                       &schema::leaseInvoices(), &schema::vendorBills()})
            m.createTable(*t);
    }
    if (from < 15) add(properties, {"operating_account_id", "trust_account_id"});
    if (from < 16) add(tenants, {"ssn", "emergency_phone", "employer_name", "monthly_income", "notes"});
    if (from < 17) add(accounts, {"tb_ledger_id", "project_namespace"});
    if (from < 18) rebuildTransactionsForStatementAccounts(m.connection());
    if (from < 19)
        inOneTransaction(m.connection(), [&] {
            createReconciledIndexes(m.connection());
            m.connection().execute("PRAGMA user_version = 19;");
        });
    if (from < 20)
        inOneTransaction(m.connection(), [&] {
            m.connection().execute("DROP INDEX IF EXISTS idx_tx_reconciled_dest;");
            m.connection().execute("DROP INDEX IF EXISTS idx_tx_reconciled_source;");
            createReconciledIndexes(m.connection());
            m.connection().execute("PRAGMA user_version = 20;");
        });
    if (from < 21)
        inOneTransaction(m.connection(), [&] {
            // The plain date index gives way to the date indexes of version 24.
            m.connection().execute("DROP INDEX IF EXISTS idx_tx_date;");
            m.connection().execute("PRAGMA user_version = 21;");
        });
    if (from < 23) m.connection().execute(kPrintedChecksTable);
    if (from < 24)
        inOneTransaction(m.connection(), [&] {
            // The date index that held the category gives way to the pair that sums a span without a
            // category change touching a page for nearly every entry.
            m.connection().execute(kDateSpanIndex);
            m.connection().execute(kWeekFlowIndex);
            m.connection().execute("DROP INDEX IF EXISTS idx_tx_date_flow;");
            m.connection().execute("PRAGMA user_version = 24;");
        });
}

const std::vector<std::string>& reconciledIndexStatements() {
    // The reconciliation page's total and last reconciled date read only reconciled, non-voided
    // entries, a part of each account's run: partial indexes that carry the date and the amount answer
    // both without touching the table (the date newest first, even for an account with none), and an
    // entry enters them only once reconciled, so new entries cost them nothing.
    static const std::vector<std::string> statements{
        "CREATE INDEX IF NOT EXISTS idx_tx_reconciled_dest_date ON transactions(destination_account_id, date, "
        "amount) WHERE reconciled = 1 AND voided = 0;",
        "CREATE INDEX IF NOT EXISTS idx_tx_reconciled_source_date ON transactions(source_account_id, date, "
        "destination_account_id, amount) WHERE reconciled = 1 AND voided = 0;",
    };
    return statements;
}

void createReconciledIndexes(sql::Connection& c) {
    for (const auto& statement : reconciledIndexStatements()) c.execute(statement);
}

// The side that is not income or expense; none when both sides are the user's own accounts, whose
// statement cannot be told from the entry (found then by either side, see fitidsOfAccount).
const char* statementAccountSql() {
    return "CASE WHEN t.fitid IS NULL THEN NULL "
           "WHEN (SELECT account_type FROM accounts WHERE id = t.source_account_id) NOT IN ('income', 'expense') "
           "AND (SELECT account_type FROM accounts WHERE id = t.destination_account_id) NOT IN ('income', 'expense') "
           "THEN NULL "
           "WHEN (SELECT account_type FROM accounts WHERE id = t.source_account_id) IN ('income', 'expense') "
           "AND (SELECT account_type FROM accounts WHERE id = t.destination_account_id) NOT IN ('income', 'expense') "
           "THEN t.destination_account_id ELSE t.source_account_id END";
}

void rebuildTransactionsForStatementAccounts(sql::Connection& c) {
    const sql::TableDef& t = schema::transactions();
    std::string kept;
    for (const sql::ColumnDef& column : t.columns) {
        if (column.name == "statement_account_id") continue;
        if (!kept.empty()) kept += ", ";
        kept += sql::quoteIdentifier(column.name);
    }
    std::string create = sql::createTableSql(t);
    const std::string head = "CREATE TABLE IF NOT EXISTS " + sql::quoteIdentifier(t.name);
    create.replace(0, head.size(), "CREATE TABLE \"transactions_v18\"");
    std::string prefixed;
    for (const sql::ColumnDef& column : t.columns) {
        if (column.name == "statement_account_id") continue;
        if (!prefixed.empty()) prefixed += ", ";
        prefixed += "t." + sql::quoteIdentifier(column.name);
    }
    // Outside a transaction only: the table is dropped and renamed under the other tables' keys.
    c.execute("PRAGMA foreign_keys = OFF;");
    c.execute("BEGIN IMMEDIATE");
    try {
        const auto sequence = c.query("SELECT seq FROM sqlite_sequence WHERE name = 'transactions'");
        c.execute("DROP TABLE IF EXISTS \"transactions_v18\";");
        c.execute(create);
        c.execute("INSERT INTO \"transactions_v18\" (" + kept + ", \"statement_account_id\") SELECT " + prefixed +
                  ", " + statementAccountSql() + " FROM \"transactions\" t;");
        c.execute("DROP TABLE \"transactions\";");
        c.execute("ALTER TABLE \"transactions_v18\" RENAME TO \"transactions\";");
        // Ids of deleted entries are never handed out again, as before the rebuild.
        if (!sequence.empty()) {
            c.execute("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = 'transactions'",
                      {sql::Value{sequence[0].integer("seq").value_or(0)}});
            c.execute("INSERT INTO sqlite_sequence (name, seq) SELECT 'transactions', ? WHERE NOT EXISTS "
                      "(SELECT 1 FROM sqlite_sequence WHERE name = 'transactions')",
                      {sql::Value{sequence[0].integer("seq").value_or(0)}});
        }
        c.execute(kStatementIdIndex);
        // With the rebuild it stands for: a kill after the commit must not make the next opening
        // rebuild the whole table again.
        c.execute("PRAGMA user_version = 18;");
        c.execute("COMMIT");
    } catch (...) {
        c.tryExecute("ROLLBACK");
        throw;
    }
}

const std::vector<std::string>& indexStatements() {
    static const std::vector<std::string> statements{
        kDateSpanIndex,
        kWeekFlowIndex,
        "CREATE INDEX IF NOT EXISTS idx_tx_payee ON transactions(payee);",
        "CREATE INDEX IF NOT EXISTS idx_tx_cat ON transactions(category_id);",
        "CREATE INDEX IF NOT EXISTS idx_tx_source ON transactions(source_account_id);",
        "CREATE INDEX IF NOT EXISTS idx_tx_dest ON transactions(destination_account_id);",
        // One account's entries newest first, read in index order by the register's two arms.
        "CREATE INDEX IF NOT EXISTS idx_tx_source_date_id ON transactions(source_account_id, date, id);",
        "CREATE INDEX IF NOT EXISTS idx_tx_dest_date_id ON transactions(destination_account_id, date, id);",
        "CREATE INDEX IF NOT EXISTS idx_tx_fitid ON transactions(fitid);",
        "CREATE INDEX IF NOT EXISTS idx_tx_reconciled ON transactions(reconciled);",
        "CREATE INDEX IF NOT EXISTS idx_tx_voided ON transactions(voided);",
        "CREATE INDEX IF NOT EXISTS idx_tx_rec_lookup ON transactions(reconciled, source_account_id, "
        "destination_account_id, date);",
        "CREATE INDEX IF NOT EXISTS idx_cat_parent ON categories(parent_category_id);",
        "CREATE INDEX IF NOT EXISTS idx_cat_name ON categories(name);",
        "CREATE INDEX IF NOT EXISTS idx_acc_type ON accounts(account_type);",
        "CREATE INDEX IF NOT EXISTS idx_acc_hidden ON accounts(is_hidden);",
        "CREATE INDEX IF NOT EXISTS idx_acc_namespace ON accounts(project_namespace);",
        "CREATE INDEX IF NOT EXISTS idx_acc_ledger ON accounts(tb_ledger_id);",
    };
    return statements;
}

const std::vector<std::string>& balanceIndexStatements() {
    // The balances query sums the amounts of the non-voided entries per destination and per source
    // account; with these it walks each index in order instead of reading every entry and sorting
    // it twice, which keeps the sidebar's figures quick and their memory flat as the books grow.
    // Within an account the entries follow their id, so a new entry lands at the end of its
    // account's run instead of at a random place among its amounts: large imports into large
    // books touch few pages. The first two statements drop the earlier, amount-ordered shape.
    static const std::vector<std::string> statements{
        "DROP INDEX IF EXISTS idx_tx_voided_dest_amount;",
        "DROP INDEX IF EXISTS idx_tx_voided_source_amount;",
        "CREATE INDEX IF NOT EXISTS idx_tx_voided_dest_id ON transactions(voided, destination_account_id, id, amount);",
        "CREATE INDEX IF NOT EXISTS idx_tx_voided_source_id ON transactions(voided, source_account_id, id, amount);",
    };
    return statements;
}

const std::string& reconciledLockTrigger() {
    // RAISE takes a literal only: the message's quotes are doubled for SQL.
    static const std::string statement = [] {
        std::string message;
        for (const char* c = kReconciledEntryLocked; *c; ++c) {
            message += *c;
            if (*c == '\'') message += '\'';
        }
        // A side may move only between two income or expense accounts; any other move changes a
        // balance that a reconciliation stated.
        auto sideMoves = [](const char* column) {
            const std::string o = std::string("OLD.") + column;
            const std::string n = std::string("NEW.") + column;
            return "(" + n + " IS NOT " + o + " AND (SELECT COUNT(*) FROM accounts WHERE id IN (" + o + ", " + n +
                   ") AND account_type IN ('income', 'expense')) < 2)";
        };
        return "CREATE TRIGGER IF NOT EXISTS trg_tx_reconciled_lock BEFORE UPDATE OF amount, date, voided, "
               "source_account_id, destination_account_id ON transactions WHEN OLD.reconciled = 1 AND "
               "(NEW.amount IS NOT OLD.amount OR NEW.date IS NOT OLD.date OR NEW.voided IS NOT OLD.voided OR " +
               sideMoves("source_account_id") + " OR " + sideMoves("destination_account_id") +
               ") BEGIN SELECT RAISE(ABORT, '" + message + "'); END;";
    }();
    return statement;
}

namespace {

// Adds `debits`, `credits` and `entries` to the stored sums of `account`, creating its row.
std::string addToSums(const std::string& account, const std::string& debits, const std::string& credits,
                      const std::string& entries, const std::string& from) {
    return "INSERT INTO account_sums (account_id, debits, credits, entries) SELECT " + account + ", " + debits + ", " +
           credits + ", " + entries + " " + from +
           " ON CONFLICT (account_id) DO UPDATE SET debits = debits + excluded.debits, credits = credits + "
           "excluded.credits, entries = entries + excluded.entries; ";
}

// Moves the stored sums by `row` (NEW or OLD, or a column prefix of a table holding such rows,
// read `from` it), added or taken away: its amount where it counts as the balances query counts it
// (not voided, with an amount, on an account id that is a whole number; any other id matches no
// account), and one entry on its destination whatever it holds (an id that is not a whole number
// counts under account 0), which the opening compares with the entries there are.
std::string moveSums(const std::string& row, bool takenAway, const std::string& from = "WHERE 1") {
    const std::string sign = takenAway ? "-" : "";
    const std::string source = row + ".source_account_id";
    const std::string destination = row + ".destination_account_id";
    const std::string counts = row + ".voided = 0 AND " + row + ".amount IS NOT NULL";
    const std::string debit = "CASE WHEN " + counts + " AND typeof(" + destination + ") = 'integer' THEN " + sign + row +
                              ".amount ELSE 0 END";
    return addToSums("CASE WHEN typeof(" + destination + ") = 'integer' THEN " + destination + " ELSE 0 END", debit,
                     "0", sign + "1", from) +
           addToSums(source, "0", sign + row + ".amount",
                     "0", from + " AND " + counts + " AND typeof(" + source + ") = 'integer'");
}

// The rows an insert or update is about to take the place of (same id, or same statement id of the
// same statement account): a replace removes them without its delete trigger unless the writing
// connection turned recursive triggers on, so they are noted before it and, where they are gone
// after it, taken out of the sums then. A deletion the delete trigger saw takes its row off the note.
// A write that is then ignored (OR IGNORE, an upsert's DO NOTHING or DO UPDATE) leaves its note
// behind with no after-trigger to clear it: every insert or key update that finds a note makes its
// own afresh before it writes, so the after-trigger only ever reads the notes of its own row.
constexpr const char* kSumsPendingTable =
    "CREATE TABLE account_sums_pending (id INTEGER PRIMARY KEY, source_account_id, destination_account_id, "
    "amount, voided)";

std::string notePending(const std::string& others) {
    const std::string match = "(id = NEW.id OR (statement_account_id = NEW.statement_account_id AND fitid = NEW.fitid))";
    return "DELETE FROM account_sums_pending; INSERT INTO account_sums_pending SELECT id, source_account_id, "
           "destination_account_id, amount, voided FROM transactions WHERE " + match + others + "; ";
}

std::string noteWhen(const std::string& others) {
    return "EXISTS (SELECT 1 FROM account_sums_pending) OR EXISTS (SELECT 1 FROM transactions WHERE id = NEW.id" + others +
           ") OR (NEW.fitid IS NOT NULL AND EXISTS (SELECT 1 FROM transactions WHERE statement_account_id = "
           "NEW.statement_account_id AND fitid = NEW.fitid" + others + "))";
}

// The noted rows that the write removed: the one whose id the written row now holds, and any no
// longer stored.
const std::string kTakePendingOut =
    moveSums("p", true,
             "FROM account_sums_pending p WHERE (p.id = NEW.id OR NOT EXISTS (SELECT 1 FROM transactions t WHERE "
             "t.id = p.id))") +
    "DELETE FROM account_sums_pending; ";

const char* const kKeyColumns = "id, statement_account_id, fitid";

struct NamedStatement {
    const char* name;
    std::string sql;
};

// The triggers that keep the sums, by name, as the books store them.
const std::vector<NamedStatement>& accountSumsTriggers() {
    static const std::vector<NamedStatement> statements{
        {"trg_tx_sums_insert",
         "CREATE TRIGGER trg_tx_sums_insert AFTER INSERT ON transactions BEGIN " + moveSums("NEW", false) + "END"},
        {"trg_tx_sums_delete", "CREATE TRIGGER trg_tx_sums_delete AFTER DELETE ON transactions BEGIN " +
                                   moveSums("OLD", true) + "DELETE FROM account_sums_pending WHERE id = OLD.id; END"},
        {"trg_tx_sums_update",
         "CREATE TRIGGER trg_tx_sums_update AFTER UPDATE OF source_account_id, destination_account_id, amount, voided "
         "ON transactions WHEN OLD.source_account_id IS NOT NEW.source_account_id OR OLD.destination_account_id IS NOT "
         "NEW.destination_account_id OR OLD.amount IS NOT NEW.amount OR OLD.voided IS NOT NEW.voided BEGIN " +
             moveSums("OLD", true) + moveSums("NEW", false) + "END"},
        {"trg_tx_sums_insert_over",
         "CREATE TRIGGER trg_tx_sums_insert_over BEFORE INSERT ON transactions WHEN " + noteWhen("") + " BEGIN " +
             notePending("") + "END"},
        {"trg_tx_sums_inserted_over",
         "CREATE TRIGGER trg_tx_sums_inserted_over AFTER INSERT ON transactions WHEN EXISTS (SELECT 1 FROM "
         "account_sums_pending) BEGIN " + kTakePendingOut + "END"},
        {"trg_tx_sums_key_over",
         std::string("CREATE TRIGGER trg_tx_sums_key_over BEFORE UPDATE OF ") + kKeyColumns +
             " ON transactions WHEN " + noteWhen(" AND id IS NOT OLD.id") + " BEGIN " +
             notePending(" AND id IS NOT OLD.id") + "END"},
        {"trg_tx_sums_key_moved_over",
         std::string("CREATE TRIGGER trg_tx_sums_key_moved_over AFTER UPDATE OF ") + kKeyColumns +
             " ON transactions WHEN EXISTS (SELECT 1 FROM account_sums_pending) BEGIN " + kTakePendingOut + "END"},
    };
    return statements;
}

// Every account's sums and entries counted from the entries, as the triggers keep them, with `sum`:
// SUM, which fails the statement when a sum leaves 64 bits, or TOTAL, in floating point, for such
// books: readers take those sums for doubtful and count the entries themselves, which reports the
// overflow as it always did.
std::string fillAccountSums(const std::string& sum) {
    auto side = [&](const char* column, const char* debits, const char* credits) {
        return std::string("SELECT ") + column + " AS id, " + debits + " AS debits, " + credits +
               " AS credits, 0 AS entries FROM transactions WHERE voided = 0 AND amount IS NOT NULL AND typeof(" +
               column + ") = 'integer' GROUP BY " + column;
    };
    const std::string amount = sum + "(amount)";
    return "INSERT INTO account_sums (account_id, debits, credits, entries) SELECT id, " + sum + "(debits), " + sum +
           "(credits), SUM(entries) FROM (" + side("destination_account_id", amount.c_str(), "0") + " UNION ALL " +
           side("source_account_id", "0", amount.c_str()) +
           " UNION ALL SELECT CASE WHEN typeof(destination_account_id) = 'integer' THEN destination_account_id ELSE 0 "
           "END AS id, 0, 0, count(*) FROM transactions GROUP BY 1) GROUP BY id;";
}

// Every account's sums counted anew from the entries, with their triggers, in one transaction (a
// savepoint within one already open).
void countAccountSums(sql::Connection& c) {
    inOneTransaction(c, [&] {
        for (const auto& row :
             c.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trg_tx_sums_%'"))
            c.execute("DROP TRIGGER " + sql::quoteIdentifier(row.text("name").value_or("")) + ";");
        c.execute("DROP TABLE IF EXISTS account_sums;");
        c.execute("DROP TABLE IF EXISTS account_sums_pending;");
        c.execute(kAccountSumsTable);
        c.execute(kSumsPendingTable);
        if (!c.tryExecute(fillAccountSums("SUM")).ok()) {
            c.execute("DELETE FROM account_sums;");
            c.execute(fillAccountSums("TOTAL"));
        }
        for (const NamedStatement& t : accountSumsTriggers()) c.execute(t.sql);
    });
}

std::int64_t countOf(sql::Connection& c, const std::string& sql) {
    return c.query(sql).at(0).integer("n").value_or(0);
}

}  // namespace

void keepAccountSums(sql::Connection& c) {
    auto sound = [&] {
        if (countOf(c, "SELECT count(*) AS n FROM pragma_table_info('account_sums') WHERE name IN ('account_id', "
                       "'debits', 'credits', 'entries')") != 4 ||
            countOf(c, "SELECT count(*) AS n FROM sqlite_master WHERE type = 'table' AND name = "
                       "'account_sums_pending'") != 1)
            return false;
        std::unordered_map<std::string, std::string> stored;
        for (const auto& row : c.query("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                                       "'transactions' AND name LIKE 'trg_tx_sums_%'"))
            stored[row.text("name").value_or("")] = row.text("sql").value_or("");
        if (stored.size() != accountSumsTriggers().size()) return false;
        for (const NamedStatement& t : accountSumsTriggers())
            if (stored[t.name] != t.sql) return false;
        return countOf(c, "SELECT count(*) AS n FROM account_sums WHERE typeof(debits) <> 'integer' OR "
                          "typeof(credits) <> 'integer'") == 0;
    };
    // Sums are trusted only while their triggers have followed every write since they were counted:
    // books made before them, or whose entry table was rebuilt (which takes its triggers along),
    // have them counted again here.
    if (!sound()) countAccountSums(c);
}

bool countAccountSumsIfEntriesDiffer(sql::Connection& c) {
    // A writer that ran with triggers turned off added or removed entries the sums never saw.
    if (countOf(c, "SELECT (SELECT count(*) FROM transactions) = (SELECT COALESCE(SUM(entries), 0) FROM "
                   "account_sums) AS n") == 1)
        return false;
    countAccountSums(c);
    return true;
}

std::int64_t pageCacheKiB(std::int64_t fileBytes) {
    constexpr std::int64_t kMinKiB = 64 * 1024;
    constexpr std::int64_t kMaxKiB = 256 * 1024;
    return std::clamp(fileBytes / 1024 * 3 / 10, kMinKiB, kMaxKiB);
}

void beforeOpen(sql::Connection& c) {
    c.execute("PRAGMA foreign_keys = ON;");
    c.execute("PRAGMA journal_mode = WAL;");
    c.execute("PRAGMA synchronous = NORMAL;");
    // Decrypted pages in step with the books: a large import touches every entry index, and with a
    // cache smaller than that working set the same pages are decrypted and encrypted again many
    // times over (a batch then falls off a cliff, several times slower).
    const auto pages = c.query("SELECT page_count * page_size AS bytes FROM pragma_page_count(), pragma_page_size();");
    const std::int64_t fileBytes = pages.empty() ? 0 : pages[0].integer("bytes").value_or(0);
    c.execute("PRAGMA cache_size = -" + std::to_string(pageCacheKiB(fileBytes)) + ";");
    for (const auto& statement : indexStatements()) c.execute(statement);
    for (const auto& statement : balanceIndexStatements()) c.execute(statement);
    // Books made before the lock covered the accounts carry its older form under the same name.
    const auto stored = c.query("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'trg_tx_reconciled_lock'");
    if (!stored.empty() && stored[0].text("sql").value_or("").find("source_account_id") == std::string::npos)
        c.execute("DROP TRIGGER trg_tx_reconciled_lock;");
    c.execute(reconciledLockTrigger());
    c.execute(kStatementIdIndex);
    keepAccountSums(c);

    // The namespace back-fill is best effort: a file without the property tables, say, keeps its
    // namespaces and opens all the same. It follows the subtypes and the properties' account columns
    // only: a name says nothing about the module an account belongs to, and this program has none
    // but its own, so an account moved by its name ("Home Mortgage") dropped out of every list and
    // total. Such accounts come back first.
    c.tryExecute("UPDATE accounts SET project_namespace = 'kebro', tb_ledger_id = 1000 WHERE project_namespace IN "
                 "('real_estate', 'mortgage') AND COALESCE(subtype, '') NOT IN ('property_operating', "
                 "'property_trust', 'security_deposit', 'escrow', 'mortgage_principal', 'mortgage_escrow', "
                 "'loan_liability');");
    if (c.tryExecute("UPDATE accounts SET project_namespace = 'real_estate', tb_ledger_id = 2000 WHERE subtype IN "
                     "('property_operating', 'property_trust', 'security_deposit', 'escrow') OR id IN (SELECT "
                     "operating_account_id FROM properties WHERE operating_account_id IS NOT NULL) OR id IN (SELECT "
                     "trust_account_id FROM properties WHERE trust_account_id IS NOT NULL);")
            .ok()) {
        c.tryExecute("UPDATE accounts SET project_namespace = 'mortgage', tb_ledger_id = 3000 WHERE subtype IN "
                     "('mortgage_principal', 'mortgage_escrow', 'loan_liability');");
    }

    auto count = c.query("SELECT COUNT(*) AS cnt FROM categories WHERE name = 'Transfer'");
    if (count.empty() || count[0].integer("cnt").value_or(0) == 0)
        insert(c, schema::categories(), categoryRow("Transfer", "transfer", "#0ea5e9").toColumns());
}

}  // namespace kebro::store::migrations

/*
 * Wraps SQLite's C handles so that they close themselves and failed SQL leaves as an Error. A
 * Connection opens the file and compiles text into a Statement; values are bound to it, step()
 * moves it row by row, and row() copies the current row into a ResultRow that no longer depends on
 * the statement. A statement either belongs to one call, as in execute() and query(), or stays in
 * the connection's cache, where its borrower must reset it before the next use. tryExecute()
 * returns code and message instead of throwing, so that undo code can call it.
 */
#include "platform/sql/connection.h"

#include <sqlite3.h>

#include "platform/error.h"
#include "platform/sql/row_source.h"

namespace kebro::sql {

// SQLite keeps one current error per connection, so call this straight after the failing call,
// before another one replaces the message. Without a connection, `code` alone picks the text.
void throwSqlError(sqlite3* db, int code) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    int extended = db ? sqlite3_extended_errcode(db) : code;
    throw Error(message + " (code " + std::to_string(extended) + ")");
}

// ------------------------------------------------------------------------------------------------
// ResultRow

ResultRow ResultRow::fromPairs(std::vector<std::pair<std::string, Value>> pairs) {
    auto index = std::make_shared<ColumnIndex>();
    std::vector<Value> values;
    values.reserve(pairs.size());
    for (auto& [name, value] : pairs) {
        // The position is the count of names before this one is added, and emplace keeps the first
        // entry of a repeated name: id, name, id gives id 0 and name 1, and the third value is
        // reached by its position 2. The name is copied here because the next line moves it away.
        index->positions.emplace(name, static_cast<int>(index->names.size()));
        index->names.push_back(std::move(name));
        values.push_back(std::move(value));
    }
    return ResultRow(std::move(index), std::move(values));
}

const Value* ResultRow::find(std::string_view name) const {
    // A default-made row has no index, so a lookup finds nothing.
    if (!index_) return nullptr;
    auto it = index_->positions.find(name);
    if (it == index_->positions.end()) return nullptr;
    return &values_[static_cast<std::size_t>(it->second)];
}

const Value& ResultRow::at(std::string_view name) const {
    const Value* v = find(name);
    if (!v) throw Error("The query result has no column " + std::string(name));
    return *v;
}

std::optional<std::int64_t> ResultRow::integer(std::string_view name) const {
    const Value& v = at(name);
    if (isNull(v)) return std::nullopt;
    // No conversion takes place: a stored 3.0 is a double and throws, although it is a whole
    // number.
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    throw Error("The column " + std::string(name) + " does not hold an integer");
}

std::optional<std::string> ResultRow::text(std::string_view name) const {
    const Value& v = at(name);
    if (isNull(v)) return std::nullopt;
    return valueText(v);
}

// ------------------------------------------------------------------------------------------------
// Statement

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

// The last branch takes for granted that what is left is a string, so a new alternative in Value
// needs its own branch before it.
void Statement::bind(int index, const Value& v) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else if (const auto* d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(stmt_, index, *d);
    } else {
        const auto& s = std::get<std::string>(v);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the value may go away before the
        // statement runs. Passing the length keeps a zero byte inside the text from ending it
        // early.
        rc = sqlite3_bind_text64(stmt_, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) throwSqlError(db_, rc);
}

void Statement::bindAll(const std::vector<Value>& values) {
    // SQLite reads an unbound parameter as NULL without complaint, so a missing value would go
    // unnoticed without this test.
    if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt_)) {
        throw Error("The statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt_)) +
                    " values, " + std::to_string(values.size()) + " given");
    }
    for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throwSqlError(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

Value Statement::column(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_NULL:
            return Value{};
        case SQLITE_INTEGER:
            return Value{static_cast<std::int64_t>(sqlite3_column_int64(stmt_, i))};
        case SQLITE_FLOAT:
            return Value{sqlite3_column_double(stmt_, i)};
        default: {
            // Text, and a blob read as its bytes: the books store no blobs of their own.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
            // The length is asked for after the text, because the text call may convert the value
            // to UTF-8 and so change its size.
            int n = sqlite3_column_bytes(stmt_, i);
            return Value{std::string(p ? p : "", static_cast<std::size_t>(n))};
        }
    }
}

// Ask for the kind before reading the text: once SQLite has converted a value, the type it reports
// is undefined.
Statement::Kind Statement::columnKind(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_NULL:
            return Kind::null;
        case SQLITE_INTEGER:
            return Kind::integer;
        case SQLITE_FLOAT:
            return Kind::real;
        default:
            return Kind::text;
    }
}

std::int64_t Statement::columnInteger(int i) const { return sqlite3_column_int64(stmt_, i); }

std::string_view Statement::columnText(int i) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    // NULL and empty text both end as an empty view; columnKind() tells them apart.
    if (!p) return {};
    return std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
}

std::string_view Statement::columnName(int i) const {
    const char* name = sqlite3_column_name(stmt_, i);
    return name ? std::string_view(name) : std::string_view();
}

std::shared_ptr<const ColumnIndex> Statement::columnIndex() {
    // Rows share ownership of the names, so they can outlive the statement.
    if (!index_) {
        auto index = std::make_shared<ColumnIndex>();
        int n = columnCount();
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            index->positions.emplace(name ? name : "", i);
            index->names.emplace_back(name ? name : "");
        }
        index_ = std::move(index);
    }
    return index_;
}

ResultRow Statement::row() {
    int n = columnCount();
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) values.push_back(column(i));
    return ResultRow(columnIndex(), std::move(values));
}

std::vector<ResultRow> Statement::all() {
    std::vector<ResultRow> rows;
    while (step()) rows.push_back(row());
    return rows;
}

void Statement::reset() {
    if (!stmt_) return;
    // The code returned here repeats the error of the last step, which step() has already thrown.
    // A reset alone keeps the bindings; clearing them keeps one run's values out of the next.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// ------------------------------------------------------------------------------------------------
// Connection

Connection Connection::open(const std::string& path, bool create) {
    // NOMUTEX means SQLite does not lock the connection itself, so two threads must not use it at
    // once. EXRESCODE asks for detailed codes, such as 2067 for a unique constraint instead of the
    // general 19.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (create) flags |= SQLITE_OPEN_CREATE;
    return openWith(path, flags);
}

Connection Connection::openReadOnly(const std::string& path) {
    return openWith(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE);
}

Connection Connection::openWith(const std::string& path, int flags) {
    Connection c;
    int rc = sqlite3_open_v2(path.c_str(), &c.db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails. It holds the message, which
        // is copied before the handle is closed.
        std::string message = c.db_ ? sqlite3_errmsg(c.db_) : sqlite3_errstr(rc);
        c.close();
        throw Error("Could not open the database file " + path + ": " + message);
    }
    sqlite3_extended_result_codes(c.db_, 1);
    // The registration belongs to this one connection; Mapper's many-row inserts select from it.
    registerRowSource(c.db_);
    return c;
}

void Connection::close() noexcept {
    cache_.clear();
    if (db_) {
        // sqlite3_close_v2 accepts statements that callers still hold and frees the connection
        // when the last of them is finalized.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

Statement Connection::prepare(std::string_view sql) {
    if (!db_) throw Error("The database connection is closed");
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) throwSqlError(db_, rc);
    Statement s(db_, stmt);
    // Blank text, or a comment alone, compiles without an error but gives no statement.
    if (!stmt) throw Error("The statement text is empty");
    return s;
}

Statement& Connection::cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    if (!db_) throw Error("The database connection is closed");
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK) throwSqlError(db_, rc);
    if (!stmt) throw Error("The statement text is empty");
    // Statements made from many different row shapes would otherwise pile up without end.
    if (cache_.size() >= 256) cache_.clear();
    return cache_.emplace(sql, Statement(db_, stmt)).first->second;
}

void Connection::execute(std::string_view sql, const std::vector<Value>& args) {
    Statement s = prepare(sql);
    s.bindAll(args);
    s.run();
}

ExecResult Connection::tryExecute(std::string_view sql) noexcept {
    if (!db_) return {SQLITE_MISUSE, "The database connection is closed"};
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    // Text that holds no statement skips the run and counts as success.
    if (rc == SQLITE_OK && stmt) {
        do {
            rc = sqlite3_step(stmt);
        } while (rc == SQLITE_ROW);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    ExecResult out;
    if (rc != SQLITE_OK) {
        // Read before finalizing, while the failed call is still the latest one on the connection.
        out.code = sqlite3_extended_errcode(db_);
        out.message = sqlite3_errmsg(db_);
    }
    if (stmt) sqlite3_finalize(stmt);
    return out;
}

std::vector<ResultRow> Connection::query(std::string_view sql, const std::vector<Value>& args) {
    Statement s = prepare(sql);
    s.bindAll(args);
    return s.all();
}

std::int64_t Connection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
// Autocommit is off from a BEGIN or an outermost SAVEPOINT until its end, and comes back on when
// SQLite rolls back by itself, which is how Mapper notices a lost transaction.
bool Connection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

}  // namespace kebro::sql

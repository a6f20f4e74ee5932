#pragma once
// RAII handles over the SQLCipher C API: one native connection, its prepared statements and the
// rows they yield. Everything throws kebro::Error with the engine's message; nothing here logs,
// so no statement text (which may hold a key) ever reaches a log line.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sql/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kebro::sql {

// Column name → position of one query's result; shared by all rows of that query.
struct ColumnIndex {
    // Looks names up as views, so that a lookup makes no string.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
    };
    std::vector<std::string> names;
    std::unordered_map<std::string, int, NameHash, std::equal_to<>> positions;  // first occurrence of each name
};

// One result row: the values by position and by column name. Also built by hand (tests, joins
// assembled in code) with fromPairs.
class ResultRow {
public:
    ResultRow() = default;
    ResultRow(std::shared_ptr<const ColumnIndex> index, std::vector<Value> values)
        : index_(std::move(index)), values_(std::move(values)) {}
    static ResultRow fromPairs(std::vector<std::pair<std::string, Value>> pairs);

    std::size_t size() const { return values_.size(); }
    const std::string& name(std::size_t i) const { return index_->names[i]; }
    const Value& value(std::size_t i) const { return values_[i]; }
    // The column names this row's values are under; rows of one query share them.
    const ColumnIndex* columnIndex() const { return index_.get(); }
    // The value under `name`, or nullptr when the row has no such column.
    const Value* find(std::string_view name) const;
    // The value under `name`; throws kebro::Error when the column is missing.
    const Value& at(std::string_view name) const;
    // Typed reads of a column: a NULL gives nullopt; a missing column or a value of another kind throws.
    std::optional<std::int64_t> integer(std::string_view name) const;
    std::optional<std::string> text(std::string_view name) const;

private:
    friend class Statement;
    std::shared_ptr<const ColumnIndex> index_;
    std::vector<Value> values_;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Statement(Statement&& o) noexcept { swap(o); }
    Statement& operator=(Statement&& o) noexcept {
        Statement(std::move(o)).swap(*this);
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in SQLite.
    void bind(int index, const Value& v);
    void bindAll(const std::vector<Value>& values);
    // Runs one step; true when a row is ready to be read.
    bool step();
    // Steps to the end, for statements that yield no rows (or whose rows do not matter).
    void run();
    int columnCount() const;
    Value column(int i) const;
    // The current row's column i read in place, for readers of long results that keep no Value:
    // its kind (a blob counts as text, as column() reads it), its integer, and its text, which
    // stays valid until the next step.
    enum class Kind { null, integer, real, text };
    Kind columnKind(int i) const;
    std::int64_t columnInteger(int i) const;
    std::string_view columnText(int i) const;
    std::string_view columnName(int i) const;
    // The column names of this statement, made once and shared by every row read from it.
    std::shared_ptr<const ColumnIndex> columnIndex();
    ResultRow row();
    // Reads every remaining row.
    std::vector<ResultRow> all();
    // Ready for another run: reset and bindings cleared.
    void reset();
    sqlite3_stmt* handle() const { return stmt_; }

private:
    void swap(Statement& o) noexcept {
        std::swap(db_, o.db_);
        std::swap(stmt_, o.stmt_);
        std::swap(index_, o.index_);
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    std::shared_ptr<const ColumnIndex> index_;
};

// The outcome of a statement run without throwing (tryExecute).
struct ExecResult {
    int code = 0;  // SQLITE_OK (0) or the extended result code
    std::string message;
    bool ok() const { return code == 0; }
};

class Connection {
public:
    Connection() = default;
    // Opens (and with `create`, creates) the file; throws kebro::Error when it cannot.
    static Connection open(const std::string& path, bool create = true);
    // Opens an existing file for reading only; throws kebro::Error when it cannot.
    static Connection openReadOnly(const std::string& path);
    Connection(Connection&& o) noexcept { swap(o); }
    Connection& operator=(Connection&& o) noexcept {
        Connection(std::move(o)).swap(*this);
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    bool isOpen() const { return db_ != nullptr; }
    void close() noexcept;

    // Prepares one statement; the text must hold exactly one.
    Statement prepare(std::string_view sql);
    // A prepared statement kept for the connection's life, reset and ready. Serves statements that
    // run often (batch inserts, stream queries). The caller resets it when done (CachedUse does).
    Statement& cached(const std::string& sql);
    // Runs one statement with bound values, stepping through any rows it yields.
    void execute(std::string_view sql, const std::vector<Value>& args = {});
    // Runs one statement and reports the outcome instead of throwing.
    ExecResult tryExecute(std::string_view sql) noexcept;
    // Runs one query with bound values and returns its rows.
    std::vector<ResultRow> query(std::string_view sql, const std::vector<Value>& args = {});

    std::int64_t lastInsertRowId() const;
    std::int64_t changes() const;
    bool inTransaction() const;
    sqlite3* handle() const { return db_; }

private:
    static Connection openWith(const std::string& path, int flags);
    void swap(Connection& o) noexcept {
        std::swap(db_, o.db_);
        std::swap(cache_, o.cache_);
    }
    sqlite3* db_ = nullptr;
    std::map<std::string, Statement, std::less<>> cache_;
};

// Resets a cached statement when the scope ends, also when reading its rows throws.
class CachedUse {
public:
    explicit CachedUse(Statement& s) : s_(s) {}
    ~CachedUse() { s_.reset(); }
    CachedUse(const CachedUse&) = delete;
    CachedUse& operator=(const CachedUse&) = delete;
    Statement& operator*() { return s_; }
    Statement* operator->() { return &s_; }

private:
    Statement& s_;
};

// Throws kebro::Error with the connection's current message, e.g. "UNIQUE constraint failed:
// transactions.fitid (code 2067)".
[[noreturn]] void throwSqlError(sqlite3* db, int code);

}  // namespace kebro::sql

#pragma once
// Rows held in memory read by one statement as a table: "kebro_rows(?)", its parameter bound to a
// RowSource (bindRowSource). A large batch of inserts then runs as one INSERT ... SELECT, which the
// engine plans and journals once, instead of as thousands of statements each parsed, bound and
// given its own undo copy of the pages it changes.
#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

#include "platform/sql/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kebro::sql {

// The table's name in SQL and its value columns: "v0", "v1", ... up to kRowSourceMaxWidth.
inline constexpr const char* kRowSourceName = "kebro_rows";
inline constexpr std::size_t kRowSourceMaxWidth = 64;

// Puts the values of rows `first` to `first + count - 1` in `out` (emptied first), row after row.
using RowMaker = std::function<void(std::size_t first, std::size_t count, std::vector<Value>& out)>;

// `rows` rows of `width` values each, row after row; not owned, and read while the statement runs.
struct RowSource {
    const Value* values = nullptr;
    std::size_t width = 0;
    std::size_t rows = 0;
    // When set, the rows are made a slice at a time as the statement reads them, in place of
    // `values`, so that a large insert never holds them all at once. What it throws ends the
    // statement with an error and is kept in `failure`.
    const RowMaker* make = nullptr;
    mutable std::exception_ptr failure;
};

// Makes kebro_rows known to the connection; throws kebro::Error when the engine refuses.
void registerRowSource(sqlite3* db);
// Binds `source` (which must outlive the statement's run) to parameter `index` of `stmt`.
void bindRowSource(sqlite3_stmt* stmt, int index, const RowSource* source);

}  // namespace kebro::sql

#include "platform/sql/row_source.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>
#include <string>
#include <variant>

#include "platform/error.h"
#include "platform/sql/connection.h"

namespace kebro::sql {

namespace {

// The pointer type the parameter must carry: SQL text cannot make such a value, only a bind can.
constexpr const char* kPointerType = "kebro_row_source";
constexpr int kSourceColumn = static_cast<int>(kRowSourceMaxWidth);

// The rows a RowMaker makes at a time: enough to call it rarely, few enough to stay in the processor's cache.
constexpr std::size_t kSliceRows = 256;

struct Cursor : sqlite3_vtab_cursor {
    const RowSource* source = nullptr;
    std::size_t row = 0;
    // The made rows from `sliceFirst` on, when the source makes its rows.
    std::vector<Value> slice;
    std::size_t sliceFirst = 0;
};

// Makes the slice that holds the cursor's row, when the source makes its rows and the row is not
// in the slice already; a failure is kept for the caller and ends the statement.
int loadSlice(Cursor* cursor) {
    const RowSource* source = cursor->source;
    if (!source || !source->make || cursor->row >= source->rows) return SQLITE_OK;
    const std::size_t held = source->width ? cursor->slice.size() / source->width : 0;
    if (cursor->row >= cursor->sliceFirst && cursor->row < cursor->sliceFirst + held) return SQLITE_OK;
    const std::size_t count = std::min(kSliceRows, source->rows - cursor->row);
    try {
        cursor->slice.clear();
        (*source->make)(cursor->row, count, cursor->slice);
        if (cursor->slice.size() != count * source->width) throw Error("The made rows do not fill their columns");
        cursor->sliceFirst = cursor->row;
        return SQLITE_OK;
    } catch (...) {
        cursor->slice.clear();
        source->failure = std::current_exception();
        std::string message = "The rows could not be made";
        try {
            std::rethrow_exception(source->failure);
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        sqlite3_vtab* table = cursor->pVtab;
        sqlite3_free(table->zErrMsg);
        table->zErrMsg = sqlite3_mprintf("%s", message.c_str());
        return SQLITE_ERROR;
    }
}

int connect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    std::string schema = "CREATE TABLE x(";
    for (std::size_t i = 0; i < kRowSourceMaxWidth; ++i) schema += "v" + std::to_string(i) + ", ";
    schema += "source HIDDEN)";
    const int rc = sqlite3_declare_vtab(db, schema.c_str());
    if (rc != SQLITE_OK) return rc;
    // Rows that only a bound pointer can name have no place in a view or a trigger.
    sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
    auto* table = new (std::nothrow) sqlite3_vtab{};
    if (!table) return SQLITE_NOMEM;
    *out = table;
    return SQLITE_OK;
}

int disconnect(sqlite3_vtab* table) {
    delete table;
    return SQLITE_OK;
}

int bestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn != kSourceColumn || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (!c.usable) return SQLITE_CONSTRAINT;
        info->aConstraintUsage[i].argvIndex = 1;
        info->aConstraintUsage[i].omit = 1;
        info->idxNum = 1;
        info->estimatedCost = 1;
        return SQLITE_OK;
    }
    // Without its source the table has no rows.
    info->idxNum = 0;
    info->estimatedCost = 1;
    info->estimatedRows = 0;
    return SQLITE_OK;
}

int open(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* cursor = new (std::nothrow) Cursor{};
    if (!cursor) return SQLITE_NOMEM;
    *out = cursor;
    return SQLITE_OK;
}

int close(sqlite3_vtab_cursor* cursor) {
    delete static_cast<Cursor*>(cursor);
    return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* base, int idxNum, const char*, int argc, sqlite3_value** argv) {
    auto* cursor = static_cast<Cursor*>(base);
    cursor->row = 0;
    cursor->source = idxNum == 1 && argc == 1 ? static_cast<const RowSource*>(sqlite3_value_pointer(argv[0], kPointerType))
                                              : nullptr;
    cursor->slice.clear();
    cursor->sliceFirst = 0;
    return loadSlice(cursor);
}

int next(sqlite3_vtab_cursor* base) {
    auto* cursor = static_cast<Cursor*>(base);
    ++cursor->row;
    return loadSlice(cursor);
}

int eof(sqlite3_vtab_cursor* base) {
    const auto* cursor = static_cast<Cursor*>(base);
    return !cursor->source || cursor->row >= cursor->source->rows;
}

int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int i) {
    const auto* cursor = static_cast<Cursor*>(base);
    const RowSource& source = *cursor->source;
    if (i < 0 || static_cast<std::size_t>(i) >= source.width) {
        sqlite3_result_null(context);
        return SQLITE_OK;
    }
    // The values outlive the statement's run, so the engine may read the text in place.
    const Value& v = source.make ? cursor->slice[(cursor->row - cursor->sliceFirst) * source.width + static_cast<std::size_t>(i)]
                                 : source.values[cursor->row * source.width + static_cast<std::size_t>(i)];
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
        sqlite3_result_int64(context, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
        sqlite3_result_double(context, *d);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        sqlite3_result_text64(context, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
    } else {
        sqlite3_result_null(context);
    }
    return SQLITE_OK;
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
    *out = static_cast<sqlite3_int64>(static_cast<Cursor*>(base)->row) + 1;
    return SQLITE_OK;
}

const sqlite3_module& module() {
    static const sqlite3_module m = [] {
        sqlite3_module made{};
        // No xCreate: the table exists only as its own name, never by CREATE VIRTUAL TABLE.
        made.xConnect = connect;
        made.xBestIndex = bestIndex;
        made.xDisconnect = disconnect;
        made.xOpen = open;
        made.xClose = close;
        made.xFilter = filter;
        made.xNext = next;
        made.xEof = eof;
        made.xColumn = column;
        made.xRowid = rowid;
        return made;
    }();
    return m;
}

}  // namespace

void registerRowSource(sqlite3* db) {
    const int rc = sqlite3_create_module_v2(db, kRowSourceName, &module(), nullptr, nullptr);
    if (rc != SQLITE_OK) throwSqlError(db, rc);
}

void bindRowSource(sqlite3_stmt* stmt, int index, const RowSource* source) {
    const int rc = sqlite3_bind_pointer(stmt, index, const_cast<RowSource*>(source), kPointerType, nullptr);
    if (rc != SQLITE_OK) throwSqlError(sqlite3_db_handle(stmt), rc);
}

}  // namespace kebro::sql

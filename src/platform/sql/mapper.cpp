/*
 * Turns rows and conditions into SQL, runs it, and tells listeners which tables changed once the
 * writes are committed. The build functions return text with its values in parameter order; Batch
 * collects such statements, and Mapper runs them through the connection's cache. Transactions nest
 * as savepoints, with one entry in pending_ and hooks_ per open level: on success table names and
 * hooks pass to the level outside, and the outermost commit sends them out. A commit group is an
 * outermost level that stays open across calls, while a change hold delays the report but not the
 * commit.
 */
#include "platform/sql/mapper.h"

#include <optional>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/sql/row_source.h"

namespace kebro::sql {

namespace {

// The SQLite name of the implicit row number, which a partial row may carry for any table.
constexpr std::string_view kRowId = "rowid";

void requireKnownColumns(const TableDef& t, const PartialRow& row) {
    for (const auto& [column, value] : row) {
        // The row number is not among the table's defined columns, so the lookup below would turn
        // it down.
        if (column == kRowId) continue;
        (void)t.column(column);  // throws for a name the table does not have
    }
}

void check(const TableDef& t, const PartialRow& row, bool inserting) {
    requireKnownColumns(t, row);
    // The failed rules are gathered first, so one message can name them together.
    auto failures = checkRow(t, row, inserting);
    if (!failures.empty()) throw Error(validationMessage(t, failures));
}

bool carries(const PartialRow& row, std::string_view column) {
    for (const auto& [name, value] : row)
        if (name == column) return true;
    return false;
}

bool isKey(const TableDef& t, std::string_view column) {
    for (const auto& k : t.keyColumns)
        if (k == column) return true;
    return false;
}

// The row with the program-filled defaults added for the columns it does not carry.
PartialRow withInsertDefaults(const TableDef& t, const PartialRow& row) {
    PartialRow out = row;
    // A column carried as NULL counts as carried, so an explicit NULL is not replaced by the
    // default.
    for (const ColumnDef& c : t.columns)
        if (c.insertDefault && !carries(row, c.name)) out.emplace_back(c.name, *c.insertDefault);
    return out;
}

BuiltStatement insertStatement(const TableDef& t, const PartialRow& row, const char* verb) {
    BuiltStatement s;
    // SQL has no form for an empty column list, so a row without columns needs its own wording.
    if (row.empty()) {
        s.sql = std::string(verb) + " INTO " + quoteIdentifier(t.name) + " DEFAULT VALUES";
        return s;
    }
    std::string columns;
    std::string marks;
    // Names, marks and values grow in one pass because a "?" is matched by position: columns a and
    // b give `(a, b) VALUES (?, ?)` with a's value first in args.
    for (const auto& [column, value] : row) {
        if (!columns.empty()) {
            columns += ", ";
            marks += ", ";
        }
        columns += quoteIdentifier(column);
        marks += "?";
        s.args.push_back(value);
    }
    s.sql = std::string(verb) + " INTO " + quoteIdentifier(t.name) + " (" + columns + ") VALUES (" + marks + ")";
    return s;
}

// Call this once the values of the text so far are in args, since the condition's marks follow
// them. A condition that matches all rows adds no WHERE, so the statement then covers the whole
// table.
void appendWhere(BuiltStatement& s, const Condition& where) {
    if (where.matchesAll()) return;
    s.sql += " WHERE " + where.sql();
    s.args.insert(s.args.end(), where.args().begin(), where.args().end());
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Builders

BuiltStatement buildInsert(const TableDef& t, const PartialRow& row, InsertMode mode) {
    check(t, row, true);
    return insertStatement(t, withInsertDefaults(t, row),
                           mode == InsertMode::orReplace ? "INSERT OR REPLACE" : "INSERT");
}

// Builds one statement that inserts the row or, where its key exists, updates it. With key id, a
// row of id 7 and name x gives `ON CONFLICT (id) DO UPDATE SET id = excluded.id, name =
// excluded.name`, identifiers quoted.
BuiltStatement buildUpsert(const TableDef& t, const PartialRow& row) {
    check(t, row, true);
    if (t.keyColumns.empty()) throw Error("The table " + t.name + " has no key to upsert on");
    BuiltStatement s = insertStatement(t, withInsertDefaults(t, row), "INSERT");
    s.sql += " ON CONFLICT (";
    for (std::size_t i = 0; i < t.keyColumns.size(); ++i) {
        if (i) s.sql += ", ";
        s.sql += quoteIdentifier(t.keyColumns[i]);
    }
    s.sql += ")";
    std::string sets;
    // Goes over the caller's row and not the one with defaults added, so an existing row keeps its
    // stored value where only a default was filled in.
    for (const auto& [column, value] : row) {
        if (column == kRowId) continue;
        if (!sets.empty()) sets += ", ";
        // "excluded" is SQLite's name for the row the insert proposed.
        sets += quoteIdentifier(column) + " = " + quoteIdentifier("excluded") + "." + quoteIdentifier(column);
    }
    s.sql += sets.empty() ? " DO NOTHING" : " DO UPDATE SET " + sets;
    // An upsert that ends as an update does not move SQLite's last insert row number, so the
    // statement itself returns the row it wrote.
    s.sql += " RETURNING rowid";
    return s;
}

// Builds an UPDATE that finds its row by key. With key id, a row of id 7 and name x gives `SET
// name = ? WHERE id = ?` with x, then 7: the key values go last, wherever the row carries them.
BuiltStatement buildReplace(const TableDef& t, const PartialRow& row) {
    check(t, row, true);
    if (t.keyColumns.empty()) throw Error("The table " + t.name + " has no key");
    BuiltStatement s;
    std::string sets;
    for (const auto& [column, value] : row) {
        if (isKey(t, column) || column == kRowId) continue;
        if (!sets.empty()) sets += ", ";
        sets += quoteIdentifier(column) + " = ?";
        s.args.push_back(value);
    }
    if (sets.empty()) throw Error("The row for table " + t.name + " carries no column to write");
    s.sql = "UPDATE " + quoteIdentifier(t.name) + " SET " + sets + " WHERE ";
    for (std::size_t i = 0; i < t.keyColumns.size(); ++i) {
        const std::string& key = t.keyColumns[i];
        const Value* value = nullptr;
        for (const auto& [column, v] : row)
            if (column == key) value = &v;
        // Each key column must be carried, since a WHERE with part of the key could reach other
        // rows.
        if (!value) throw Error("The row for table " + t.name + " carries no " + lowerCamelCase(key));
        if (i) s.sql += " AND ";
        s.sql += quoteIdentifier(key) + " = ?";
        s.args.push_back(*value);
    }
    return s;
}

// The row must not be empty, because SET needs a column; Batch::update and Mapper::update return
// before they get here with such a row.
BuiltStatement buildUpdate(const TableDef& t, const PartialRow& row, const Condition& where) {
    check(t, row, false);
    BuiltStatement s;
    std::string sets;
    for (const auto& [column, value] : row) {
        if (!sets.empty()) sets += ", ";
        sets += quoteIdentifier(column) + " = ?";
        s.args.push_back(value);
    }
    s.sql = "UPDATE " + quoteIdentifier(t.name) + " SET " + sets;
    appendWhere(s, where);
    return s;
}

BuiltStatement buildDelete(const TableDef& t, const Condition& where) {
    BuiltStatement s;
    s.sql = "DELETE FROM " + quoteIdentifier(t.name);
    appendWhere(s, where);
    return s;
}

BuiltStatement buildSelect(const TableDef& t, const Condition& where, const std::vector<OrderTerm>& order,
                           std::optional<std::int64_t> limit) {
    BuiltStatement s;
    s.sql = "SELECT * FROM " + quoteIdentifier(t.name);
    appendWhere(s, where);
    for (std::size_t i = 0; i < order.size(); ++i) {
        s.sql += i ? ", " : " ORDER BY ";
        // Looking the name up makes an unknown order column throw here instead of reaching the
        // SQL.
        s.sql += quoteIdentifier(t.column(order[i].column).name);
        s.sql += order[i].descending ? " DESC" : " ASC";
    }
    if (limit) {
        s.sql += " LIMIT ?";
        // LIMIT ends the text, so its value follows those of the condition. A limit of 0 yields no
        // rows.
        s.args.emplace_back(*limit);
    }
    return s;
}

// ------------------------------------------------------------------------------------------------
// Batch

void Batch::insert(const TableDef& t, const PartialRow& row, InsertMode mode) {
    // The statement is built now and not when the batch runs, so a row that breaks a rule throws
    // while the batch is being filled, before its transaction opens.
    steps_.push_back({buildInsert(t, row, mode), {t.name}});
}

void Batch::insertAll(const TableDef& t, const std::vector<PartialRow>& rows, InsertMode mode) {
    for (const auto& row : rows) insert(t, row, mode);
}

namespace {

// Tests `count` rows of `columns`' values (`defs` their definitions, null for the row number) as
// insert() tests a row; a value that fails has its row tested again for the message.
void checkRowValues(const TableDef& t, const std::vector<std::string>& columns, const std::vector<const ColumnDef*>& defs,
                    const Value* values, std::size_t count) {
    // Values lie row after row in one flat array: with width 3, column 1 of row 2 is at 2 * 3 + 1
    // = 7.
    const std::size_t width = columns.size();
    // Called for a failing value alone, so rows that pass cost no PartialRow.
    auto rowAt = [&](std::size_t r) {
        PartialRow row;
        for (std::size_t i = 0; i < width; ++i) row.emplace_back(columns[i], values[r * width + i]);
        return row;
    };
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t i = 0; i < width; ++i) {
            const ColumnDef* c = defs[i];
            const Value& v = values[r * width + i];
            if (!c) continue;  // the row number
            // A NULL is judged by `nullable` alone, and a column without limits is not measured.
            // With a maxLength of 3, "abc" passes and "abcd" fails; a number is measured by its
            // text.
            const bool passes = isNull(v) ? c->nullable
                                          : (!c->minLength && !c->maxLength) || [&] {
                                                const auto* text = std::get_if<std::string>(&v);
                                                const std::size_t n = utf16Length(text ? *text : valueText(v));
                                                return (!c->minLength || n >= static_cast<std::size_t>(*c->minLength)) &&
                                                       (!c->maxLength || n <= static_cast<std::size_t>(*c->maxLength));
                                            }();
            if (!passes) check(t, rowAt(r), true);
        }
    }
}

// Check the names first: checkRowValues() skips a null entry as the row number, so an unknown name
// must not get this far.
std::vector<const ColumnDef*> columnDefs(const TableDef& t, const std::vector<std::string>& columns) {
    std::vector<const ColumnDef*> defs;
    for (const std::string& c : columns) defs.push_back(t.find(c));
    return defs;
}

PartialRow firstRow(const std::vector<std::string>& columns, const std::vector<Value>& values) {
    PartialRow row;
    for (std::size_t i = 0; i < columns.size(); ++i) row.emplace_back(columns[i], values[i]);
    return row;
}

}  // namespace

// Builds one INSERT that reads its rows from a table function. Columns a and b plus a program
// default c give `(a, b, c) SELECT v0, v1, ?2`, reading from the source bound as ?1: c is at i = 2
// with width 2, so its number is 2 - 2 + 2 = 2.
Batch::Step Batch::rowSourceStep(const TableDef& t, const PartialRow& first, InsertMode mode) {
    const std::size_t width = first.size();
    const PartialRow shape = withInsertDefaults(t, first);
    std::string names;
    std::string picks;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        names += (i ? ", " : "") + quoteIdentifier(shape[i].first);
        // The program's defaults are the same for every row: bound once, after the rows.
        picks += (i ? ", " : "") + (i < width ? "v" + std::to_string(i) : "?" + std::to_string(i - width + 2));
    }
    Step step;
    step.statement.sql = std::string(mode == InsertMode::orReplace ? "INSERT OR REPLACE" : "INSERT") + " INTO " +
                         quoteIdentifier(t.name) + " (" + names + ") SELECT " + picks + " FROM " + kRowSourceName +
                         "(?1)";
    // args holds the defaults alone, so args[0] belongs to parameter 2; runStep() binds with that
    // offset.
    for (std::size_t i = width; i < shape.size(); ++i) step.statement.args.push_back(shape[i].second);
    step.writes = {t.name};
    step.rowWidth = width;
    return step;
}

void Batch::insertRows(const TableDef& t, const std::vector<std::string>& columns, std::vector<Value> values,
                       InsertMode mode) {
    const std::size_t width = columns.size();
    // Seven values for three columns leave a remainder of 1 and throw, while six make two rows.
    // The test for 0 comes first because it guards the division.
    if (width == 0 || values.size() % width != 0) throw Error("The rows for table " + t.name + " do not fill their columns");
    const std::size_t count = values.size() / width;
    if (count == 0) return;
    // The first row answers for what all share (known columns, none required left out); every
    // row's values are tested here and, should one fail, tested again for the message.
    const PartialRow first = firstRow(columns, values);
    check(t, first, true);
    // The first row has passed check(), so this starts one width further on with one row less.
    checkRowValues(t, columns, columnDefs(t, columns), values.data() + width, count - 1);

    // The defaults count towards the width here, although they are bound and not read from the row
    // source. Wider rows become one statement each.
    if (withInsertDefaults(t, first).size() > kRowSourceMaxWidth) {
        for (std::size_t r = 0; r < count; ++r) {
            PartialRow row;
            for (std::size_t i = 0; i < width; ++i) row.emplace_back(columns[i], values[r * width + i]);
            steps_.push_back({buildInsert(t, row, mode), {t.name}});
        }
        return;
    }
    Step step = rowSourceStep(t, first, mode);
    step.rows = std::move(values);
    step.rowCount = count;
    steps_.push_back(std::move(step));
}

// Makes the first row now to test the shape and leaves the rest until the statement runs. `make`
// must therefore be able to give row 0 a second time, and what it reads must live until the batch
// has run.
void Batch::insertRowsMadeBy(const TableDef& t, const std::vector<std::string>& columns, std::size_t count,
                             RowMaker make, InsertMode mode) {
    const std::size_t width = columns.size();
    if (width == 0) throw Error("The rows for table " + t.name + " do not fill their columns");
    if (count == 0) return;
    std::vector<Value> values;
    make(0, 1, values);
    if (values.size() != width) throw Error("The rows for table " + t.name + " do not fill their columns");
    const PartialRow first = firstRow(columns, values);
    check(t, first, true);
    if (withInsertDefaults(t, first).size() > kRowSourceMaxWidth) {
        make(0, count, values);
        insertRows(t, columns, std::move(values), mode);
        return;
    }
    Step step = rowSourceStep(t, first, mode);
    step.rowCount = count;
    // The table is captured by reference and must outlive the batch; the column names are copied.
    step.make = [&t, columns, defs = columnDefs(t, columns), make = std::move(make)](
                    std::size_t from, std::size_t n, std::vector<Value>& out) {
        make(from, n, out);
        // Rows made late pass the same tests as rows given up front, one portion at a time.
        if (out.size() != n * columns.size()) throw Error("The rows for table " + t.name + " do not fill their columns");
        checkRowValues(t, columns, defs, out.data(), n);
    };
    steps_.push_back(std::move(step));
}

void Batch::update(const TableDef& t, const PartialRow& row, const Condition& where) {
    if (row.empty()) return;
    steps_.push_back({buildUpdate(t, row, where), {t.name}});
}

void Batch::remove(const TableDef& t, const Condition& where) { steps_.push_back({buildDelete(t, where), {t.name}}); }

void Batch::customStatement(std::string sql, std::vector<Value> args, std::set<std::string> writes) {
    // Neither text nor values are checked against a table. Listeners are told what `writes` names,
    // so a table left out of it changes without notice.
    steps_.push_back({{std::move(sql), std::move(args)}, std::move(writes)});
}

// ------------------------------------------------------------------------------------------------
// Mapper

template <class Body>
auto Mapper::asWriteScope(Connection& c, Body&& body) -> decltype(body()) {
    // A write inside an open level has a transaction to lose. A lone write commits by itself, so
    // finding no transaction after it is normal.
    const bool inside = !pending_.empty();
    scopeOpened(WriteScopes::Kind::statement);
    try {
        auto result = body();
        scopeClosed(true);
        // Outside our knowledge the engine ended the transaction this write was meant to join.
        if (inside && !c.inTransaction()) scopeLost();
        return result;
    } catch (...) {
        scopeClosed(false);
        // Some failures (a full disk, say) take back the whole transaction, not only the statement.
        if (inside && !c.inTransaction()) scopeLost();
        throw;
    }
}

std::int64_t Mapper::runWrite(const BuiltStatement& s) {
    Connection& c = source_();
    return asWriteScope(c, [&] {
        CachedUse use(c.cached(s.sql));
        use->bindAll(s.args);
        use->run();
        // Read here, before another statement on the connection can replace the count.
        return c.changes();
    });
}

std::int64_t Mapper::runStep(const Batch::Step& step) {
    // A rowCount of 0 marks an ordinary statement; the functions that add row source steps add
    // none for zero rows.
    if (step.rowCount == 0) return runWrite(step.statement);
    Connection& c = source_();
    return asWriteScope(c, [&] {
        CachedUse use(c.cached(step.statement.sql));
        // Bound by address, so it must live until run() is done. The maker pointer is null when
        // the step stores its rows itself.
        const RowSource rows{step.rows.data(), step.rowWidth, step.rowCount, step.make ? &step.make : nullptr};
        bindRowSource(use->handle(), 1, &rows);
        // bindAll() does not fit, as the statement has one parameter more than args: the row
        // source at 1.
        for (std::size_t i = 0; i < step.statement.args.size(); ++i) use->bind(static_cast<int>(i + 2), step.statement.args[i]);
        try {
            use->run();
        } catch (...) {
            // A row that could not be made fails as it would have when added.
            if (rows.failure) std::rethrow_exception(rows.failure);
            throw;
        }
        return c.changes();
    });
}

std::int64_t Mapper::insert(const TableDef& t, const PartialRow& row, InsertMode mode) {
    BuiltStatement s = buildInsert(t, row, mode);
    runWrite(s);
    // Read before wrote(), because a listener may insert rows of its own and move the number.
    std::int64_t id = source_().lastInsertRowId();
    wrote({t.name});
    return id;
}

std::int64_t Mapper::upsert(const TableDef& t, const PartialRow& row) {
    BuiltStatement s = buildUpsert(t, row);
    Connection& c = source_();
    const std::int64_t id = asWriteScope(c, [&] {
        std::int64_t rowId = 0;
        CachedUse use(c.cached(s.sql));
        use->bindAll(s.args);
        // An upsert that did nothing returns no row, which leaves the id at 0. Otherwise the
        // number is copied out before run() steps past its row.
        if (use->step()) {
            Value v = use->column(0);
            if (const auto* i = std::get_if<std::int64_t>(&v)) rowId = *i;
            use->run();
        }
        return rowId;
    });
    wrote({t.name});
    return id;
}

bool Mapper::replace(const TableDef& t, const PartialRow& row) {
    std::int64_t changed = runWrite(buildReplace(t, row));
    // SQLite counts a matched row as changed even when its values stay the same, so 0 means that
    // no row has this key.
    if (changed > 0) wrote({t.name});
    return changed > 0;
}

std::int64_t Mapper::update(const TableDef& t, const PartialRow& row, const Condition& where) {
    if (row.empty()) {
        // Still tests the columns, so a misspelt update fails the same way whether empty or not.
        check(t, row, false);
        return 0;
    }
    std::int64_t changed = runWrite(buildUpdate(t, row, where));
    if (changed > 0) wrote({t.name});
    return changed;
}

std::int64_t Mapper::remove(const TableDef& t, const Condition& where) {
    std::int64_t changed = runWrite(buildDelete(t, where));
    if (changed > 0) wrote({t.name});
    return changed;
}

std::vector<ResultRow> Mapper::select(const TableDef& t, const Condition& where, const std::vector<OrderTerm>& order,
                                      std::optional<std::int64_t> limit) {
    BuiltStatement s = buildSelect(t, where, order, limit);
    Connection& c = source_();
    CachedUse use(c.cached(s.sql));
    use->bindAll(s.args);
    return use->all();
}

void Mapper::selectEach(const TableDef& t, const Condition& where, const std::vector<OrderTerm>& order,
                        std::optional<std::int64_t> limit, const std::function<void(const Statement&)>& each) {
    BuiltStatement s = buildSelect(t, where, order, limit);
    Connection& c = source_();
    // The cache holds one statement per SQL text, so `each` must not run this same select again
    // while the loop is reading it.
    CachedUse use(c.cached(s.sql));
    use->bindAll(s.args);
    while (use->step()) each(*use);
}

std::vector<ResultRow> Mapper::customSelect(std::string_view sql, const std::vector<Value>& args) {
    Connection& c = source_();
    CachedUse use(c.cached(std::string(sql)));
    use->bindAll(args);
    return use->all();
}

std::int64_t Mapper::customStatement(std::string_view sql, const std::vector<Value>& args,
                                     const std::set<std::string>& writes) {
    std::int64_t changed = runWrite({std::string(sql), args});
    // Reported whatever the count says: statements other than INSERT, UPDATE and DELETE do not set
    // SQLite's change count.
    if (!writes.empty()) wrote(writes);
    return changed;
}

// Runs `body` between a savepoint and its release. When it throws, this level's writes are undone
// and the exception goes on; an outer transaction can continue if its body catches it.
void Mapper::transaction(const std::function<void()>& body) {
    Connection& c = source_();
    // The depth keeps the names apart: the outermost level is kebro_level_0 and one inside it
    // kebro_level_1. An open commit group fills level 0, so a transaction within it starts at 1.
    const std::string name = "kebro_level_" + std::to_string(pending_.size());
    c.execute("SAVEPOINT " + name);
    openLevel();
    scopeOpened(WriteScopes::Kind::transaction);
    // ROLLBACK TO undoes the writes but leaves the savepoint in place, so a RELEASE must follow.
    // The level's table names are dropped and not merged, since its writes are gone. The rollback
    // can fail when the engine has already ended the transaction, hence scopeLost().
    auto undo = [&] {
        const bool undone = c.tryExecute("ROLLBACK TO " + name).ok();
        c.tryExecute("RELEASE " + name);
        pending_.pop_back();
        scopeClosed(false);
        if (!undone) scopeLost();
        closeLevel(false);
        // Held names come from writes committed earlier, which this rollback does not touch, so
        // they still have to be reported.
        if (pending_.empty()) reportHeld();
    };
    try {
        body();
    } catch (...) {
        undo();
        throw;
    }
    ExecResult released = c.tryExecute("RELEASE " + name);
    // At the outermost level the release is the commit, which can fail, on a busy database for
    // one, and leave the savepoint open for undo() to take back. `released` has its own copy of
    // the message, so the calls in undo() do not replace it.
    if (!released.ok()) {
        undo();
        throw Error("The transaction could not be committed: " + released.message);
    }
    std::set<std::string> written = std::move(pending_.back());
    pending_.pop_back();
    scopeClosed(true);
    // A transaction that wrote table a inside one that wrote table b reports nothing itself: a
    // joins b, and both go out with the outer commit.
    if (pending_.empty()) {
        emitChanged(written);
        reportHeld();
    } else {
        pending_.back().merge(written);
    }
    // Hooks come after the listeners, when the level is already gone from pending_.
    closeLevel(true);
}

// The two lists grow together, so pending_.size() is the depth and both back entries belong to the
// same level. On the way out the caller pops pending_ and closeLevel() pops hooks_.
void Mapper::openLevel() {
    pending_.emplace_back();
    hooks_.emplace_back();
}

void Mapper::closeLevel(bool committed) {
    if (hooks_.empty()) return;
    // Taken off the list before they run, so a hook that calls whenCommitted() registers with the
    // level outside or, with none left, runs at once.
    CommitHooks hooks = std::move(hooks_.back());
    hooks_.pop_back();
    // Taken back at any level is taken back for good; committed inside another level is not yet durable.
    if (committed && !hooks_.empty()) {
        for (auto& h : hooks) hooks_.back().push_back(std::move(h));
        return;
    }
    for (auto& h : hooks) guarded("Mapper", [&] { h(committed); });
}

void Mapper::whenCommitted(std::function<void(bool committed)> done) {
    // With no level open there is no commit to wait for.
    if (hooks_.empty()) {
        guarded("Mapper", [&] { done(true); });
        return;
    }
    hooks_.back().push_back(std::move(done));
}

void Mapper::batch(const std::function<void(Batch&)>& fill) {
    Batch b;
    // Filled before the transaction opens, so slow work or a throw in `fill` does not hold one
    // open for this batch.
    fill(b);
    if (b.steps_.empty()) return;
    transaction([&] {
        for (const auto& step : b.steps_) {
            runStep(step);
            // Goes to the level transaction() has just opened and is dropped with it when a later
            // step fails. The tables are named even if the step changed no row.
            pending_.back().insert(step.writes.begin(), step.writes.end());
        }
    });
}

// Outside a level the write has already committed and is reported at once; inside one, the names
// wait for that level to end.
void Mapper::wrote(const std::set<std::string>& tables) {
    if (pending_.empty()) {
        emitChanged(tables);
    } else {
        pending_.back().insert(tables.begin(), tables.end());
    }
}

// The group's savepoint is the outermost one, so its release is the commit.
constexpr const char* kGroupSavepoint = "kebro_level_0";

// Shared by the mapper and the group's handles. A group is open while the mapper's group_ points
// to the same state, so clearing group_ closes it for each handle.
struct Mapper::CommitGroup::State {
    Mapper* mapper = nullptr;
};

// Shared with the holds, so that a hold may outlive the mapper: ~Mapper() clears the pointer, and
// release() then reports nothing.
struct Mapper::ChangeHold::Held {
    Mapper* mapper = nullptr;
    int holds = 0;
    std::set<std::string> tables;
};

Mapper::Mapper(ConnectionSource source) : source_(std::move(source)), held_(std::make_shared<ChangeHold::Held>()) {
    held_->mapper = this;
}

Mapper::~Mapper() {
    held_->mapper = nullptr;
    if (group_) group_->mapper = nullptr;
}

Mapper::ChangeHold Mapper::holdChanges() {
    ++held_->holds;
    return ChangeHold(held_);
}

Mapper::ChangeHold& Mapper::ChangeHold::operator=(ChangeHold&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::move(other.held_);
    }
    return *this;
}

void Mapper::ChangeHold::release() {
    // Moving the pointer out first makes a second release do nothing. With two holds, the first
    // release leaves 1 and returns; the second reaches 0 and goes on to report.
    const std::shared_ptr<Held> held = std::move(held_);
    if (!held || --held->holds > 0 || !held->mapper) return;
    // Ended inside a transaction, the report waits until that ends (the held writes are committed
    // whether it commits or rolls back).
    if (!held->mapper->inTransaction()) held->mapper->reportHeld();
}

Mapper::CommitGroup Mapper::groupCommits() {
    Connection& c = source_();
    // Inside a transaction a group could not commit on its own, so the caller gets a closed
    // handle, whose commit() and end() do nothing.
    if (!pending_.empty()) return CommitGroup();
    c.execute(std::string("SAVEPOINT ") + kGroupSavepoint);
    openLevel();
    scopeOpened(WriteScopes::Kind::transaction);
    group_ = std::make_shared<CommitGroup::State>(CommitGroup::State{this});
    return CommitGroup(group_);
}

void Mapper::commitOpenGroup() {
    // The temporary handle shares the state, so ending it also closes the group for its owner,
    // whose later calls find it closed.
    if (group_) CommitGroup(group_).endLogged();
}

Mapper::CommitGroup& Mapper::CommitGroup::operator=(CommitGroup&& other) noexcept {
    if (this != &other) {
        // Ends the group this handle already has, which would otherwise stay open without it.
        endLogged();
        state_ = std::move(other.state_);
    }
    return *this;
}

Mapper::CommitGroup::~CommitGroup() { endLogged(); }

// Serves the destructor and the move assignment, which are not meant to throw, so a failed commit
// is logged here.
void Mapper::CommitGroup::endLogged() noexcept {
    try {
        end();
    } catch (const std::exception& e) {
        logLine("Mapper", describeError(e));
    } catch (...) {
    }
}

bool Mapper::CommitGroup::isOpen() const { return state_ && state_->mapper && state_->mapper->group_ == state_; }

void Mapper::CommitGroup::commit() { finish(true); }

void Mapper::CommitGroup::end() { finish(false); }

// Ends the group's level and, for commit(), opens a new one under the same handle. The level
// leaves pending_ and group_ before the release, so listeners and hooks called further down find
// no group open, and their own writes commit by themselves.
void Mapper::CommitGroup::finish(bool reopen) {
    if (!isOpen()) {
        state_.reset();
        return;
    }
    Mapper& m = *state_->mapper;
    // From inside a transaction's body the release would end that transaction half way.
    if (m.pending_.size() != 1) throw Error("A commit group cannot commit while a transaction inside it is open");
    std::set<std::string> written = std::move(m.pending_.back());
    m.pending_.pop_back();
    m.group_.reset();
    // A failure is kept as text and thrown near the end, so the closing steps in between run
    // either way.
    std::optional<std::string> failure;
    try {
        Connection& c = m.source_();
        const ExecResult released = c.tryExecute(std::string("RELEASE ") + kGroupSavepoint);
        if (!released.ok()) {
            failure = released.message;
            // A failed release can leave the savepoint open. The results are ignored, because the
            // engine may have dropped it already.
            c.tryExecute(std::string("ROLLBACK TO ") + kGroupSavepoint);
            c.tryExecute(std::string("RELEASE ") + kGroupSavepoint);
        }
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // A failed group may have been dropped by the engine long before, its later writes committed
    // one by one: what was gathered meanwhile is no longer known.
    m.scopeClosed(!failure);
    if (failure) m.scopeLost();
    // Reported after a failure too: once the engine has dropped the group's transaction by itself,
    // the transactions after that committed on their own, and the screens must see them.
    m.emitChanged(written);
    m.reportHeld();
    m.closeLevel(!failure);
    if (failure) {
        state_.reset();
        throw Error("The writes could not be committed: " + *failure);
    }
    if (!reopen || !state_->mapper) {
        state_.reset();
        return;
    }
    // Without a new savepoint the writes that follow still commit, one by one.
    try {
        m.source_().execute(std::string("SAVEPOINT ") + kGroupSavepoint);
        m.openLevel();
        m.scopeOpened(WriteScopes::Kind::transaction);
        // Putting the same state back makes the caller's handle count as open again.
        m.group_ = state_;
    } catch (const std::exception& e) {
        logLine("Mapper", "The commit group could not go on: " + describeError(e));
        state_.reset();
    }
}

void Mapper::reportHeld() {
    if (held_->holds > 0 || held_->tables.empty()) return;
    const std::set<std::string> tables = std::move(held_->tables);
    // A moved-from set has unspecified contents, so it is emptied explicitly before listeners can
    // add to it through a new hold.
    held_->tables.clear();
    emitChanged(tables);
}

void Mapper::emitChanged(const std::set<std::string>& tables) {
    if (tables.empty()) return;
    // The names gather in a set: five writes to one table during a hold end in one report that
    // names it once.
    if (held_->holds > 0) {
        held_->tables.insert(tables.begin(), tables.end());
        return;
    }
    // The write is committed whatever a listener does; a listener's failure must not reach the
    // writer as if the write had failed.
    guarded("Mapper", [&] { tablesChanged_.emit(tables); });
}

}  // namespace kebro::sql

#pragma once
// The typed SQL mapper: inserts, upserts, whole-row replaces, updates, deletes and selects made
// from table definitions; custom statements with bound values; transactions and batches; and the
// table-change signal that watched queries listen to.
//
// Invariants:
//  - every typed write passes the integrity check before any SQL is built;
//  - outside values reach SQL only as bound parameters, identifiers only from the definitions;
//  - tablesChanged() fires after a write is committed, never inside it: right after a statement
//    outside a transaction, after the outermost COMMIT inside one, and not at all on rollback;
//  - while a ChangeHold lasts it does not fire; when the last hold ends it fires once with every
//    table written meanwhile.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/condition.h"
#include "platform/sql/connection.h"
#include "platform/sql/row_source.h"
#include "platform/sql/table_def.h"

namespace kebro::sql {

enum class InsertMode { plain, orReplace };

// Told where each write and each transaction level begins and how it ends, for something that
// gathers what the writes did from inside the engine (a trigger's function, say) and so must forget
// what a rollback took back. Levels nest: a write statement inside a transaction is a level of its
// own, since a failed statement is taken back alone.
class WriteScopes {
public:
    enum class Kind { statement, transaction };
    virtual ~WriteScopes() = default;
    virtual void opened(Kind kind) noexcept = 0;
    // The innermost level ended: `kept` when its writes stand (they join the level around it, or
    // are committed when there is none), else they were rolled back.
    virtual void closed(bool kept) noexcept = 0;
    // The engine may have taken back more than the innermost level, or committed what was thought
    // to be pending: nothing gathered can be trusted any more.
    virtual void lost() noexcept = 0;
};

// A statement ready to run: its text and its values in order.
struct BuiltStatement {
    std::string sql;
    std::vector<Value> args;
};

// The statement builders. Each tests the row first and throws kebro::Error
// with the validation message when it fails; a column the table does not have also throws.
BuiltStatement buildInsert(const TableDef& t, const PartialRow& row, InsertMode mode = InsertMode::plain);
// INSERT ... ON CONFLICT (key) DO UPDATE SET every carried column to the proposed ("excluded") value.
BuiltStatement buildUpsert(const TableDef& t, const PartialRow& row);
// UPDATE every non-key column the row carries, matched by the key columns; tested as an insert.
BuiltStatement buildReplace(const TableDef& t, const PartialRow& row);
// UPDATE the carried columns of the rows matching `where`; only the carried columns are tested.
BuiltStatement buildUpdate(const TableDef& t, const PartialRow& row, const Condition& where);
BuiltStatement buildDelete(const TableDef& t, const Condition& where);
BuiltStatement buildSelect(const TableDef& t, const Condition& where, const std::vector<OrderTerm>& order,
                           std::optional<std::int64_t> limit);

// A list of writes put together first (each row tested as it is added) and run as one transaction.
class Batch {
public:
    void insert(const TableDef& t, const PartialRow& row, InsertMode mode = InsertMode::plain);
    void insertAll(const TableDef& t, const std::vector<PartialRow>& rows, InsertMode mode = InsertMode::plain);
    // Rows that all carry `columns`, their values row after row: inserted in list order, each row
    // tested as insert() tests it, by one statement that reads them where they lie (a large batch
    // is then planned and journaled once, not once per row). `columns` must not be empty.
    void insertRows(const TableDef& t, const std::vector<std::string>& columns, std::vector<Value> values,
                    InsertMode mode = InsertMode::plain);
    // As insertRows for `count` rows whose values `make` puts together a slice at a time while the
    // batch runs (each slice tested as it is made; the first row also now), so that a large batch
    // never holds them all as values. What `make` reads must outlive the batch's run.
    void insertRowsMadeBy(const TableDef& t, const std::vector<std::string>& columns, std::size_t count, RowMaker make,
                          InsertMode mode = InsertMode::plain);
    void update(const TableDef& t, const PartialRow& row, const Condition& where);
    void remove(const TableDef& t, const Condition& where);
    // A statement of the caller's own text; `writes` names the tables it changes.
    void customStatement(std::string sql, std::vector<Value> args, std::set<std::string> writes);
    std::size_t size() const { return steps_.size(); }

private:
    friend class Mapper;
    struct Step {
        BuiltStatement statement;
        std::set<std::string> writes;
        // When not empty, the statement's first parameter reads these rows, rowWidth values each;
        // its args are bound from the second.
        std::vector<Value> rows;
        std::size_t rowWidth = 0;
        // When set, it makes the rows in place of `rows`: rowCount of them.
        RowMaker make;
        std::size_t rowCount = 0;
    };
    // The step that inserts rows of `first`'s columns from the row source, without its rows.
    static Step rowSourceStep(const TableDef& t, const PartialRow& first, InsertMode mode);
    std::vector<Step> steps_;
};

class Mapper {
public:
    // Gives the connection statements run on; may open it first (and may throw).
    using ConnectionSource = std::function<Connection&()>;
    using TablesChanged = sigc::signal<void(const std::set<std::string>&)>;

    // Holds back tablesChanged while it lives. A long run of small commits (an import stored batch
    // by batch) would otherwise have every watched query run again after each of them; with a hold
    // they run once, when the last hold ends. Harmless when it outlives its mapper.
    class ChangeHold {
    public:
        ChangeHold() = default;
        ChangeHold(ChangeHold&& other) noexcept : held_(std::move(other.held_)) {}
        ChangeHold& operator=(ChangeHold&& other) noexcept;
        ChangeHold(const ChangeHold&) = delete;
        ChangeHold& operator=(const ChangeHold&) = delete;
        ~ChangeHold() { release(); }
        // Ends the hold now rather than at destruction; the second call does nothing.
        void release();

    private:
        friend class Mapper;
        struct Held;
        explicit ChangeHold(std::shared_ptr<Held> held) : held_(std::move(held)) {}
        std::shared_ptr<Held> held_;
    };

    // Gathers the transactions run while it is open, on any step of the main loop, into one
    // transaction that commits only when asked to. A long run of small commits (an import stored
    // batch by batch) otherwise pays for writing the indexes' pages out after every batch.
    // Every transaction run meanwhile nests inside it: one that fails rolls back its own writes
    // only. Its tables are reported when the group commits (tablesChanged never fires for writes
    // that are not committed). Opened while another transaction or group is open, it joins that
    // one and commits nothing itself. Harmless when it outlives its mapper.
    class CommitGroup {
    public:
        CommitGroup() = default;
        CommitGroup(CommitGroup&& other) noexcept : state_(std::move(other.state_)) {}
        CommitGroup& operator=(CommitGroup&& other) noexcept;
        CommitGroup(const CommitGroup&) = delete;
        CommitGroup& operator=(const CommitGroup&) = delete;
        // Commits what the group holds; a failure there is only logged (call end() to learn of it).
        ~CommitGroup();
        // Commits what the group holds and goes on gathering. Throws kebro::Error when the commit
        // fails: everything written since the last commit is then rolled back and the group ends.
        void commit();
        // Commits as commit() does and ends the group; a second call does nothing.
        void end();
        // Whether this group still gathers writes of its own.
        bool isOpen() const;

    private:
        friend class Mapper;
        struct State;
        explicit CommitGroup(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void finish(bool reopen);
        void endLogged() noexcept;
        std::shared_ptr<State> state_;
    };

    explicit Mapper(ConnectionSource source);
    ~Mapper();
    Mapper(const Mapper&) = delete;
    Mapper& operator=(const Mapper&) = delete;

    // Inserts one row and answers its row id.
    std::int64_t insert(const TableDef& t, const PartialRow& row, InsertMode mode = InsertMode::plain);
    // Inserts, or on a conflict of the key updates the carried columns; answers the row id.
    std::int64_t upsert(const TableDef& t, const PartialRow& row);
    // Writes a whole row over the stored row with the same key; true when such a row existed.
    bool replace(const TableDef& t, const PartialRow& row);
    // Writes the carried columns into the rows matching `where`; answers how many rows changed.
    std::int64_t update(const TableDef& t, const PartialRow& row, const Condition& where);
    // Deletes the rows matching `where`; answers how many.
    std::int64_t remove(const TableDef& t, const Condition& where);
    std::vector<ResultRow> select(const TableDef& t, const Condition& where = {},
                                  const std::vector<OrderTerm>& order = {},
                                  std::optional<std::int64_t> limit = std::nullopt);
    // The same query, `each` called on the statement at each result row as it is read, so that no
    // list of result rows is ever built (a million entries would hold twice their size meanwhile)
    // and the caller reads the columns it needs in place: valid during the call only.
    void selectEach(const TableDef& t, const Condition& where, const std::vector<OrderTerm>& order,
                    std::optional<std::int64_t> limit, const std::function<void(const Statement&)>& each);

    // A query of the caller's own text with bound values.
    std::vector<ResultRow> customSelect(std::string_view sql, const std::vector<Value>& args = {});
    // A statement of the caller's own text; `writes` names the tables it changes, which are
    // reported as written. Answers the number of rows changed.
    std::int64_t customStatement(std::string_view sql, const std::vector<Value>& args,
                                 const std::set<std::string>& writes);

    // Runs `body` as one transaction: committed when it returns, rolled back when it throws (the
    // exception goes on to the caller). Nests through savepoints.
    void transaction(const std::function<void()>& body);
    // Lets `fill` put the batch together (nothing runs while it does; a row that fails its test
    // throws there), then runs every step in one transaction.
    void batch(const std::function<void(Batch&)>& fill);

    // The names of the tables written by each committed write.
    TablesChanged& tablesChanged() { return tablesChanged_; }
    // Tells `scopes` (not owned; none when null) where writes and transactions begin and end.
    void setWriteScopes(WriteScopes* scopes) { scopes_ = scopes; }
    // Ends every listener of tablesChanged (the watched queries of a closed database).
    void disconnectListeners() { tablesChanged_.clear(); }
    bool inTransaction() const { return !pending_.empty(); }
    // Calls `done` once the writes made so far are durable (true) or taken back (false): when the
    // outermost open transaction or commit group commits or rolls back, at once with true when
    // none is open. What mirrors the books (the in-memory ledger) must wait for their commit.
    void whenCommitted(std::function<void(bool committed)> done);
    ChangeHold holdChanges();
    // Opens a commit group (see CommitGroup); may open the connection first (and may throw).
    CommitGroup groupCommits();
    // Commits the open commit group now and ends it (its handle then ends nothing); a failure is
    // only logged. For the owner of the connection before closing it, which would roll it back.
    void commitOpenGroup();

private:
    void wrote(const std::set<std::string>& tables);
    void emitChanged(const std::set<std::string>& tables);
    // Reports what a hold kept back once no hold and no transaction is left.
    void reportHeld();
    std::int64_t runWrite(const BuiltStatement& s);
    // A batch step; one with rows binds them as its row source (see Batch::Step).
    std::int64_t runStep(const Batch::Step& step);
    // Runs `body` as one write statement's level of the write scopes.
    template <class Body>
    auto asWriteScope(Connection& c, Body&& body) -> decltype(body());
    void scopeOpened(WriteScopes::Kind kind) {
        if (scopes_) scopes_->opened(kind);
    }
    void scopeClosed(bool kept) {
        if (scopes_) scopes_->closed(kept);
    }
    void scopeLost() {
        if (scopes_) scopes_->lost();
    }

    ConnectionSource source_;
    TablesChanged tablesChanged_;
    // Tables written at each open transaction level, reported when the outermost one commits.
    std::vector<std::set<std::string>> pending_;
    // What waits for each open level's commit (see whenCommitted), level by level like pending_.
    using CommitHooks = std::vector<std::function<void(bool)>>;
    std::vector<CommitHooks> hooks_;
    void openLevel();
    // Ends the innermost level: its hooks move to the level around it, or run when it was the last.
    void closeLevel(bool committed);
    // Shared with the holds, which may outlive the mapper.
    std::shared_ptr<ChangeHold::Held> held_;
    // The open commit group, if any (shared with its handle, which may outlive the mapper).
    std::shared_ptr<CommitGroup::State> group_;
    WriteScopes* scopes_ = nullptr;
};

}  // namespace kebro::sql

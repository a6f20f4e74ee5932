// The mapper over a real SQLCipher file: statement building, bound values, transactions and the
// moment the table-change signal fires.
#include "platform/sql/mapper.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/sql/field_value.h"
#include "support/test_env.h"

namespace kebro::sql {
namespace {

// A table with one column for each kind of rule the mapper knows: a generated key, length limits,
// a default in SQL, a default filled by the program and a nullable text. Tests index into columns
// by position (2 is is_pinned, 4 is body), so new columns belong at the end.
TableDef notesTable() {
    TableDef t;
    t.name = "notes";
    t.keyColumns = {"id"};
    ColumnDef id{.name = "id", .tableName = "notes", .type = ColumnType::integer};
    // The constraint text is appended as it stands after NOT NULL and any DEFAULT, so it has to be
    // valid SQL in that place.
    id.constraint = "PRIMARY KEY AUTOINCREMENT";
    id.autoIncrement = true;
    ColumnDef title{.name = "title", .tableName = "notes", .type = ColumnType::text};
    // The length limits do not appear in the DDL; the mapper checks them before any SQL runs.
    // "toolong" has 7 characters and fails here, not in the engine.
    title.minLength = 1;
    title.maxLength = 5;
    // Uniqueness is left to the engine, which makes a duplicate title the way to get past the
    // mapper's own checks and fail inside SQL.
    title.constraint = "UNIQUE";
    ColumnDef pinned{.name = "is_pinned", .tableName = "notes", .type = ColumnType::flag};
    // Written into the DDL as DEFAULT 0, so the engine supplies the value when an insert leaves
    // the column out.
    pinned.sqlDefault = SqlDefault{Value{std::int64_t{0}}, {}};
    pinned.constraint = "CHECK (\"is_pinned\" IN (0, 1))";
    ColumnDef rank{.name = "rank", .tableName = "notes", .type = ColumnType::integer};
    // Stays out of the DDL, unlike the default above: the mapper adds 7 to the insert itself, and
    // a raw SQL insert without rank would break NOT NULL.
    rank.insertDefault = Value{std::int64_t{7}};
    ColumnDef body{.name = "body", .tableName = "notes", .type = ColumnType::text, .nullable = true};
    t.columns = {id, title, pinned, rank, body};
    return t;
}

// Gives each test an encrypted file with an empty notes table, a mapper over it, and a listener
// that records every change signal. Writes made directly on connection_ bypass the mapper and
// raise no signal, which the tests use to clear the table between steps.
class MapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = test::makeTempDir("mapper") + "/notes.sqlite";
        connection_ = Connection::open(path_);
        // SQLCipher needs the key before the first statement that touches the file; with the two
        // lines swapped, creating the table would start a file without this key.
        connection_.execute("PRAGMA key = 'mapper test';");
        connection_.execute(createTableSql(table_));
        watch_ = mapper_.tablesChanged().connect([this](const std::set<std::string>& tables) {
            // What a listener sees when it looks: the write must already be committed.
            signals_.push_back(tables);
            committedWhenSignalled_.push_back(!connection_.inTransaction());
        });
    }

    // Reads on the writing connection itself, so rows of a transaction that is still open are
    // counted too.
    std::int64_t count() { return *connection_.query("SELECT COUNT(*) AS n FROM notes")[0].integer("n"); }

    std::string path_;
    Connection connection_;
    TableDef table_ = notesTable();
    // The mapper is built together with the fixture, before SetUp has opened the file, so it is
    // handed a way to reach the connection. It is declared after connection_ and so is destroyed
    // before it.
    Mapper mapper_{[this]() -> Connection& { return connection_; }};
    sigc::connection watch_;
    // One entry for each signal, with the tables it named; committedWhenSignalled_ has the
    // matching entry at the same index.
    std::vector<std::set<std::string>> signals_;
    std::vector<bool> committedWhenSignalled_;
};

TEST(SqlTextTest, ColumnAndTableDdl) {
    TableDef t = notesTable();
    // The parts come in a fixed order: name, type, nullability, default, constraint. A flag is
    // stored as INTEGER.
    EXPECT_EQ(columnSql(t.columns[2]), "\"is_pinned\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_pinned\" IN (0, 1))");
    // rank shows no DEFAULT although it has a program default of 7.
    EXPECT_EQ(createTableSql(t),
              "CREATE TABLE IF NOT EXISTS \"notes\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"title\" TEXT "
              "NOT NULL UNIQUE, \"is_pinned\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_pinned\" IN (0, 1)), \"rank\" "
              "INTEGER NOT NULL, \"body\" TEXT NULL);");
    EXPECT_EQ(addColumnSql(t, t.columns[4]), "ALTER TABLE \"notes\" ADD COLUMN \"body\" TEXT NULL;");
    EXPECT_EQ(sqlLiteral(Value{std::string("it's")}), "'it''s'");
    // A real keeps its ".0", since SQL would read a bare 1 as an integer.
    EXPECT_EQ(sqlLiteral(Value{1.0}), "1.0");
    // The same form shows up in messages to the caller, where is_pinned is reported as isPinned.
    EXPECT_EQ(lowerCamelCase("tb_account_id_high"), "tbAccountIdHigh");
    EXPECT_EQ(lowerCamelCase("fitid"), "fitid");
}

TEST(SqlTextTest, Utf16LengthCountsSurrogatePairsTwice) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    // Five bytes give three units: each "é" takes two bytes in UTF-8 but one unit in UTF-16.
    EXPECT_EQ(utf16Length("\xC3\xA9t\xC3\xA9"), 3u);   // "été"
    EXPECT_EQ(utf16Length("\xF0\x9F\x92\xB0"), 2u);   // U+1F4B0, outside the BMP
}

TEST_F(MapperTest, InsertFillsProgramDefaultsAndLeavesSqlDefaultsToTheEngine) {
    // Only title is given, so the other four columns must come from the key generator, the two
    // kinds of default and NULL.
    std::int64_t id = mapper_.insert(table_, {{"title", Value{std::string("a")}}});
    auto rows = mapper_.select(table_, equals(table_.column("id"), id));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].integer("rank"), 7);
    EXPECT_EQ(*rows[0].integer("is_pinned"), 0);
    EXPECT_TRUE(isNull(rows[0].at("body")));
}

TEST_F(MapperTest, OutsideTextStaysAValue) {
    // Pasted into a statement, this text would close the string and drop the table. It goes into
    // body, which has no length limit, and must come back byte for byte.
    const std::string hostile = "x'); DROP TABLE notes; --";
    mapper_.insert(table_, {{"title", Value{std::string("b")}}, {"body", Value{hostile}}});
    // The comparison value takes the same path as the inserted one, so the filter has to find the
    // row by the exact text.
    auto rows = mapper_.select(table_, equals(table_.column("body"), hostile));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].text("body"), hostile);
    // A column name is part of the statement text and cannot be bound, so a name the table does
    // not define is refused.
    EXPECT_THROW(mapper_.insert(table_, {{"no_such_column", Value{}}}), Error);
}

TEST_F(MapperTest, FailedCheckRunsNoSql) {
    try {
        // Two faults in one row, to show that checking goes on after the first and joins them with
        // "; ". An explicit null for is_pinned counts as a given value, so the default does not
        // step in.
        mapper_.insert(table_, {{"title", Value{std::string("toolong")}}, {"is_pinned", Value{}}});
        FAIL() << "the insert passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "Invalid row for table notes: title must be at most 5 characters long; isPinned must not be null");
    }
    // Neither a row nor a signal: the checks come before the statement.
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(signals_.empty());
}

TEST_F(MapperTest, UpdateSelectOrderLimitAndDelete) {
    // Inserted out of order so that the sorted select below cannot pass by insertion order.
    for (const char* t : {"c", "a", "b"}) mapper_.insert(table_, {{"title", Value{std::string(t)}}});
    EXPECT_EQ(mapper_.update(table_, {{"is_pinned", Value{std::int64_t{1}}}}, isIn(table_.column("title"), std::vector<std::string>{"a", "b"})), 2);
    // "a" and "b" are pinned by now; descending order with a limit of 1 leaves "b". The bool true
    // has to match the stored 1.
    auto rows = mapper_.select(table_, equals(table_.column("is_pinned"), true), {descending(table_.column("title"))}, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(*rows[0].text("title"), "b");
    // An empty list matches no row, and does not turn into a missing filter that would match every
    // row.
    EXPECT_EQ(mapper_.select(table_, isIn(table_.column("title"), std::vector<std::string>{})).size(), 0u);
    EXPECT_EQ(mapper_.remove(table_, !equals(table_.column("title"), "c")), 2);
    EXPECT_EQ(count(), 1);
    // One row is still there, so this shows that a limit of 0 means none and not "no limit".
    EXPECT_EQ(mapper_.select(table_, {}, {}, 0).size(), 0u);
}

TEST_F(MapperTest, InsertOrReplaceAndUpsertOnConflicts) {
    std::int64_t first = mapper_.insert(table_, {{"title", Value{std::string("t")}}, {"body", Value{std::string("one")}}});
    // A plain insert reports the duplicate title as an Error and leaves the first row as it was.
    EXPECT_THROW(mapper_.insert(table_, {{"title", Value{std::string("t")}}}), Error);
    std::int64_t second = mapper_.insert(table_, {{"title", Value{std::string("t")}}, {"body", Value{std::string("two")}}},
                                         InsertMode::orReplace);
    // Replacing deletes the old row and inserts a new one, and AUTOINCREMENT does not hand out an
    // id again, so the id grows while the count stays 1. Code that keeps ids across such an insert
    // would point at a row that is gone.
    EXPECT_GT(second, first);
    EXPECT_EQ(count(), 1);

    // With the id in the row the conflict is on the key; the row keeps its id and takes the new
    // body.
    std::int64_t up = mapper_.upsert(table_, {{"id", Value{second}}, {"title", Value{std::string("t")}}, {"body", Value{std::string("three")}}});
    EXPECT_EQ(up, second);
    EXPECT_EQ(*mapper_.select(table_)[0].text("body"), "three");
}

TEST_F(MapperTest, ReplaceWritesEveryColumnByKey) {
    std::int64_t id = mapper_.insert(table_, {{"title", Value{std::string("r")}}, {"body", Value{std::string("x")}}});
    // Names all five columns, with body as an explicit null, which must overwrite the stored "x".
    PartialRow whole{{"id", Value{id}}, {"title", Value{std::string("r2")}}, {"is_pinned", Value{std::int64_t{1}}},
                     {"rank", Value{std::int64_t{3}}}, {"body", Value{}}};
    EXPECT_TRUE(mapper_.replace(table_, whole));
    auto row = mapper_.select(table_)[0];
    EXPECT_EQ(*row.text("title"), "r2");
    EXPECT_TRUE(isNull(row.at("body")));
    // Entry 0 is the id. With no row under id + 100, replace reports false and does not insert
    // one, so the count stays 1.
    whole[0].second = Value{id + 100};
    EXPECT_FALSE(mapper_.replace(table_, whole));
    EXPECT_EQ(count(), 1);
}

TEST_F(MapperTest, SignalFiresRightAfterAStatementOutsideATransaction) {
    mapper_.insert(table_, {{"title", Value{std::string("s")}}});
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_EQ(signals_[0], std::set<std::string>{"notes"});
    // The filter matches no title, so the update returns 0 and the signal count must not move.
    EXPECT_EQ(mapper_.update(table_, {{"body", Value{std::string("z")}}}, equals(table_.column("title"), "nobody")), 0);
    EXPECT_EQ(signals_.size(), 1u) << "an update that changed nothing wrote nothing";
    // For hand-written SQL the caller lists the tables written; that list is what the signal
    // carries.
    mapper_.customStatement("UPDATE notes SET body = ?", {Value{std::string("q")}}, {"notes"});
    EXPECT_EQ(signals_.size(), 2u);
    EXPECT_TRUE(committedWhenSignalled_[0] && committedWhenSignalled_[1]);
}

TEST_F(MapperTest, TransactionSignalsOnceAfterCommitAndNeverOnRollback) {
    // Both inserts touch notes, and their reports are merged into one signal sent after the
    // commit.
    mapper_.transaction([&] {
        mapper_.insert(table_, {{"title", Value{std::string("1")}}});
        mapper_.insert(table_, {{"title", Value{std::string("2")}}});
        EXPECT_TRUE(signals_.empty()) << "fired inside the write";
    });
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_TRUE(committedWhenSignalled_[0]);

    // The exception rolls the write back and then still reaches the caller. Rows 1 and 2 from the
    // transaction before stay, and the signal count remains 1.
    EXPECT_THROW(mapper_.transaction([&] {
        mapper_.insert(table_, {{"title", Value{std::string("3")}}});
        throw Error("boom");
    }),
                 Error);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(signals_.size(), 1u);
    EXPECT_FALSE(connection_.inTransaction());
}

TEST_F(MapperTest, NestedTransactionRollsBackOnlyItsOwnWrites) {
    mapper_.transaction([&] {
        mapper_.insert(table_, {{"title", Value{std::string("out")}}});
        // The inner error is caught inside the outer transaction, which therefore goes on and
        // commits "out". If the error left the outer function as well, both rows would go.
        try {
            mapper_.transaction([&] {
                mapper_.insert(table_, {{"title", Value{std::string("in")}}});
                throw Error("inner");
            });
        } catch (const Error&) {
        }
    });
    EXPECT_EQ(count(), 1);
    // Two levels of transaction, yet one signal, sent when the outermost one commits.
    ASSERT_EQ(signals_.size(), 1u);
}

TEST_F(MapperTest, HeldChangesAreReportedOnceWhenTheLastHoldEnds) {
    // Holds are counted: signals wait as long as at least one is alive. The inner hold ends at its
    // brace, but the outer one keeps the reports back.
    Mapper::ChangeHold outer = mapper_.holdChanges();
    mapper_.insert(table_, {{"title", Value{std::string("1")}}});
    {
        Mapper::ChangeHold inner = mapper_.holdChanges();
        mapper_.transaction([&] { mapper_.insert(table_, {{"title", Value{std::string("2")}}}); });
        // "tags" is not a table of this database; the names are passed on as given and merged with
        // those already held.
        mapper_.customStatement("UPDATE notes SET body = 'b'", {}, {"notes", "tags"});
    }
    EXPECT_TRUE(signals_.empty()) << "reported while a hold lasts";
    // The duty to release moves along with the hold. Releasing the emptied outer does nothing, and
    // so does the second release of moved, otherwise the count of holds would fall too far.
    Mapper::ChangeHold moved = std::move(outer);
    outer.release();
    EXPECT_TRUE(signals_.empty()) << "a moved-from hold ends nothing";
    moved.release();
    moved.release();
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_EQ(signals_[0], (std::set<std::string>{"notes", "tags"}));

    // A hold that ends inside a transaction reports when it ends, even by a rollback: what was
    // held had been committed before.
    Mapper::ChangeHold again = mapper_.holdChanges();
    mapper_.insert(table_, {{"title", Value{std::string("3")}}});
    // Row "3" was committed under the hold and row "4" is undone with the transaction. The release
    // inside must wait for the transaction to end, then report "3" even though that end is a
    // rollback.
    EXPECT_THROW(mapper_.transaction([&] {
        again.release();
        mapper_.insert(table_, {{"title", Value{std::string("4")}}});
        EXPECT_EQ(signals_.size(), 1u) << "fired inside the write";
        throw Error("undone");
    }),
                 Error);
    ASSERT_EQ(signals_.size(), 2u);
    EXPECT_TRUE(committedWhenSignalled_[1]);
    // Rows 1, 2 and 3 remain.
    EXPECT_EQ(count(), 3);

    // Nothing written while held: nothing reported.
    mapper_.holdChanges().release();
    EXPECT_EQ(signals_.size(), 2u);
}

TEST_F(MapperTest, AHoldMayOutliveItsMapper) {
    // Starts out empty and takes over a hold from a mapper that is destroyed at the brace below.
    Mapper::ChangeHold hold;
    {
        Mapper other([this]() -> Connection& { return connection_; });
        hold = other.holdChanges();
        other.insert(table_, {{"title", Value{std::string("gone")}}});
    }
    // The mapper is gone here, so the release must not reach into it. The row was committed at its
    // insert and does not depend on the hold.
    hold.release();
    EXPECT_EQ(count(), 1);
}

TEST_F(MapperTest, CommitGroupCommitsWhenAskedAndKeepsWhatAFailedTransactionLeft) {
    // What another connection to the file sees: only what is committed.
    auto committed = [this] {
        // A second connection needs the same key before it can read the file.
        Connection other = Connection::open(path_);
        other.execute("PRAGMA key = 'mapper test';");
        return *other.query("SELECT COUNT(*) AS n FROM notes")[0].integer("n");
    };
    // The group keeps a transaction open around the writes that follow, so many small writes share
    // one commit. Inside it a batch or transaction behaves like a nested one.
    Mapper::CommitGroup group = mapper_.groupCommits();
    ASSERT_TRUE(group.isOpen());
    mapper_.batch([&](Batch& b) { b.insert(table_, {{"title", Value{std::string("1")}}}); });
    mapper_.insert(table_, {{"title", Value{std::string("2")}}});
    // Refused by the engine half way: only this batch's own row goes.
    EXPECT_THROW(mapper_.batch([&](Batch& b) {
        b.insert(table_, {{"title", Value{std::string("3")}}});
        b.insert(table_, {{"title", Value{std::string("1")}}});
    }),
                 Error);
    // The two counts differ on purpose: the writing connection sees its own two rows, while the
    // other connection sees nothing until the commit.
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(committed(), 0);
    EXPECT_TRUE(signals_.empty()) << "reported before the commit";

    group.commit();
    EXPECT_EQ(committed(), 2);
    ASSERT_EQ(signals_.size(), 1u);
    EXPECT_TRUE(committedWhenSignalled_[0]);
    EXPECT_TRUE(group.isOpen()) << "gathers on after a commit";
    // Gathered again after the commit: the transaction ends but its row waits for the group, so
    // the outside count stays at 2.
    mapper_.transaction([&] { mapper_.insert(table_, {{"title", Value{std::string("4")}}}); });
    EXPECT_EQ(committed(), 2);

    // Committing from inside a transaction would end that transaction half way.
    EXPECT_THROW(mapper_.transaction([&] { group.commit(); }), Error);
    // Commits row "4", which makes 3 outside and the second signal. The repeated call finds the
    // group closed and does nothing.
    group.end();
    group.end();
    EXPECT_FALSE(group.isOpen());
    EXPECT_FALSE(connection_.inTransaction());
    EXPECT_EQ(committed(), 3);
    EXPECT_EQ(signals_.size(), 2u);

    // Its end is a commit too, and one opened inside a transaction joins it.
    { Mapper::CommitGroup scoped = mapper_.groupCommits(); mapper_.insert(table_, {{"title", Value{std::string("5")}}}); }
    EXPECT_EQ(committed(), 4);
    mapper_.transaction([&] {
        // A group opened inside a transaction does not own it, so it says it is not open, and its
        // end must not commit. The row becomes visible outside when the transaction itself ends.
        Mapper::CommitGroup joined = mapper_.groupCommits();
        EXPECT_FALSE(joined.isOpen());
        mapper_.insert(table_, {{"title", Value{std::string("6")}}});
        joined.end();
        EXPECT_TRUE(connection_.inTransaction());
    });
    // Titles 1, 2, 4, 5 and 6 are in the file; "3" went with its failed batch.
    EXPECT_EQ(committed(), 5);
}

TEST_F(MapperTest, ACommitGroupTheEngineDroppedFailsLoudly) {
    // The group believes it has a transaction open; the raw ROLLBACK below takes that away without
    // the mapper being told.
    Mapper::CommitGroup group = mapper_.groupCommits();
    mapper_.insert(table_, {{"title", Value{std::string("lost")}}});
    // As the engine does after some failures (a full disk): the open transaction is gone.
    connection_.execute("ROLLBACK");
    // With the group's transaction gone, this one has nothing to nest in and commits by itself.
    mapper_.transaction([&] { mapper_.insert(table_, {{"title", Value{std::string("kept")}}}); });
    // The caller has to learn that "lost" was not stored, so end throws. It must close the group
    // all the same, or its destructor and later writes would still act as if it were open.
    EXPECT_THROW(group.end(), Error);
    EXPECT_FALSE(group.isOpen());
    EXPECT_FALSE(connection_.inTransaction());
    // "kept" is the one row left.
    EXPECT_EQ(count(), 1);
    // The write that committed on its own is reported all the same.
    ASSERT_EQ(signals_.size(), 1u);

    // Nothing is left behind to swallow later writes.
    mapper_.insert(table_, {{"title", Value{std::string("next")}}});
    EXPECT_EQ(signals_.size(), 2u);
}

TEST_F(MapperTest, BatchWithOneBadRowRunsNothing) {
    // The second title has length 0, below the minimum of 1. That is found before anything runs,
    // so the valid first row is not written either.
    EXPECT_THROW(mapper_.batch([&](Batch& b) {
        b.insert(table_, {{"title", Value{std::string("ok")}}});
        b.insert(table_, {{"title", Value{std::string("")}}});  // too short
    }),
                 Error);
    EXPECT_EQ(count(), 0);

    // A failure inside the engine (a duplicate title) rolls the whole batch back.
    EXPECT_THROW(mapper_.batch([&](Batch& b) {
        b.insert(table_, {{"title", Value{std::string("d")}}});
        b.insert(table_, {{"title", Value{std::string("d")}}});
    }),
                 Error);
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(signals_.empty());

    // The mapper is usable after two failed batches, and three rows in one batch give one signal.
    mapper_.batch([&](Batch& b) {
        for (const char* t : {"x", "y", "z"}) b.insert(table_, {{"title", Value{std::string(t)}}});
    });
    EXPECT_EQ(count(), 3);
    EXPECT_EQ(signals_.size(), 1u);
}

// Rows given as a list leave what one insert per row, in list order, leaves: runs of different
// columns, program defaults filled, a later row replacing an earlier one, values of every kind.
TEST_F(MapperTest, InsertRowsLeavesWhatOneInsertPerRowLeaves) {
    const std::string hostile = "x'); DROP TABLE notes; --";
    const std::vector<std::string> titleOnly{"title"};
    const std::vector<std::string> wide{"title", "body", "rank"};
    // Each run is a column list and a flat list of values, row after row; the list's size tells
    // where a row ends. The pointers refer to the two vectors above, which must outlive runs.
    std::vector<std::pair<const std::vector<std::string>*, std::vector<Value>>> runs;
    for (int i = 0; i < 300; ++i) {
        // In every hundred rows the first 60 give just the title and the next 40 all three
        // columns, so the 300 rows fall into six runs.
        const std::vector<std::string>* columns = i % 100 < 60 ? &titleOnly : &wide;
        if (runs.empty() || runs.back().first != columns) runs.push_back({columns, {}});
        std::vector<Value>& values = runs.back().second;
        // Titles repeat after 120 rows: row 120 is "t0" again and replaces row 0, often with other
        // columns than before. "t119" still fits the limit of 5 characters.
        values.push_back(Value{"t" + std::to_string(i % 120)});
        if (columns == &wide) {
            // Two rows in three carry the quoted text, the third a NULL.
            if (i % 3)
                values.emplace_back(hostile + std::to_string(i));
            else
                values.emplace_back();
            values.push_back(Value{std::int64_t{i}});
        }
    }
    runs.push_back({&wide, {}});
    runs.back().second.push_back(Value{std::string("pi")});
    // A real in a text column; both ways of inserting must store it alike.
    runs.back().second.push_back(Value{3.25});
    runs.back().second.push_back(Value{std::int64_t{-1}});

    mapper_.batch([&](Batch& b) {
        for (const auto& [columns, values] : runs) b.insertRows(table_, *columns, values, InsertMode::orReplace);
    });
    // The id is used for the order but not selected: AUTOINCREMENT goes on counting after the
    // DELETE below, so the second round gets other ids.
    const auto listed = connection_.query("SELECT title, is_pinned, rank, body FROM notes ORDER BY id");
    connection_.execute("DELETE FROM notes");
    mapper_.batch([&](Batch& b) {
        for (const auto& [columns, values] : runs)
            for (std::size_t at = 0; at < values.size(); at += columns->size()) {
                PartialRow row;
                for (std::size_t i = 0; i < columns->size(); ++i) row.emplace_back((*columns)[i], values[at + i]);
                b.insert(table_, row, InsertMode::orReplace);
            }
    });
    const auto oneByOne = connection_.query("SELECT title, is_pinned, rank, body FROM notes ORDER BY id");
    // 120 distinct titles plus "pi". The fixed number keeps two equally wrong results, such as two
    // empty ones, from passing.
    ASSERT_EQ(listed.size(), 121u);
    ASSERT_EQ(listed.size(), oneByOne.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(listed[i].value(c), oneByOne[i].value(c)) << i << " " << c;
    // One signal for each batch; the DELETE went straight to the connection and is not reported.
    EXPECT_EQ(signals_.size(), 2u);
}

TEST_F(MapperTest, InsertRowsRefusedRowsLeaveNothing) {
    // A row that fails its test stops the batch before any SQL, with the message a single insert
    // gives; a row the engine refuses rolls the batch back.
    const std::vector<std::string> columns{"title", "body"};
    // Texts, nullptr standing for NULL.
    const auto values = [](std::initializer_list<const char*> texts) {
        std::vector<Value> out;
        for (const char* t : texts) out.push_back(t ? Value{std::string(t)} : Value{});
        return out;
    };
    // Two rows of title and body in one flat list; the second title is too long.
    const std::vector<Value> tooLong = values({"ok", nullptr, "toolong", nullptr});
    // Both rows pass the mapper's checks, and the UNIQUE constraint refuses the second.
    const std::vector<Value> duplicate = values({"d", nullptr, "d", nullptr});
    try {
        mapper_.batch([&](Batch& b) { b.insertRows(table_, columns, tooLong); });
        FAIL() << "the batch passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Invalid row for table notes: title must be at most 5 characters long");
    }
    EXPECT_THROW(mapper_.batch([&](Batch& b) { b.insertRows(table_, columns, duplicate); }), Error);
    EXPECT_THROW(mapper_.batch([&](Batch& b) { b.insertRows(table_, {"body"}, values({nullptr})); }), Error);  // title required
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(signals_.empty());
    // The rows table reads nothing but rows bound by the program: not text, not from a view.
    EXPECT_EQ(*connection_.query("SELECT COUNT(*) AS n FROM kebro_rows(?)", {Value{std::string("x")}})[0].integer("n"), 0);
    // Both statements stand in one block, so the test holds whether the engine refuses the view
    // when it is created or when it is read.
    EXPECT_THROW(
        {
            connection_.execute("CREATE VIEW leak AS SELECT v0 FROM kebro_rows(1)");
            connection_.query("SELECT * FROM leak");
        },
        Error);
}

// Rows made a slice at a time while the statement runs leave what the same rows given as a list
// leave; a row that fails its test far into the rows, or a maker that fails, leaves nothing and
// fails with its own message.
TEST_F(MapperTest, InsertRowsMadeByLeavesWhatTheListLeavesAndRefusesAsItDoes) {
    const std::vector<std::string> columns{"title", "body", "rank"};
    // Builds a maker that appends rows first to first + n - 1, three values each. Row bad either
    // gets a title that is too long or makes the maker throw. Values depend on the row number
    // alone, so the result is the same however the rows are sliced.
    const auto make = [](std::size_t bad, bool throws) -> RowMaker {
        return [bad, throws](std::size_t first, std::size_t n, std::vector<Value>& out) {
            for (std::size_t r = first; r < first + n; ++r) {
                if (r == bad && throws) throw Error("The maker failed at row " + std::to_string(r));
                out.emplace_back(r == bad ? std::string("toolong") : "t" + std::to_string(r));
                if (r % 3) out.emplace_back("b" + std::to_string(r)); else out.emplace_back();
                out.emplace_back(static_cast<std::int64_t>(r));
            }
        };
    };
    constexpr std::size_t kRows = 700;
    // Rows run from 0 to 699, so 700 names a row that does not come up and nothing fails.
    const std::size_t none = kRows;
    mapper_.batch([&](Batch& b) { b.insertRowsMadeBy(table_, columns, kRows, make(none, false)); });
    const auto made = connection_.query("SELECT id, title, is_pinned, rank, body FROM notes ORDER BY id");
    connection_.execute("DELETE FROM notes");
    std::vector<Value> listed;
    // Called directly for all 700 rows at once to get the list form of the same data.
    make(none, false)(0, kRows, listed);
    mapper_.batch([&](Batch& b) { b.insertRows(table_, columns, listed); });
    // The first round used ids 1 to 700 and the second continues at 701, so taking away 700 lines
    // them up. This also checks that ids are given in row order.
    const auto fromList = connection_.query("SELECT id - ? AS id, title, is_pinned, rank, body FROM notes ORDER BY id",
                                            {Value{static_cast<std::int64_t>(kRows)}});
    ASSERT_EQ(made.size(), kRows);
    ASSERT_EQ(made.size(), fromList.size());
    for (std::size_t i = 0; i < made.size(); ++i)
        for (std::size_t c = 0; c < 5; ++c) EXPECT_EQ(made[i].value(c), fromList[i].value(c)) << i << " " << c;
    connection_.execute("DELETE FROM notes");
    // The signals of the two good batches are dropped, so the check for none at the end covers the
    // failing ones.
    signals_.clear();

    try {
        // Row 600 lies far behind the first rows, so rows already handled before it must be undone
        // too.
        mapper_.batch([&](Batch& b) { b.insertRowsMadeBy(table_, columns, kRows, make(600, false)); });
        FAIL() << "the batch passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Invalid row for table notes: title must be at most 5 characters long");
    }
    try {
        // The maker's own message has to come through, not a general one from the engine about a
        // failed statement.
        mapper_.batch([&](Batch& b) { b.insertRowsMadeBy(table_, columns, kRows, make(300, true)); });
        FAIL() << "the batch passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "The maker failed at row 300");
    }
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(signals_.empty());
}

TEST(FieldValueTest, AbsentSetAndSetToEmptyDiffer) {
    // Default construction means "not given", while assigning nullopt means "given, and empty". In
    // a row update that is the difference between leaving a column alone and setting it to NULL.
    FieldValue<std::optional<std::string>> absentField;
    FieldValue<std::optional<std::string>> empty = std::nullopt;
    FieldValue<std::optional<std::string>> set = "memo";
    EXPECT_FALSE(absentField.present());
    EXPECT_TRUE(empty.present());
    EXPECT_FALSE(empty.value().has_value());
    EXPECT_EQ(set.value(), std::optional<std::string>("memo"));
    EXPECT_NE(absentField, empty);
    // Assigning absent takes a set field back to "not given", equal to one that was never set.
    empty = absent;
    EXPECT_EQ(absentField, empty);
    FieldValue<std::int64_t> n = 5;
    EXPECT_EQ(n.value(), 5);
}

}  // namespace
}  // namespace kebro::sql

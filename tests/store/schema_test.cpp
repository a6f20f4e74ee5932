// The twelve tables as the engine sees them, the integrity check, and the typed writes the other
// subsystems rely on (defaults, insert-or-replace on fitid, all-or-nothing batches).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/companions.h"
#include "store/keyed_file.h"
#include "store/migrations.h"
#include "store/tables.h"

namespace kebro::store {
namespace {

using sql::PartialRow;
using sql::ValidationFailure;
using sql::Value;

Value text(std::string s) { return Value{std::move(s)}; }
Value integer(std::int64_t i) { return Value{i}; }

// The count is of repetitions, not bytes: a four-byte character repeated 50 times gives 200 bytes.
// Zero or a negative count gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(BooksSchemaTest, GoldenDdl) {
    // The text is compared whole, so a change to column order, quoting, a default or a reference
    // in the definition fails here. Note that tb_transfer_id_high is NOT NULL without a DEFAULT,
    // so an insert statement has to supply its value itself.
    EXPECT_EQ(sql::createTableSql(schema::transactions()),
              "CREATE TABLE IF NOT EXISTS \"transactions\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
              "\"tb_transfer_id_high\" INTEGER NOT NULL, \"tb_transfer_id_low\" INTEGER NOT NULL, "
              "\"source_account_id\" INTEGER NOT NULL REFERENCES accounts (id), \"destination_account_id\" INTEGER "
              "NOT NULL REFERENCES accounts (id), \"category_id\" INTEGER NULL REFERENCES categories (id), "
              "\"amount\" INTEGER NOT NULL, \"date\" INTEGER NOT NULL, \"payee\" TEXT NOT NULL, \"memo\" TEXT NULL, "
              "\"check_number\" TEXT NULL, \"fitid\" TEXT NULL, \"imported\" INTEGER NOT NULL DEFAULT 0 "
              "CHECK (\"imported\" IN (0, 1)), \"reconciled\" INTEGER NOT NULL DEFAULT 0 CHECK (\"reconciled\" IN "
              "(0, 1)), \"voided\" INTEGER NOT NULL DEFAULT 0 CHECK (\"voided\" IN (0, 1)), \"created_at\" INTEGER "
              "NOT NULL DEFAULT (CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)), \"statement_account_id\" INTEGER "
              "NULL REFERENCES accounts (id));");
    // A text key is written as a separate PRIMARY KEY clause at the end of the table, unlike the
    // integer id above, which carries its key and AUTOINCREMENT inline.
    EXPECT_EQ(sql::createTableSql(schema::routingNumbers()),
              "CREATE TABLE IF NOT EXISTS \"routing_numbers\" (\"routing_number\" TEXT NOT NULL, \"bank_name\" TEXT "
              "NOT NULL, \"address\" TEXT NOT NULL, \"phone_number\" TEXT NOT NULL, PRIMARY KEY (\"routing_number\"));");
    // SQLite accepts a NOT NULL column in ADD COLUMN only with a default that is not NULL, since
    // rows already in the table need a value. The DEFAULT 0 is therefore part of what makes this
    // statement work.
    EXPECT_EQ(sql::addColumnSql(schema::accounts(), schema::accounts().column("is_hidden")),
              "ALTER TABLE \"accounts\" ADD COLUMN \"is_hidden\" INTEGER NOT NULL DEFAULT 0 CHECK (\"is_hidden\" IN "
              "(0, 1));");
}

// Tables are compared by position, so moving one in the list fails even when its columns are
// unchanged. A column added to a table needs its count raised here as well.
TEST(BooksSchemaTest, TwelveTablesInCreationOrderWithTheirColumnCounts) {
    std::vector<std::pair<std::string, std::size_t>> expected{
        {"accounts", 29}, {"categories", 9}, {"transactions", 17}, {"payee_rules", 4},
        {"routing_numbers", 4}, {"plaid_configs", 6}, {"properties", 8}, {"units", 8},
        {"tenants", 12}, {"leases", 12}, {"lease_invoices", 10}, {"vendor_bills", 12}};
    const auto& all = schema::allTableDefinitions();
    // A wrong size has to end the test at this point, because the loop below uses the same index
    // for both lists.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->name, expected[i].first);
        EXPECT_EQ(all[i]->columns.size(), expected[i].second) << all[i]->name;
    }
}

// This compares the definitions with what SQLite itself reports after the tables were created,
// which a comparison of DDL text alone cannot show.
TEST(BooksSchemaTest, EngineSeesEveryColumnAsDefinedOnAKeyedFile) {
    test::KeyedFile books;
    for (const sql::TableDef* t : schema::allTableDefinitions()) {
        auto info = books.connection.query("PRAGMA table_info(" + sql::quoteIdentifier(t->name) + ")");
        ASSERT_EQ(info.size(), t->columns.size()) << t->name;
        for (std::size_t i = 0; i < info.size(); ++i) {
            const sql::ColumnDef& c = t->columns[i];
            SCOPED_TRACE(t->name + "." + c.name);
            EXPECT_EQ(*info[i].text("name"), c.name);
            EXPECT_EQ(*info[i].text("type"), std::string(sql::sqlTypeName(c.type)));
            EXPECT_EQ(*info[i].integer("notnull"), c.nullable ? 0 : 1);
            // SQLite reports a default as the text of its SQL expression, and NULL when the column
            // has none. The expected value is therefore optional too: an expression is taken as it
            // stands, a literal is first turned into SQL text, and no default stays empty to match
            // NULL.
            std::optional<std::string> dflt;
            if (c.sqlDefault)
                dflt = c.sqlDefault->isExpression() ? c.sqlDefault->expression : sql::sqlLiteral(c.sqlDefault->literal);
            EXPECT_EQ(info[i].text("dflt_value"), dflt);
            // The pk column is 0 for an ordinary column and otherwise the column's position within
            // the primary key, counted from 1. Testing for more than 0 therefore also fits a key
            // of several columns.
            bool key = std::find(t->keyColumns.begin(), t->keyColumns.end(), c.name) != t->keyColumns.end();
            EXPECT_EQ(*info[i].integer("pk") > 0, key);
        }
    }
    // The connection is closed before the raw bytes are read, so the check looks at the file as
    // the finished connection left it.
    books.connection.close();
    // A plain SQLite file starts with 16 fixed bytes, the last of them a NUL. The explicit length
    // 16 keeps that NUL in the expected string; without it the string would end after 15
    // characters and the two could never be equal.
    std::string header = kebro::test::readFile(books.path).substr(0, 16);
    EXPECT_NE(header, std::string("SQLite format 3\0", 16)) << "the books were written in plaintext";
}

// One row to check and the exact list of failures it must give, where an empty list means that the
// row passes. The table is held by reference, so the definition has to outlive the case.
struct CheckCase {
    const char* what;
    const sql::TableDef& table;
    PartialRow row;
    // When true, a required column missing from the row is a failure; when false, as for an
    // update, only the columns the row carries are checked.
    bool inserting;
    std::vector<ValidationFailure> failures;
};

TEST(BooksSchemaTest, IntegrityCheckCases) {
    // The helper fills in the other columns an insert requires, so a failure reported for such a
    // row can come only from the name under test.
    auto account = [](Value name) {
        return PartialRow{{"tb_account_id_low", integer(9)}, {"name", std::move(name)}, {"account_type", text("asset")}};
    };
    auto unit = [](std::string number) {
        return PartialRow{{"property_id", integer(1)}, {"unit_number", text(std::move(number))}, {"market_rent", integer(0)}};
    };
    // This is one character of four UTF-8 bytes that takes two UTF-16 units, and lengths are
    // counted in those units. Fifty of them make exactly 100 and pass, though they are 200 bytes;
    // 51 make 102 and fail, though they are only 51 characters.
    const std::string emoji = "\xF0\x9F\x92\xB0";
    // Limits are tried on both sides of the edge, such as 100 and 101. Failures name the field,
    // not the column, so account_type is reported as accountType. Missing, NULL and empty are
    // three different things: a missing payee is required, a NULL name must not be null, and an
    // empty payee passes because that column has no minimum length.
    const std::vector<CheckCase> cases{
        {"account name of 100", schema::accounts(), account(text(repeat("a", 100))), true, {}},
        {"account name of 101", schema::accounts(), account(text(repeat("a", 101))), true,
         {{"name", "must be at most 100 characters long"}}},
        {"account name empty", schema::accounts(), account(text("")), true, {{"name", "must be at least 1 characters long"}}},
        {"50 characters outside the BMP are 100 units", schema::accounts(), account(text(repeat(emoji, 50))), true, {}},
        {"51 of them are too many", schema::accounts(), account(text(repeat(emoji, 51))), true,
         {{"name", "must be at most 100 characters long"}}},
        {"account without its type", schema::accounts(), {{"tb_account_id_low", integer(9)}, {"name", text("Cash")}}, true,
         {{"accountType", "is required"}}},
        {"NULL name", schema::accounts(), account(Value{}), true, {{"name", "must not be null"}}},
        {"category name of 101", schema::categories(), {{"name", text(repeat("c", 101))}}, true,
         {{"name", "must be at most 100 characters long"}}},
        {"category without a name", schema::categories(), {{"type", text("income")}}, true, {{"name", "is required"}}},
        {"transaction without payee", schema::transactions(),
         {{"tb_transfer_id_low", integer(1)}, {"source_account_id", integer(1)}, {"destination_account_id", integer(2)},
          {"amount", integer(5)}, {"date", integer(0)}},
         true, {{"payee", "is required"}}},
        {"empty payee is fine", schema::transactions(),
         {{"tb_transfer_id_low", integer(1)}, {"source_account_id", integer(1)}, {"destination_account_id", integer(2)},
          {"amount", integer(5)}, {"date", integer(0)}, {"payee", text("")}},
         true, {}},
        {"routing number of 8", schema::routingNumbers(),
         {{"routing_number", text("12345678")}, {"bank_name", text("B")}, {"address", text("A")}, {"phone_number", text("P")}},
         true, {{"routingNumber", "must be at least 9 characters long"}}},
        {"routing number of 10", schema::routingNumbers(),
         {{"routing_number", text("1234567890")}, {"bank_name", text("B")}, {"address", text("A")}, {"phone_number", text("P")}},
         true, {{"routingNumber", "must be at most 9 characters long"}}},
        {"nine letters pass the schema", schema::routingNumbers(),
         {{"routing_number", text("abcdefghi")}, {"bank_name", text("B")}, {"address", text("A")}, {"phone_number", text("P")}},
         true, {}},
        {"property name of 150", schema::properties(),
         {{"name", text(repeat("p", 150))}, {"address", text("x")}, {"tb_ledger_id", integer(2000)}}, true, {}},
        {"property name of 151", schema::properties(),
         {{"name", text(repeat("p", 151))}, {"address", text("x")}, {"tb_ledger_id", integer(2000)}}, true,
         {{"name", "must be at most 150 characters long"}}},
        {"unit number of 50", schema::units(), unit(repeat("u", 50)), true, {}},
        {"unit number of 51", schema::units(), unit(repeat("u", 51)), true, {{"unitNumber", "must be at most 50 characters long"}}},
        {"unit number empty", schema::units(), unit(""), true, {{"unitNumber", "must be at least 1 characters long"}}},
        {"update carrying only a long name", schema::accounts(), {{"name", text(repeat("n", 101))}}, false,
         {{"name", "must be at most 100 characters long"}}},
        {"update carrying only is_hidden", schema::accounts(), {{"is_hidden", integer(1)}}, false, {}},
    };
    // The whole list is compared, so an additional failure breaks a case just as a missing one
    // does.
    for (const auto& c : cases) EXPECT_EQ(sql::checkRow(c.table, c.row, c.inserting), c.failures) << c.what;
}

TEST(BooksSchemaTest, ValidationErrorsNeverShowTheSecret) {
    PlaidConfigsCompanion config{.clientId = "client", .secret = std::string(10, 's'), .environment = ""};
    // Setting the field back to absent takes it out of the columns altogether, which is what makes
    // the insert fail as incomplete. The secret stays in the same row, so the error has a chance
    // to leak it.
    config.clientId = absent;
    try {
        // Building the statement already checks the row, so this failure needs no database and
        // happens before any SQL runs.
        sql::buildInsert(schema::plaidConfigs(), config.toColumns());
        FAIL() << "an insert without clientId passed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message().find("ssssssssss"), std::string::npos);
        EXPECT_NE(e.message().find("clientId is required"), std::string::npos);
    }
}

TEST(BooksSchemaTest, AccountInsertTakesEveryDefault) {
    test::KeyedFile books;
    // Creation times are stored in whole seconds, so the lower bound must be cut to seconds as
    // well. With a finer clock, a start at 10.7 would lie after a stored 10 and the comparison
    // below would fail.
    auto before = sql::nowInSeconds();
    // Only the ledger id, name and type are given; the other values checked below have to come
    // from defaults.
    std::int64_t id = books.mapper.insert(schema::accounts(), AccountsCompanion::insert(42, "Cash", "asset").toColumns());
    Account a = Account::readRow(books.mapper.select(schema::accounts())[0]);
    EXPECT_EQ(a.id, id);
    EXPECT_EQ(a.tbAccountIdHigh, 0);
    EXPECT_EQ(a.tbAccountIdLow, 42);
    EXPECT_EQ(a.parentTbIdHigh, 0);
    EXPECT_EQ(a.parentTbIdLow, 1);
    EXPECT_EQ(a.currency, "USD");
    EXPECT_EQ(a.nextCheckNumber, 1001);
    EXPECT_FALSE(a.isRoot);
    EXPECT_FALSE(a.isHidden);
    EXPECT_EQ(a.tbLedgerId, 1000);
    EXPECT_EQ(a.projectNamespace, "kebro");
    // This tests whether the optionals hold anything at all, so even an empty string stored in one
    // of them would fail.
    EXPECT_FALSE(a.accountNumber || a.ofxPassword || a.lastDownloadDate || a.plaidAccessToken);
    EXPECT_GE(a.createdAt, before);
    // The second of slack allows for the creation time and this reading coming from clocks that
    // are rounded differently.
    EXPECT_LE(a.createdAt, sql::nowInSeconds() + std::chrono::seconds(1));

    // Insert defaults belong to the program, not to the DDL: custom SQL that leaves them out fails.
    EXPECT_THROW(books.connection.execute("INSERT INTO accounts (tb_account_id_low, name, account_type) VALUES (1, 'x', 'asset')"),
                 Error);
}

TEST(BooksSchemaTest, TransactionInsertLeavesFlagsAndCreationTimeToTheirDefaults) {
    test::KeyedFile books;
    // Both sides of the transaction refer to account id 1, which this first insert into a new
    // table receives. Without it the reference would have no target.
    books.mapper.insert(schema::accounts(), AccountsCompanion::insert(1, "A", "asset").toColumns());
    auto date = sql::DateTime(std::chrono::milliseconds(1700000000123));
    books.mapper.insert(schema::transactions(), TransactionsCompanion::insert(7, 1, 1, 500, date, "Shop").toColumns());
    Transaction t = Transaction::readRow(books.mapper.select(schema::transactions())[0]);
    // The companion leaves these flags unset. Unlike the account defaults, theirs are written in
    // the DDL as DEFAULT 0, and created_at has an expression there.
    EXPECT_FALSE(t.reconciled || t.voided || t.imported);
    // 1700000000123 milliseconds are stored as 1700000000 seconds and come back as 1700000000000.
    EXPECT_EQ(t.date.time_since_epoch().count(), 1700000000000) << "milliseconds are dropped";
    EXPECT_GT(t.createdAt.time_since_epoch().count(), 0);
}

TEST(BooksSchemaTest, InsertOrReplaceOnAFitidStoredForTheSameAccountReplacesTheRow) {
    test::KeyedFile books;
    // The table definition has no UNIQUE on fitid, so the clash tested here depends on this index.
    // Without it the second plain insert of "F1" would succeed.
    books.connection.execute(migrations::kStatementIdIndex);
    books.mapper.insert(schema::accounts(), AccountsCompanion::insert(1, "A", "asset").toColumns());
    books.mapper.insert(schema::accounts(), AccountsCompanion::insert(2, "B", "asset").toColumns());
    // The account serves as source, destination and statement account at once. The last of these
    // matters here, because a fitid must be unique only within its statement account.
    auto entry = [](std::int64_t amount, std::optional<std::string> fitid, std::int64_t account = 1) {
        return TransactionsCompanion::insert(1, account, account, amount, sql::DateTime{}, "P",
                                             {.fitid = std::move(fitid), .statementAccountId = account})
            .toColumns();
    };
    std::int64_t first = books.mapper.insert(schema::transactions(), entry(100, "F1"));
    // A unique index in SQLite treats NULLs as different from each other, so any number of rows
    // without a fitid can be stored.
    books.mapper.insert(schema::transactions(), entry(1, std::nullopt));
    books.mapper.insert(schema::transactions(), entry(2, std::nullopt));  // entries without fitid never clash
    books.mapper.insert(schema::transactions(), entry(3, "F1", 2));       // nor the same id of another account
    // The default insert mode reports the clash and leaves the stored row of 100 as it was.
    EXPECT_THROW(books.mapper.insert(schema::transactions(), entry(200, "F1")), Error);
    // Replacing deletes the clashing row and inserts a new one, so the entry gets a new, higher
    // id. It is not an update in place: anything that kept the first id no longer finds the row.
    std::int64_t second = books.mapper.insert(schema::transactions(), entry(300, "F1"), sql::InsertMode::orReplace);
    EXPECT_GT(second, first);
    // The condition names only the fitid, so it finds the rows of both accounts: the 3 of account
    // 2 and the 300 that took the place of 100 in account 1.
    auto stored = books.mapper.select(schema::transactions(), sql::equals(schema::transactions().column("fitid"), "F1"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(*stored[0].integer("amount"), 3);
    EXPECT_EQ(*stored[1].integer("amount"), 300);
    // The four are the two entries without a fitid, the one of account 2 and the replacement. The
    // refused insert of 200 added nothing.
    EXPECT_EQ(books.count("transactions"), 4);
}

TEST(BooksSchemaTest, BatchWithOneBadRowStoresNothing) {
    test::KeyedFile books;
    books.mapper.insert(schema::accounts(), AccountsCompanion::insert(1, "A", "asset").toColumns());
    auto good = TransactionsCompanion::insert(1, 1, 1, 5, sql::DateTime{}, "ok");
    // The copy differs from the good row only in its missing payee, so the batch can fail for no
    // other reason.
    TransactionsCompanion noPayee = good;
    noPayee.payee = absent;
    // The good row comes first and would be stored if inserted alone. The bad row behind it is
    // refused for its missing payee, and the exception has to reach the caller.
    EXPECT_THROW(books.mapper.batch([&](sql::Batch& b) {
        b.insert(schema::transactions(), good.toColumns(), sql::InsertMode::orReplace);
        b.insert(schema::transactions(), noPayee.toColumns(), sql::InsertMode::orReplace);
    }),
                 Error);
    // A row that only the engine refuses (an account that does not exist) also undoes the rest.
    auto orphan = TransactionsCompanion::insert(1, 1, 999, 5, sql::DateTime{}, "orphan");
    // The orphan is complete, so the row check lets it through and the foreign key on account 999
    // stops it. SQLite enforces such references only while foreign keys are switched on for the
    // connection.
    EXPECT_THROW(books.mapper.batch([&](sql::Batch& b) {
        b.insert(schema::transactions(), good.toColumns());
        b.insert(schema::transactions(), orphan.toColumns());
    }),
                 Error);
    // One count covers both batches: had either kept its good row, the result would be 1 or more.
    EXPECT_EQ(books.count("transactions"), 0);
}

TEST(BooksSchemaTest, UpdatesWriteOnlyTheSetFieldsAndSetToEmptyWritesNull) {
    test::KeyedFile books;
    const auto& tx = schema::transactions();
    // The category and the account are stored first because the transaction refers to both of
    // them.
    std::int64_t cat = books.mapper.insert(schema::categories(), CategoriesCompanion::insert("Food").toColumns());
    books.mapper.insert(schema::accounts(), AccountsCompanion::insert(1, "A", "asset").toColumns());
    std::int64_t id = books.mapper.insert(
        tx, TransactionsCompanion::insert(1, 1, 1, 5, sql::DateTime{}, "p", {.categoryId = cat, .memo = "m"}).toColumns());
    // The same condition serves the updates and the reads after them, so each check looks at the
    // row that was just written.
    auto where = sql::equals(tx.column("id"), id);

    // The companion yields a single column, so the statement sets reconciled alone. Required
    // columns such as payee may be left out, since this is an update.
    books.mapper.update(tx, TransactionsCompanion{.reconciled = true}.toColumns(), where);
    Transaction t = Transaction::readRow(books.mapper.select(tx, where)[0]);
    EXPECT_TRUE(t.reconciled);
    EXPECT_EQ(t.categoryId, cat) << "an absent field leaves its column alone";
    EXPECT_EQ(t.memo, "m");

    // Here categoryId is set, but to empty, so the update writes NULL. In the update before, it
    // was absent and the column kept its value.
    books.mapper.update(tx, TransactionsCompanion{.categoryId = std::nullopt}.toColumns(), where);
    t = Transaction::readRow(books.mapper.select(tx, where)[0]);
    EXPECT_FALSE(t.categoryId.has_value());
    EXPECT_EQ(t.memo, "m");

    // An account update carrying only the next check number changes that column alone.
    books.mapper.update(schema::accounts(), AccountsCompanion{.nextCheckNumber = 1500}.toColumns(), {});
    // The update above has an empty condition, which sets no limit on the rows it changes. That is
    // harmless here because the table holds a single account.
    Account a = Account::readRow(books.mapper.select(schema::accounts())[0]);
    EXPECT_EQ(a.nextCheckNumber, 1500);
    EXPECT_EQ(a.name, "A");
}

TEST(BooksSchemaTest, RowIdsAreNeverReused) {
    test::KeyedFile books;
    const auto& c = schema::categories();
    books.mapper.insert(c, CategoriesCompanion::insert("a").toColumns());
    std::int64_t second = books.mapper.insert(c, CategoriesCompanion::insert("b").toColumns());
    // The row removed is the one with the highest id. Without AUTOINCREMENT SQLite would take the
    // largest remaining id plus one and hand out the same number again: with ids 1 and 2, removing
    // 2 would make the next one 2. With it the next is 3.
    books.mapper.remove(c, sql::equals(c.column("id"), second));
    EXPECT_GT(books.mapper.insert(c, CategoriesCompanion::insert("c").toColumns()), second);
}

TEST(BooksSchemaTest, RoutingNumberUpsertOverwritesByKey) {
    test::KeyedFile books;
    const auto& r = schema::routingNumbers();
    // The table's key is the routing number itself, so the second write meets the row of the
    // first. An upsert then overwrites that row, where a plain insert would fail on the duplicate
    // key.
    books.mapper.upsert(r, RoutingNumbersCompanion::insert("011000015", "Old Bank", "Boston", "1").toColumns());
    books.mapper.upsert(r, RoutingNumbersCompanion::insert("011000015", "New Bank", "Boston", "2").toColumns());
    auto rows = books.mapper.select(r);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(RoutingNumber::readRow(rows[0]).bankName, "New Bank");
}

TEST(BooksTableTest, AliasRenamesTheColumnsTable) {
    AccountsTable accounts;
    // The alias goes onto a new object, and the last check on the original shows that it keeps its
    // own name. In SQLite "excluded" names the row an upsert tried to insert, so columns qualified
    // this way can refer to the incoming values.
    AccountsTable excluded = accounts.withAlias("excluded");
    // The real name remains available beside the alias: tableName stays "accounts", while
    // effectiveName and the column definitions follow the alias.
    EXPECT_EQ(excluded.tableName(), "accounts");
    EXPECT_EQ(excluded.effectiveName(), "excluded");
    for (const auto& c : excluded.columnDefs()) EXPECT_EQ(c.tableName, "excluded");
    EXPECT_EQ(accounts.columnDefs()[0].tableName, "accounts");
    EXPECT_EQ(RoutingNumbersTable().keyColumns(), std::set<std::string>{"routing_number"});
    // An unknown column name throws at the lookup instead of giving back an empty definition.
    EXPECT_THROW(accounts.col("no_such_column"), Error);
}

}  // namespace
}  // namespace kebro::store

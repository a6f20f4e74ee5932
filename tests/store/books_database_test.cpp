// The keyed opening of the books: what a new file holds, wrong and unusual passwords, the steps
// each stored version takes, failures that stay with the object, and the namespace back-fill.
#include "store/books_database.h"
#include "store/check_numbers.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "store/migrations.h"
#include "support/test_env.h"

// SQLCipher's own keying call, used here to check the key independently of the key statement.
extern "C" int sqlite3_key(sqlite3* db, const void* key, int length);

namespace kebro::store {
namespace {

// Each call makes a directory of its own, so a test that reopens its books must keep the path.
std::string freshPath() { return kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite"; }

// Builds the object without opening the file; the first statement does that. The default password
// is the one rawKeyed uses, so a test can look at the same file from both sides. In
// `books(path)->...` the object lives until the end of that statement.
std::unique_ptr<BooksDatabase> books(const std::string& path, const std::string& password = "correct horse") {
    return std::make_unique<BooksDatabase>(EncryptedConnection(password, path));
}

// A connection keyed the way a test fixture is written by hand.
sql::Connection rawKeyed(const std::string& path, const std::string& password = "correct horse") {
    sql::Connection c = sql::Connection::open(path);
    // The key must be set before any other statement on the connection. SQLITE_OK does not prove
    // the password: a wrong one shows at the first read of the file.
    if (sqlite3_key(c.handle(), password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        throw Error("sqlite3_key failed");
    return c;
}

// Answers the first column of the first row as an integer, whatever the column is called. NULL
// becomes -1, and a query without rows throws from at(0).
std::int64_t single(sql::Connection& c, const std::string& query) {
    auto rows = c.query(query);
    return rows.at(0).integer(rows[0].name(0)).value_or(-1);
}

// An unknown table gives no rows and so an empty list, which lets a count of columns check that
// the table exists too.
std::vector<std::string> columnsOf(sql::Connection& c, const std::string& table) {
    std::vector<std::string> out;
    for (const auto& row : c.query("PRAGMA table_info(" + table + ")")) out.push_back(*row.text("name"));
    return out;
}

// Also false when the table itself is missing.
bool hasColumn(sql::Connection& c, const std::string& table, const std::string& column) {
    auto cols = columnsOf(c, table);
    return std::find(cols.begin(), cols.end(), column) != cols.end();
}

// Every index the before-open step makes: the fifteen of the books' layout and the balances query's
// two covering ones, each as "table(columns in order)".
const std::map<std::string, std::string> kIndexes{
    {"idx_tx_date_span", "transactions(date,voided,source_account_id,destination_account_id,amount)"},
    {"idx_tx_week_flow", "transactions(category_id,date,voided,source_account_id,destination_account_id,amount)"},
    {"idx_tx_payee", "transactions(payee)"},
    {"idx_tx_cat", "transactions(category_id)"},
    {"idx_tx_source", "transactions(source_account_id)"},
    {"idx_tx_dest", "transactions(destination_account_id)"},
    {"idx_tx_source_date_id", "transactions(source_account_id,date,id)"},
    {"idx_tx_dest_date_id", "transactions(destination_account_id,date,id)"},
    {"idx_tx_fitid", "transactions(fitid)"},
    {"idx_tx_reconciled", "transactions(reconciled)"},
    {"idx_tx_voided", "transactions(voided)"},
    {"idx_tx_rec_lookup", "transactions(reconciled,source_account_id,destination_account_id,date)"},
    {"idx_cat_parent", "categories(parent_category_id)"},
    {"idx_cat_name", "categories(name)"},
    {"idx_acc_type", "accounts(account_type)"},
    {"idx_acc_hidden", "accounts(is_hidden)"},
    {"idx_acc_namespace", "accounts(project_namespace)"},
    {"idx_acc_ledger", "accounts(tb_ledger_id)"},
    {"idx_tx_voided_dest_id", "transactions(voided,destination_account_id,id,amount)"},
    {"idx_tx_voided_source_id", "transactions(voided,source_account_id,id,amount)"},
    {"idx_tx_statement_fitid", "transactions(statement_account_id,fitid)"},
    {"idx_tx_reconciled_dest_date", "transactions(destination_account_id,date,amount)"},
    {"idx_tx_reconciled_source_date", "transactions(source_account_id,date,destination_account_id,amount)"},
};

// The named indexes found in a file, in the form of kIndexes.
constexpr const char* kIndexesQuery =
    "SELECT m.name AS name, m.tbl_name || '(' || group_concat(i.name, ',' ORDER BY i.seqno) || ')' AS shape "
    "FROM sqlite_master m, pragma_index_info(m.name) i WHERE m.type = 'index' AND m.name LIKE 'idx_%' "
    "GROUP BY m.name";

// As a map the result can be compared with kIndexes in one step: a missing index, a leftover one
// and a changed column order all make them differ. The condition of a partial index is not part of
// the shape.
std::map<std::string, std::string> indexesOf(const std::vector<sql::ResultRow>& rows) {
    std::map<std::string, std::string> out;
    for (const auto& row : rows) out[*row.text("name")] = *row.text("shape");
    return out;
}

// Runs `fn` with standard error sent to a file; answers what was written there.
template <class F>
std::string capturingStderr(F&& fn) {
    // The file has a directory of its own, so captures do not mix.
    std::string file = kebro::test::makeTempDir("stderr") + "/err.txt";
    // Empties the buffer first, so that earlier text still goes to the real standard error.
    std::fflush(stderr);
    // Keeps the original descriptor, which is needed to put it back afterwards.
    int saved = dup(2);
    FILE* sink = std::fopen(file.c_str(), "w");
    // Redirecting the descriptor itself also catches what C libraries write, not just what passes
    // through C++ streams.
    dup2(fileno(sink), 2);
    // Exceptions end here so that descriptor 2 is restored in any case. A caller that needs the
    // error has to keep it inside `fn`.
    try {
        fn();
    } catch (...) {
    }
    // What is still in the buffer belongs to the capture and must be written before the descriptor
    // is switched back.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(sink);
    return kebro::test::readFile(file);
}

TEST(BooksOpeningTest, NewFileIsCreatedSeededAndIndexed) {
    // Neither of the two inner directories exists yet; the opening has to make them.
    std::string path = kebro::test::makeTempDir("books") + "/deeper/still/sorvane_kebro.sqlite";
    auto db = books(path);
    EXPECT_FALSE(db->isOpen()) << "making the object touches no file";
    EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));

    // This first statement opens the file, creates the tables and seeds them. The ordering by id
    // makes the comparison with the lists below stable.
    auto accounts = db->select(db->accounts(), {}, {sql::ascending(db->accounts().col("id"))});
    ASSERT_EQ(accounts.size(), 5u);
    const char* names[] = {"Assets", "Liabilities", "Equity", "Income", "Expenses"};
    const char* types[] = {"asset", "liability", "equity", "income", "expense"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(accounts[i].id, i + 1);
        EXPECT_EQ(accounts[i].name, names[i]);
        EXPECT_EQ(accounts[i].accountType, types[i]);
        // For the seeded roots the low half of the ledger id equals the row id, and the parent id
        // of 0 marks that there is nothing above them.
        EXPECT_EQ(accounts[i].tbAccountIdLow, i + 1);
        EXPECT_EQ(accounts[i].tbAccountIdHigh, 0);
        EXPECT_EQ(accounts[i].parentTbIdLow, 0);
        EXPECT_TRUE(accounts[i].isRoot);
        EXPECT_EQ(accounts[i].projectNamespace, "kebro");
    }
    auto categories = db->select(db->categories(), {}, {sql::ascending(db->categories().col("id"))});
    ASSERT_EQ(categories.size(), 11u);
    EXPECT_EQ(categories.front().name, "Groceries");
    EXPECT_EQ(categories.front().color, "#10b981");
    EXPECT_EQ(categories.back().name, "Credit Card Payment");
    // The seeding and the before-open step both see to a Transfer category; together they must
    // still yield a single one.
    EXPECT_EQ(std::count_if(categories.begin(), categories.end(), [](const Category& c) { return c.name == "Transfer"; }), 1);

    EXPECT_EQ(*db->customSelect("PRAGMA user_version")[0].integer("user_version"), BooksDatabase::kSchemaVersion);
    EXPECT_EQ(*db->customSelect("PRAGMA journal_mode")[0].text("journal_mode"), "wal");
    EXPECT_EQ(*db->customSelect("PRAGMA foreign_keys")[0].integer("foreign_keys"), 1);
    // A negative cache_size counts KiB instead of pages: 65536 KiB are 64 MiB.
    EXPECT_EQ(*db->customSelect("PRAGMA cache_size")[0].integer("cache_size"), -65536) << "64 MiB of pages";
    EXPECT_EQ(indexesOf(db->customSelect(kIndexesQuery)), kIndexes);
    EXPECT_EQ(db->openingCount(), 1) << "the second and later statements found it open";
}

TEST(BooksOpeningTest, WrongPasswordFailsAtTheFirstReadAndKeepsFailingSilently) {
    std::string path = freshPath();
    // Creates the file under the right password; the object is gone again when the statement ends.
    books(path, "right")->getAllAccounts();
    auto db = books(path, "wrong password");
    std::string first;
    // The error text is saved inside the lambda because capturingStderr swallows the exception.
    std::string err = capturingStderr([&] {
        try {
            db->getAllAccounts();
        } catch (const Error& e) {
            first = e.message();
        }
    });
    EXPECT_NE(first.find("file is not a database"), std::string::npos) << first;
    // The message may be shown or logged, so it must not repeat the password that was typed.
    EXPECT_EQ(first.find("wrong password"), std::string::npos);
    // SQLCipher can report a failed page check on standard error; none of that may get through.
    EXPECT_EQ(err.find("hmac"), std::string::npos) << err;
    try {
        db->allCategories();
        FAIL() << "a later statement succeeded";
    } catch (const Error& e) {
        // The stored failure is reported again word for word.
        EXPECT_EQ(e.message(), first);
    }
    EXPECT_EQ(db->openingCount(), 1) << "the failure stays; the opening is not tried again";
    EXPECT_EQ(books(path, "right")->getAllAccounts().size(), 5u) << "the file was left as it was";
}

TEST(BooksOpeningTest, UnusualPasswordsKeyTheFileWithThemselves) {
    // Quotes, backslashes, a semicolon, bytes outside ASCII and spaces at the ends: the key goes
    // in through an SQL statement, where a slip in quoting would key the file with something else.
    // As an SQL literal, it's is written 'it''s', yet the key must remain it's.
    const std::vector<std::string> passwords{
        "it's", "''", "'; DROP TABLE accounts; --", "back\\slash\\", "double\"quote", "p\xC3\xA4ss w\xC3\xB6rd \xE2\x82\xAC",
        " spaced ",
    };
    for (const auto& password : passwords) {
        SCOPED_TRACE(password);
        std::string path = freshPath();
        {
            auto db = books(path, password);
            // Marks the file as written under this password and brings the 11 seeded categories to
            // 12.
            db->insert(CategoriesCompanion::insert("Marker"));
            // Closed before the raw connection reads the file, so the marker is fully stored.
            db->closeDatabase();
        }
        // The key is the password itself, not its quoted form.
        sql::Connection raw = rawKeyed(path, password);
        // Reading through sqlite3_key with the plain password succeeds just when both ways gave
        // the same key.
        EXPECT_EQ(single(raw, "SELECT COUNT(*) FROM categories WHERE name = 'Marker'"), 1);
        raw.close();
        EXPECT_EQ(books(path, password)->allCategories().size(), 12u);
        // One character more must be refused, which shows that the whole password counts and that
        // the file is really encrypted.
        EXPECT_THROW(books(path, password + "x")->allCategories(), Error);
    }
}

TEST(BooksOpeningTest, FirstStatementsShareOneOpeningAndCloseEndsEverything) {
    auto db = books(freshPath());
    int heard = 0;
    // Neither the two reads nor the insert refused after closing may notify this watcher, so
    // `heard` stays 0.
    db->tablesChanged().connect([&](const std::set<std::string>&) { ++heard; });
    db->getAllAccounts();
    db->allCategories();
    EXPECT_EQ(db->openingCount(), 1);
    db->closeDatabase();
    EXPECT_FALSE(db->isOpen());
    // A closed object stays closed: statements throw instead of opening the file again, which is
    // why openingCount is still 1 at the end.
    EXPECT_THROW(db->getAllAccounts(), Error);
    EXPECT_THROW(db->insert(CategoriesCompanion::insert("After")), Error);
    EXPECT_TRUE(db->tablesChanged().empty()) << "closing ends the watchers";
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(db->openingCount(), 1);
}

TEST(BooksOpeningTest, ClosingKeepsWhatAnOpenCommitGroupHolds) {
    const std::string path = freshPath();
    auto db = books(path);
    // From here on writes gather in one open transaction, so the insert below is not committed yet
    // when the books are closed.
    sql::Mapper::CommitGroup group = db->groupCommits();
    db->insert(CategoriesCompanion::insert("Kept"));
    db->closeDatabase();
    // The close ended the group, and its handle knows it. Calling end() afterwards must do no
    // harm, since the owner of the handle may not know of the close.
    EXPECT_FALSE(group.isOpen());
    EXPECT_NO_THROW(group.end());
    // Read through a new object, so the row must come from the file and not from the earlier
    // connection.
    auto again = books(path);
    const auto categories = again->allCategories();
    EXPECT_TRUE(std::any_of(categories.begin(), categories.end(), [](const Category& c) { return c.name == "Kept"; }));
}

// Writes a file at `version` whose tables are those of `tables` (current definitions, less the
// listed columns), keyed like the books.
void writeFixture(const std::string& path, int version, const std::vector<const sql::TableDef*>& tables,
                  const std::vector<std::pair<std::string, std::string>>& withoutColumns = {}) {
    // The connection lives to the end of this function, so the file is released before a test
    // opens it as books. The fixture holds bare tables: no seed rows and no indexes.
    sql::Connection c = rawKeyed(path);
    for (const sql::TableDef* t : tables) {
        // Works on a copy, because the definitions behind the pointers are shared with the schema
        // in use.
        sql::TableDef copy = *t;
        std::erase_if(copy.columns, [&](const sql::ColumnDef& col) {
            for (const auto& [table, column] : withoutColumns)
                if (table == t->name && column == col.name) return true;
            return false;
        });
        c.execute(sql::createTableSql(copy));
    }
    // This number decides which upgrade steps the opening takes. Left at 0, the file would go
    // through the create step instead.
    c.execute("PRAGMA user_version = " + std::to_string(version));
}

// The tables a version 13 file starts with here; those for properties, tenants and bills are left
// out, so the upgrade has to create them.
std::vector<const sql::TableDef*> firstSix() {
    return {&schema::accounts(),       &schema::categories(),     &schema::transactions(),
            &schema::payeeRules(),     &schema::routingNumbers(), &schema::plaidConfigs()};
}

TEST(BooksOpeningTest, VersionThirteenGainsThePropertyTablesAndTheNamespaces) {
    std::string path = freshPath();
    writeFixture(path, 13, firstSix(), {{"accounts", "tb_ledger_id"}, {"accounts", "project_namespace"}});
    {
        sql::Connection c = rawKeyed(path);
        // Both rows are written while accounts lacks the ledger and namespace columns, so the
        // values checked below must come from the upgrade.
        c.execute("INSERT INTO accounts (tb_account_id_high, tb_account_id_low, name, account_type, parent_tb_id_high, "
                  "parent_tb_id_low) VALUES (0, 77, 'Checking', 'asset', 0, 1), (0, 78, 'Lake Property', 'asset', 0, 1)");
    }
    auto db = books(path);
    auto accounts = db->getAllAccounts();
    ASSERT_EQ(accounts.size(), 2u) << "no seeding on an upgrade";
    EXPECT_EQ(accounts[0].name, "Checking");
    EXPECT_EQ(accounts[0].projectNamespace, "kebro");
    EXPECT_EQ(accounts[0].tbLedgerId, 1000);
    EXPECT_EQ(accounts[1].projectNamespace, "kebro") << "a name alone moves no account";
    // Releases the file before it is inspected with a raw connection.
    db->closeDatabase();

    sql::Connection c = rawKeyed(path);
    EXPECT_EQ(single(c, "PRAGMA user_version"), BooksDatabase::kSchemaVersion);
    // The column counts tell a table in its present form from one that stopped at an earlier step.
    EXPECT_EQ(columnsOf(c, "tenants").size(), 12u);
    EXPECT_EQ(columnsOf(c, "properties").size(), 8u);
    EXPECT_EQ(columnsOf(c, "vendor_bills").size(), 12u);
    EXPECT_EQ(single(c, "SELECT COUNT(*) FROM categories WHERE name = 'Transfer'"), 1) << "before-open added it";
}

TEST(BooksOpeningTest, VersionsEighteenToTwentyGainOnlyTheNewIndexesAndKeepTheirEntries) {
    for (const int version : {18, 19, 20}) {
        SCOPED_TRACE(version);
        std::string path = freshPath();
        // The missing nickname column is a tell-tale: the current definition would have it, so if
        // it reappears, an upgrade statement for older versions has run.
        writeFixture(path, version, schema::allTableDefinitions(), {{"accounts", "nickname"}});
        {
            // The balance indexes of earlier releases, ordered by amount, give way to the id-ordered
            // ones; version 19's dateless reconciled indexes to the ones with the date; the plain
            // date index to the one that holds a span's sums.
            sql::Connection old = rawKeyed(path);
            old.execute("CREATE INDEX idx_tx_date ON transactions(date);");
            // A version 20 file already has the dated reconciled indexes, so the step that makes
            // them must cope with finding them there.
            if (version == 20) migrations::createReconciledIndexes(old);
            old.execute("CREATE INDEX idx_tx_voided_dest_amount ON transactions(voided, destination_account_id, amount);");
            old.execute("CREATE INDEX idx_tx_voided_source_amount ON transactions(voided, source_account_id, amount);");
            if (version == 19) {
                old.execute("CREATE INDEX idx_tx_reconciled_dest ON transactions(destination_account_id, amount) "
                            "WHERE reconciled = 1 AND voided = 0;");
                old.execute("CREATE INDEX idx_tx_reconciled_source ON transactions(source_account_id, "
                            "destination_account_id, amount) WHERE reconciled = 1 AND voided = 0;");
            }
            old.execute("INSERT INTO accounts (id, tb_account_id_high, tb_account_id_low, name, account_type, "
                        "parent_tb_id_high, parent_tb_id_low) VALUES (6, 0, 6, 'Checking', 'asset', 0, 1), "
                        "(7, 0, 7, 'Savings', 'asset', 0, 1)");
            // Four entries between accounts 6 and 7: two reconciled, one still open and one
            // reconciled but voided. Just the first two may count below.
            old.execute("INSERT INTO transactions (id, tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
                        "destination_account_id, amount, date, payee, reconciled, voided) VALUES "
                        "(1, 0, 1, 7, 6, 10000, 100, 'In', 1, 0), (2, 0, 2, 6, 7, 2500, 200, 'Out', 1, 0), "
                        "(3, 0, 3, 7, 6, 700, 300, 'Open', 0, 0), (4, 0, 4, 7, 6, 99, 400, 'Void', 1, 1)");
        }
        auto db = books(path);
        EXPECT_EQ(db->allCategories().size(), 1u) << "only the guaranteed Transfer; nothing seeded";
        // Account 6 received 10000 and gave 2500. The open 700 and the voided 99 are left out, so
        // 7500 remains.
        EXPECT_EQ(db->getReconciledBalanceCents(6), 7500) << "read through the new indexes";
        // The same two entries seen from the other side, so the sign is turned.
        EXPECT_EQ(db->getReconciledBalanceCents(7), -7500);
        EXPECT_EQ(db->getLastReconciledDate(6), sql::fromUnixSeconds(200)) << "neither the open nor the voided entry";
        db->closeDatabase();
        sql::Connection c = rawKeyed(path);
        EXPECT_FALSE(hasColumn(c, "accounts", "nickname")) << "no earlier upgrade statement ran";
        // Comparing the whole set also proves that the superseded indexes created above are gone.
        EXPECT_EQ(indexesOf(c.query(kIndexesQuery)), kIndexes);
        // Voided and open entries survive the upgrade as well.
        EXPECT_EQ(single(c, "SELECT COUNT(*) FROM transactions"), 4);
        EXPECT_EQ(single(c, "PRAGMA user_version"), BooksDatabase::kSchemaVersion);
    }
}

TEST(BooksOpeningTest, VersionTwentyTwoGainsThePrintedChecks) {
    std::string path = freshPath();
    // The current tables under the number 22, so the step for printed checks is still to be taken.
    writeFixture(path, 22, schema::allTableDefinitions());
    auto db = books(path);
    // Stores one check and finds it again by account and number, which works just when the upgrade
    // made the table. The fixture has no account 6; the check is kept with the bare id.
    rememberPrintedChecks(*db, {{.accountId = 6, .number = "1005", .payee = "Gas Co", .amountCents = 4510, .date = 100}});
    const auto printed = findPrintedCheck(*db, 6, "1005");
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->payee, "Gas Co");
    db->closeDatabase();
    sql::Connection c = rawKeyed(path);
    EXPECT_EQ(single(c, "PRAGMA user_version"), BooksDatabase::kSchemaVersion);
}

TEST(BooksOpeningTest, VersionTwentyThreeTradesTheDateIndexWithTheCategoryForTheWeekIndex) {
    std::string path = freshPath();
    writeFixture(path, 23, schema::allTableDefinitions());
    {
        sql::Connection old = rawKeyed(path);
        // The index that this upgrade replaces. Its name is missing from kIndexes, so the
        // comparison at the end fails if it survives.
        old.execute("CREATE INDEX idx_tx_date_flow ON transactions(date, voided, source_account_id, "
                    "destination_account_id, category_id, amount);");
        // Files of version 23 already hold the printed checks and the reconciled indexes, so the
        // fixture gets them in addition to the plain tables.
        old.execute(migrations::kPrintedChecksTable);
        migrations::createReconciledIndexes(old);
        old.execute("INSERT INTO accounts (id, tb_account_id_high, tb_account_id_low, name, account_type, "
                    "parent_tb_id_high, parent_tb_id_low) VALUES (6, 0, 6, 'Checking', 'asset', 0, 1), "
                    "(7, 0, 7, 'Food', 'expense', 0, 5)");
        old.execute("INSERT INTO transactions (id, tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
                    "destination_account_id, amount, date, payee) VALUES (1, 0, 1, 6, 7, 1200, 100, 'Deli'), "
                    "(2, 0, 2, 6, 7, 300, 200, 'Deli')");
    }
    auto db = books(path);
    // Opens the books, which runs the upgrade, and shows that both entries are still readable.
    EXPECT_EQ(db->allTransactions().size(), 2u);
    db->closeDatabase();
    sql::Connection c = rawKeyed(path);
    EXPECT_EQ(indexesOf(c.query(kIndexesQuery)), kIndexes);
    EXPECT_EQ(single(c, "PRAGMA user_version"), BooksDatabase::kSchemaVersion);
}

TEST(BooksOpeningTest, VersionSeventeenKeepsItsEntriesAndGivesEachStatementIdItsAccount) {
    // Books as the previous release wrote them: fitid unique across the whole journal.
    std::string path = freshPath();
    {
        // A copy of today's definition turned back: no statement account, and fitid unique by
        // itself.
        sql::TableDef old = schema::transactions();
        std::erase_if(old.columns, [](const sql::ColumnDef& c) { return c.name == "statement_account_id"; });
        for (auto& c : old.columns)
            if (c.name == "fitid") c.constraint = "UNIQUE";
        std::vector<const sql::TableDef*> tables = schema::allTableDefinitions();
        // Finds the entry by address, which works because schema::transactions() refers to the
        // same object as the list. The cast is needed because std::replace wants both values of
        // one type. `old` has to outlive the writeFixture call that reads through the pointer.
        std::replace(tables.begin(), tables.end(), &schema::transactions(), static_cast<const sql::TableDef*>(&old));
        writeFixture(path, 17, tables);
        sql::Connection c = rawKeyed(path);
        // Checking, Visa and Savings are the user's own accounts; Income and Expenses are the
        // other side of an entry and cannot have a bank statement.
        c.execute("INSERT INTO accounts (id, tb_account_id_high, tb_account_id_low, name, account_type, "
                  "parent_tb_id_high, parent_tb_id_low, is_root) VALUES (4, 0, 4, 'Income', 'income', 0, 0, 1), "
                  "(5, 0, 5, 'Expenses', 'expense', 0, 0, 1), (6, 0, 6, 'Checking', 'asset', 0, 1, 0), "
                  "(7, 0, 7, 'Visa', 'liability', 0, 2, 0), (8, 0, 8, 'Savings', 'asset', 0, 1, 0)");
        // Money out of Checking, money into Visa, a transfer, an entry without fitid, then one deleted.
        c.execute("INSERT INTO transactions (id, tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
                  "destination_account_id, amount, date, payee, fitid, reconciled) VALUES "
                  "(1, 0, 11, 6, 5, 500, 100, 'Rent', 'F1', 1), (2, 0, 12, 4, 7, 900, 200, 'Refund', 'F2', 0), "
                  "(3, 0, 13, 6, 8, 50, 300, 'Move', 'F3', 0), (4, 0, 14, 6, 5, 10, 400, 'Cash', NULL, 0), "
                  "(9, 0, 19, 6, 5, 1, 500, 'Gone', 'F9', 0)");
        // Deleting the highest row leaves 4 as the largest id, while 9 has already been used. The
        // rebuild of the table must carry that mark over, or the next entry would become 5.
        c.execute("DELETE FROM transactions WHERE id = 9");
    }
    auto db = books(path);
    const auto entries = db->select(db->transactions(), {}, {sql::ascending(db->transactions().col("id"))});
    ASSERT_EQ(entries.size(), 4u);
    // A transfer between two own accounts could be either one's statement: it is left to both.
    const std::optional<std::int64_t> expected[] = {6, 7, std::nullopt, std::nullopt};
    // F1 goes from Checking to Expenses, so Checking (6) is the one own account. F2 comes from
    // Income into Visa (7). F3 joins two own accounts, and entry 4 has no statement id, so both
    // stay empty.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(entries[i].statementAccountId, expected[i]) << "entry " << entries[i].id;
    }
    // F3 has no statement account and therefore turns up for both ends of the transfer, 6 here and
    // 8 below.
    EXPECT_EQ(db->fitidsOfAccount(6), (std::unordered_set<std::string>{"F1", "F3"}));
    EXPECT_EQ(db->fitidsOfAccount(8), (std::unordered_set<std::string>{"F3"}));
    EXPECT_EQ(db->fitidsOfAccount(7), (std::unordered_set<std::string>{"F2"}));
    EXPECT_TRUE(entries[0].reconciled);
    EXPECT_EQ(entries[1].payee, "Refund");

    // Another account may hold the same id; the same account may not. Deleted ids stay unused.
    const auto entry = [](std::int64_t statementAccount, const char* fitid) {
        return TransactionsCompanion::insert(21, 8, 5, 1, sql::fromUnixSeconds(600), "New",
                                             {.fitid = fitid, .statementAccountId = statementAccount});
    };
    // Account 8 may use F1 although account 6 has it. The id is 10, the one after the deleted 9.
    EXPECT_EQ(db->insert(entry(8, "F1")), 10);
    // F1 was assigned to account 6 by the upgrade, so a second one there breaks the uniqueness of
    // account and id together.
    EXPECT_THROW(db->insert(entry(6, "F1")), Error);
    db->closeDatabase();
    sql::Connection c = rawKeyed(path);
    EXPECT_EQ(single(c, "PRAGMA user_version"), BooksDatabase::kSchemaVersion);
    EXPECT_EQ(indexesOf(c.query(kIndexesQuery)), kIndexes);
    // This query lists the rows whose references lead nowhere; after the rebuild there must be
    // none.
    EXPECT_EQ(single(c, "SELECT COUNT(*) FROM pragma_foreign_key_check('transactions')"), 0);
    // The rebuilt table's sums: counted at the opening, then moved by the new entry.
    EXPECT_EQ(single(c, "SELECT debits FROM account_sums WHERE account_id = 5"), 511) << "not the deleted entry";
    // Checking gave 500, 50 and 10, which makes 560. The new entry came from account 8 and adds
    // nothing here. On the debit side, account 5 has 500 + 10 + 1 = 511.
    EXPECT_EQ(single(c, "SELECT credits FROM account_sums WHERE account_id = 6"), 560);
}

TEST(BooksOpeningTest, AHandedOverConnectionSavesTheSecondKeyDerivationOfTheSamePasswordOnly) {
    const std::string path = freshPath();
    {
        // Proves the password by reading once, then leaves its keyed connection for the next
        // object instead of closing it.
        BooksDatabase probe(EncryptedConnection("it's me", path));
        probe.getAllAccounts();
        probe.handOverConnection();
        EXPECT_THROW(probe.getAllAccounts(), Error) << "the probe itself is closed";
    }
    // Taken after the probe's own derivation, so the counts below concern what follows.
    const std::uint64_t before = keyDerivationCount();
    BooksDatabase books(EncryptedConnection("it's me", path));
    EXPECT_EQ(books.getAllAccounts().size(), 5u);
    EXPECT_EQ(keyDerivationCount(), before) << "the proved connection was adopted";
    // Leaves a connection behind again, so that the wrong password below meets one it must not be
    // given.
    books.handOverConnection();

    // Another password finds no connection to adopt: it derives its own key and is refused.
    BooksDatabase wrong(EncryptedConnection("not me", path));
    EXPECT_THROW(wrong.getAllAccounts(), Error);
    EXPECT_EQ(keyDerivationCount(), before + 1);
    BooksDatabase again(EncryptedConnection("it's me", path));
    EXPECT_EQ(again.getAllAccounts().size(), 5u);
    // The wrong attempt used up the kept connection, so even the right password has to derive its
    // key anew: one derivation for the refusal and one for this opening.
    EXPECT_EQ(keyDerivationCount(), before + 2) << "the kept connection went with the wrong attempt";
}

TEST(BooksOpeningTest, ThePageCacheFollowsTheSizeOfTheBooksWithinItsBounds) {
    constexpr std::int64_t MiB = 1024 * 1024;
    // Sizes in bytes against cache sizes in KiB. The results fit three tenths of the file, kept
    // between 64 and 256 MiB: 500 MiB give 150, 100 MiB would give 30 and are raised to 64, and
    // 2048 MiB would give 614 and are cut to 256.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {0, 64 * 1024}, {100 * MiB, 64 * 1024}, {500 * MiB, 150 * 1024}, {2048 * MiB, 256 * 1024}};
    for (const auto& [fileBytes, kib] : cases) EXPECT_EQ(migrations::pageCacheKiB(fileBytes), kib) << fileBytes;
}

TEST(BooksOpeningTest, BooksOfANewerVersionAreRefusedAndLeftUntouched) {
    std::string path = freshPath();
    // One version ahead of this program, and without nickname, so the layout differs from the
    // expected one as well.
    writeFixture(path, BooksDatabase::kSchemaVersion + 1, schema::allTableDefinitions(), {{"accounts", "nickname"}});
    // Compares the raw bytes, so even a change of the version number or a single page would show.
    const std::string before = kebro::test::readFile(path);
    auto db = books(path);
    // The second round meets the stored failure, which must keep its type and its message.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            db->allCategories();
            FAIL() << "opened";
        } catch (const NewerBooksError& e) {
            EXPECT_EQ(e.message(), "These books were written by a newer version of Kebro.");
        }
    }
    // Destroys the object before the comparison, so that anything written on closing would be
    // noticed too.
    db.reset();
    EXPECT_EQ(kebro::test::readFile(path), before);
}

TEST(BooksOpeningTest, AWrongKeyIsToldApartFromADamagedFile) {
    std::string path = freshPath();
    books(path)->getAllAccounts();
    // The file is sound and just the password differs, which has its own error type.
    EXPECT_THROW(books(path, "another password")->getAllAccounts(), WrongKeyError);

    // Damaged inside, behind a key that fits: the schema no longer parses.
    {
        // The raw connection has the right key. With writable_schema on, sqlite_master can be
        // edited like a table, and the text stored there for payee_rules is cut off after the
        // bracket.
        sql::Connection raw = rawKeyed(path);
        raw.execute("PRAGMA writable_schema = ON");
        raw.execute("UPDATE sqlite_master SET sql = 'CREATE TABLE payee_rules(' WHERE name = 'payee_rules'");
    }
    // WrongKeyError is also an Error, so its handler has to come first; otherwise the general one
    // would take it and the mix-up would go unnoticed.
    try {
        books(path)->getAllAccounts();
        FAIL() << "opened";
    } catch (const WrongKeyError&) {
        FAIL() << "a damaged file reported as a wrong password";
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("malformed"), std::string::npos) << e.message();
    }
}

TEST(BooksOpeningTest, NewBooksAreReadableByTheirOwnerOnly) {
    // This mask lets new files be readable by everyone (0644), so 0600 below must come from the
    // books themselves. The old mask is put back because it applies to the whole process.
    const mode_t saved = ::umask(022);
    std::string path = freshPath();
    auto db = books(path);
    // A write, so that the write-ahead log and its shared memory file exist beside the database.
    db->insert(CategoriesCompanion::insert("Written"));
    ::umask(saved);
    // `db` is still open here on purpose: closing the last connection normally removes the -wal
    // and -shm files.
    for (const std::string& f : {path, path + "-wal", path + "-shm"}) {
        struct stat st{};
        ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    }
}

TEST(BooksOpeningTest, AFailingUpgradeEndsTheOpeningAndKeepsTheOldVersion) {
    // Without a tenants table, step 16's ADD COLUMN fails for a reason other than an existing
    // column (nothing else in the opening touches tenants): the opening must stop rather than
    // stamp version 17 on a half-upgraded file.
    std::string path = freshPath();
    // The definitions without tenants, gathered as pointers to the shared originals.
    std::vector<const sql::TableDef*> tables;
    for (const sql::TableDef* t : schema::allTableDefinitions())
        if (t->name != "tenants") tables.push_back(t);
    writeFixture(path, 15, tables);
    auto db = books(path);
    // The second call meets the stored failure and does not try the upgrade again, as the opening
    // count below confirms.
    EXPECT_THROW(db->allCategories(), Error);
    EXPECT_THROW(db->allCategories(), Error);
    EXPECT_EQ(db->openingCount(), 1);
    sql::Connection c = rawKeyed(path);
    // The number in the file still names the layout it really has, so a later opening starts from
    // the right step.
    EXPECT_EQ(single(c, "PRAGMA user_version"), 15);
}

TEST(BooksOpeningTest, AnUpgradeStepThatCommittedIsNotRunAgainWhenTheOpeningFailsAfterIt) {
    // The steps to 18 (the table rebuild) and 19 succeed; the before-open step then fails on the
    // accounts' missing namespace column, as a kill there would stop the opening.
    std::string path = freshPath();
    // Version 17 without the statement account calls for the table rebuild; the missing namespace
    // is what stops the opening later on.
    writeFixture(path, 17, schema::allTableDefinitions(), {{"accounts", "project_namespace"}, {"transactions", "statement_account_id"}});
    EXPECT_THROW(books(path)->getAllAccounts(), Error);
    sql::Connection c = rawKeyed(path);
    // Steps and number are stored together. If the number lagged behind, the next opening would
    // repeat the rebuild on a table that already has its new form.
    EXPECT_EQ(single(c, "PRAGMA user_version"), 24) << "the version was written with the steps (24, the last that stamps its own)";
    EXPECT_EQ(single(c, "SELECT COUNT(*) FROM pragma_table_info('transactions') WHERE name = 'statement_account_id'"), 1);
}

TEST(BooksOpeningTest, AFailingBeforeOpenStepStaysWithTheObject) {
    std::string path = freshPath();
    // No transactions table: the first index statement fails.
    writeFixture(path, 17, {&schema::accounts(), &schema::categories()});
    auto db = books(path);
    std::string first;
    try {
        db->getAllAccounts();
    } catch (const Error& e) {
        first = e.message();
    }
    // The message names the missing table, which shows that the failure came from the step meant
    // here.
    EXPECT_NE(first.find("transactions"), std::string::npos) << first;
    try {
        db->allCategories();
        FAIL();
    } catch (const Error& e) {
        // The categories table does exist, so this read could succeed by itself; it fails because
        // the whole opening did, and with the same words.
        EXPECT_EQ(e.message(), first);
    }
}

TEST(BooksOpeningTest, ACreateStepThatFailsLeavesNothingAndNeverDoublesTheRoots) {
    std::string path = freshPath();
    {
        // A categories table of an unexpected shape makes the category seeding fail after the
        // roots went in.
        sql::Connection c = rawKeyed(path);
        // The file keeps version 0, so the opening treats it as new and enters the create step
        // with this table in the way.
        c.execute("CREATE TABLE categories (id INTEGER PRIMARY KEY, name TEXT)");
    }
    EXPECT_THROW(books(path)->getAllAccounts(), Error);
    {
        sql::Connection c = rawKeyed(path);
        // The accounts table and its roots were made before the failure, so their absence shows
        // that the create step is one transaction.
        EXPECT_EQ(single(c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'accounts'"), 0) << "rolled back";
        EXPECT_EQ(single(c, "PRAGMA user_version"), 0);
        // Clears the obstacle, so that the file can be set up for the second half of the test.
        c.execute("DROP TABLE categories");
        // A file whose roots were stored but whose version never was.
        for (const sql::TableDef* t : schema::allTableDefinitions()) c.execute(sql::createTableSql(*t));
        // Five roots under names of their own, with the version left at 0: the create step will
        // run again and must notice them. Seeding regardless would give ten accounts.
        for (int i = 1; i <= 5; ++i) {
            auto s = sql::buildInsert(schema::accounts(), AccountsCompanion::insert(i, "Root " + std::to_string(i), "asset",
                                                                                   {.parentTbIdLow = 0, .isRoot = true})
                                                              .toColumns());
            c.execute(s.sql, s.args);
        }
    }
    auto db = books(path);
    // The roots and the categories are judged separately: the five stored accounts are kept, while
    // the empty categories are filled with the usual 11.
    EXPECT_EQ(db->getAllAccounts().size(), 5u);
    EXPECT_EQ(db->allCategories().size(), 11u) << "the empty categories table was seeded";
}

// An account as the user made it, and where it must be after the next opening. The namespace and
// the ledger id change together: kebro with 1000, real_estate with 2000, mortgage with 3000.
struct BackfillCase {
    const char* name;
    // Empty when the account has no subtype; then a property that names it is what can move it.
    std::optional<std::string> subtype;
    const char* namespaceAfter;
    std::int64_t ledgerAfter;
};

TEST(BooksOpeningTest, NamespaceBackfillCases) {
    // Covers each ground for moving an account, a subtype or a property's reference, next to
    // accounts whose names merely sound like it.
    const std::vector<BackfillCase> cases{
        {"Checking", std::nullopt, "kebro", 1000},
        // Names move nothing: these are the user's own accounts.
        {"Lake Property Escrow", std::nullopt, "kebro", 1000},
        {"TENANT Deposits", std::nullopt, "kebro", 1000},
        {"Home Mortgage", std::nullopt, "kebro", 1000},
        {"Holding", "escrow", "real_estate", 2000},
        {"Car", "loan_liability", "mortgage", 3000},
        {"Trust", "property_trust", "real_estate", 2000},
        {"Operating", std::nullopt, "real_estate", 2000},  // named by a property below
    };
    std::string path = freshPath();
    // The property inserted further down needs the id of this account.
    std::int64_t operating = 0;
    {
        auto db = books(path);
        for (const auto& c : cases) {
            // Inserted with the default namespace and ledger; the expected values are not given
            // here, so the opening has to produce them.
            std::int64_t id = db->insert(AccountsCompanion::insert(100, c.name, "asset", {.subtype = c.subtype}));
            if (std::string(c.name) == "Operating") operating = id;
        }
        // Moved away by its name when earlier versions opened the books.
        db->insert(AccountsCompanion::insert(100, "Old Mortgage", "liability",
                                             {.tbLedgerId = 3000, .projectNamespace = std::string("mortgage")}));
        // This reference is the sole reason for Operating to move, as the account has no subtype.
        // The last argument names the table that was written to.
        db->customStatement("INSERT INTO properties (name, address, tb_ledger_id, operating_account_id) VALUES (?, ?, ?, ?)",
                            {sql::Value{std::string("Lake House")}, sql::Value{std::string("1 Shore")},
                             sql::Value{std::int64_t{2000}}, sql::Value{operating}},
                            {"properties"});
        // The back-fill belongs to the opening, so the books must be closed and opened again for
        // it to see these rows.
        db->closeDatabase();
    }
    auto db = books(path);
    for (const auto& c : cases) {
        auto found = db->selectOne(db->accounts(), sql::equals(db->accounts().col("name"), c.name));
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->projectNamespace, c.namespaceAfter) << c.name;
        EXPECT_EQ(found->tbLedgerId, c.ledgerAfter) << c.name;
    }
    // Opened twice more, as on later starts: the user's accounts stay listed.
    for (int start = 0; start < 2; ++start) {
        std::vector<std::string> listed;
        for (const auto& a : db->visibleAccounts()) listed.push_back(a.name);
        // Old Mortgage is listed again, since neither a subtype nor a property justifies its
        // earlier move. The roots and the four accounts moved to other namespaces are absent.
        EXPECT_EQ(listed, (std::vector<std::string>{"Checking", "Home Mortgage", "Lake Property Escrow", "Old Mortgage",
                                                    "TENANT Deposits"}));
        db->closeDatabase();
        // A new object, because a closed one does not open again.
        db = books(path);
    }
}

TEST(BooksOpeningTest, BackfillWithoutThePropertiesTableChangesNothing) {
    std::string path = freshPath();
    {
        auto db = books(path);
        // By its subtype this account would move to the mortgage namespace if the back-fill went
        // through.
        db->insert(AccountsCompanion::insert(100, "Mortgage", "liability", {.subtype = std::optional<std::string>("loan_liability")}));
        // The tables around the properties go first and properties itself last, since the books
        // have foreign keys switched on.
        db->customStatement("DROP TABLE vendor_bills", {}, {});
        db->customStatement("DROP TABLE units", {}, {});
        db->customStatement("DROP TABLE leases", {}, {});
        db->customStatement("DROP TABLE lease_invoices", {}, {});
        db->customStatement("DROP TABLE properties", {}, {});
        db->closeDatabase();
    }
    // The opening itself must succeed although the back-fill finds no properties table.
    auto db = books(path);
    auto mortgage = db->selectOne(db->accounts(), sql::equals(db->accounts().col("name"), "Mortgage"));
    ASSERT_TRUE(mortgage);
    EXPECT_EQ(mortgage->projectNamespace, "kebro") << "the second statement runs only after the first succeeded";
}

TEST(BooksOpeningTest, TheTransferCategoryComesBack) {
    std::string path = freshPath();
    {
        auto db = books(path);
        db->deleteWhere(db->categories(), sql::equals(db->categories().col("name"), "Transfer"));
        // Differs from the built-in category in case alone. It must not pass for it, or the needed
        // one would stay missing.
        db->insert(CategoriesCompanion::insert("transfer"));
        db->closeDatabase();
    }
    auto db = books(path);
    auto transfer = db->selectOne(db->categories(), sql::equals(db->categories().col("name"), "Transfer"));
    ASSERT_TRUE(transfer);
    // The restored category has to have its type and colour as well, not just the name.
    EXPECT_EQ(transfer->type, "transfer");
    EXPECT_EQ(transfer->color, "#0ea5e9");
    // The user's own lower-case category is left beside the restored one.
    EXPECT_TRUE(db->selectOne(db->categories(), sql::equals(db->categories().col("name"), "transfer")));
}

}  // namespace
}  // namespace kebro::store

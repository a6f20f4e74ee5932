// Books of the release before statement ids had an account, upgraded, then each side's statement
// imported again: an entry between two own accounts is found by either side and never posted twice.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "intake/import_books.h"
#include "intake/import_preview_model.h"
#include "platform/format.h"
#include "platform/sql/connection.h"
#include "store/books_schema.h"

extern "C" int sqlite3_key(sqlite3* db, const void* key, int length);

namespace kebro::intake {
namespace {

constexpr std::int64_t kChecking = 6, kCard = 7, kSavings = 8;

// A version-17 books file: its transactions without a statement account, fitid unique journal-wide.
// Its entries: a card payment (F4, from the card's statement), a deposit imported into Checking and
// later re-categorised as money from Savings (D1), and an opening balance from Equity into
// Savings (E1).
std::string versionSeventeenBooks() {
    const std::string path = kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite";
    sql::Connection c = sql::Connection::open(path);
    const std::string password = test::ImportBooks::kPassword;
    if (sqlite3_key(c.handle(), password.data(), static_cast<int>(password.size())) != SQLITE_OK)
        throw Error("sqlite3_key failed");
    sql::TableDef old = store::schema::transactions();
    std::erase_if(old.columns, [](const sql::ColumnDef& column) { return column.name == "statement_account_id"; });
    for (auto& column : old.columns)
        if (column.name == "fitid") column.constraint = "UNIQUE";
    for (const sql::TableDef* t : store::schema::allTableDefinitions())
        c.execute(sql::createTableSql(t == &store::schema::transactions() ? old : *t));
    c.execute("INSERT INTO accounts (id, tb_account_id_high, tb_account_id_low, name, account_type, parent_tb_id_high, "
              "parent_tb_id_low, is_root) VALUES (3, 0, 3, 'Equity', 'equity', 0, 0, 1), "
              "(4, 0, 4, 'Income', 'income', 0, 0, 1), (5, 0, 5, 'Expenses', 'expense', 0, 0, 1), "
              "(6, 0, 6, 'Checking', 'asset', 0, 1, 0), (7, 0, 7, 'Card', 'liability', 0, 2, 0), "
              "(8, 0, 8, 'Savings', 'asset', 0, 1, 0)");
    c.execute("INSERT INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
              "destination_account_id, amount, date, payee, fitid, imported) VALUES "
              "(0, 11, 6, 7, 25000, 1780000000, 'Card payment', 'F4', 1), "
              "(0, 12, 8, 6, 10000, 1780086400, 'Deposit', 'D1', 1), "
              "(0, 13, 3, 8, 300000, 1780172800, 'Opening Balance', 'E1', 1)");
    c.execute("PRAGMA user_version = 17");
    return path;
}

StatementTransaction statementRow(const std::string& fitid, std::int64_t cents, std::int64_t day) {
    return StatementTransaction(fitid, sql::fromUnixSeconds(1780000000 + day * 86400), "Row " + fitid, std::nullopt,
                                std::nullopt, cents, false, std::nullopt);
}

TEST(UpgradedBooksReimportTest, EachSidesStatementAgainPostsNothingTwice) {
    test::ImportBooks books(versionSeventeenBooks());
    ASSERT_EQ(books.entries().size(), 3u);
    const std::vector<std::pair<std::int64_t, StatementRows>> statements{
        {kCard, {statementRow("F4", 25000, 0)}},
        {kChecking, {statementRow("F4", -25000, 0), statementRow("D1", 10000, 1)}},
        {kSavings, {statementRow("D1", -10000, 1), statementRow("E1", 300000, 2)}},
    };
    Alive alive;
    for (const auto& [account, rows] : statements) {
        auto state = std::make_shared<ImportPreviewDialogState>(std::make_shared<StatementRows>(rows),
                                                                books.repo.accountsWithBalances(), account,
                                                                books.services());
        for (const auto& row : state->rows()) EXPECT_TRUE(row.isDuplicate) << row.fitid << " in account " << account;
        state->selectAll();
        const auto result = runSync(commitImportPreview(state, alive.watch()));
        ASSERT_TRUE(result) << state->errorText().value_or("");
        EXPECT_EQ(result->posted, 0u) << "account " << account;
        EXPECT_EQ(result->alreadyStored, rows.size()) << "account " << account;
    }
    EXPECT_EQ(books.entries().size(), 3u);
}

}  // namespace
}  // namespace kebro::intake

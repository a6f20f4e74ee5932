// Row classes and companions: reading rows, equality and hash, copyWith, text forms and masks.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "platform/error.h"
#include "store/companions.h"
#include "store/tables.h"

namespace kebro::store {
namespace {

using sql::ResultRow;
using sql::Value;

// A result row holding a complete `accounts` row; `changes` replace or add entries.
ResultRow accountRow(std::vector<std::pair<std::string, Value>> changes = {}, const std::string& prefix = "") {
    // The base row carries account_number as NULL and leaves routing_number out entirely, so one
    // row covers both ways an optional column can be empty.
    std::vector<std::pair<std::string, Value>> pairs{
        {"id", Value{std::int64_t{6}}},          {"tb_account_id_high", Value{std::int64_t{-5}}},
        {"tb_account_id_low", Value{std::int64_t{-9}}}, {"name", Value{std::string("Checking")}},
        {"account_type", Value{std::string("asset")}}, {"parent_tb_id_high", Value{std::int64_t{0}}},
        {"parent_tb_id_low", Value{std::int64_t{1}}},  {"currency", Value{std::string("USD")}},
        {"account_number", Value{}},             {"next_check_number", Value{std::int64_t{1001}}},
        {"is_root", Value{std::int64_t{0}}},     {"is_hidden", Value{std::int64_t{0}}},
        {"ofx_password", Value{std::string("hunter2")}}, {"created_at", Value{std::int64_t{1700000000}}},
        {"plaid_access_token", Value{std::string("access-sandbox-1")}}, {"tb_ledger_id", Value{std::int64_t{1000}}},
        {"project_namespace", Value{std::string("kebro")}},
    };
    // An override takes the place of the entry with the same name, so it cannot give the row two
    // entries for one column. A name not in the base list, such as "debits", is appended instead.
    for (auto& [name, value] : changes) {
        bool replaced = false;
        for (auto& p : pairs)
            if (p.first == name) {
                p.second = value;
                replaced = true;
            }
        if (!replaced) pairs.emplace_back(name, value);
    }
    // The prefix goes on after the changes are merged, so callers give bare names even for a
    // prefixed row: "debits" with prefix "a" ends up as "a.debits".
    if (!prefix.empty())
        for (auto& p : pairs) p.first = prefix + "." + p.first;
    return ResultRow::fromPairs(std::move(pairs));
}

TEST(ReadRowTest, ConversionsOfAnAccount) {
    Account a = Account::readRow(accountRow());
    EXPECT_EQ(a.id, 6);
    EXPECT_EQ(a.tbAccountIdHigh, -5) << "a negative half reads back negative";
    EXPECT_EQ(a.tbAccountIdLow, -9);
    EXPECT_FALSE(a.accountNumber.has_value()) << "NULL gives an empty optional field";
    EXPECT_FALSE(a.routingNumber.has_value()) << "a missing optional column counts as NULL";
    // The column holds whole seconds and the field counts milliseconds, so 1700000000 is read as
    // 1700000000000.
    EXPECT_EQ(a.createdAt.time_since_epoch().count(), 1700000000000);

    struct Case {
        const char* what;
        std::vector<std::pair<std::string, Value>> changes;
        bool hidden;
        std::int64_t nextCheck;
    };
    // Each case changes one column but both fields are checked, so the untouched one must keep its
    // base value (false or 1001). Flag 2 shows that reading is not a comparison with 1, and -7.9
    // becomes -7 where rounding down would give -8.
    const std::vector<Case> cases{
        {"flag 0", {{"is_hidden", Value{std::int64_t{0}}}}, false, 1001},
        {"flag 2", {{"is_hidden", Value{std::int64_t{2}}}}, true, 1001},
        {"real cut toward zero", {{"next_check_number", Value{-7.9}}}, false, -7},
        {"text parsed", {{"next_check_number", Value{std::string("1234")}}}, false, 1234},
    };
    for (const auto& c : cases) {
        Account r = Account::readRow(accountRow(c.changes));
        EXPECT_EQ(r.isHidden, c.hidden) << c.what;
        EXPECT_EQ(r.nextCheckNumber, c.nextCheck) << c.what;
    }
}

// The integer columns differ in strictness: 2.5 is refused for tb_account_id_low, while
// next_check_number accepts -7.9 and cuts it. Text is accepted there only when it parses as a
// number.
TEST(ReadRowTest, FailuresBuildNoRow) {
    const std::vector<std::pair<const char*, std::vector<std::pair<std::string, Value>>>> failing{
        {"NULL name", {{"name", Value{}}}},
        {"integer column holding words", {{"next_check_number", Value{std::string("soon")}}}},
        {"big integer column holding a fraction", {{"tb_account_id_low", Value{2.5}}}},
    };
    for (const auto& [what, changes] : failing) EXPECT_THROW(Account::readRow(accountRow(changes)), Error) << what;
    // The message has to be inspected, so the exception is caught by hand. The ledger half "x"
    // makes the read fail while a password sits in the same row, and the error must not quote that
    // neighbour.
    try {
        Account::readRow(accountRow({{"ofx_password", Value{std::string("hunter2")}}, {"tb_account_id_low", Value{std::string("x")}}}));
        FAIL() << "an unreadable ledger half was read";
    } catch (const Error& e) {
        EXPECT_EQ(e.message().find("hunter2"), std::string::npos);
    }
}

TEST(ReadRowTest, PrefixedColumnsAndExtraEntries) {
    ResultRow prefixed = accountRow({{"debits", Value{std::int64_t{50}}}}, "a");
    EXPECT_EQ(AccountsTable().readRow(prefixed, "a").name, "Checking");
    EXPECT_THROW(Account::readRow(accountRow(), "a"), Error) << "bare names do not count under a prefix";
    // The extra "debits" entry is ignored: the account read with it equals the one read without
    // it.
    EXPECT_EQ(Account::readRow(accountRow({{"debits", Value{std::int64_t{50}}}})), Account::readRow(accountRow()));
}

TEST(RowValueTest, EqualityHashAndCopyWith) {
    Account a = Account::readRow(accountRow());
    Account b = Account::readRow(accountRow());
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Account>{}(a), std::hash<Account>{}(b));
    EXPECT_EQ(a.copyWith(), a);

    // A change set has three states per field: left out keeps the old value, a value replaces it,
    // and std::nullopt empties an optional field. The next checks go through all three for
    // accountNumber.
    Account numbered = a.copyWith({.name = "Bills", .accountNumber = "12-34"});
    EXPECT_EQ(numbered.name, "Bills");
    EXPECT_EQ(numbered.accountNumber, "12-34");
    EXPECT_EQ(numbered.copyWith({.isHidden = true}).accountNumber, "12-34") << "absent leaves the field alone";
    EXPECT_FALSE(numbered.copyWith({.accountNumber = std::nullopt}).accountNumber.has_value())
        << "set to empty clears it";

    // The fields given here are set to recognisable values, so a field that copyWith dropped while
    // clearing the parent would show up in the checks below.
    Category child{.id = 3, .name = "Gas", .type = "expense", .color = "#000000", .icon = "car", .isTaxDeductible = true,
                   .description = "d", .categoryGroup = "g", .parentCategoryId = 1};
    Category top = child.copyWith({.parentCategoryId = std::nullopt});
    EXPECT_FALSE(top.parentCategoryId.has_value());
    EXPECT_EQ(top.icon, "car");
    EXPECT_TRUE(top.isTaxDeductible);
    EXPECT_EQ(top.description, "d");
    EXPECT_EQ(top.categoryGroup, "g");

    Transaction t{.id = 1, .tbTransferIdLow = 2, .sourceAccountId = 1, .destinationAccountId = 2, .amount = 100, .payee = "x"};
    Transaction voided = t;
    voided.voided = true;
    EXPECT_NE(t, voided);
    // Three insertions give two elements: the second t is a duplicate, while the voided copy stays
    // because it differs in that one flag. Equality and hash must therefore agree on which rows
    // are the same.
    std::unordered_set<Transaction> set{t, voided, t};
    EXPECT_EQ(set.size(), 2u);
}

TEST(TextFormTest, CredentialsAreMasked) {
    PlaidConfig config{.id = 1, .clientId = "client-42", .secret = "s3cr3t", .environment = "production"};
    std::string text = config.toString();
    // Searching with rfind from position 0 can match only at the start, so this is a prefix test.
    // It stops right after "secret: " and so leaves the form of the mask open.
    EXPECT_EQ(text.rfind("PlaidConfig(id: 1, clientId: client-42, secret: ", 0), 0u) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    EXPECT_NE(text.find("clientName: null"), std::string::npos);

    std::string account = Account::readRow(accountRow()).toString();
    EXPECT_EQ(account.find("hunter2"), std::string::npos);
    EXPECT_EQ(account.find("access-sandbox-1"), std::string::npos);
    EXPECT_NE(account.find("isHidden: false"), std::string::npos);
    EXPECT_NE(account.find("accountNumber: null"), std::string::npos);
    // The closing parenthesis in the pattern pins projectNamespace as the last field of the text.
    EXPECT_NE(account.find(", projectNamespace: kebro)"), std::string::npos);

    // Companions build their own text form, separate from the row classes, so their masks need
    // checks of their own. An unset field prints as "absent", which keeps it apart from "null".
    PlaidConfigsCompanion companion{.clientId = "c", .secret = "s3cr3t", .environment = "sandbox"};
    EXPECT_EQ(companion.toString().find("s3cr3t"), std::string::npos);
    AccountsCompanion withToken = AccountsCompanion::insert(1, "A", "asset", {.plaidAccessToken = "access-x"});
    EXPECT_EQ(withToken.toString().find("access-x"), std::string::npos);
    EXPECT_EQ(withToken.toString().rfind("AccountsCompanion(id: absent, ", 0), 0u);
    EXPECT_NE(RoutingNumbersCompanion::insert("1", "2", "3", "4").toString().find("rowid: absent)"), std::string::npos);
}

TEST(CompanionTest, ColumnsHoldOnlySetFieldsAndNullForSetToEmpty) {
    AccountsCompanion c{.accountNumber = std::nullopt, .nextCheckNumber = 1002, .isHidden = true};
    // A field set to std::nullopt yields a NULL entry, true yields the integer 1, and the fields
    // left unset yield no entry at all.
    sql::PartialRow expected{{"account_number", Value{}}, {"next_check_number", Value{std::int64_t{1002}}},
                             {"is_hidden", Value{std::int64_t{1}}}};
    EXPECT_EQ(c.toColumns(), expected);

    // This is 86400.999 seconds, so the stored date must be 86400 with the last 999 milliseconds
    // dropped.
    auto date = sql::DateTime(std::chrono::milliseconds(86'400'999));
    auto t = TransactionsCompanion::insert(5, 1, 2, 300, date, "", {.id = 77, .reconciled = false});
    EXPECT_FALSE(t.id.present()) << "the insert constructor leaves the id to the database";
    auto columns = t.toColumns();
    // Six entries come from the required arguments and one from reconciled. The empty payee counts
    // because it is set, and the 77 passed as id does not. That puts date at index 4 and
    // reconciled at index 6.
    ASSERT_EQ(columns.size(), 7u);
    EXPECT_EQ(columns[4], (std::pair<std::string, Value>{"date", Value{std::int64_t{86400}}}));
    EXPECT_EQ(columns[6], (std::pair<std::string, Value>{"reconciled", Value{std::int64_t{0}}}));
}

}  // namespace
}  // namespace kebro::store

#pragma once
// Tables as data. Each column's name, storage type, nullability, defaults, constraint and length
// limits; from these come the CREATE TABLE and ADD COLUMN texts and the integrity check that every
// typed write passes before any SQL runs. Identifiers in generated SQL come only from here.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/value.h"

namespace kebro::sql {

enum class ColumnType { integer, bigInteger, text, flag, dateTime, real };

// The SQL type a storage type is declared with.
std::string_view sqlTypeName(ColumnType t);

// A column's SQL default: a literal written bare, or an expression written inside parentheses.
struct SqlDefault {
    Value literal;
    std::string expression;  // when not empty, used instead of the literal
    bool isExpression() const { return !expression.empty(); }
};

struct ColumnDef {
    std::string name;       // SQL name, lower snake_case
    std::string tableName;  // the table's name, or the alias of the table object it belongs to
    ColumnType type = ColumnType::text;
    bool nullable = false;
    std::optional<SqlDefault> sqlDefault;  // part of the DDL
    std::optional<Value> insertDefault;    // filled in by the mapper at a typed insert; not in the DDL
    std::string constraint;                // appended to the column's DDL ("UNIQUE", a CHECK clause...)
    std::optional<int> minLength;          // text limits in UTF-16 code units; checked, not in the DDL
    std::optional<int> maxLength;
    bool autoIncrement = false;
    bool secret = false;  // a credential: masked in every text form and error

    // The field name of rows, companions and check reports: lowerCamelCase of the SQL name.
    std::string fieldName() const;
    // A column other than `id` is required at insert when it takes no NULL and has no default.
    bool requiredAtInsert() const;
};

struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    std::vector<std::string> keyColumns;

    const ColumnDef* find(std::string_view column) const;
    // The column by name; throws kebro::Error for a name the table does not have.
    const ColumnDef& column(std::string_view column) const;
    // Whether the key is a declared PRIMARY KEY AUTOINCREMENT column (else a table-level key).
    bool hasAutoIncrementKey() const;
};

// lowerCamelCase of a snake_case name: "tb_account_id_high" gives "tbAccountIdHigh".
std::string lowerCamelCase(std::string_view snake);
// A name wrapped in double quotes, inner quotes doubled.
std::string quoteIdentifier(std::string_view name);
// A literal as SQL writes it: texts in single quotes with each quote doubled, numbers in decimal.
std::string sqlLiteral(const Value& v);

// `"name" TYPE NOT NULL DEFAULT ... CONSTRAINT`.
std::string columnSql(const ColumnDef& c);
// `CREATE TABLE IF NOT EXISTS "t" (...);`.
std::string createTableSql(const TableDef& t);
// `ALTER TABLE "t" ADD COLUMN <column DDL>;`.
std::string addColumnSql(const TableDef& t, const ColumnDef& c);

// A partial row for writing: column name → value, in field order. Only set fields are present.
using PartialRow = std::vector<std::pair<std::string, Value>>;

struct ValidationFailure {
    std::string field;   // the field name (lowerCamelCase)
    std::string reason;  // never the value itself
    bool operator==(const ValidationFailure&) const = default;
};

// The integrity check: NULL in a column that takes none, text length limits, and, when inserting,
// every required column present. Values of secret columns never appear in the reasons.
std::vector<ValidationFailure> checkRow(const TableDef& t, const PartialRow& row, bool inserting);
// The error text of a failed check: names the table and lists each field with its reason.
std::string validationMessage(const TableDef& t, const std::vector<ValidationFailure>& failures);

}  // namespace kebro::sql

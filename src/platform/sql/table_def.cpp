/*
 * Builds the SQL text that declares tables and columns, and checks rows before they are written.
 * columnSql words a column for both createTableSql and addColumnSql, so a column reads the same
 * whether it is created with its table or added later. checkRow gathers failures under their
 * camel-case field names, and validationMessage joins them into one text. Nothing here runs SQL or
 * keeps state between calls.
 */
#include "platform/sql/table_def.h"

#include <cctype>

#include "platform/error.h"

namespace kebro::sql {

std::string_view sqlTypeName(ColumnType t) {
    switch (t) {
        case ColumnType::text:
            return "TEXT";
        case ColumnType::real:
            return "REAL";
        case ColumnType::integer:
        case ColumnType::bigInteger:
        case ColumnType::flag:
        case ColumnType::dateTime:
            break;
    }
    // Flags and instants land here too, matching toValue, which writes them as 1 or 0 and as whole
    // seconds.
    return "INTEGER";
}

std::string lowerCamelCase(std::string_view snake) {
    std::string out;
    out.reserve(snake.size());
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            // An underscore raises the next letter only once something has been written, so
            // "_tb__id" gives "tbId": the leading one is dropped and the double one counts once.
            upper = !out.empty();
            continue;
        }
        // std::toupper is undefined for negative values, which a plain char above 0x7F may have,
        // hence the cast to unsigned char.
        out.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
        upper = false;
    }
    return out;
}

std::string ColumnDef::fieldName() const { return lowerCamelCase(name); }

bool ColumnDef::requiredAtInsert() const {
    return !autoIncrement && !nullable && !sqlDefault && !insertDefault;
}

// The match is exact, case included. The pointer leads into `columns` and dangles once that vector
// reallocates.
const ColumnDef* TableDef::find(std::string_view column) const {
    for (const auto& c : columns)
        if (c.name == column) return &c;
    return nullptr;
}

const ColumnDef& TableDef::column(std::string_view column) const {
    if (const ColumnDef* c = find(column)) return *c;
    throw Error("The table " + name + " has no column " + std::string(column));
}

bool TableDef::hasAutoIncrementKey() const {
    for (const auto& c : columns)
        if (c.autoIncrement) return true;
    return false;
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string sqlLiteral(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        std::string out = "'";
        for (char c : *s) {
            if (c == '\'') out.push_back('\'');
            out.push_back(c);
        }
        out.push_back('\'');
        return out;
    }
    std::string text = valueText(v);
    // valueText writes 100000.0 as "100000", which SQL would read as an integer; the suffix keeps
    // it a real. A point or exponent already marks a real, and the "n" catches "inf" and "nan".
    if (std::holds_alternative<double>(v) && text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

std::string columnSql(const ColumnDef& c) {
    std::string out = quoteIdentifier(c.name);
    out += ' ';
    out += sqlTypeName(c.type);
    out += c.nullable ? " NULL" : " NOT NULL";
    if (c.sqlDefault) {
        out += " DEFAULT ";
        if (c.sqlDefault->isExpression()) {
            // SQLite takes an expression as a default only inside parentheses.
            out += "(" + c.sqlDefault->expression + ")";
        } else {
            out += sqlLiteral(c.sqlDefault->literal);
        }
    }
    // The constraint goes in unquoted and unchecked, so it must already be valid SQL.
    if (!c.constraint.empty()) {
        out += ' ';
        out += c.constraint;
    }
    return out;
}

std::string createTableSql(const TableDef& t) {
    std::string out = "CREATE TABLE IF NOT EXISTS " + quoteIdentifier(t.name) + " (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        if (i) out += ", ";
        out += columnSql(t.columns[i]);
    }
    // An auto-increment column carries its PRIMARY KEY in its own constraint text, and SQLite
    // refuses a table with two primary keys.
    if (!t.hasAutoIncrementKey() && !t.keyColumns.empty()) {
        out += ", PRIMARY KEY (";
        for (std::size_t i = 0; i < t.keyColumns.size(); ++i) {
            if (i) out += ", ";
            out += quoteIdentifier(t.keyColumns[i]);
        }
        out += ")";
    }
    out += ");";
    return out;
}

std::string addColumnSql(const TableDef& t, const ColumnDef& c) {
    return "ALTER TABLE " + quoteIdentifier(t.name) + " ADD COLUMN " + columnSql(c) + ";";
}

// Failures follow the table's column order, not the row's, and a row entry whose name matches no
// column is passed over.
std::vector<ValidationFailure> checkRow(const TableDef& t, const PartialRow& row, bool inserting) {
    std::vector<ValidationFailure> failures;
    auto carried = [&](const std::string& name) -> const Value* {
        for (const auto& [column, value] : row)
            if (column == name) return &value;
        return nullptr;
    };
    for (const ColumnDef& c : t.columns) {
        const Value* v = carried(c.name);
        // A column the row leaves out is no failure here, which lets an update carry only what it
        // changes.
        if (!v) continue;
        if (isNull(*v)) {
            if (!c.nullable) failures.push_back({c.fieldName(), "must not be null"});
            continue;
        }
        if (!c.minLength && !c.maxLength) continue;
        // Limits apply to the text form, so the integer 1234 has length 4. With a minimum of 3,
        // "ab" fails and "abc" passes.
        std::size_t length = utf16Length(valueText(*v));
        if (c.minLength && length < static_cast<std::size_t>(*c.minLength)) {
            failures.push_back({c.fieldName(), "must be at least " + std::to_string(*c.minLength) + " characters long"});
        } else if (c.maxLength && length > static_cast<std::size_t>(*c.maxLength)) {
            failures.push_back({c.fieldName(), "must be at most " + std::to_string(*c.maxLength) + " characters long"});
        }
    }
    if (inserting) {
        for (const ColumnDef& c : t.columns)
            if (c.requiredAtInsert() && !carried(c.name)) failures.push_back({c.fieldName(), "is required"});
    }
    return failures;
}

std::string validationMessage(const TableDef& t, const std::vector<ValidationFailure>& failures) {
    std::string out = "Invalid row for table " + t.name + ":";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        out += i ? "; " : " ";
        out += failures[i].field + " " + failures[i].reason;
    }
    return out;
}

}  // namespace kebro::sql

/*
 * Describes the tables of the books as data: for each table, its columns with their types,
 * defaults, constraints and length bounds, and its key. A row of a definition builds a Col, whose
 * chained calls fill one ColumnDef; table() then stamps the table's name into a copy of each and
 * collects them in the order written. Each definition is a function-local static, built on its
 * first call and handed out by const reference from then on, so callers share one object. The list
 * at the end gathers pointers to those same objects, with referenced tables ahead of the tables
 * that refer to them.
 */
#include "store/books_schema.h"

#include <string>

namespace kebro::store::schema {

namespace {

using sql::ColumnDef;
using sql::ColumnType;
using sql::SqlDefault;
using sql::TableDef;
using sql::Value;

// Small builder so each table reads as one line per column.
class Col {
public:
    // Columns are required unless told otherwise. A flag gets its check here, so a row that
    // declares one need not write it.
    Col(std::string name, ColumnType type, bool nullable = false) {
        def_.name = std::move(name);
        def_.type = type;
        def_.nullable = nullable;
        // Reads def_.name because the parameter has already been moved from. For "imported" the
        // check admits 0 and 1, and a later constraint() call would replace it.
        if (type == ColumnType::flag) def_.constraint = "CHECK (" + sql::quoteIdentifier(def_.name) + " IN (0, 1))";
    }
    // Sets a literal default and leaves the expression empty. This and defaultsTo() write the same
    // field, so the last one called wins.
    Col& defaults(Value literal) {
        def_.sqlDefault = SqlDefault{std::move(literal), {}};
        return *this;
    }
    // Sets an SQL expression as the default, with an empty Value beside it. Use it for what must
    // be worked out at insert time, such as the current time; a fixed value goes through
    // defaults().
    Col& defaultsTo(std::string expression) {
        def_.sqlDefault = SqlDefault{Value{}, std::move(expression)};
        return *this;
    }
    // Kept apart from sqlDefault: a column given only this one has no default recorded in
    // sqlDefault, as with the high halves of the split ids below.
    Col& fills(Value v) {
        def_.insertDefault = std::move(v);
        return *this;
    }
    // Replaces the constraint text rather than adding to it, so a column that needs two
    // constraints must pass both in one string.
    Col& constraint(std::string text) {
        def_.constraint = std::move(text);
        return *this;
    }
    // Both bounds are inclusive in intent of use as a pair: (9, 9) asks for one exact length. They
    // are only recorded here, not checked.
    Col& length(int min, int max) {
        def_.minLength = min;
        def_.maxLength = max;
        return *this;
    }
    // Marks the column in its definition and changes nothing else. The mark comes from this call
    // alone, never from the column's name.
    Col& secret() {
        def_.secret = true;
        return *this;
    }
    // Works on a copy, so it can be called on the const elements of an initializer list and leaves
    // the Col as it was.
    ColumnDef build(const std::string& table) const {
        ColumnDef c = def_;
        c.tableName = table;
        return c;
    }

private:
    // Its tableName stays unset until build() fills it in on the copy.
    ColumnDef def_;
};

// SQLite accepts AUTOINCREMENT only on an INTEGER PRIMARY KEY, and with it does not hand out the
// id of a deleted row again. table() compares this constraint text exactly, so the two must be
// changed together.
Col idColumn() {
    Col c("id", ColumnType::integer);
    c.constraint("PRIMARY KEY AUTOINCREMENT");
    return c;
}

// Filled by the database when an insert leaves the column out.
Col createdAt() {
    Col c("created_at", ColumnType::dateTime);
    // CURRENT_TIMESTAMP is UTC text, strftime turns it into seconds since 1970 but still as text,
    // and the cast makes it an integer: '1970-01-02 00:00:00' becomes 86400.
    c.defaultsTo("CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER)");
    return c;
}

// The target is always the other table's id column, so a table keyed by something else cannot be
// referred to through this helper.
Col references(std::string name, const char* table, bool nullable) {
    Col c(std::move(name), ColumnType::integer, nullable);
    // The table name goes in unquoted and must therefore be a plain identifier: "categories" gives
    // REFERENCES categories (id).
    c.constraint(std::string("REFERENCES ") + table + " (id)");
    return c;
}

// Makes a std::string first, so that the Value holds the characters and not a pointer.
Value text(const char* s) { return Value{std::string(s)}; }
// The parameter widens plain int literals such as 1001, so the Value is always built from a 64-bit
// integer.
Value integer(std::int64_t i) { return Value{i}; }

// A table without an id column must pass its own key, since the default names "id" whether or not
// such a column exists.
TableDef table(std::string name, std::initializer_list<Col> columns, std::vector<std::string> key = {"id"}) {
    TableDef t;
    t.name = std::move(name);
    t.keyColumns = std::move(key);
    for (const Col& c : columns) {
        t.columns.push_back(c.build(t.name));
        // Both the name and the exact constraint text must match; an id column declared any other
        // way is not marked as auto-incrementing.
        if (t.columns.back().name == "id" && t.columns.back().constraint == "PRIMARY KEY AUTOINCREMENT")
            t.columns.back().autoIncrement = true;
    }
    return t;
}

constexpr auto I = ColumnType::integer;
constexpr auto B = ColumnType::bigInteger;
constexpr auto T = ColumnType::text;
constexpr auto F = ColumnType::flag;
constexpr auto D = ColumnType::dateTime;
constexpr auto R = ColumnType::real;
// Lets a row say nullable instead of a bare true for the third argument of Col and references().
constexpr bool nullable = true;

}  // namespace

// The two-part ids are filled with 0 in the high half. The account's own low half has no default,
// while the parent's is filled with 1, so an account given no parent points at (0, 1).
const TableDef& accounts() {
    static const TableDef t = table("accounts",
                                    {
                                        idColumn(),
                                        Col("tb_account_id_high", B).fills(integer(0)),
                                        Col("tb_account_id_low", B),
                                        Col("name", T).length(1, 100),
                                        Col("account_type", T),
                                        Col("parent_tb_id_high", B).fills(integer(0)),
                                        Col("parent_tb_id_low", B).fills(integer(1)),
                                        Col("currency", T).defaults(text("USD")),
                                        Col("account_number", T, nullable),
                                        Col("routing_number", T, nullable),
                                        Col("next_check_number", I).defaults(integer(1001)),
                                        Col("is_root", F).defaults(integer(0)),
                                        Col("address", T, nullable),
                                        Col("phone_number", T, nullable),
                                        Col("contact_person", T, nullable),
                                        Col("url", T, nullable),
                                        Col("nickname", T, nullable),
                                        Col("subtype", T, nullable),
                                        Col("is_hidden", F).defaults(integer(0)),
                                        Col("ofx_org", T, nullable),
                                        Col("ofx_fid", T, nullable),
                                        Col("ofx_url", T, nullable),
                                        Col("ofx_username", T, nullable),
                                        Col("ofx_password", T, nullable).secret(),
                                        Col("last_download_date", D, nullable),
                                        createdAt(),
                                        Col("plaid_access_token", T, nullable).secret(),
                                        Col("tb_ledger_id", I).defaults(integer(1000)),
                                        Col("project_namespace", T).defaults(text("kebro")),
                                    });
    return t;
}

// A category may name another row of this same table as its parent; null means it has none.
const TableDef& categories() {
    static const TableDef t = table("categories",
                                    {
                                        idColumn(),
                                        Col("name", T).length(1, 100),
                                        Col("type", T).defaults(text("expense")),
                                        Col("color", T).defaults(text("#6366f1")),
                                        Col("icon", T, nullable),
                                        Col("is_tax_deductible", F).defaults(integer(0)),
                                        Col("description", T, nullable),
                                        Col("category_group", T, nullable),
                                        references("parent_category_id", "categories", nullable),
                                    });
    return t;
}

// Both account sides are required, while the category may be null. The three flags start at 0, and
// amount, date and payee have no default.
const TableDef& transactions() {
    static const TableDef t = table("transactions",
                                    {
                                        idColumn(),
                                        Col("tb_transfer_id_high", B).fills(integer(0)),
                                        Col("tb_transfer_id_low", B),
                                        references("source_account_id", "accounts", false),
                                        references("destination_account_id", "accounts", false),
                                        references("category_id", "categories", nullable),
                                        Col("amount", B),
                                        Col("date", D),
                                        Col("payee", T),
                                        Col("memo", T, nullable),
                                        Col("check_number", T, nullable),
                                        // Unique per statement account, not alone: see
                                        // migrations::kStatementIdIndex.
                                        Col("fitid", T, nullable),
                                        Col("imported", F).defaults(integer(0)),
                                        Col("reconciled", F).defaults(integer(0)),
                                        Col("voided", F).defaults(integer(0)),
                                        createdAt(),
                                        // The account whose statement the fitid comes from: its
                                        // bank-side account. Neither side column can say which
                                        // that is: an import books money out from the bank as the
                                        // source and money in as the destination, and a later
                                        // category change moves the other side, never this one.
                                        references("statement_account_id", "accounts", nullable),
                                    });
    return t;
}

// Rules start at priority 0. Nothing in this definition makes a pattern or a priority unique, so
// rules may tie.
const TableDef& payeeRules() {
    static const TableDef t = table("payee_rules",
                                    {
                                        idColumn(),
                                        Col("pattern", T),
                                        references("category_id", "categories", false),
                                        Col("priority", I).defaults(integer(0)),
                                    });
    return t;
}

// Keyed by the number itself, with no id column. It is text so that leading zeros survive: as an
// integer, 012345678 would be stored as 12345678, one digit short of the nine asked for here.
const TableDef& routingNumbers() {
    static const TableDef t = table("routing_numbers",
                                    {
                                        Col("routing_number", T).length(9, 9),
                                        Col("bank_name", T),
                                        Col("address", T),
                                        Col("phone_number", T),
                                    },
                                    {"routing_number"});
    return t;
}

// The environment has no default, so it has to be given along with the client id and the secret.
const TableDef& plaidConfigs() {
    static const TableDef t = table("plaid_configs",
                                    {
                                        idColumn(),
                                        Col("client_id", T),
                                        Col("secret", T).secret(),
                                        Col("environment", T),
                                        Col("client_name", T, nullable),
                                        Col("phone_number", T, nullable),
                                    });
    return t;
}

// Unlike in accounts, tb_ledger_id has no default here and must be given for each property. The
// two account references may stay null.
const TableDef& properties() {
    static const TableDef t = table("properties",
                                    {
                                        idColumn(),
                                        Col("name", T).length(1, 150),
                                        Col("address", T),
                                        Col("property_type", T).defaults(text("multi_family")),
                                        Col("tb_ledger_id", I),
                                        references("operating_account_id", "accounts", nullable),
                                        references("trust_account_id", "accounts", nullable),
                                        createdAt(),
                                    });
    return t;
}

// Bathrooms is the one real column, so 1.5 can be stored, and its default is written 1.0 to be a
// floating-point Value. A unit must belong to a property.
const TableDef& units() {
    static const TableDef t = table("units",
                                    {
                                        idColumn(),
                                        references("property_id", "properties", false),
                                        Col("unit_number", T).length(1, 50),
                                        Col("bedrooms", I).defaults(integer(1)),
                                        Col("bathrooms", R).defaults(Value{1.0}),
                                        Col("square_feet", I, nullable),
                                        Col("market_rent", B),
                                        Col("status", T).defaults(text("vacant")),
                                    });
    return t;
}

// Holds the person only: no column here points at a unit, because leases makes that link.
const TableDef& tenants() {
    static const TableDef t = table("tenants",
                                    {
                                        idColumn(),
                                        Col("first_name", T),
                                        Col("last_name", T),
                                        Col("email", T, nullable),
                                        Col("phone", T, nullable),
                                        Col("ssn", T, nullable),
                                        Col("emergency_contact", T, nullable),
                                        Col("emergency_phone", T, nullable),
                                        Col("employer_name", T, nullable),
                                        Col("monthly_income", B, nullable),
                                        Col("notes", T, nullable),
                                        createdAt(),
                                    });
    return t;
}

// Joins one unit to one tenant, both required. Each lease carries two split ids whose low halves
// must be given and whose high halves are filled with 0.
const TableDef& leases() {
    static const TableDef t = table("leases",
                                    {
                                        idColumn(),
                                        references("unit_id", "units", false),
                                        references("tenant_id", "tenants", false),
                                        Col("start_date", D),
                                        Col("end_date", D),
                                        Col("monthly_rent", B),
                                        Col("security_deposit", B),
                                        Col("status", T).defaults(text("active")),
                                        Col("tenant_ar_tb_id_low", B),
                                        Col("tenant_ar_tb_id_high", B).fills(integer(0)),
                                        Col("tenant_deposit_tb_id_low", B),
                                        Col("tenant_deposit_tb_id_high", B).fills(integer(0)),
                                    });
    return t;
}

// Both halves of the transfer id are nullable and have no fill, so an invoice without a transfer
// holds nulls, not an id of zero. The paid amount starts at 0, in cents like the amount itself.
const TableDef& leaseInvoices() {
    static const TableDef t = table("lease_invoices",
                                    {
                                        idColumn(),
                                        references("lease_id", "leases", false),
                                        Col("issue_date", D),
                                        Col("due_date", D),
                                        Col("amount_cents", B),
                                        Col("amount_paid_cents", B).fills(integer(0)),
                                        Col("description", T),
                                        Col("status", T).defaults(text("unpaid")),
                                        Col("tb_transfer_id_low", B, nullable),
                                        Col("tb_transfer_id_high", B, nullable),
                                    });
    return t;
}

// Follows the amount, status and transfer columns of lease_invoices, but hangs on a property and
// requires an expense category.
const TableDef& vendorBills() {
    static const TableDef t = table("vendor_bills",
                                    {
                                        idColumn(),
                                        references("property_id", "properties", false),
                                        Col("vendor_name", T),
                                        Col("bill_number", T, nullable),
                                        Col("issue_date", D),
                                        Col("due_date", D),
                                        Col("amount_cents", B),
                                        Col("amount_paid_cents", B).fills(integer(0)),
                                        references("expense_category_id", "categories", false),
                                        Col("status", T).defaults(text("unpaid")),
                                        Col("tb_transfer_id_low", B, nullable),
                                        Col("tb_transfer_id_high", B, nullable),
                                    });
    return t;
}

// The order matters: every REFERENCES names the table itself or one earlier in the list, as leases
// comes after units and tenants. Put a new table after those it refers to; one left out here is
// missing for whoever walks this list. The pointers stay valid because they point at the
// functions' statics.
const std::vector<const TableDef*>& allTableDefinitions() {
    static const std::vector<const TableDef*> all{&accounts(),   &categories(), &transactions(), &payeeRules(),
                                                  &routingNumbers(), &plaidConfigs(), &properties(), &units(),
                                                  &tenants(),    &leases(),     &leaseInvoices(), &vendorBills()};
    return all;
}

}  // namespace kebro::store::schema

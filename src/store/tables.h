#pragma once
// The table objects through which the program names tables and columns: one class per table,
// each over its definition in books_schema. `col(name)` is how statements name a column:
//
//   auto& t = db.transactions();
//   db.select(t, sql::equals(t.col("fitid"), fitid));
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/table_def.h"
#include "store/rows.h"

namespace kebro::store {

template <class RowType>
class BooksTable {
public:
    using Row = RowType;

    // The SQL name of the table.
    const std::string& tableName() const { return definition().name; }
    // The alias when the object has one, else the table name.
    const std::string& effectiveName() const { return alias_.empty() ? definition().name : alias_; }
    // The column definitions in declaration order, each naming the effective name as its table.
    std::vector<sql::ColumnDef> columnDefs() const {
        std::vector<sql::ColumnDef> out = definition().columns;
        for (auto& c : out) c.tableName = effectiveName();
        return out;
    }
    std::set<std::string> keyColumns() const {
        const auto& k = definition().keyColumns;
        return {k.begin(), k.end()};
    }
    // The column by SQL name; throws kebro::Error for a name the table does not have.
    const sql::ColumnDef& col(std::string_view name) const { return definition().column(name); }
    Row readRow(const sql::ResultRow& result, std::string_view prefix = {}) const { return Row::readRow(result, prefix); }
    // The integrity check: the list of failures, empty when the row passes.
    std::vector<sql::ValidationFailure> checkRow(const sql::PartialRow& row, bool inserting) const {
        return sql::checkRow(definition(), row, inserting);
    }
    const sql::TableDef& definition() const { return Row::definition(); }

protected:
    BooksTable() = default;
    explicit BooksTable(std::string alias) : alias_(std::move(alias)) {}

private:
    std::string alias_;
};

// The five tables that can be written under an alias ("excluded" in an upsert) offer withAlias.
#define KEBRO_ALIASED_TABLE(Class, RowClass)                                                  \
    class Class : public BooksTable<RowClass> {                                               \
    public:                                                                                   \
        Class() = default;                                                                    \
        Class withAlias(std::string alias) const { return Class(std::move(alias)); }         \
                                                                                              \
    private:                                                                                  \
        explicit Class(std::string alias) : BooksTable<RowClass>(std::move(alias)) {}         \
    };
#define KEBRO_PLAIN_TABLE(Class, RowClass)      \
    class Class : public BooksTable<RowClass> { \
    public:                                     \
        Class() = default;                      \
    };

KEBRO_ALIASED_TABLE(AccountsTable, Account)
KEBRO_ALIASED_TABLE(CategoriesTable, Category)
KEBRO_ALIASED_TABLE(TransactionsTable, Transaction)
KEBRO_PLAIN_TABLE(PayeeRulesTable, PayeeRule)
KEBRO_ALIASED_TABLE(RoutingNumbersTable, RoutingNumber)
KEBRO_ALIASED_TABLE(PlaidConfigsTable, PlaidConfig)
KEBRO_PLAIN_TABLE(PropertiesTable, Property)
KEBRO_PLAIN_TABLE(UnitsTable, Unit)
KEBRO_PLAIN_TABLE(TenantsTable, Tenant)
KEBRO_PLAIN_TABLE(LeasesTable, Lease)
KEBRO_PLAIN_TABLE(LeaseInvoicesTable, LeaseInvoice)
KEBRO_PLAIN_TABLE(VendorBillsTable, VendorBill)

#undef KEBRO_ALIASED_TABLE
#undef KEBRO_PLAIN_TABLE

}  // namespace kebro::store

#pragma once
// The twelve tables of the books as data, in creation order. The DDL, the ADD COLUMN statements of
// the upgrades and the integrity check are all made from these definitions.
#include <vector>

#include "platform/sql/table_def.h"

namespace kebro::store::schema {

const sql::TableDef& accounts();
const sql::TableDef& categories();
const sql::TableDef& transactions();
const sql::TableDef& payeeRules();
const sql::TableDef& routingNumbers();
const sql::TableDef& plaidConfigs();
const sql::TableDef& properties();
const sql::TableDef& units();
const sql::TableDef& tenants();
const sql::TableDef& leases();
const sql::TableDef& leaseInvoices();
const sql::TableDef& vendorBills();

// All twelve in the order they are created: accounts, categories, transactions, payee_rules,
// routing_numbers, plaid_configs, properties, units, tenants, leases, lease_invoices, vendor_bills.
const std::vector<const sql::TableDef*>& allTableDefinitions();

}  // namespace kebro::store::schema

/*
 * Reads the bank-link configuration as one row ordered by id, and swaps it by a delete and an
 * insert inside one transaction.
 */
#include "intake/plaid_config_store.h"

#include "platform/sql/condition.h"

namespace kebro::intake {

std::optional<store::PlaidConfig> loadPlaidConfig(store::BooksDatabase& database) {
    const auto& table = database.plaidConfigs();
    auto rows = database.select(table, {}, {sql::ascending(table.col("id"))}, 1);
    if (rows.empty()) return std::nullopt;
    // Moved out, since the list is dropped on return.
    return std::move(rows.front());
}

std::int64_t replacePlaidConfig(store::BooksDatabase& database, const store::PlaidConfigsCompanion& config) {
    std::int64_t id = 0;
    database.transaction([&] {
        database.deleteWhere(database.plaidConfigs());
        id = database.insert(config);
    });
    return id;
}

}  // namespace kebro::intake

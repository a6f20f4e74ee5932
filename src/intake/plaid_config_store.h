#pragma once
// Where the bank-link credentials live: the books' plaid_configs table, which holds at most one row.
// The tools screen writes it; the bank-link flow and the bank download read it. Nothing here logs a
// value: the secret must never reach the output.
#include <cstdint>
#include <optional>

#include "store/books_database.h"
#include "store/companions.h"
#include "store/rows.h"

namespace kebro::intake {

// The stored configuration (the first row by id), or none when the table is empty. A database
// failure reaches the caller.
std::optional<store::PlaidConfig> loadPlaidConfig(store::BooksDatabase& database);

// Deletes every stored configuration and inserts `config`, in one transaction: afterwards exactly
// this one is stored, or, when anything fails, the old one still is. Answers the new row id.
std::int64_t replacePlaidConfig(store::BooksDatabase& database, const store::PlaidConfigsCompanion& config);

}  // namespace kebro::intake

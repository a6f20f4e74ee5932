#pragma once
// Folder intake: statement import and bank link; includes platform, store, widgets, accounts and register.
// The categories a QIF file names ("Food:Groceries"), found or made in the books part by part, as
// both QIF imports do: each part under the one before it, matched by its lower-case name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/books_database.h"

namespace kebro::intake {

// "<parent id or root>:<lower-case name>"
std::string qifCategoryKey(std::optional<std::int64_t> parent, std::string_view name);
// "Food : Groceries" → {"Food", "Groceries"}; empty parts are left out.
std::vector<std::string> qifCategoryPath(std::string_view path);

// A QIF record that opens an account's balance: the payee "Opening Balance" (or "Starting
// Balance") and the account itself, `accountName` ("" when the file names none), as its transfer.
bool isQifOpeningBalance(std::string_view payee, std::string_view category, std::string_view accountName);

class QifCategoryPaths {
public:
    // Reads every stored category of `database`, which must outlive this.
    explicit QifCategoryPaths(store::BooksDatabase& database);
    // The id of the path's last part, inserting each missing part with `type` (and the tax flag when
    // given). `parts` must not be empty. A database failure is thrown.
    std::int64_t ensure(const std::vector<std::string>& parts, const std::string& type,
                        std::optional<bool> taxDeductible);
    // The id of an existing path; none when a part is missing.
    std::optional<std::int64_t> find(const std::vector<std::string>& parts) const;

private:
    store::BooksDatabase* database_;
    std::unordered_map<std::string, std::int64_t> keys_;
};

}  // namespace kebro::intake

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

// A QIF record that opens an account's balance: the payee or the memo "Opening Balance" (or
// "Starting Balance"), and no category or the account itself, `accountName` ("" when the file
// names none), as its transfer. Exports write it either way.
bool isQifOpeningBalance(std::optional<std::string_view> payee, std::optional<std::string_view> memo,
                         std::optional<std::string_view> category, std::string_view accountName);

// Why the books refuse the category a QIF names (`written` as the file writes it, `parts` its path):
// a path deeper than a category list may nest or a part longer than a category name may be. None
// when it is fine.
std::optional<std::string> qifCategoryRefusal(std::string_view written, const std::vector<std::string>& parts);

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

    // What a category list record of the file says of a category (its spelling, type and tax flag),
    // used when a row makes it; nothing is written.
    void declare(const std::vector<std::string>& parts, const std::string& type, bool taxDeductible);
    // The id of the path's category when it is stored; else a stand-in id (below zero) that
    // createReserved turns into a category, so nothing is written for a file that is refused.
    // Throws kebro::Error (qifCategoryRefusal) for a path the books refuse.
    std::int64_t reserve(std::string_view written, const std::string& type);
    // Makes the categories of the stand-ins `used` holds (in one transaction), and answers a stand-in
    // id's real id; a stand-in not used is never made.
    std::unordered_map<std::int64_t, std::int64_t> createReserved(const std::vector<std::int64_t>& used);

private:
    struct Reserved {
        std::vector<std::string> parts;
        std::string type;
    };
    store::BooksDatabase* database_;
    std::unordered_map<std::string, std::int64_t> keys_;
    struct Declared {
        std::vector<std::string> parts;
        std::string type;
        bool taxDeductible = false;
    };
    // Lower-case path joined by ":" → the path as the list spells it, its type and tax flag.
    std::unordered_map<std::string, Declared> declared_;
    std::vector<Reserved> reserved_;
    std::unordered_map<std::string, std::int64_t> reservedKeys_;
};

}  // namespace kebro::intake

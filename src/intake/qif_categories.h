#pragma once
// Folder intake: statement import and bank link; includes platform, store, widgets, accounts and register.
// The categories a QIF file names ("Food:Groceries"), found or made in the books part by part, as
// both QIF imports do: each part under the one before it, matched by its lower-case name.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "intake/ofx_text.h"
#include "store/books_database.h"

namespace kebro::intake {

// "<parent id or root>:<lower-case name>"
std::string qifCategoryKey(std::optional<std::int64_t> parent, std::string_view name);
// The category an "L" or "S" line names: its value up to the first "/" (after a transfer's
// "[Account]", whose name may hold one), trimmed. What follows the "/" is a class, which the books do
// not keep: "Bills:Cell Phone/Work" names "Bills:Cell Phone", "[Savings]/Work" the account Savings,
// "/Work" no category.
std::string_view qifCategoryOfLine(std::string_view value);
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
    // The id of the path's category when it is stored; else what to make of it (its spelling, type
    // and tax flag as the file's category list declares them, else as written with `type`), made by
    // the commit that posts a row naming it: nothing is written here. The same path answers the same
    // pending category. Throws kebro::Error (qifCategoryRefusal) for a path the books refuse.
    struct Choice {
        std::optional<std::int64_t> storedId;
        SharedRef<const PendingCategory> toMake;
    };
    Choice reserve(std::string_view written, const std::string& type);

private:
    store::BooksDatabase* database_;
    std::unordered_map<std::string, std::int64_t> keys_;
    struct Declared {
        std::vector<std::string> parts;
        std::string type;
        bool taxDeductible = false;
    };
    // Lower-case path joined by ":" → the path as the list spells it, its type and tax flag.
    std::unordered_map<std::string, Declared> declared_;
    // Lower-case path joined by ":" → what a row naming it makes.
    std::unordered_map<std::string, SharedRef<const PendingCategory>> pending_;
};

}  // namespace kebro::intake

#pragma once
// After one entry got a new category: the offer to give it to the other entries of the same payee
// ("Bulk Update Category"). The counting and the writes are plain functions over the books; the
// prompt is a small dialog card whose answer is one of the four choice texts.
#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "register/category_account.h"
#include "register/journal_register_model.h"
#include "store/books_database.h"
#include "widgets/modal_host.h"

namespace kebro::journal {

inline constexpr const char* kOnlyThis = "only_this";
inline constexpr const char* kOnlyUncategorized = "only_uncategorized";
inline constexpr const char* kOnlyCategorized = "only_categorized";
inline constexpr const char* kUpdateAll = "update_all";

using CategoryNames = std::unordered_map<std::int64_t, std::string>;
CategoryNames categoryNameMap(const CategoryList& categories);

// No category, one that is not in the map, or one named "uncategorized" in any case.
bool isUncategorizedTransaction(const store::Transaction& t, const CategoryNames& names);
bool isCategorizedTransaction(const store::Transaction& t, const CategoryNames& names);

// The other entries of a payee (exact text, any account, voided and reconciled ones too).
struct BulkOthers {
    std::vector<store::Transaction> others;
    std::vector<std::int64_t> uncategorizedIds;
    std::vector<std::int64_t> categorizedIds;
    std::size_t n() const { return others.size(); }
    std::size_t u() const { return uncategorizedIds.size(); }
    std::size_t c() const { return categorizedIds.size(); }
};
BulkOthers findBulkOthers(store::BooksDatabase& db, const std::string& payee, std::int64_t rowId,
                          const CategoryNames& names);

// The account a grid change picked, written with the category: the destination of an outflow from
// the register's account, or the source of an inflow into it.
struct BulkAccountSide {
    bool destination = true;
    std::int64_t accountId = 0;
    std::int64_t registerAccountId = 0;
};

// The prompt's texts.
std::string bulkPromptHeadline(std::size_t n, const std::string& payee);
std::string bulkPromptBody(const BulkOthers& others, const std::string& categoryName);

// The ids a choice writes ("update_all": the current entry and every other), and the other entries
// it chooses.
std::vector<std::int64_t> chosenBulkIds(const std::string& choice, std::int64_t rowId, const BulkOthers& others);
std::vector<store::Transaction> chosenBulkOthers(const std::string& choice, const BulkOthers& others);

// Writes a choice in one database transaction; answers how many entries it chose (for the
// message), or none for no write. "update_all" writes every entry of the payee, the current one
// included. `moves` (see category_account.h) move counter sides to the new category's account. With
// an account side, the account goes only on entries where the register's account stands as in the
// edited entry, the new account is not already the other side and the entry is not reconciled; the
// others get the category alone. Ids are written in slices that each bind within the connection's limit.
std::optional<std::size_t> applyBulkCategoryChoice(store::BooksDatabase& db, const std::string& choice,
                                                   const std::string& payee, std::int64_t rowId,
                                                   std::optional<std::int64_t> newCategory,
                                                   const std::optional<BulkAccountSide>& side,
                                                   const BulkOthers& others,
                                                   const std::vector<ResolvedMove>& moves = {});

// The message after a choice, with its colour, or none.
struct BulkMessage {
    std::string text;
    const char* colour;
};
std::optional<BulkMessage> bulkOutcomeMessage(const std::string& choice, std::size_t count, std::size_t n,
                                              const std::string& payee, const std::string& categoryName);

// The whole step over the screen `context` sits in; stops quietly once `screen` is gone.
Task<void> offerBulkCategoryUpdate(Gtk::Widget* context, Alive::Watch screen, std::string payee, std::int64_t rowId,
                                   std::optional<std::int64_t> newCategory, CategoryList categories,
                                   std::optional<BulkAccountSide> side, bool report, bool dark);

// The prompt card, answering one of the choice texts.
std::unique_ptr<Gtk::Widget> buildBulkUpdatePrompt(const BulkOthers& others, const std::string& payee,
                                                   const std::string& categoryName, bool categorySet, bool dark);

}  // namespace kebro::journal

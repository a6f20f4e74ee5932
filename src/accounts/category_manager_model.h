#pragma once
// The categories manager's state and what each of its four tabs lists, without any widget.
//
// A tab is computed from the whole category list, the tab's type and the filter: with a filter the
// working list is the matches and all their ancestors (of every type); the top rows are the working
// list's categories of the tab's type whose parent is not shown, by type then name; beneath each top
// row come all the categories under it in the working list, whatever their type, children by name.
// What the model does not do: it writes nothing and opens nothing (the view runs the row actions).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/providers.h"
#include "store/books_providers.h"
#include "store/rows.h"

namespace kebro::accounts {

// Every category by name in byte order: the categories query under a provider of the manager's own.
inline const StreamProvider<std::vector<store::Category>> managerCategoriesProvider{
    {"categories"}, [](Ref& ref) {
        auto& db = ref.watch(store::databaseProvider);
        ref.rerunOnWrites(db.tablesChanged());
        return db.allCategories();
    }};

// The four tabs: their titles and the type each lists (none: every type).
struct ManagerTab {
    const char* title;
    std::optional<std::string> type;
};
const std::vector<ManagerTab>& managerTabs();

// One row beneath a top row: a category, or (while a filter is set) the quick-add entry after it.
struct ManagerSubRow {
    enum class Kind { category, quickAdd };
    Kind kind = Kind::category;
    // The row's category; for a quick-add entry, the category it adds under.
    store::Category category;
    // 1 for the children of a top row.
    int depth = 1;
    // Left indent in logical pixels: depth × 20 + 16 for a category, (depth + 1) × 20 + 16 for a
    // quick-add entry.
    int indent = 0;
    // A category row: whether it has children in the working list (drawn bold).
    bool hasChildren = false;
    // A quick-add entry's text: "＋ Add \"fuel\" under Diesel".
    std::string text;
};

struct ManagerTopRow {
    store::Category category;
    // "cat_12": the key its expanded state is kept under.
    std::string key;
    // "EXPENSE • 3 Subcategories".
    std::string subtitle;
    std::vector<ManagerSubRow> rows;
    // While a filter is set: "＋ Add \"fuel\" as subcategory under Auto".
    std::optional<std::string> quickAddText;
};

// One tab's content for the full list, the tab's type (none for all) and the stored filter text
// (already trimmed and lower-cased). No top rows: the tab reads "No categories found.".
std::vector<ManagerTopRow> buildCategoryTreeView(const std::vector<store::Category>& all,
                                                 const std::optional<std::string>& type, const std::string& filterText);

class CategoryManagerDialogState {
public:
    // The filter field's text, stored trimmed and lower-cased.
    void setCategoryFilter(const std::string& text);
    const std::string& filterText() const { return filterText_; }

    std::size_t tabIndex() const { return tabIndex_; }
    void selectTab(std::size_t index) { tabIndex_ = index; }

    // Expanded rows by key; they survive every redraw.
    bool isExpanded(const std::string& key) const { return expanded_.count(key) != 0; }
    void setExpanded(const std::string& key, bool expanded);

private:
    std::string filterText_;
    std::size_t tabIndex_ = 0;
    std::set<std::string> expanded_;
};

}  // namespace kebro::accounts

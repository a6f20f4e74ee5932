#pragma once
// What the category search picker lists and which lines a search text keeps. No GTK here.
//
// The list is the whole category tree flattened once when the picker opens: "Uncategorized" (-1)
// first, then each top-level category followed by everything beneath it, depth first. The picker
// neither writes nor rebuilds it while open: creating a category closes the picker.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/rows.h"
#include "widgets/colour.h"

namespace kebro::accounts {

inline constexpr std::int64_t kUncategorizedId = -1;

struct CategoryPickerEntry {
    // The category's id, or kUncategorizedId for the "Uncategorized" line.
    std::int64_t id = kUncategorizedId;
    std::string name;
    // The names from the top-level ancestor down to this category, joined with " > ".
    std::string path;
    // 0 for top-level lines, one more per level below.
    int depth = 0;
    widgets::Rgb color;
};

// The picker's lines for `allCategories`. Top-level categories by type then name (every category
// counts as top-level when none is), children by name, each category once; a category whose parent
// is missing from the list is left out.
std::vector<CategoryPickerEntry> flattenCategoryTree(const std::vector<store::Category>& allCategories);

// The picker's lines and the search over them.
class CategorySearchPickerState {
public:
    explicit CategorySearchPickerState(const std::vector<store::Category>& allCategories);

    const std::vector<CategoryPickerEntry>& pickerEntries() const { return entries_; }
    // Positions in pickerEntries() of the lines shown, in list order.
    const std::vector<std::size_t>& filteredPositions() const { return filtered_; }
    std::vector<CategoryPickerEntry> filteredEntries() const;
    const std::string& searchText() const { return search_; }

    // Runs at every change of the search field: the lines whose name or path, lower-cased, contain
    // the text lower-cased as typed (blanks included); every line for an empty text.
    void setSearchText(std::string text);

    // The search text trimmed, or none when nothing is left: what "Create New Category" pre-fills.
    std::optional<std::string> trimmedSearch() const;
    // The name the create line offers: the trimmed text, when there is one and no shown line has
    // that name (compared lower-cased).
    std::optional<std::string> createLineName() const;

private:
    std::vector<CategoryPickerEntry> entries_;
    std::vector<std::string> lowerNames_;
    std::vector<std::string> lowerPaths_;
    std::vector<std::size_t> filtered_;
    std::string search_;
};

// "Create new category \"Fuel\"".
std::string createLineText(const std::string& name);

}  // namespace kebro::accounts

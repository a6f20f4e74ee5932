/*
 * Flattens the category tree into lines once, then answers each search with positions instead of
 * copied lines. The constructor lower-cases names and paths in advance, in arrays that run
 * parallel to the entries, so a keystroke costs little more than substring tests. setSearchText
 * rebuilds the shown positions and createLineName reads them, so its answer belongs to the latest
 * search text.
 */
#include "accounts/category_search_picker_model.h"

#include <unordered_set>
#include <utility>

#include "accounts/category_tree.h"
#include "platform/text.h"

namespace kebro::accounts {

std::vector<CategoryPickerEntry> flattenCategoryTree(const std::vector<store::Category>& allCategories) {
    std::vector<CategoryPickerEntry> out;
    // Added before the empty check, so the picker has this line even when there are no categories.
    out.push_back({kUncategorizedId, "Uncategorized", "Uncategorized", 0, widgets::Rgb{0x94, 0xA3, 0xB8}});
    if (allCategories.empty()) return out;

    const CategoryTree tree(allCategories);
    std::vector<std::size_t> starts = tree.roots();
    // Without a root, as when A and B are each other's parent, every category is a start. A is
    // then listed at depth 0 and B beneath it at depth 1; the later visits to both are dropped by
    // `listed`.
    if (starts.empty()) {
        starts.resize(tree.size());
        for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = i;
    }
    tree.sortByTypeThenName(starts);

    // Depth first with an explicit stack (a deep chain must not exhaust the call stack); each item
    // knows the line of its parent, whose path it extends.
    struct Pending {
        std::size_t position;
        int depth;
        std::size_t parentLine;  // index into `out`, or npos at the top
    };
    constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::unordered_set<std::int64_t> listed;
    std::vector<Pending> stack;
    // Pushed in reverse, so that the first in sorted order is popped first; the children below are
    // pushed the same way.
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) stack.push_back({*it, 0, npos});
    out.reserve(allCategories.size() + 1);
    std::vector<std::size_t> kids;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        const store::Category& c = tree.at(p.position);
        if (!listed.insert(c.id).second) continue;
        CategoryPickerEntry line;
        line.id = c.id;
        line.name = c.name;
        // The parent's line is already in `out` with its full path: "Auto > Fuel" grows to "Auto >
        // Fuel > Diesel".
        line.path = p.parentLine == npos ? c.name : out[p.parentLine].path + " > " + c.name;
        line.depth = p.depth;
        line.color = categoryDrawColour(c.color);
        out.push_back(std::move(line));
        const std::size_t lineIndex = out.size() - 1;
        kids = tree.childrenOf(c.id);
        tree.sortByName(kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, p.depth + 1, lineIndex});
    }
    return out;
}

CategorySearchPickerState::CategorySearchPickerState(const std::vector<store::Category>& allCategories)
    : entries_(flattenCategoryTree(allCategories)) {
    lowerNames_.reserve(entries_.size());
    lowerPaths_.reserve(entries_.size());
    filtered_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        lowerNames_.push_back(text::lowerCase(entries_[i].name));
        lowerPaths_.push_back(text::lowerCase(entries_[i].path));
        filtered_.push_back(i);
    }
}

std::vector<CategoryPickerEntry> CategorySearchPickerState::filteredEntries() const {
    std::vector<CategoryPickerEntry> out;
    out.reserve(filtered_.size());
    for (std::size_t i : filtered_) out.push_back(entries_[i]);
    return out;
}

void CategorySearchPickerState::setSearchText(std::string text) {
    search_ = std::move(text);
    // Not trimmed, so "auto > " with its last blank finds what lies beneath Auto.
    const std::string q = text::lowerCase(search_);
    filtered_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (q.empty() || lowerNames_[i].find(q) != std::string::npos || lowerPaths_[i].find(q) != std::string::npos)
            filtered_.push_back(i);
    }
}

std::optional<std::string> CategorySearchPickerState::trimmedSearch() const {
    std::string trimmed = text::trimWhitespace(search_);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::optional<std::string> CategorySearchPickerState::createLineName() const {
    std::optional<std::string> name = trimmedSearch();
    if (!name) return std::nullopt;
    const std::string lower = text::lowerCase(*name);
    // Only a full match withdraws the offer: "fuel" is still offered beside "Fuel card", but not
    // beside a shown "FUEL", whatever its depth.
    for (std::size_t i : filtered_)
        if (lowerNames_[i] == lower) return std::nullopt;
    return name;
}

std::string createLineText(const std::string& name) { return "Create new category \"" + name + "\""; }

}  // namespace kebro::accounts

#pragma once
// Folder accounts: the chart of accounts and the categories; includes platform, store and widgets.
// The walks over the category tree that every category screen shares: labels of a category's place
// in the tree, its descendants, the two orders of categories, and the colours the category dialogs
// offer. No GTK here.
//
// The stored parent links are meant to form a forest, but nothing here trusts that: every walk keeps
// the categories it has met, so a loop written into the books ends the walk instead of hanging it.
// A CategoryTree indexes one list once (ids and children), so a walk never scans the whole list per
// category.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/rows.h"
#include "widgets/colour.h"

namespace kebro::accounts {

// The ten colours the category dialogs offer, in their order; the first is a new category's default.
inline constexpr std::array<const char*, 10> kCategoryPalette = {
    "#6366f1", "#10b981", "#f59e0b", "#ef4444", "#ec4899",
    "#8b5cf6", "#06b6d4", "#3b82f6", "#84cc16", "#64748b",
};
inline constexpr const char* kDefaultCategoryColor = "#6366f1";
inline constexpr const char* kDefaultCategoryType = "expense";
// The three category types, in the order the type chips show them.
inline constexpr std::array<const char*, 3> kCategoryTypes = {"expense", "income", "transfer"};

// The colour a type choice sets with it: "expense" "#ef4444", "income" "#10b981", "transfer"
// "#0ea5e9"; none for any other text.
std::optional<std::string> categoryTypeAccentColor(std::string_view type);

// The rank of a type in the category order, read lower-cased: expense 1, income 2, anything else 3.
int categoryTypeRank(std::string_view type);

// The category orders. Both compare names lower-cased and break the remaining ties by id, so that
// two lists of the same categories always come out alike.
bool compareCategoriesByTypeThenName(const store::Category& a, const store::Category& b);
bool compareCategoriesByName(const store::Category& a, const store::Category& b);

// The colour a category is drawn in: its colour text without "#" read as six hexadecimal digits;
// anything else (another length, a letter that is not hexadecimal) draws as 10B981.
widgets::Rgb categoryDrawColour(std::string_view colorText);

// A set of category ids that remembers the order they were added in.
class OrderedIdSet {
public:
    // True when the id was not there yet.
    bool insert(std::int64_t id);
    bool contains(std::int64_t id) const { return seen_.count(id) != 0; }
    const std::vector<std::int64_t>& ids() const { return order_; }
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }

private:
    std::vector<std::int64_t> order_;
    std::unordered_set<std::int64_t> seen_;
};

// One list of categories, indexed once. It refers to the list it was made from, which must outlive
// it and stay unchanged.
class CategoryTree {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit CategoryTree(const std::vector<store::Category>& categories);

    const std::vector<store::Category>& categories() const { return categories_; }
    std::size_t size() const { return categories_.size(); }
    const store::Category& at(std::size_t index) const { return categories_[index]; }
    // The position of the category with this id, or npos.
    std::size_t indexOf(std::int64_t id) const;
    const store::Category* find(std::int64_t id) const;
    // The lower-cased name of the category at `index`.
    const std::string& lowerName(std::size_t index) const { return lowerNames_[index]; }

    // Positions of the categories whose parent is `id`, in list order.
    const std::vector<std::size_t>& childrenOf(std::int64_t id) const;
    bool hasChildren(std::int64_t id) const { return !childrenOf(id).empty(); }
    // Positions of the categories without a parent, in list order.
    const std::vector<std::size_t>& roots() const { return roots_; }

    // The category at `index` and its ancestors, the top-most first. The walk up stops at a category
    // without a parent, at a parent that is not in the list, and at a category met before.
    std::vector<std::size_t> chainOf(std::size_t index) const;
    // The names along chainOf(index) joined with `separator`.
    std::string joinedNames(std::size_t index, std::string_view separator) const;
    // The same for a category that need not be in the list: its own name, then its ancestors'.
    std::string joinedNames(const store::Category& category, std::string_view separator) const;

    // Adds to `into` every category beneath `id` (children, their children...), depth first, each
    // child before its own children, siblings in list order; a category already in the set is not
    // walked again.
    void collectDescendantIds(std::int64_t id, OrderedIdSet& into) const;

    // Sorts positions into the category orders above.
    void sortByName(std::vector<std::size_t>& positions) const;
    void sortByTypeThenName(std::vector<std::size_t>& positions) const;

private:
    const std::vector<store::Category>& categories_;
    std::unordered_map<std::int64_t, std::size_t> byId_;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> children_;
    std::vector<std::size_t> roots_;
    std::vector<std::string> lowerNames_;
    std::vector<int> ranks_;
};

// The label of a category in the new-category dialog's parent list: the names from its top-most
// ancestor down to it, joined with " > ".
std::string categoryBreadcrumb(const store::Category& category, const std::vector<store::Category>& all);
// The label of a category in the manager's parent chooser: the same names joined with " : ".
std::string categoryPathLabel(const store::Category& category, const std::vector<store::Category>& all);
// Adds every category beneath `id` in `all` to `into` (see CategoryTree::collectDescendantIds).
void collectDescendantIds(std::int64_t id, const std::vector<store::Category>& all, OrderedIdSet& into);

}  // namespace kebro::accounts

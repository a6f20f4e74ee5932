/*
 * Works over the flat category list as a tree held together by parent ids. A CategoryTree is built
 * in one pass that fills its lookup tables, and its methods then work with positions in that list:
 * the walks up to the ancestors turn parent ids into positions through the id table, the walk down
 * uses the children table, and the sorts read names and ranks prepared in that pass. The free
 * functions at the end build a tree for a single call.
 */
#include "accounts/category_tree.h"

#include <algorithm>
#include <tuple>

#include "platform/text.h"

namespace kebro::accounts {

namespace {

// childrenOf returns a reference, so an id without children needs an empty vector that outlives
// the call.
const std::vector<std::size_t>& noPositions() {
    static const std::vector<std::size_t> none;
    return none;
}

}  // namespace

// The match is exact, unlike the one in categoryTypeRank: "Expense" gets no colour here yet ranks
// 1 there.
std::optional<std::string> categoryTypeAccentColor(std::string_view type) {
    if (type == "expense") return std::string("#ef4444");
    if (type == "income") return std::string("#10b981");
    if (type == "transfer") return std::string("#0ea5e9");
    return std::nullopt;
}

int categoryTypeRank(std::string_view type) {
    const std::string lower = text::lowerCase(type);
    if (lower == "expense") return 1;
    if (lower == "income") return 2;
    return 3;
}

bool compareCategoriesByTypeThenName(const store::Category& a, const store::Category& b) {
    const int ra = categoryTypeRank(a.type);
    const int rb = categoryTypeRank(b.type);
    if (ra != rb) return ra < rb;
    return compareCategoriesByName(a, b);
}

bool compareCategoriesByName(const store::Category& a, const store::Category& b) {
    const std::string la = text::lowerCase(a.name);
    const std::string lb = text::lowerCase(b.name);
    if (la != lb) return la < lb;
    return a.id < b.id;
}

widgets::Rgb categoryDrawColour(std::string_view colorText) {
    std::string digits;
    // A '#' is dropped wherever it stands, so "#84cc16" and "84cc16" both leave six digits, while
    // "#fff" leaves three and falls through to the default.
    for (char c : colorText)
        if (c != '#') digits += c;
    if (digits.size() == 6) {
        if (auto parsed = widgets::parseHexColour("#" + digits)) return *parsed;
    }
    return widgets::Rgb{0x10, 0xB9, 0x81};
}

bool OrderedIdSet::insert(std::int64_t id) {
    // seen_ decides and order_ grows only for a new id, so both hold the same ids and a repeat
    // keeps its first place.
    if (!seen_.insert(id).second) return false;
    order_.push_back(id);
    return true;
}

CategoryTree::CategoryTree(const std::vector<store::Category>& categories) : categories_(categories) {
    byId_.reserve(categories.size());
    lowerNames_.reserve(categories.size());
    ranks_.reserve(categories.size());
    for (std::size_t i = 0; i < categories.size(); ++i) {
        const store::Category& c = categories[i];
        // emplace keeps the first entry, so with a duplicate id the lookups find the earlier
        // category.
        byId_.emplace(c.id, i);
        lowerNames_.push_back(text::lowerCase(c.name));
        ranks_.push_back(categoryTypeRank(c.type));
        // A category whose parent is not in the list is filed under that missing id, not among the
        // roots.
        if (c.parentCategoryId)
            children_[*c.parentCategoryId].push_back(i);
        else
            roots_.push_back(i);
    }
}

std::size_t CategoryTree::indexOf(std::int64_t id) const {
    const auto it = byId_.find(id);
    return it == byId_.end() ? npos : it->second;
}

const store::Category* CategoryTree::find(std::int64_t id) const {
    const std::size_t i = indexOf(id);
    return i == npos ? nullptr : &categories_[i];
}

const std::vector<std::size_t>& CategoryTree::childrenOf(std::int64_t id) const {
    const auto it = children_.find(id);
    return it == children_.end() ? noPositions() : it->second;
}

std::vector<std::size_t> CategoryTree::chainOf(std::size_t index) const {
    std::vector<std::size_t> chain{index};
    // Starting with the category's own id makes a category that is its own parent a chain of one.
    std::unordered_set<std::int64_t> met{categories_[index].id};
    std::optional<std::int64_t> parent = categories_[index].parentCategoryId;
    while (parent) {
        const std::size_t p = indexOf(*parent);
        if (p == npos || !met.insert(*parent).second) break;
        chain.push_back(p);
        parent = categories_[p].parentCategoryId;
    }
    // The walk gathered the chain from the bottom up: C under B under A was collected as C, B, A
    // and becomes A, B, C.
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::string CategoryTree::joinedNames(std::size_t index, std::string_view separator) const {
    return joinedNames(categories_[index], separator);
}

std::string CategoryTree::joinedNames(const store::Category& category, std::string_view separator) const {
    std::vector<const std::string*> names{&category.name};
    std::unordered_set<std::int64_t> met{category.id};
    std::optional<std::int64_t> parent = category.parentCategoryId;
    while (parent) {
        const std::size_t p = indexOf(*parent);
        if (p == npos || !met.insert(*parent).second) break;
        names.push_back(&categories_[p].name);
        parent = categories_[p].parentCategoryId;
    }
    std::string out;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (it != names.rbegin()) out += separator;
        out += **it;
    }
    return out;
}

void CategoryTree::collectDescendantIds(std::int64_t id, OrderedIdSet& into) const {
    // An explicit stack: a chain thousands of levels deep must not exhaust the call stack.
    std::vector<std::size_t> pending;
    // Children are pushed in reverse because the stack hands back the last one first: for children
    // A and B it pushes B, then A, so A and everything beneath it come out before B.
    const auto pushChildren = [&](std::int64_t parent) {
        const auto& kids = childrenOf(parent);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) pending.push_back(*it);
    };
    pushChildren(id);
    while (!pending.empty()) {
        const std::size_t i = pending.back();
        pending.pop_back();
        // The caller's set doubles as the record of visited categories, which is what ends a loop.
        // The starting id is not added up front; it enters only if a loop leads back to it.
        if (!into.insert(categories_[i].id)) continue;
        pushChildren(categories_[i].id);
    }
}

void CategoryTree::sortByName(std::vector<std::size_t>& positions) const {
    // This gives the order of compareCategoriesByName without lower-casing names at each
    // comparison. The id settles equal names, since std::sort does not keep their earlier order.
    std::sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
        return std::tie(lowerNames_[a], categories_[a].id) < std::tie(lowerNames_[b], categories_[b].id);
    });
}

void CategoryTree::sortByTypeThenName(std::vector<std::size_t>& positions) const {
    std::sort(positions.begin(), positions.end(), [this](std::size_t a, std::size_t b) {
        return std::tie(ranks_[a], lowerNames_[a], categories_[a].id) <
               std::tie(ranks_[b], lowerNames_[b], categories_[b].id);
    });
}

std::string categoryBreadcrumb(const store::Category& category, const std::vector<store::Category>& all) {
    // Each call indexes the whole list, so labelling many categories is cheaper with one shared
    // tree.
    return CategoryTree(all).joinedNames(category, " > ");
}

std::string categoryPathLabel(const store::Category& category, const std::vector<store::Category>& all) {
    return CategoryTree(all).joinedNames(category, " : ");
}

void collectDescendantIds(std::int64_t id, const std::vector<store::Category>& all, OrderedIdSet& into) {
    CategoryTree(all).collectDescendantIds(id, into);
}

}  // namespace kebro::accounts

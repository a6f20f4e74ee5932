/*
 * Turns the flat category list into the rows of one tab, and keeps the dialog's filter and
 * expanded keys. buildCategoryTreeView first narrows the list with workingList, then builds a
 * second tree over what is left, so parents, children and counts refer to the narrowed list. It
 * picks the top rows from that tree and has appendSubRows fill the rows beneath each one. The
 * filter text must come in as setCategoryFilter stores it, because it is compared with lower-cased
 * names as it is.
 */
#include "accounts/category_manager_model.h"

#include <glib.h>

#include <unordered_set>
#include <utility>

#include "accounts/category_tree.h"
#include "platform/text.h"

namespace kebro::accounts {

const std::vector<ManagerTab>& managerTabs() {
    static const std::vector<ManagerTab> tabs = {
        {"All Taxonomy", std::nullopt},
        {"Expenses", std::string("expense")},
        {"Income", std::string("income")},
        {"Transfers", std::string("transfer")},
    };
    return tabs;
}

namespace {

// The working list: with a filter, the matches and their ancestors, in list order.
std::vector<store::Category> workingList(const std::vector<store::Category>& all, const std::string& filterText) {
    if (filterText.empty()) return all;
    const CategoryTree tree(all);
    std::unordered_set<std::int64_t> keep;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (tree.lowerName(i).find(filterText) == std::string::npos) continue;
        // The chain is kept, not just the match: without its ancestors a match would lose its
        // place and turn up as a top row.
        for (std::size_t p : tree.chainOf(i)) keep.insert(tree.at(p).id);
    }
    std::vector<store::Category> out;
    for (const store::Category& c : all)
        if (keep.count(c.id)) out.push_back(c);
    return out;
}

std::string upperCase(const std::string& s) {
    // g_utf8_strup needs valid UTF-8, so a text that is not valid is returned unchanged.
    gchar* up = g_utf8_validate(s.data(), gssize(s.size()), nullptr) ? g_utf8_strup(s.data(), gssize(s.size())) : nullptr;
    if (up == nullptr) return s;
    std::string out(up);
    g_free(up);
    return out;
}

// The rows beneath `parentId`, depth first, each category once.
void appendSubRows(const CategoryTree& tree, std::int64_t parentId, int depth, const std::string& filterText,
                   std::unordered_set<std::int64_t>& drawn, std::vector<ManagerSubRow>& out) {
    // An explicit stack: nesting is not limited, and a loop in the data must end.
    struct Pending {
        std::int64_t parent;
        int depth;
        std::vector<std::size_t> children;
        std::size_t next = 0;
    };
    std::vector<Pending> stack;
    const auto open = [&](std::int64_t parent, int d) {
        // An id has its children opened at most once per `drawn` set, which is what ends a loop.
        if (!drawn.insert(parent).second) return;
        std::vector<std::size_t> kids = tree.childrenOf(parent);
        tree.sortByName(kids);
        stack.push_back({parent, d, std::move(kids)});
    };
    open(parentId, depth);
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next >= top.children.size()) {
            stack.pop_back();
            continue;
        }
        // The position moves on before a child level is pushed, so the walk resumes at the next
        // sibling when that level is done.
        const store::Category& k = tree.at(top.children[top.next++]);
        const int d = top.depth;
        const bool hasKids = tree.hasChildren(k.id);
        ManagerSubRow row;
        row.category = k;
        row.depth = d;
        row.indent = d * 20 + 16;
        row.hasChildren = hasKids;
        out.push_back(row);
        if (!filterText.empty()) {
            ManagerSubRow add;
            add.kind = ManagerSubRow::Kind::quickAdd;
            add.category = k;
            add.depth = d;
            // One step deeper than the row it follows, level with that row's children: at depth 1
            // the category sits at 36 and its entry at 56.
            add.indent = (d + 1) * 20 + 16;
            add.text = "＋ Add \"" + filterText + "\" under " + k.name;
            out.push_back(std::move(add));
        }
        if (hasKids) open(k.id, d + 1);  // may reallocate the stack: `top` is not used after this
    }
}

}  // namespace

std::vector<ManagerTopRow> buildCategoryTreeView(const std::vector<store::Category>& all,
                                                 const std::optional<std::string>& type, const std::string& filterText) {
    const std::vector<store::Category> working = workingList(all, filterText);
    const CategoryTree tree(working);
    std::vector<std::size_t> tops;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const store::Category& c = tree.at(i);
        if (type && c.type != *type) continue;
        // A category whose parent id is not in the list becomes a top row, so it is not lost. An
        // income category under a listed expense parent is no top row of the Income tab.
        if (!c.parentCategoryId || tree.indexOf(*c.parentCategoryId) == CategoryTree::npos) tops.push_back(i);
    }
    tree.sortByTypeThenName(tops);

    std::vector<ManagerTopRow> out;
    out.reserve(tops.size());
    for (std::size_t i : tops) {
        const store::Category& c = tree.at(i);
        ManagerTopRow top;
        top.category = c;
        top.key = "cat_" + std::to_string(c.id);
        std::unordered_set<std::int64_t> drawn;
        appendSubRows(tree, c.id, 1, filterText, drawn, top.rows);
        std::size_t beneath = 0;
        // Quick-add entries are left out of the count, which covers every depth: with a filter, a
        // child and its own child make four rows but count as 2.
        for (const ManagerSubRow& r : top.rows)
            if (r.kind == ManagerSubRow::Kind::category) ++beneath;
        top.subtitle = upperCase(c.type) + " • " + std::to_string(beneath) + " Subcategories";
        if (!filterText.empty()) top.quickAddText = "＋ Add \"" + filterText + "\" as subcategory under " + c.name;
        out.push_back(std::move(top));
    }
    return out;
}

void CategoryManagerDialogState::setCategoryFilter(const std::string& text) {
    // A filter of blanks only ends up empty and so filters nothing.
    filterText_ = text::lowerCase(text::trimWhitespace(text));
}

void CategoryManagerDialogState::setExpanded(const std::string& key, bool expanded) {
    if (expanded)
        expanded_.insert(key);
    else
        expanded_.erase(key);
}

}  // namespace kebro::accounts

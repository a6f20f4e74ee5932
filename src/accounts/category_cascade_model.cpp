/*
 * Keeps the chosen path of a three-level category picker and turns it into the fields to draw. The
 * embedder's value and list come in through update, which rebuilds the tree and, when needed,
 * derives the path from it. A user's choice changes the path directly and is remembered as the
 * last value, so that the embedder handing it back does not derive the path again. Fields are
 * computed afresh from path and tree at each call, so nothing drawn is stored here.
 */
#include "accounts/category_cascade_model.h"

#include <algorithm>
#include <utility>

namespace kebro::accounts {

namespace {

constexpr const char* kSubcategoriesHint = "(▸ Subcategories)";
constexpr const char* kMoreSubcategoriesHint = "(▸ More Subcategories)";

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

void CategoryCascadeState::update(std::optional<std::int64_t> value, std::vector<store::Category> allCategories) {
    // Has to be decided before the lines below overwrite the remembered value and length. A
    // renamed category leaves the length alone, so the path stays while the new name still reaches
    // the tree.
    const bool derive = !started_ || value != lastValue_ || allCategories.size() != lastLength_;
    // The old tree was built over categories_, so it goes before that list is replaced.
    tree_.reset();
    categories_ = std::move(allCategories);
    tree_ = std::make_unique<CategoryTree>(categories_);
    lastValue_ = value;
    lastLength_ = categories_.size();
    started_ = true;
    if (derive) sync();
}

void CategoryCascadeState::sync() {
    // Clearing first means that no value, or an id the list lacks, leaves the picker on the
    // no-category entry.
    level1_.reset();
    level2_.reset();
    level3_.reset();
    if (!lastValue_) return;
    const std::size_t at = tree_->indexOf(*lastValue_);
    if (at == CategoryTree::npos) return;
    // The chain runs from the top-most ancestor down to the category. For the chain 1, 2, 3, 4 the
    // levels become 1, 2 and 3, while lastValue_ stays 4.
    const std::vector<std::size_t> chain = tree_->chainOf(at);
    level1_ = tree_->at(chain[0]).id;
    if (chain.size() > 1) level2_ = tree_->at(chain[1]).id;
    if (chain.size() > 2) level3_ = tree_->at(chain[2]).id;
}

std::vector<CascadeField> CategoryCascadeState::fields(const std::string& firstLabel) const {
    static const std::vector<store::Category> none;
    const CategoryTree emptyTree(none);
    // Before the first update there is no tree; an empty one still yields the first field with its
    // two fixed entries.
    const CategoryTree& tree = tree_ ? *tree_ : emptyTree;

    const auto optionsUnder = [&tree](std::optional<std::int64_t> parent) {
        std::vector<std::size_t> options = parent ? tree.childrenOf(*parent) : tree.roots();
        tree.sortByName(options);
        return options;
    };
    const auto shownPosition = [&tree](const std::vector<std::size_t>& options, std::optional<std::int64_t> id,
                                       std::size_t offset) -> std::size_t {
        // Position 0 is the fixed entry at the head of a field, which is also the right one to
        // show when the level has no choice or its id is not among the options.
        if (!id) return 0;
        for (std::size_t i = 0; i < options.size(); ++i)
            if (tree.at(options[i]).id == *id) return i + offset;
        return 0;
    };
    // The name of a level's category, or a stand-in while the stream has not delivered it yet.
    const auto levelName = [&tree](std::int64_t id, const std::vector<std::size_t>& options,
                                   const char* fallback) -> std::string {
        if (const store::Category* c = tree.find(id)) return c->name;
        if (!options.empty()) return tree.at(options.front()).name;
        return fallback;
    };

    std::vector<CascadeField> out;
    const std::vector<std::size_t> first = optionsUnder(std::nullopt);
    CascadeField f1;
    f1.label = firstLabel;
    f1.entries.push_back({std::nullopt, kNoCategoryEntry, std::nullopt, ""});
    for (std::size_t p : first) {
        const store::Category& c = tree.at(p);
        f1.entries.push_back({c.id, c.name, categoryDrawColour(c.color), tree.hasChildren(c.id) ? kSubcategoriesHint : ""});
    }
    f1.entries.push_back({kAddCategoryValue, "＋ Add New Category...", std::nullopt, ""});
    // The offset 1 skips that fixed entry: the option at index 2 is shown at position 3.
    f1.shown = shownPosition(first, level1_, 1);
    out.push_back(std::move(f1));
    // A deeper field needs a parent to list children of, so the fields end at the first level
    // without a choice.
    if (!level1_) return out;

    const std::string name1 = levelName(*level1_, first, "Root");
    const std::vector<std::size_t> second = optionsUnder(level1_);
    CascadeField f2;
    f2.label = "Subcategory of " + quoted(name1);
    // This entry carries the parent's own id, so choosing it reports the parent; choose recognises
    // it by that value.
    f2.entries.push_back({level1_, "-- All / Direct " + name1 + " --", std::nullopt, ""});
    for (std::size_t p : second) {
        const store::Category& c = tree.at(p);
        f2.entries.push_back({c.id, c.name, std::nullopt, tree.hasChildren(c.id) ? kMoreSubcategoriesHint : ""});
    }
    f2.entries.push_back({kAddSubcategoryValue, "＋ Add Subcategory under " + quoted(name1) + "...", std::nullopt, ""});
    f2.shown = shownPosition(second, level2_, 1);
    out.push_back(std::move(f2));
    if (!level2_) return out;

    const std::string name2 = levelName(*level2_, second, "Sub");
    const std::vector<std::size_t> third = optionsUnder(level2_);
    CascadeField f3;
    f3.label = "Sub-subcategory of " + quoted(name2);
    f3.entries.push_back({level2_, "-- All / Direct " + name2 + " --", std::nullopt, ""});
    for (std::size_t p : third) f3.entries.push_back({tree.at(p).id, tree.at(p).name, std::nullopt, ""});
    f3.entries.push_back(
        {kAddSubSubcategoryValue, "＋ Add Sub-subcategory under " + quoted(name2) + "...", std::nullopt, ""});
    f3.shown = shownPosition(third, level3_, 1);
    out.push_back(std::move(f3));
    return out;
}

CascadeEffect CategoryCascadeState::choose(int level, std::optional<std::int64_t> v) {
    CascadeEffect effect;
    // The add entries return before any level changes, so a cancelled dialog leaves the path as it
    // was. The parent handed on is the choice one level up.
    if (level == 1 && v == kAddCategoryValue) return {CascadeEffect::Kind::addCategory, std::nullopt, std::nullopt, 1};
    if (level == 2 && v == kAddSubcategoryValue) return {CascadeEffect::Kind::addCategory, std::nullopt, level1_, 2};
    if (level == 3 && v == kAddSubSubcategoryValue) return {CascadeEffect::Kind::addCategory, std::nullopt, level2_, 3};
    if (level == 1) {
        level1_ = v;
        level2_.reset();
        level3_.reset();
    } else if (level == 2) {
        // A value equal to the parent means the "Direct" entry. With level 1 at 7, choosing 7 here
        // clears level 2 but still reports 7.
        level2_ = v == level1_ ? std::nullopt : v;
        level3_.reset();
    } else {
        level3_ = v == level2_ ? std::nullopt : v;
    }
    // Without this the embedder's next update with the same value would look like a change and
    // derive the levels anew.
    noteReported(v);
    effect.value = v;
    return effect;
}

std::optional<std::int64_t> CategoryCascadeState::completeAdd(int level, std::optional<std::int64_t> newId) {
    if (!newId) return std::nullopt;
    if (level == 1) {
        level1_ = newId;
        level2_.reset();
        level3_.reset();
    } else if (level == 2) {
        level2_ = newId;
        level3_.reset();
    } else {
        level3_ = newId;
    }
    noteReported(newId);
    return newId;
}

}  // namespace kebro::accounts

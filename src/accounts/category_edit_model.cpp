/*
 * Carries one category edit from opening to save: the constructor settles the opening values from
 * the request and the snapshot, the choose methods change them, and saveCategory writes them. Type
 * and parent depend on each other, so the constructor and both chooseType and chooseParentResult
 * end in dropIneligibleParent, which leaves parentId_ empty or naming an eligible category of the
 * snapshot. The save takes only the parent's type and colour from the snapshot; loops and sibling
 * names are checked against the database inside the transaction.
 */
#include "accounts/category_edit_model.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "accounts/category_names.h"
#include "platform/text.h"
#include "store/companions.h"

namespace kebro::accounts {

CategoryEditDialogState::CategoryEditDialogState(CategoryEditRequest request, const std::string& managerFilter,
                                                 std::vector<store::Category> snapshot)
    : request_(std::move(request)), snapshot_(std::move(snapshot)) {
    // An edited category wins over a parent, and a parent over the defaults. An initial name that
    // is set but empty still keeps the manager's filter text out.
    const auto& edited = request_.editedCategory;
    const auto& parent = request_.parentCategory;
    initialName_ = edited ? edited->name : request_.initialName ? *request_.initialName : managerFilter;
    type_ = edited ? edited->type : parent ? parent->type : kDefaultCategoryType;
    color_ = edited ? edited->color : parent ? parent->color : kDefaultCategoryColor;
    parentId_ = edited ? edited->parentCategoryId : parent ? std::optional<std::int64_t>(parent->id) : std::nullopt;
    if (edited) collectDescendantIds(edited->id, snapshot_, excluded_);
    // Runs last because it needs type_, parentId_ and excluded_. A parent missing from the
    // snapshot is dropped too.
    dropIneligibleParent();
}

std::string CategoryEditDialogState::title() const {
    if (isEditing()) return "Edit Category";
    if (request_.parentCategory) return "New Subcategory";
    return "New Category";
}

const store::Category* CategoryEditDialogState::snapshotCategory(std::int64_t id) const {
    for (const store::Category& c : snapshot_)
        if (c.id == id) return &c;
    return nullptr;
}

bool CategoryEditDialogState::isEligibleParent(const store::Category& candidate) const {
    if (candidate.type != type_) return false;
    if (!isEditing()) return true;
    return candidate.id != request_.editedCategory->id && !excluded_.contains(candidate.id);
}

std::vector<ParentCandidate> CategoryEditDialogState::parentItems() const {
    const CategoryTree tree(snapshot_);
    struct Keyed {
        std::string key;
        std::int64_t id;
        std::string label;
    };
    std::vector<Keyed> keyed;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (!isEligibleParent(tree.at(i))) continue;
        std::string label = tree.joinedNames(i, " : ");
        // Braces evaluate left to right, so the key is made from the label before the last field
        // moves it away.
        keyed.push_back({text::lowerCase(label), tree.at(i).id, std::move(label)});
    }
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed& a, const Keyed& b) { return std::tie(a.key, a.id) < std::tie(b.key, b.id); });
    std::vector<ParentCandidate> out{{std::nullopt, kNoParentItem}};
    for (Keyed& k : keyed) out.push_back({k.id, std::move(k.label)});
    return out;
}

void CategoryEditDialogState::dropIneligibleParent() {
    if (!parentId_) return;
    const store::Category* parent = snapshotCategory(*parentId_);
    if (parent == nullptr || !isEligibleParent(*parent)) parentId_.reset();
}

std::string CategoryEditDialogState::parentFieldText() const {
    if (!parentId_) return "Select Parent Category";
    for (const ParentCandidate& item : parentItems())
        if (item.id == parentId_) return item.label;
    return std::to_string(*parentId_);
}

void CategoryEditDialogState::chooseParentResult(std::optional<std::int64_t> result) {
    if (!result && !parentId_) return;
    parentId_ = result;
    dropIneligibleParent();
}

void CategoryEditDialogState::chooseType(const std::string& type) {
    type_ = type;
    if (auto colour = categoryTypeAccentColor(type)) color_ = *colour;
    // The new type has to be stored by now, since eligibility compares against type_.
    dropIneligibleParent();
}

// Climbs from the proposed parent towards the top. With stored links 5 to 3 to 1, putting 1 under
// 5 visits 5, 3 and 1 and answers true; putting 5 under 1 visits only 1 and answers false. A
// missing row ends the climb with false.
bool wouldMakeLoop(store::BooksDatabase& database, std::int64_t categoryId, std::int64_t parentId) {
    std::unordered_set<std::int64_t> met;
    std::optional<std::int64_t> at = parentId;
    while (at) {
        if (*at == categoryId) return true;
        if (!met.insert(*at).second) return true;  // the stored links already loop
        const auto rows = database.customSelect("SELECT parent_category_id FROM categories WHERE id = ?", {*at});
        if (rows.empty()) return false;
        at = rows.front().integer("parent_category_id");
    }
    return false;
}

bool CategoryEditDialogState::saveCategory(const std::string& nameText, store::BooksDatabase& database) {
    refusal_.reset();
    if (saving_) return false;
    const std::string name = text::trimWhitespace(nameText);
    if (name.empty()) return false;
    saving_ = true;
    // Clears saving_ on every way out from here, a throw included. It is built after the early
    // returns, so a call turned away by a running save leaves that save's flag set.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{saving_};

    std::string type = type_;
    std::string color = color_;
    // With a parent, its colour replaces even one picked by hand.
    if (parentId_) {
        if (const store::Category* parent = snapshotCategory(*parentId_)) {
            type = parent->type;
            color = parent->color;
        }
    }
    store::CategoriesCompanion row;
    row.name = name;
    row.type = type;
    row.color = color;
    row.parentCategoryId = parentId_;

    bool written = false;
    database.transaction([&] {
        if (!isEditing()) {
            refusal_ = siblingNameClash(database, name, parentId_);
            if (refusal_) return;
            database.insert(row);
            written = true;
            return;
        }
        const store::Category& edited = *request_.editedCategory;
        const std::int64_t id = edited.id;
        // Sets no refusal_, so the caller gets false without a reason to show.
        if (parentId_ && wouldMakeLoop(database, id, *parentId_)) return;
        // Compared with the category as the dialog received it: "Fuel " saved as "fuel" under the
        // same parent counts as unchanged and skips the clash check.
        const bool keepsItsPlace = edited.parentCategoryId == parentId_ &&
                                   text::lowerCase(text::trimWhitespace(edited.name)) == text::lowerCase(name);
        if (!keepsItsPlace) refusal_ = siblingNameClash(database, name, parentId_, id);
        if (refusal_) return;
        written = database.update(row, sql::equals(database.categories().col("id"), id)) > 0;
    });
    return written;
}

std::string categoryNotSavedText(const std::string& failure) { return "The category was not saved: " + failure; }

}  // namespace kebro::accounts

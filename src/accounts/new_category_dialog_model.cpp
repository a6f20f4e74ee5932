/*
 * Keeps the choices behind a new-category form and turns them into one inserted row. Choosing a
 * listed parent overwrites type and colour with the parent's, later choices may overwrite them
 * again, and the save takes whatever the fields hold at that moment. The title and the parent
 * position are worked out on each call from the latest list, so a new list needs no extra update
 * step.
 */
#include "accounts/new_category_dialog_model.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "accounts/category_names.h"
#include "accounts/category_tree.h"
#include "platform/text.h"
#include "store/companions.h"

namespace kebro::accounts {

NewCategoryDialogState::NewCategoryDialogState(std::optional<std::int64_t> parentId,
                                               std::optional<std::string> initialName,
                                               const std::vector<store::Category>* categories)
    : selectedParentId_(parentId), initialName_(initialName.value_or("")) {
    // With no list yet, the parent id is kept but lends nothing: type and colour stay "expense"
    // and "#6366f1".
    if (categories == nullptr) return;
    setCategories(*categories);
    if (!parentId) return;
    for (const store::Category& c : categories_) {
        if (c.id == *parentId) {
            selectedType_ = c.type;
            selectedColor_ = c.color;
            break;
        }
    }
}

std::string NewCategoryDialogState::title() const {
    if (selectedParentId_) {
        for (const store::Category& c : categories_)
            if (c.id == *selectedParentId_) return "New Subcategory under \"" + c.name + "\"";
    }
    return "New Category";
}

std::optional<std::size_t> NewCategoryDialogState::selectedParentPosition() const {
    if (!selectedParentId_) return std::nullopt;
    for (std::size_t i = 0; i < parentChoices_.size(); ++i)
        if (parentChoices_[i].id == *selectedParentId_) return i;
    return std::nullopt;
}

void NewCategoryDialogState::setCategories(const std::vector<store::Category>& categories) {
    categories_ = categories;
    // Built over the member copy, so index i below means the same category in the tree and in
    // categories_.
    const CategoryTree tree(categories_);
    struct Keyed {
        std::string key;
        ParentChoice choice;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(categories_.size());
    for (std::size_t i = 0; i < categories_.size(); ++i) {
        std::string label = tree.joinedNames(i, " > ");
        std::string key = text::lowerCase(label);
        keyed.push_back({std::move(key), ParentChoice{categories_[i].id, std::move(label)}});
    }
    // std::sort is not stable, so the id settles equal keys: "Auto" and "auto" both sort as
    // "auto", and the lower id comes first.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return std::tie(a.key, a.choice.id) < std::tie(b.key, b.choice.id);
    });
    parentChoices_.clear();
    parentChoices_.reserve(keyed.size());
    for (Keyed& k : keyed) parentChoices_.push_back(std::move(k.choice));
}

void NewCategoryDialogState::chooseParent(std::optional<std::int64_t> parentId) {
    // Going back to no parent keeps the type and colour the former parent lent.
    if (!parentId) {
        selectedParentId_.reset();
        return;
    }
    // An id that is not in the list falls through the loop and leaves parent, type and colour
    // untouched.
    for (const store::Category& c : categories_) {
        if (c.id == *parentId) {
            selectedParentId_ = parentId;
            selectedType_ = c.type;
            selectedColor_ = c.color;
            return;
        }
    }
}

void NewCategoryDialogState::chooseType(const std::string& type) {
    selectedType_ = type;
    if (auto colour = categoryTypeAccentColor(type)) selectedColor_ = *colour;
}

void NewCategoryDialogState::chooseColor(const std::string& color) { selectedColor_ = color; }

bool NewCategoryDialogState::isSelectedColor(const std::string& color) const {
    return text::lowerCase(color) == text::lowerCase(selectedColor_);
}

std::optional<std::int64_t> NewCategoryDialogState::saveNewCategory(const std::string& nameText,
                                                                   store::BooksDatabase& database) {
    // Cleared before the early returns, so a blank name tried after a clash does not show the old
    // reason again.
    refusal_.reset();
    if (saving_ || saved_) return std::nullopt;
    const std::string name = text::trimWhitespace(nameText);
    if (name.empty()) return std::nullopt;
    saving_ = true;
    // Lowers saving_ on every way out, also when the clash check or the insert throws. Since
    // saved_ is set only after the insert has returned, a failed try can be repeated while a
    // finished one cannot.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{saving_};
    refusal_ = siblingNameClash(database, name, selectedParentId_);
    if (refusal_) return std::nullopt;
    store::CategoriesCompanion row = store::CategoriesCompanion::insert(name);
    row.type = selectedType_;
    row.color = selectedColor_;
    row.parentCategoryId = selectedParentId_;
    const std::int64_t id = database.insert(row);
    saved_ = true;
    return id;
}

}  // namespace kebro::accounts

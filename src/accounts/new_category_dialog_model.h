#pragma once
// The new-category dialog's state and its save, without any widget: which parent, type and colour
// are chosen, what the title and the parent list read, and the one insert into `categories`.
//
// What the model does not do: it does not watch the categories itself (the view hands it every list
// the stream delivers) and it never closes anything (the view closes the dialog with the id).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::accounts {

inline constexpr const char* kNoParentLabel = "[None] (Top-Level Category)";

// One entry of the parent list after the no-parent entry.
struct ParentChoice {
    std::int64_t id = 0;
    // The category's breadcrumb ("Auto > Fuel").
    std::string label;
};

class NewCategoryDialogState {
public:
    // `categories` is what the categories stream holds at opening (none while it has no value yet);
    // a given parent found there lends its type and colour.
    NewCategoryDialogState(std::optional<std::int64_t> parentId, std::optional<std::string> initialName,
                           const std::vector<store::Category>* categories);

    const std::string& initialName() const { return initialName_; }
    const std::optional<std::int64_t>& selectedParentId() const { return selectedParentId_; }
    const std::string& selectedType() const { return selectedType_; }
    const std::string& selectedColor() const { return selectedColor_; }
    // The type chips show only while no parent is chosen.
    bool showsTypeChips() const { return !selectedParentId_.has_value(); }
    bool isSaving() const { return saving_; }

    // "New Category" while no parent is chosen, or while the chosen one is not in the list;
    // else "New Subcategory under \"Fuel\"".
    std::string title() const;
    // Every category of the latest list as its breadcrumb, ordered by the label lower-cased (then id).
    const std::vector<ParentChoice>& parentChoices() const { return parentChoices_; }
    // The position of the chosen parent in parentChoices(), or none.
    std::optional<std::size_t> selectedParentPosition() const;

    // A new list from the categories stream.
    void setCategories(const std::vector<store::Category>& categories);
    // A parent from the list (its type and colour come with it), or none for "[None]".
    void chooseParent(std::optional<std::int64_t> parentId);
    // A type chip: the type and its colour.
    void chooseType(const std::string& type);
    void chooseColor(const std::string& color);
    // Whether `color` is the chosen colour (compared lower-cased).
    bool isSelectedColor(const std::string& color) const;

    // The save: the name trimmed; a blank name, or a save already running or done, does nothing and
    // answers none. A name a sibling already has answers none and leaves the reason in refusal().
    // Otherwise one row is inserted and its id answered. A failing insert throws and leaves the
    // dialog as it was, ready to try again.
    std::optional<std::int64_t> saveNewCategory(const std::string& nameText, store::BooksDatabase& database);
    // Why the last save wrote nothing, when a message should say so.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    std::optional<std::int64_t> selectedParentId_;
    std::string initialName_;
    std::string selectedType_ = "expense";
    std::string selectedColor_ = "#6366f1";
    std::vector<store::Category> categories_;
    std::vector<ParentChoice> parentChoices_;
    bool saving_ = false;
    bool saved_ = false;
    std::optional<std::string> refusal_;
};

}  // namespace kebro::accounts

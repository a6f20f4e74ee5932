#pragma once
// The category edit dialog's state and save, without any widget: the opening values, the parents a
// category may take (same type, never itself nor anything beneath it), and the one write.
//
// The dialog works on a snapshot of the categories taken when it opens. Its save checks the stored
// rows again inside its transaction, so a snapshot that lags a move made meanwhile can never write a
// loop into the tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_tree.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::accounts {

inline constexpr const char* kNoParentItem = "[None] (Top-Level Category)";

// What the manager opens the dialog with: a new category under `parentCategory`, an edit of
// `editedCategory`, or (neither) a new top-level category.
struct CategoryEditRequest {
    std::optional<store::Category> parentCategory;
    std::optional<store::Category> editedCategory;
    std::optional<std::string> initialName;
};

// One entry of the parent chooser: none for "[None] (Top-Level Category)".
struct ParentCandidate {
    std::optional<std::int64_t> id;
    std::string label;
};

class CategoryEditDialogState {
public:
    // `managerFilter` names a new category when no initial name is passed; `snapshot` is the
    // manager's category list at opening (empty while it has none).
    CategoryEditDialogState(CategoryEditRequest request, const std::string& managerFilter,
                            std::vector<store::Category> snapshot);

    bool isEditing() const { return request_.editedCategory.has_value(); }
    // "Edit Category", "New Subcategory" or "New Category".
    std::string title() const;
    const std::string& initialName() const { return initialName_; }
    const std::string& type() const { return type_; }
    const std::string& color() const { return color_; }
    const std::optional<std::int64_t>& parentId() const { return parentId_; }
    bool showsTypeChips() const { return !parentId_.has_value(); }
    // Whether a swatch shows as chosen: its text equals the chosen colour exactly.
    bool isSelectedColor(const std::string& color) const { return color == color_; }
    bool isSaving() const { return saving_; }

    // A category may be the parent: its type equals the chosen type exactly, and when editing it is
    // neither the edited category nor beneath it.
    bool isEligibleParent(const store::Category& candidate) const;
    // "[None] (Top-Level Category)", then the eligible categories by their path label lower-cased
    // (then id), each labelled with its path ("Auto : Fuel").
    std::vector<ParentCandidate> parentItems() const;
    // The redraw's rule: a chosen parent that is no longer eligible is dropped.
    void dropIneligibleParent();
    // The label the parent field shows: "Select Parent Category" for none.
    std::string parentFieldText() const;

    // The chooser's answer: none while no parent is chosen changes nothing; otherwise it becomes the
    // parent (so dismissing the chooser clears a chosen parent).
    void chooseParentResult(std::optional<std::int64_t> result);
    // A type chip: the type and its accent colour.
    void chooseType(const std::string& type);
    void chooseColor(const std::string& color) { color_ = color; }

    // "Save Category": the name trimmed; blank, or a save running, does nothing and answers false.
    // A new category is inserted; an edit rewrites name, type, colour and parent of its row and
    // leaves the other columns as stored. A chosen parent lends its type and colour. The parent is
    // checked on the stored rows first: one that is the category or lies beneath it writes nothing
    // and answers false. A name a sibling under the new parent already has writes nothing, answers
    // false and leaves the reason in refusal() (an edit that keeps its name and place is not
    // refused, so duplicates made before the rule stay editable). A database failure throws
    // (nothing written).
    bool saveCategory(const std::string& nameText, store::BooksDatabase& database);
    // Why the last save wrote nothing, when a message should say so.
    const std::optional<std::string>& refusal() const { return refusal_; }

private:
    const store::Category* snapshotCategory(std::int64_t id) const;

    CategoryEditRequest request_;
    std::vector<store::Category> snapshot_;
    OrderedIdSet excluded_;
    std::string initialName_;
    std::string type_;
    std::string color_;
    std::optional<std::int64_t> parentId_;
    bool saving_ = false;
    std::optional<std::string> refusal_;
};

// What a category dialog says when its write failed: "The category was not saved: " + failure.
std::string categoryNotSavedText(const std::string& failure);

// Whether `parentId`, followed upward through the stored parent links, reaches `categoryId` (or is
// it): making it the parent would close a loop.
bool wouldMakeLoop(store::BooksDatabase& database, std::int64_t categoryId, std::int64_t parentId);

}  // namespace kebro::accounts

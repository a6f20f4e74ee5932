#pragma once
// The category edit dialog: a 380-pixel card in a movable panel over a CategoryEditDialogState, with
// the parent chosen in a searchable chooser (ParentCategoryField). "Save Category" writes one row and
// closes the dialog; it has no result.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_edit_model.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "widgets/modal_host.h"

namespace kebro::accounts {

// The parent field: shows the chosen parent's label (or a dim "Select Parent Category") and opens the
// chooser when tapped.
class ParentCategoryField : public Gtk::Button {
public:
    explicit ParentCategoryField(bool isDark);
    ~ParentCategoryField() override;

    void setItems(std::vector<ParentCandidate> items) { items_ = std::move(items); }
    const std::vector<ParentCandidate>& items() const { return items_; }
    void setValue(std::optional<std::int64_t> value, const std::string& text);
    const std::optional<std::int64_t>& value() const { return value_; }
    // Runs with the chooser's answer, unless it was none while the value was none too.
    std::function<void(std::optional<std::int64_t>)> onChanged;
    // Opens the chooser and waits for it (a tap on the field does the same).
    void chooseParentCategory();

    Gtk::Label& text() { return text_; }

private:
    bool dark_;
    std::vector<ParentCandidate> items_;
    std::optional<std::int64_t> value_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Label text_;
    Gtk::Image arrow_;
    Alive alive_;
};

class CategoryEditDialog : public Gtk::Box {
public:
    CategoryEditDialog(ProviderScope& scope, CategoryEditDialogState state, bool isDark);

    CategoryEditDialogState& state() { return state_; }
    Gtk::Label& titleLabel() { return title_; }
    Gtk::Entry& nameField() { return nameField_; }
    ParentCategoryField& parentField() { return parentField_; }
    Gtk::Box& typeSection() { return typeSection_; }
    Gtk::Button& saveButton() { return saveButton_; }
    // The red line that tells a failed save; hidden otherwise.
    Gtk::Label& errorLabel() { return error_; }
    Gtk::Button* swatch(const std::string& colour);
    Gtk::Button* typeChip(const std::string& type);

    // "Save Category": closes once the row is written; a failed write keeps the dialog and its input
    // and says why.
    void save();

private:
    void buildHeader();
    void buildBody();
    void render();

    ProviderScope& scope_;
    CategoryEditDialogState state_;
    bool dark_;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Label title_;
    Gtk::Entry nameField_;
    ParentCategoryField parentField_;
    Gtk::Box typeSection_{Gtk::ORIENTATION_VERTICAL, 6};
    std::vector<std::pair<std::string, Gtk::Button*>> chips_;
    Gtk::FlowBox swatchBox_;
    std::vector<std::pair<std::string, Gtk::Button*>> swatches_;
    Gtk::Label error_;
    Gtk::Button saveButton_;
};

// Opens the dialog over `host` (a tap outside closes it without saving) and returns at once.
// `managerFilter` is the manager's filter text, the name of a new category when none is given.
void showCategoryEditDialog(widgets::ModalHost& host, ProviderScope& scope, CategoryEditRequest request,
                            const std::string& managerFilter);

}  // namespace kebro::accounts

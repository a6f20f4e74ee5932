#pragma once
// The "New Category" dialog: a 400-pixel card in a movable panel that renders a
// NewCategoryDialogState, follows the categories stream for its parent list and closes with the new
// category's id once "Create Category" (or Enter) has stored it.
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/new_category_dialog_model.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "widgets/modal_host.h"

namespace kebro::accounts {

class NewCategoryDialog : public Gtk::Box {
public:
    // `scope` holds the books and the categories stream.
    NewCategoryDialog(ProviderScope& scope, bool isDark, std::optional<std::int64_t> parentId,
                      std::optional<std::string> initialName);
    ~NewCategoryDialog() override;

    NewCategoryDialogState& state() { return state_; }
    Gtk::Entry& nameField() { return nameField_; }
    Gtk::ComboBoxText& parentMenu() { return parentMenu_; }
    Gtk::Label& titleLabel() { return title_; }
    Gtk::Box& typeRow() { return typeRow_; }
    Gtk::Button& createButton() { return createButton_; }
    // The red line that tells a failed save; hidden otherwise.
    Gtk::Label& errorLabel() { return error_; }
    // The swatch of a palette colour.
    Gtk::Button* swatch(const std::string& colour);
    Gtk::Button* typeChip(const std::string& type);

    // "Create Category": stores the row and closes the dialog with its id; a failed write keeps the
    // dialog and its input and says why.
    void save();

private:
    void buildHeader();
    void buildBody();
    void fillParentMenu();
    void render();
    void onParentChosen();

    ProviderScope& scope_;
    NewCategoryDialogState state_;
    bool rendering_ = false;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Label title_;
    Gtk::Entry nameField_;
    Gtk::ComboBoxText parentMenu_;
    Gtk::Box typeSection_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::Box typeRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    std::vector<std::pair<std::string, Gtk::Button*>> chips_;
    Gtk::FlowBox swatchBox_;
    std::vector<std::pair<std::string, Gtk::Button*>> swatches_;
    Gtk::Label error_;
    Gtk::Button createButton_;

    sigc::connection categoriesWatch_;
};

// The dialog in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeNewCategoryDialog(ProviderScope& scope, bool isDark,
                                                   std::optional<std::int64_t> parentId,
                                                   std::optional<std::string> initialName);

// Shows the dialog over `host` (a tap outside closes it) and answers the new category's id, or none
// when it was closed without saving. `host` must outlive the wait.
Task<std::optional<std::int64_t>> showNewCategoryDialog(widgets::ModalHost& host, bool isDark,
                                                        std::optional<std::int64_t> parentId = std::nullopt,
                                                        std::optional<std::string> initialName = std::nullopt,
                                                        ProviderScope* scope = nullptr);

}  // namespace kebro::accounts

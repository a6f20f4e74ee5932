#pragma once
// The category search picker: a 520 × 420 movable dialog listing the whole category tree as one
// indented list ("Uncategorized" first) with a search field above it. A tap on a line closes it with
// that line's id (-1 for "Uncategorized"); "Create New Category" and the create line open the
// new-category dialog with the typed text and close the picker with the id it stores.
#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_search_picker_model.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/rows.h"
#include "widgets/modal_host.h"

namespace kebro::accounts {

class CategorySearchPicker : public Gtk::Box {
public:
    // `scope` holds the books the new-category dialog writes to.
    CategorySearchPicker(const std::vector<store::Category>& allCategories, bool isDark, ProviderScope& scope);
    ~CategorySearchPicker() override;

    CategorySearchPickerState& state() { return state_; }
    Gtk::Entry& searchField() { return search_; }
    Gtk::TreeView& list() { return list_; }
    Gtk::Button& createNewButton() { return createNew_; }
    // The create line; shown only while it is offered.
    Gtk::Button& createLine() { return createLine_; }
    // The ids of the lines shown, in order.
    std::vector<std::int64_t> shownIds() const;
    // Taps the shown line at `position` (as a click on it does).
    void tapLine(std::size_t position);

    // Opens the new-category dialog pre-named `name`; closes the picker with the id it stores.
    void createCategoryFromSearch(std::optional<std::string> name);

private:
    class Columns : public Gtk::TreeModelColumnRecord {
    public:
        Columns() {
            add(id);
            add(markup);
            add(depth);
        }
        Gtk::TreeModelColumn<std::int64_t> id;
        Gtk::TreeModelColumn<Glib::ustring> markup;
        Gtk::TreeModelColumn<int> depth;
    };

    void buildList();
    void refresh();

    ProviderScope& scope_;
    bool dark_;
    CategorySearchPickerState state_;
    Alive alive_;

    Gtk::Box searchRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    std::unique_ptr<Gtk::Widget> grab_;
    Gtk::Box grabBar_;
    Gtk::Entry search_;
    Gtk::Button createNew_;
    Gtk::Button createLine_;
    Gtk::Label createLineLabel_;
    Gtk::ScrolledWindow scroller_;
    Gtk::TreeView list_;
    Columns columns_;
    Glib::RefPtr<Gtk::ListStore> store_;
    Gtk::TreeViewColumn column_;
    Gtk::CellRendererText cell_;
};

// The picker in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeCategorySearchPicker(const std::vector<store::Category>& allCategories,
                                                      bool isDark, ProviderScope& scope);

// Shows the picker over `host` (a tap outside or Escape closes it) and answers the chosen id (-1 for
// "Uncategorized"), the id of a category created from it, or none. `host` must outlive the wait.
Task<std::optional<std::int64_t>> showCategorySearchPicker(widgets::ModalHost& host,
                                                           const std::vector<store::Category>& allCategories,
                                                           bool isDark, ProviderScope* scope = nullptr);

}  // namespace kebro::accounts

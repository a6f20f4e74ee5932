#pragma once
// The "Categories & Subcategories Manager": a 520 × 600 movable panel with four tabs over the
// category tree, a filter, and the add, edit and delete actions of every row. It writes nothing
// itself: it redraws whenever its categories stream delivers, so saves and deletions show by
// themselves. Only the shown tab is built, and a collapsed row builds none of the rows beneath it.
#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_manager_model.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/rows.h"
#include "widgets/modal_host.h"

namespace kebro::accounts {

// A top-level row: an arrow that opens or closes it, the row's own line, and the rows beneath it
// while open. Unlike Gtk::Expander it keeps the buttons of its line reachable by assistive
// technology.
class CategoryRowTile : public Gtk::Box {
public:
    explicit CategoryRowTile(Gtk::Widget& line);
    bool get_expanded() const { return toggle_.get_active(); }
    void set_expanded(bool expanded) { toggle_.set_active(expanded); }
    // The rows beneath, or nullptr while none were built.
    Gtk::Widget* beneath() const { return beneath_; }
    void setBeneath(Gtk::Widget& rows);
    auto signal_toggled() { return toggle_.signal_toggled(); }

private:
    void showState();

    Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::ToggleButton toggle_;
    Gtk::Image arrow_;
    Gtk::Widget* beneath_ = nullptr;
};

class CategoryManagerDialog : public Gtk::Box {
public:
    explicit CategoryManagerDialog(ProviderScope& scope = appScope());
    ~CategoryManagerDialog() override;

    CategoryManagerDialogState& state() { return state_; }
    Gtk::Entry& filterField() { return filter_; }
    Gtk::Notebook& tabs() { return tabs_; }
    // The expandable row of a top-level category in the shown tab, by its key ("cat_12").
    CategoryRowTile* topRow(const std::string& key);
    // The texts of the shown tab: each top row's name and subtitle, the rows beneath expanded ones,
    // the quick-add entries and "No categories found.", in order.
    std::vector<std::string> shownTexts() const;

    // The row actions.
    void addMainCategory();
    void addChildFromRow(const store::Category& category);
    void editCategoryFromRow(const store::Category& category);
    void deleteCategoryFromRow(const store::Category& category);

private:
    void buildHeader();
    void redraw();
    void fillTab(std::size_t index);
    Gtk::Widget* makeTopRow(const ManagerTopRow& row);
    Gtk::Widget* makeSubRow(const ManagerSubRow& row);
    void fillBeneath(CategoryRowTile& tile, const ManagerTopRow& row);
    Gtk::Button* iconButton(const char* icon, const std::string& tooltip, const std::string& name);
    void applyTheme(bool dark);

    ProviderScope& scope_;
    CategoryManagerDialogState state_;
    std::vector<ManagerTopRow> shownRows_;
    std::map<std::string, CategoryRowTile*> expanders_;
    bool filling_ = false;

    Gtk::Box headerRow_{Gtk::ORIENTATION_HORIZONTAL, 10};
    std::unique_ptr<Gtk::Widget> header_;
    Gtk::Entry filter_;
    Gtk::Stack content_;
    Gtk::Spinner loading_;
    Gtk::Label error_;
    Gtk::Notebook tabs_;
    std::vector<Gtk::Box*> tabBoxes_;

    sigc::connection switchWatch_;
    sigc::connection categoriesWatch_;
    sigc::connection darkWatch_;
    Alive alive_;
};

// The manager in its movable panel, as the modal host shows it.
std::unique_ptr<Gtk::Widget> makeCategoryManagerDialog(ProviderScope& scope = appScope());

// The delete confirmation over `host`. "Delete" runs `remove` while it stays open: true once that
// succeeds; a failure is shown in it, for another try or "Cancel". "Cancel" or a tap outside: false.
Task<bool> confirmCategoryDelete(widgets::ModalHost* host, bool dark, std::string title, std::string text,
                                 std::function<Task<void>()> remove);

}  // namespace kebro::accounts

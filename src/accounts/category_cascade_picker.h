#pragma once
// The cascade category picker: up to three stacked drop-down fields (category, subcategory,
// sub-subcategory) over a CategoryCascadeState, with an entry on each level that creates a missing
// category on the spot. The embedder holds the chosen id: it hands the picker its value and the
// current category list through update() and hears every choice through onChanged.
#include <gtkmm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "accounts/category_cascade_model.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "store/rows.h"

namespace kebro::accounts {

class CategoryCascadePicker : public Gtk::Box {
public:
    using AddCategory = std::function<Task<std::optional<std::int64_t>>(std::optional<std::int64_t> parentId)>;

    // `label` heads the first field; `scope` holds the books the new-category dialog writes to.
    CategoryCascadePicker(std::string label, bool isDark, ProviderScope& scope = appScope());
    ~CategoryCascadePicker() override;

    // The embedder's value and category list, at every rebuild of the embedder.
    void update(std::optional<std::int64_t> value, std::vector<store::Category> allCategories);
    void setDark(bool dark) { dark_ = dark; }

    // Called with the id the picker now stands for, or none.
    std::function<void(std::optional<std::int64_t>)> onChanged;
    // Opens the new-category dialog under a parent and answers the new id; by default the real
    // dialog over the modal host the picker sits in.
    AddCategory addCategory;

    CategoryCascadeState& state() { return state_; }
    // The fields as drawn now (one to three).
    const std::vector<CascadeField>& shownFields() const { return fields_; }
    Gtk::ComboBox& field(int level) { return sections_[std::size_t(level - 1)].combo; }
    // Redraws the fields from the state.
    void refresh();
    // Chooses the entry at `position` of field `level` (as the user does).
    void choose(int level, std::size_t position);

private:
    struct Section {
        Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 4};
        Gtk::Label label;
        Gtk::ComboBox combo;
        Glib::RefPtr<Gtk::ListStore> store;
        Gtk::CellRendererText cell;
        std::vector<CascadeEntry> entries;
    };
    class Columns : public Gtk::TreeModelColumnRecord {
    public:
        // The plain text first: a screen reader speaks a drop-down's items by their first text column.
        Columns() {
            add(spoken);
            add(markup);
        }
        Gtk::TreeModelColumn<Glib::ustring> spoken;
        Gtk::TreeModelColumn<Glib::ustring> markup;
    };

    void onComboChanged(int level);
    void runAdd(int level, std::optional<std::int64_t> parentId);

    std::string label_;
    bool dark_;
    ProviderScope& scope_;
    CategoryCascadeState state_;
    std::vector<CascadeField> fields_;
    Columns columns_;
    std::array<Section, 3> sections_;
    bool rendering_ = false;
    Alive alive_;
};

}  // namespace kebro::accounts

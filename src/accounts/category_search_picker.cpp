/*
 * Builds the picker's widgets, shows the lines the state keeps, and closes the dialog with an id.
 * A change of the search field goes to the state first and then to refresh, which refills the list
 * store from the filtered positions; a tapped row is turned back into an id through those same
 * positions, so store and state must stay in step. Creating a category takes a longer way: a task
 * waits for the new-category dialog and closes the picker with the id it brings. Watches from
 * alive_ guard the work that finishes later.
 */
#include "accounts/category_search_picker.h"

#include <any>
#include <utility>

#include "accounts/category_dialog_style.h"
#include "accounts/new_category_dialog.h"
#include "platform/log.h"
#include "widgets/movable_panel.h"
#include "widgets/widget_names.h"

namespace kebro::accounts {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "CategorySearchPicker";
constexpr int kIndentPerLevel = 16;

std::string lineMarkup(const CategoryPickerEntry& entry) {
    // Names are escaped because a raw & or < would break the Pango markup. Lines below the top
    // level show the whole path, so a line kept because an ancestor matched shows why.
    if (entry.depth == 0)
        return colourDotMarkup(entry.color) + "  <b>" + Glib::Markup::escape_text(entry.name).raw() + "</b>";
    return Glib::Markup::escape_text("└─ " + entry.path).raw();
}

// Waits for the new-category dialog, then closes the picker with the new id while it is shown.
Task<void> createFromSearch(CategorySearchPicker* picker, Alive::Watch watch, ModalHost* host, bool dark,
                            std::optional<std::string> name, ProviderScope* scope) {
    Task<std::optional<std::int64_t>> dialog = showNewCategoryDialog(*host, dark, std::nullopt, name, scope);
    const std::optional<std::int64_t> id = co_await std::move(dialog);
    // The picker may be gone by the time the dialog ends, so the watch is tested before `picker`
    // is touched. A dialog that ends without an id leaves the picker open.
    if (!watch || !id) co_return;
    // The any holds an int64_t, the type showCategorySearchPicker asks showDialog for.
    ModalHost::closeDialogOf(*picker, std::any(*id));
}

}  // namespace

CategorySearchPicker::CategorySearchPicker(const std::vector<store::Category>& allCategories, bool isDark,
                                           ProviderScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), scope_(scope), dark_(isDark), state_(allCategories) {
    installCategoryDialogStyle();
    nameWidget(*this, "category-search-picker");
    get_style_context()->add_class("kebro-dialog");
    applyCategoryTheme(*this, isDark);
    set_size_request(520, 420);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);

    grabBar_.set_size_request(40, 5);
    grabBar_.set_halign(Gtk::ALIGN_CENTER);
    grabBar_.set_valign(Gtk::ALIGN_CENTER);
    grabBar_.get_style_context()->add_class("kebro-cat-grab");
    grab_ = std::make_unique<PanelDragHandle>(grabBar_);
    grab_->set_size_request(-1, 16);
    pack_start(*grab_, false, false);

    search_.set_placeholder_text("Search or add category...");
    nameWidget(search_, "category-search-field", "Search or add category");
    search_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            state_.setSearchText(search_.get_text());
            refresh();
        });
    });
    searchRow_.pack_start(search_, true, true);
    createNew_.set_label("Create New Category");
    createNew_.set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
    createNew_.set_always_show_image(true);
    createNew_.get_style_context()->add_class("kebro-cat-create");
    nameWidget(createNew_, "category-search-create-new");
    createNew_.signal_clicked().connect(
        [this] { guarded(kClass, [this] { createCategoryFromSearch(state_.trimmedSearch()); }); });
    searchRow_.pack_start(createNew_, false, false);
    pack_start(searchRow_, false, false);

    createLineLabel_.set_halign(Gtk::ALIGN_START);
    createLineLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    createLine_.add(createLineLabel_);
    createLine_.set_relief(Gtk::RELIEF_NONE);
    createLine_.get_style_context()->add_class("kebro-cat-create-line");
    nameWidget(createLine_, "category-search-create-line");
    createLine_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // The name is worked out again at the click rather than read from the label, which
            // holds the whole sentence.
            if (auto name = state_.createLineName()) createCategoryFromSearch(name);
        });
    });
    pack_start(createLine_, false, false);

    // The order matters: refresh fills the store that buildList creates, and it hides the create
    // line that show_all_children has just shown.
    buildList();
    show_all_children();
    refresh();
    // The dialog host gives its layer the focus after showing it: the search field takes it from
    // there, once the loop is back, so that typing searches at once.
    search_.signal_map().connect([this] {
        // The picker can be destroyed before the idle call runs; the watch then stops it from
        // touching the field.
        Glib::signal_idle().connect_once([this, shown = alive_.watch()] {
            if (shown) search_.grab_focus();
        });
    });
}

// Revoked before the members go, so that a pending idle call or createFromSearch finds its watch
// ended.
CategorySearchPicker::~CategorySearchPicker() { alive_.revoke(); }

void CategorySearchPicker::buildList() {
    store_ = Gtk::ListStore::create(columns_);
    cell_.property_ellipsize() = Pango::ELLIPSIZE_END;
    cell_.set_fixed_height_from_font(1);
    cell_.property_ypad() = 6;
    column_.pack_start(cell_, true);
    column_.set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    column_.set_expand(true);
    // One renderer draws all the rows, so both properties are set anew for each. A line at depth 2
    // gets a padding of 8 + 16 × 2 = 40 pixels.
    column_.set_cell_data_func(cell_, [this](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
        const Gtk::TreeModel::Row row = *it;
        cell_.property_markup() = row[columns_.markup];
        cell_.property_xpad() = 8 + kIndentPerLevel * row.get_value(columns_.depth);
    });
    list_.append_column(column_);
    list_.set_headers_visible(false);
    // In this mode all rows share one height, so GTK need not measure each. It requires fixed
    // sizing of every column, hence set_sizing above.
    list_.set_fixed_height_mode(true);
    list_.set_enable_search(false);
    list_.set_activate_on_single_click(true);
    list_.set_grid_lines(Gtk::TREE_VIEW_GRID_LINES_HORIZONTAL);
    list_.get_style_context()->add_class("kebro-cat-list");
    nameWidget(list_, "category-search-list");
    list_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
        guarded(kClass, [this, &path] {
            // The store is flat, so the first path index is the position among the shown lines.
            if (!path.empty()) tapLine(std::size_t(path[0]));
        });
    });
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(list_);
    pack_start(scroller_, true, true);
}

void CategorySearchPicker::refresh() {
    // Detached while refilled, so the view does not redo its layout per row.
    list_.unset_model();
    store_->clear();
    const auto& entries = state_.pickerEntries();
    // Row n of the store is filteredPositions()[n]; tapLine relies on it.
    for (std::size_t i : state_.filteredPositions()) {
        Gtk::TreeModel::Row row = *store_->append();
        row[columns_.id] = entries[i].id;
        row[columns_.markup] = lineMarkup(entries[i]);
        row[columns_.depth] = entries[i].depth;
    }
    list_.set_model(store_);
    const std::optional<std::string> create = state_.createLineName();
    createLine_.set_visible(create.has_value());
    if (create) createLineLabel_.set_text(createLineText(*create));
}

std::vector<std::int64_t> CategorySearchPicker::shownIds() const {
    std::vector<std::int64_t> out;
    for (const auto& row : store_->children()) out.push_back(row.get_value(columns_.id));
    return out;
}

void CategorySearchPicker::tapLine(std::size_t position) {
    const auto& shown = state_.filteredPositions();
    if (position >= shown.size()) return;
    ModalHost::closeDialogOf(*this, std::any(state_.pickerEntries()[shown[position]].id));
}

void CategorySearchPicker::createCategoryFromSearch(std::optional<std::string> name) {
    ModalHost* host = ModalHost::of(*this);
    // Without a modal host there is nothing to open the dialog over, so the request is dropped.
    if (host == nullptr) return;
    start(createFromSearch(this, alive_.watch(), host, dark_, std::move(name), &scope_), kClass);
}

std::unique_ptr<Gtk::Widget> makeCategorySearchPicker(const std::vector<store::Category>& allCategories,
                                                      bool isDark, ProviderScope& scope) {
    auto* picker = Gtk::manage(new CategorySearchPicker(allCategories, isDark, scope));
    // The constructor shows only the children, so the picker itself still has to be shown.
    picker->show();
    auto panel = std::make_unique<MovablePanel>(*picker);
    panel->get_accessible()->set_name("Choose Category");
    return panel;
}

Task<std::optional<std::int64_t>> showCategorySearchPicker(ModalHost& host,
                                                           const std::vector<store::Category>& allCategories,
                                                           bool isDark, ProviderScope* scope) {
    // This function is no coroutine: the picker copies what it needs from `allCategories` here,
    // before the task is handed back, so the list need not outlive the call.
    std::unique_ptr<Gtk::Widget> picker = makeCategorySearchPicker(allCategories, isDark, scope ? *scope : appScope());
    return showDialog<std::int64_t>(host, std::move(picker), ModalOptions{true, "category-search-picker"});
}

}  // namespace kebro::accounts

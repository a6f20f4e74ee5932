/*
 * Shows the category tree in tabs with a filter, and starts adding, editing and deleting from its
 * rows. Each change of filter, tab, theme or category data ends in redraw(), which reads the
 * provider, picks the loading, error or tabs page, rebuilds shownRows_ and lets fillTab replace
 * the row widgets. Which rows are open, the tab and the filter text live in state_, so they
 * survive that rebuilding. The filling_ flag keeps signals raised by the rebuilding from being
 * taken for the user's. Deletion runs as a coroutine that can outlast the widgets, so it asks an
 * Alive watch before it touches them.
 */
#include "accounts/category_manager_dialog.h"

#include <any>
#include <utility>

#include "accounts/category_deletion.h"
#include "accounts/category_dialog_style.h"
#include "accounts/category_edit_dialog.h"
#include "accounts/category_tree.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/message_text.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "widgets/movable_panel.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::accounts {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "CategoryManagerDialog";

// Needed wherever stored text goes into Pango markup: a category named "R&D" has to arrive as
// "R&amp;D", or the markup does not parse.
std::string escaped(const std::string& text) { return Glib::Markup::escape_text(text).raw(); }

// Takes markup, not text, so callers pass names through escaped() first.
Gtk::Label* plainLabel(const std::string& markup) {
    auto* label = Gtk::manage(new Gtk::Label());
    label->set_markup(markup);
    label->set_xalign(0.0f);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    return label;
}

// The delete confirmation. "Delete" runs the deletion while the card stays: it closes with true once
// the deletion is done, and otherwise shows why and offers both buttons again.
class DeleteConfirmation : public Gtk::Box {
public:
    DeleteConfirmation(bool dark, const std::string& title, const std::string& text, std::function<Task<void>()> remove)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), remove_(std::move(remove)) {
        nameWidget(*this, "category-delete-confirmation");
        get_style_context()->add_class("kebro-dialog");
        applyCategoryTheme(*this, dark);
        set_size_request(420, -1);
        set_halign(Gtk::ALIGN_CENTER);
        set_valign(Gtk::ALIGN_CENTER);
        auto* heading = plainLabel("<b>" + escaped(title) + "</b>");
        heading->get_style_context()->add_class("kebro-cat-title");
        pack_start(*heading, false, false);
        // Built from plain text rather than markup, so the message needs no escaping.
        auto* body = Gtk::manage(new Gtk::Label(text));
        body->set_line_wrap(true);
        body->set_max_width_chars(48);
        body->set_xalign(0.0f);
        pack_start(*body, false, false);
        styleCategoryError(error_, "category-delete-error");
        pack_start(error_, false, false);
        auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        cancel_.set_label("Cancel");
        cancel_.set_relief(Gtk::RELIEF_NONE);
        nameWidget(cancel_, "category-delete-cancel");
        removeButton_.set_label("Delete");
        removeButton_.get_style_context()->add_class("kebro-cat-danger");
        nameWidget(removeButton_, "category-delete-yes");
        // Both ways of closing answer with a bool, the type confirmCategoryDelete awaits.
        cancel_.signal_clicked().connect(
            [this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this, std::any(false)); }); });
        removeButton_.signal_clicked().connect([this] { guarded(kClass, [this] { confirm(); }); });
        buttons->pack_end(removeButton_, false, false);
        buttons->pack_end(cancel_, false, false);
        pack_start(*buttons, false, false);
        show_all();
    }
    // A deletion still running then finds its watch dead and leaves this card alone.
    ~DeleteConfirmation() override { alive_.revoke(); }

    Gtk::Label& errorLabel() { return error_; }

private:
    // The insensitive button doubles as the mark of a running deletion, so a second confirm is
    // dropped. The message of an earlier failure is cleared before the new attempt.
    void confirm() {
        if (!removeButton_.get_sensitive()) return;
        showCategoryError(error_, std::nullopt);
        setBusy(true);
        start(runDeletion(this, alive_.watch(), remove_), kClass);
    }
    void setBusy(bool busy) {
        cancel_.set_sensitive(!busy);
        removeButton_.set_sensitive(!busy);
    }
    // Static, with the watch and the function passed by value: the coroutine's frame keeps its own
    // copies, which stay valid if the card is destroyed during the await. Only self can dangle,
    // and it is used only after the watch has been checked.
    static Task<void> runDeletion(DeleteConfirmation* self, Alive::Watch watch, std::function<Task<void>()> remove) {
        // Keeps the outcome until after the try block, so success and failure both pass the same
        // check of the watch.
        std::optional<std::string> failure;
        try {
            Task<void> removing = remove();
            co_await std::move(removing);
        } catch (const std::exception& e) {
            failure = messageOf(e);
        }
        if (!watch) co_return;
        if (!failure) {
            // Closing may destroy the card, so nothing touches self after this.
            ModalHost::closeDialogOf(*self, std::any(true));
            co_return;
        }
        // The transaction was taken back: the category and its entries are as they were.
        logLine(kClass, "Deleting the category failed: " + *failure);
        self->setBusy(false);
        showCategoryError(self->error_, categoryNotDeletedText(*failure));
    }

    // Handed to each run as a copy, so it is still here for another try after a failure.
    std::function<Task<void>()> remove_;
    Gtk::Label error_;
    Gtk::Button cancel_;
    Gtk::Button removeButton_;
    Alive alive_;
};

}  // namespace

// The toggle is the one record of open or closed; showState() derives the arrow and the visibility
// of the rows from it. It is called once here because no toggle signal has set the first arrow
// yet.
CategoryRowTile::CategoryRowTile(Gtk::Widget& line) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2) {
    toggle_.set_relief(Gtk::RELIEF_NONE);
    toggle_.set_valign(Gtk::ALIGN_CENTER);
    toggle_.add(arrow_);
    toggle_.set_tooltip_text("Show subcategories");
    toggle_.get_accessible()->set_name("Show subcategories");
    toggle_.signal_toggled().connect([this] { showState(); });
    line_.pack_start(toggle_, false, false);
    line_.pack_start(line, true, true);
    pack_start(line_, false, false);
    showState();
}

// Rows may arrive when the tile is already open or still closed, so showState() runs again to
// match them to the toggle.
void CategoryRowTile::setBeneath(Gtk::Widget& rows) {
    beneath_ = &rows;
    pack_start(rows, false, false);
    showState();
}

void CategoryRowTile::showState() {
    const bool open = toggle_.get_active();
    arrow_.set_from_icon_name(open ? "pan-down-symbolic" : "pan-end-symbolic", Gtk::ICON_SIZE_BUTTON);
    // A tile that has not been opened yet has no rows, only an arrow to set.
    if (beneath_ == nullptr) return;
    if (open)
        beneath_->show_all();
    else
        beneath_->hide();
}

// A coroutine, so the texts come by value: references could dangle once it suspends. It answers
// true only after the deletion has succeeded, because the card closes with true only then.
Task<bool> confirmCategoryDelete(ModalHost* host, bool dark, std::string title, std::string text,
                                 std::function<Task<void>()> remove) {
    if (host == nullptr) co_return false;
    std::unique_ptr<Gtk::Widget> card = std::make_unique<DeleteConfirmation>(dark, title, text, std::move(remove));
    ModalOptions options{true, "category-delete-confirmation"};
    const std::optional<bool> answer = co_await showDialog<bool>(*host, std::move(card), std::move(options));
    // A card closed without an answer counts as not deleted.
    co_return answer.value_or(false);
}

CategoryManagerDialog::CategoryManagerDialog(ProviderScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), scope_(scope) {
    installCategoryDialogStyle();
    nameWidget(*this, "category-manager-dialog");
    get_style_context()->add_class("kebro-dialog");
    set_size_request(520, 600);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    buildHeader();

    // One scroller and box per entry of managerTabs(), in its order, so a single index serves the
    // notebook page, tabBoxes_ and the tab's category type.
    for (std::size_t i = 0; i < managerTabs().size(); ++i) {
        auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
        scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
        box->set_margin_top(6);
        scroller->add(*box);
        tabBoxes_.push_back(box);
        auto* tabLabel = Gtk::manage(new Gtk::Label(managerTabs()[i].title));
        tabs_.append_page(*scroller, *tabLabel);
        nameWidget(*scroller, std::string("category-manager-tab-") + std::to_string(i));
    }
    nameWidget(tabs_, "category-manager-tabs");

    filter_.set_placeholder_text("Filter categories & subcategories...");
    filter_.set_icon_from_icon_name("system-search-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    nameWidget(filter_, "category-manager-filter", "Filter categories & subcategories");
    filter_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            state_.setCategoryFilter(filter_.get_text());
            redraw();
        });
    });

    loading_.set_size_request(32, 32);
    loading_.set_halign(Gtk::ALIGN_CENTER);
    loading_.set_valign(Gtk::ALIGN_CENTER);
    error_.set_line_wrap(true);
    error_.set_justify(Gtk::JUSTIFY_CENTER);
    nameWidget(error_, "category-manager-error");
    // redraw() chooses among these three pages by the same names.
    content_.add(loading_, "loading");
    content_.add(error_, "error");
    content_.add(tabs_, "tabs");

    // The tabs sit above the filter, as the header's tab bar; the pages below it.
    tabs_.set_show_border(false);
    auto* tabsAndFilter = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    // The filter stays outside the stack, so it remains on screen while the spinner or an error is
    // shown.
    tabsAndFilter->pack_start(filter_, false, false);
    tabsAndFilter->pack_start(content_, true, true);
    pack_start(*tabsAndFilter, true, true);

    auto* done = Gtk::manage(new Gtk::Button("Done"));
    done->get_style_context()->add_class("kebro-cat-create");
    done->set_halign(Gtk::ALIGN_END);
    nameWidget(*done, "category-manager-done");
    done->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    pack_start(*done, false, false);

    // Must come before the first redraw(): a Gtk::Stack switches only to a child that is itself
    // visible.
    show_all_children();
    // Connected once the pages exist: appending the first page switches to it.
    switchWatch_ = tabs_.signal_switch_page().connect([this](Gtk::Widget*, guint page) {
        guarded(kClass, [this, page] {
            // A switch made by redraw() itself is ignored; otherwise it would start a second
            // redraw inside the first.
            if (filling_) return;
            state_.selectTab(page);
            redraw();
        });
    });
    // Sets the theme the dialog opens with; the watch below then follows later changes.
    applyTheme(scope_.read(darkModeProvider));
    darkWatch_ = scope_.watch(darkModeProvider, [this](const bool& dark) {
        guarded(kClass, [this, dark] {
            applyTheme(dark);
            redraw();
        });
    });
    // The value passed in is ignored because redraw() reads the provider itself, so every trigger
    // takes the same path.
    categoriesWatch_ = scope_.watch(managerCategoriesProvider,
                                    [this](const AsyncValue<std::vector<store::Category>>&) {
                                        guarded(kClass, [this] { redraw(); });
                                    });
    redraw();
}

CategoryManagerDialog::~CategoryManagerDialog() {
    // Makes the stillShown check of a deletion in progress answer false.
    alive_.revoke();
    // Taking the pages down switches pages: nothing may redraw any more.
    switchWatch_.disconnect();
    // Both callbacks hold this, so they must not fire once the dialog is gone.
    categoriesWatch_.disconnect();
    darkWatch_.disconnect();
}

void CategoryManagerDialog::buildHeader() {
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("view-list-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    headerRow_.pack_start(*icon, false, false);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = plainLabel("<b>Categories &amp; Subcategories Manager</b>");
    title->get_style_context()->add_class("kebro-cat-title");
    nameWidget(*title, "category-manager-title");
    titles->pack_start(*title, false, false);
    auto* line = plainLabel("Organize income &amp; expense taxonomy for automated transaction reporting");
    line->get_style_context()->add_class("kebro-cat-muted");
    // Wrapped rather than widening the 520-pixel panel.
    line->set_ellipsize(Pango::ELLIPSIZE_NONE);
    line->set_line_wrap(true);
    line->set_max_width_chars(36);
    titles->pack_start(*line, false, false);
    headerRow_.pack_start(*titles, true, true);
    auto* add = Gtk::manage(new Gtk::Button("Add Main Category"));
    add->set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
    add->set_always_show_image(true);
    add->set_valign(Gtk::ALIGN_CENTER);
    add->get_style_context()->add_class("kebro-cat-create");
    nameWidget(*add, "category-manager-add-main");
    add->signal_clicked().connect([this] { guarded(kClass, [this] { addMainCategory(); }); });
    headerRow_.pack_end(*add, false, false);
    // Wraps the whole header row, so the panel is dragged by it. The handle is kept in a member
    // because pack_start is given only a reference.
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);
}

void CategoryManagerDialog::applyTheme(bool dark) { applyCategoryTheme(*this, dark); }

// Loading and error return early and leave shownRows_ and the row widgets from the last good draw
// in place behind the other page. Only a loaded value goes on to choose the tab and rebuild the
// rows.
void CategoryManagerDialog::redraw() {
    const AsyncValue<std::vector<store::Category>>& value = scope_.read(managerCategoriesProvider);
    if (value.isLoading()) {
        content_.set_visible_child("loading");
        loading_.start();
        return;
    }
    loading_.stop();
    if (value.hasError()) {
        error_.set_markup("<span foreground=\"#EF4444\">" + escaped("Error: " + value.error()) + "</span>");
        content_.set_visible_child("error");
        return;
    }
    content_.set_visible_child("tabs");
    // Clamps the remembered tab to the last one: with two tabs, an index of 5 becomes 1. The
    // subtraction needs at least one tab, as zero minus one would wrap round.
    const std::size_t tab = std::min(state_.tabIndex(), managerTabs().size() - 1);
    if (tabs_.get_current_page() != int(tab)) {
        // Setting the page emits the same signal as a click, so it is muted for the length of the
        // call.
        filling_ = true;
        tabs_.set_current_page(int(tab));
        filling_ = false;
    }
    // Filled before fillTab(), which builds from it. The toggle handlers and shownTexts() read it
    // afterwards, so it has to match the widgets on screen.
    shownRows_ = buildCategoryTreeView(value.value(), managerTabs()[tab].type, state_.filterText());
    fillTab(tab);
}

// Replaces all row widgets. The boxes of all tabs are emptied but only the one at index is filled,
// so hidden tabs hold no rows and get theirs when they are selected. The index must already be
// within range, as redraw() ensures.
void CategoryManagerDialog::fillTab(std::size_t index) {
    filling_ = true;
    // Cleared first because its pointers lead to tiles that the loop below deletes.
    expanders_.clear();
    for (Gtk::Box* box : tabBoxes_)
        for (Gtk::Widget* child : box->get_children()) delete child;
    Gtk::Box& box = *tabBoxes_[index];
    if (shownRows_.empty()) {
        auto* none = Gtk::manage(new Gtk::Label("No categories found."));
        none->set_margin_top(40);
        none->get_style_context()->add_class("kebro-cat-muted");
        nameWidget(*none, "category-manager-none");
        box.pack_start(*none, true, true);
    }
    for (const ManagerTopRow& row : shownRows_) box.pack_start(*makeTopRow(row), false, false);
    // Shows everything below the box, which does not reveal closed rows: a tile that starts closed
    // has no rows beneath it yet.
    box.show_all();
    filling_ = false;
}

Gtk::Button* CategoryManagerDialog::iconButton(const char* icon, const std::string& tooltip, const std::string& name) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_image_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_tooltip_text(tooltip);
    button->set_valign(Gtk::ALIGN_CENTER);
    nameWidget(*button, name);
    return button;
}

Gtk::Widget* CategoryManagerDialog::makeTopRow(const ManagerTopRow& row) {
    // A copy, because row belongs to shownRows_, which the next redraw replaces before the old
    // buttons are deleted. The click handlers each carry their own copy in turn.
    const store::Category c = row.category;
    const std::string quoted = "\"" + c.name + "\"";
    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    head->set_hexpand(true);
    head->pack_start(*plainLabel(colourDotMarkup(categoryDrawColour(c.color))), false, false);
    auto* names = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    names->pack_start(*plainLabel("<b>" + escaped(c.name) + "</b>"), false, false);
    auto* subtitle = plainLabel("<small>" + escaped(row.subtitle) + "</small>");
    subtitle->get_style_context()->add_class("kebro-cat-muted");
    names->pack_start(*subtitle, false, false);
    head->pack_start(*names, true, true);
    const std::string id = std::to_string(c.id);
    auto* add = iconButton("list-add-symbolic", "Add Subcategory under " + quoted, "category-add-under-" + id);
    auto* edit = iconButton("document-edit-symbolic", "Edit Category " + quoted, "category-edit-" + id);
    auto* remove = iconButton("user-trash-symbolic", "Delete " + quoted, "category-delete-" + id);
    add->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { addChildFromRow(c); }); });
    edit->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { editCategoryFromRow(c); }); });
    remove->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { deleteCategoryFromRow(c); }); });
    // pack_end fills from the right, so the buttons read add, edit, delete from left to right.
    head->pack_end(*remove, false, false);
    head->pack_end(*edit, false, false);
    head->pack_end(*add, false, false);

    head->set_hexpand(true);
    auto* tile = Gtk::manage(new CategoryRowTile(*head));
    nameWidget(*tile, row.key);
    // The open state is looked up by key, so a row the user opened opens again after a redraw. It
    // is set before the handler below is connected, so restoring it does not count as a click.
    const bool open = state_.isExpanded(row.key);
    tile->set_expanded(open);
    // Rows beneath a closed tile are built only when it is first opened.
    if (open) fillBeneath(*tile, row);
    const std::string key = row.key;
    // Captures the key rather than row, which may no longer exist when the user clicks.
    tile->signal_toggled().connect([this, tile, key] {
        guarded(kClass, [this, tile, &key] {
            if (filling_) return;
            state_.setExpanded(key, tile->get_expanded());
            // Closing only records the state; the tile hides its rows itself and keeps them for
            // the next opening.
            if (!tile->get_expanded()) return;
            // Finds the row in the current list by its key, and adds nothing if it is no longer
            // there.
            for (const ManagerTopRow& r : shownRows_)
                if (r.key == key) fillBeneath(*tile, r);
            tile->show_all();
        });
    });
    expanders_[row.key] = tile;
    return tile;
}

// Fills a tile once in its lifetime. Changed categories need no refill here, because a redraw
// makes new tiles.
void CategoryManagerDialog::fillBeneath(CategoryRowTile& tile, const ManagerTopRow& row) {
    if (tile.beneath() != nullptr) return;
    auto* beneath = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    for (const ManagerSubRow& sub : row.rows) beneath->pack_start(*makeSubRow(sub), false, false);
    if (row.quickAddText) {
        auto* quick = Gtk::manage(new Gtk::Button(*row.quickAddText));
        quick->set_relief(Gtk::RELIEF_NONE);
        quick->set_halign(Gtk::ALIGN_START);
        quick->get_style_context()->add_class("kebro-cat-quick-add");
        const store::Category c = row.category;
        // Does the same as the add button in the row's head: the new category goes under this top
        // row.
        quick->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { addChildFromRow(c); }); });
        beneath->pack_start(*quick, false, false);
    }
    tile.setBeneath(*beneath);
}

// Makes either an add button or a category line. Deeper levels are not nested widgets: all lines
// sit in one flat box, and the left margin alone shows the depth.
Gtk::Widget* CategoryManagerDialog::makeSubRow(const ManagerSubRow& sub) {
    const store::Category c = sub.category;
    if (sub.kind == ManagerSubRow::Kind::quickAdd) {
        auto* quick = Gtk::manage(new Gtk::Button(sub.text));
        quick->set_relief(Gtk::RELIEF_NONE);
        quick->set_halign(Gtk::ALIGN_START);
        quick->set_margin_start(sub.indent);
        quick->get_style_context()->add_class("kebro-cat-quick-add");
        quick->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { addChildFromRow(c); }); });
        return quick;
    }
    const std::string quoted = "\"" + c.name + "\"";
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    line->set_margin_start(sub.indent);
    // The first level beneath the top row gets one dash colour, and the other depths share the
    // second.
    const char* prefixColour = sub.depth == 1 ? "#94A3B8" : "#10B981";
    // A category that has children of its own is set in bold. The name is escaped in both cases,
    // since the label below reads markup.
    const std::string name = sub.hasChildren ? "<b>" + escaped(c.name) + "</b>" : escaped(c.name);
    line->pack_start(*plainLabel(std::string("<span foreground=\"") + prefixColour + "\">  - </span>" + name), true, true);
    const std::string id = std::to_string(c.id);
    auto* add = iconButton("list-add-symbolic", "Add Sub-subcategory under " + quoted, "category-add-under-" + id);
    auto* edit = iconButton("document-edit-symbolic", "Edit " + quoted, "category-edit-" + id);
    auto* remove = iconButton("user-trash-symbolic", "Delete " + quoted, "category-delete-" + id);
    add->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { addChildFromRow(c); }); });
    edit->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { editCategoryFromRow(c); }); });
    remove->signal_clicked().connect([this, c] { guarded(kClass, [this, &c] { deleteCategoryFromRow(c); }); });
    line->pack_end(*remove, false, false);
    line->pack_end(*edit, false, false);
    line->pack_end(*add, false, false);
    return line;
}

// The pointer is good only until the next fillTab(), which deletes the tiles. A key that is not on
// screen gives null.
CategoryRowTile* CategoryManagerDialog::topRow(const std::string& key) {
    const auto it = expanders_.find(key);
    return it == expanders_.end() ? nullptr : it->second;
}

// Describes the rows from shownRows_ and state_ instead of reading the widgets, so it has to
// follow the same rules as the drawing code. A closed row gives only its own line.
std::vector<std::string> CategoryManagerDialog::shownTexts() const {
    std::vector<std::string> out;
    if (shownRows_.empty()) out.push_back("No categories found.");
    for (const ManagerTopRow& row : shownRows_) {
        out.push_back(row.category.name + " | " + row.subtitle);
        if (!state_.isExpanded(row.key)) continue;
        for (const ManagerSubRow& sub : row.rows)
            out.push_back(sub.kind == ManagerSubRow::Kind::quickAdd
                              ? sub.text
                              : std::string(std::size_t(sub.depth) * 2, ' ') + "- " + sub.category.name);
        if (row.quickAddText) out.push_back(*row.quickAddText);
    }
    return out;
}

void CategoryManagerDialog::addMainCategory() {
    // The request stays empty, which means a new top-level category, and the filter text becomes
    // its suggested name. Without a host, nothing opens.
    if (ModalHost* host = ModalHost::of(*this)) showCategoryEditDialog(*host, scope_, {}, state_.filterText());
}

void CategoryManagerDialog::addChildFromRow(const store::Category& category) {
    ModalHost* host = ModalHost::of(*this);
    if (host == nullptr) return;
    CategoryEditRequest request;
    request.parentCategory = category;
    // Set even when the filter is empty; the edit state then opens with an empty name.
    request.initialName = state_.filterText();
    showCategoryEditDialog(*host, scope_, std::move(request), state_.filterText());
}

void CategoryManagerDialog::editCategoryFromRow(const store::Category& category) {
    ModalHost* host = ModalHost::of(*this);
    if (host == nullptr) return;
    CategoryEditRequest request;
    // No initial name is needed: the edit state prefers the edited category's own name, and uses
    // neither an initial name nor the filter text.
    request.editedCategory = category;
    showCategoryEditDialog(*host, scope_, std::move(request), state_.filterText());
}

// Gathers what the deletion needs from the screen into callbacks. They capture the host, the theme
// and the scope instead of this, because the deletion may still be running when the manager is
// closed. The theme is read once, at the click.
void CategoryManagerDialog::deleteCategoryFromRow(const store::Category& category) {
    ModalHost* host = ModalHost::of(*this);
    if (host == nullptr) return;
    const bool dark = scope_.read(darkModeProvider);
    // Only a pointer is captured, so the scope has to outlive the deletion.
    ProviderScope* scope = &scope_;
    CategoryDeletionUi ui;
    ui.confirm = [host, dark](std::string title, std::string text, std::function<Task<void>()> remove) {
        return confirmCategoryDelete(host, dark, std::move(title), std::move(text), std::move(remove));
    };
    // The repository is looked up when the deletion asks for it, not at the click.
    ui.repository = [scope]() -> store::DataBridgeRepository& { return scope->read(store::repositoryProvider); };
    // A slot made with mem_fun empties itself when a trackable object it calls is destroyed, which
    // a bare pointer in a lambda would not do.
    sigc::slot<void(const std::string&, std::optional<Rgb>, int)> message = sigc::mem_fun(*host, &ModalHost::showMessage);
    ui.showMessage = [message](const std::string& text, Rgb colour, int ms) { message(text, colour, ms); };
    // Carries its own watch, so it can be asked after the manager is gone.
    ui.stillShown = [watch = alive_.watch()] { return watch.alive(); };
    start(deleteCategory(category, std::move(ui)), kClass);
}

// The dialog keeps a reference to the scope, which must therefore outlive the panel returned here.
std::unique_ptr<Gtk::Widget> makeCategoryManagerDialog(ProviderScope& scope) {
    auto* dialog = Gtk::manage(new CategoryManagerDialog(scope));
    // The constructor shows only the children, so the dialog itself is shown here.
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Categories & Subcategories Manager");
    return panel;
}

}  // namespace kebro::accounts

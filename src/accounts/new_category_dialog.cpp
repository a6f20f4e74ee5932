/*
 * Builds a form for a new category and keeps it in step with a state object that holds the
 * choices. Clicks and menu changes go to state_, and render() then reads the state back into the
 * widgets; the typed name stays in its entry until save() reads it. New category data refills the
 * parent menu through a watch that lasts as long as the dialog. The rendering_ flag keeps the
 * code's own menu changes from being taken for the user's. Closing hands the new id to whoever
 * awaits showNewCategoryDialog.
 */
#include "accounts/new_category_dialog.h"

#include <any>
#include <utility>

#include "accounts/category_dialog_style.h"
#include "accounts/category_tree.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "widgets/movable_panel.h"
#include "widgets/widget_names.h"

namespace kebro::accounts {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "NewCategoryDialog";

const std::vector<store::Category>* currentCategories(ProviderScope& scope) {
    return scope.read(store::categoriesProvider).valueOrNull();
}

// An unrecognised type is labelled "Expense" too, so a type added to kCategoryTypes needs its own
// case here.
std::string chipLabel(const std::string& type) {
    if (type == "income") return "Income";
    if (type == "transfer") return "Transfer";
    return "Expense";
}

}  // namespace

NewCategoryDialog::NewCategoryDialog(ProviderScope& scope, bool isDark, std::optional<std::int64_t> parentId,
                                     std::optional<std::string> initialName)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14),
      scope_(scope),
      state_(parentId, std::move(initialName), currentCategories(scope)) {
    installCategoryDialogStyle();
    nameWidget(*this, "new-category-dialog");
    get_style_context()->add_class("kebro-dialog");
    applyCategoryTheme(*this, isDark);
    set_size_request(400, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);

    buildHeader();
    buildBody();
    fillParentMenu();
    // This must come before render(), which hides the type section when the state asks for that;
    // showing all children afterwards would bring it back.
    show_all_children();

    // Connected only after the widgets are built, because the callback refills the parent menu and
    // renders.
    categoriesWatch_ = scope_.watch(store::categoriesProvider,
                                    [this](const AsyncValue<std::vector<store::Category>>& value) {
                                        guarded(kClass, [this, &value] {
                                            // A value without data leaves the last known
                                            // categories and the menu in place.
                                            if (!value.hasData()) return;
                                            state_.setCategories(value.value());
                                            fillParentMenu();
                                            render();
                                        });
                                    });
    render();
    nameField_.grab_focus();
}

// The callback captures this, so the watch must end before the members it uses are destroyed.
NewCategoryDialog::~NewCategoryDialog() { categoriesWatch_.disconnect(); }

void NewCategoryDialog::buildHeader() {
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    headerRow_.pack_start(*icon, false, false);
    title_.set_halign(Gtk::ALIGN_START);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.get_style_context()->add_class("kebro-cat-title");
    nameWidget(title_, "new-category-title");
    headerRow_.pack_start(title_, true, true);
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->set_relief(Gtk::RELIEF_NONE);
    close->set_tooltip_text("Close");
    nameWidget(*close, "new-category-close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    headerRow_.pack_end(*close, false, false);
    // The drag handle wraps headerRow_. header_ is declared after that row, so it is destroyed
    // first; keep that order in the class.
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);
}

void NewCategoryDialog::buildBody() {
    auto* nameSection = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    nameSection->pack_start(*categorySectionCaption("CATEGORY NAME"), false, false);
    nameField_.set_placeholder_text("e.g. 1, Regular, Fuel, Software");
    // The name is filled in only once. render() does not touch the entry, so typed text survives
    // category updates and clicks on chips or swatches.
    nameField_.set_text(state_.initialName());
    nameWidget(nameField_, "new-category-name", "Category Name");
    nameField_.signal_activate().connect([this] { guarded(kClass, [this] { save(); }); });
    nameSection->pack_start(nameField_, false, false);
    pack_start(*nameSection, false, false);

    auto* parentSection = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    parentSection->pack_start(*categorySectionCaption("PARENT CATEGORY"), false, false);
    nameWidget(parentMenu_, "new-category-parent", "Parent Category");
    parentMenu_.signal_changed().connect([this] { guarded(kClass, [this] { onParentChosen(); }); });
    parentSection->pack_start(parentMenu_, false, false);
    pack_start(*parentSection, false, false);

    typeSection_.pack_start(*categorySectionCaption("TYPE"), false, false);
    typeRow_.set_homogeneous(true);
    for (const char* type : kCategoryTypes) {
        auto* chip = Gtk::manage(new Gtk::Button(chipLabel(type)));
        chip->get_style_context()->add_class("kebro-cat-chip");
        nameWidget(*chip, std::string("new-category-type-") + type);
        const std::string t = type;
        chip->signal_clicked().connect([this, t] {
            guarded(kClass, [this, &t] {
                state_.chooseType(t);
                render();
            });
        });
        typeRow_.pack_start(*chip, true, true);
        // The row owns the managed button; chips_ keeps a plain pointer with its type, so that
        // render() can mark the selected one and typeChip() can find it.
        chips_.emplace_back(type, chip);
    }
    typeSection_.pack_start(typeRow_, false, false);
    pack_start(typeSection_, false, false);

    auto* colourSection = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    colourSection->pack_start(*categorySectionCaption("ACCENT COLOR"), false, false);
    // The chosen colour lives in state_ and is shown by render(), so the flow box keeps no
    // selection of its own that could disagree with it.
    swatchBox_.set_selection_mode(Gtk::SELECTION_NONE);
    swatchBox_.set_column_spacing(8);
    swatchBox_.set_row_spacing(8);
    swatchBox_.set_max_children_per_line(10);
    swatchBox_.set_homogeneous(false);
    for (const char* colour : kCategoryPalette) {
        auto* swatch = Gtk::manage(new Gtk::Button());
        swatch->set_size_request(28, 28);
        swatch->set_halign(Gtk::ALIGN_CENTER);
        swatch->set_valign(Gtk::ALIGN_CENTER);
        swatch->get_style_context()->add_class("kebro-cat-swatch");
        swatch->get_style_context()->add_class(swatchClass(colour));
        swatch->set_tooltip_text(colour);
        swatch->set_image_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
        swatch->set_always_show_image(true);
        // Adding 1 to the char pointer skips the first character, so a palette string such as
        // "#112233" gives the name "new-category-color-112233".
        nameWidget(*swatch, std::string("new-category-color-") + (colour + 1));
        const std::string c = colour;
        swatch->signal_clicked().connect([this, c] {
            guarded(kClass, [this, &c] {
                state_.chooseColor(c);
                render();
            });
        });
        swatchBox_.add(*swatch);
        swatches_.emplace_back(colour, swatch);
    }
    colourSection->pack_start(swatchBox_, false, false);
    pack_start(*colourSection, false, false);

    styleCategoryError(error_, "new-category-error");
    pack_start(error_, false, false);

    auto* footer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel"));
    cancel->set_relief(Gtk::RELIEF_NONE);
    nameWidget(*cancel, "new-category-cancel");
    cancel->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    createButton_.set_label("Create Category");
    createButton_.get_style_context()->add_class("kebro-cat-create");
    nameWidget(createButton_, "new-category-create");
    createButton_.signal_clicked().connect([this] { guarded(kClass, [this] { save(); }); });
    // Widgets packed at the end fill up from the far edge, so Create ends up outermost and Cancel
    // beside it.
    footer->pack_end(createButton_, false, false);
    footer->pack_end(*cancel, false, false);
    pack_start(*footer, false, false);
}

// Row 0 stands for no parent and row n + 1 for parentChoices()[n]; render() and onParentChosen()
// both count on this offset. Clearing the menu also loses its active row, so a render() must
// follow to select it again.
void NewCategoryDialog::fillParentMenu() {
    rendering_ = true;
    parentMenu_.remove_all();
    parentMenu_.append(kNoParentLabel);
    for (const ParentChoice& choice : state_.parentChoices()) parentMenu_.append(choice.label);
    rendering_ = false;
}

// Setting the active row emits the menu's changed signal, which would lead back here through
// onParentChosen(). rendering_ is held true for the whole pass to break that loop.
void NewCategoryDialog::render() {
    rendering_ = true;
    title_.set_text(state_.title());
    int active = 0;
    if (state_.selectedParentId()) {
        const auto position = state_.selectedParentPosition();
        // A parent at position 2 is on row 3, after the "no parent" row. A selected parent that is
        // not among the choices gives -1, which leaves the menu without an active row rather than
        // showing "no parent".
        active = position ? int(*position) + 1 : -1;
    }
    if (parentMenu_.get_active_row_number() != active) parentMenu_.set_active(active);
    typeSection_.set_visible(state_.showsTypeChips());
    for (auto& [type, chip] : chips_) {
        auto style = chip->get_style_context();
        if (type == state_.selectedType())
            style->add_class("selected");
        else
            style->remove_class("selected");
    }
    for (auto& [colour, swatch] : swatches_) {
        const bool chosen = state_.isSelectedColor(colour);
        auto style = swatch->get_style_context();
        if (chosen)
            style->add_class("selected");
        else
            style->remove_class("selected");
        // The check mark is faded rather than hidden, so it keeps its space and a swatch does not
        // change size when chosen.
        if (Gtk::Widget* check = swatch->get_image()) check->set_opacity(chosen ? 1.0 : 0.0);
    }
    createButton_.set_sensitive(!state_.isSaving());
    rendering_ = false;
}

// Runs for changes made by the code as well as by the user, and rendering_ filters out the former.
void NewCategoryDialog::onParentChosen() {
    if (rendering_) return;
    const int row = parentMenu_.get_active_row_number();
    // GTK reports -1 when no row is active; the state's parent is then left as it is.
    if (row < 0) return;
    if (row == 0) {
        // Row 3 maps to parentChoices()[2]. The bounds test keeps a row without a matching choice
        // from indexing past the end.
        state_.chooseParent(std::nullopt);
    } else if (std::size_t(row - 1) < state_.parentChoices().size()) {
        state_.chooseParent(state_.parentChoices()[std::size_t(row - 1)].id);
    }
    // The title, type chips and colours are all read from the state, so they are drawn again after
    // a new parent is chosen.
    render();
}

// Matches the palette string exactly, including letter case, and gives null for a colour that is
// not in the palette.
Gtk::Button* NewCategoryDialog::swatch(const std::string& colour) {
    for (auto& [c, button] : swatches_)
        if (c == colour) return button;
    return nullptr;
}

Gtk::Button* NewCategoryDialog::typeChip(const std::string& type) {
    for (auto& [t, button] : chips_)
        if (t == type) return button;
    return nullptr;
}

// There are three ways out. A failed write makes writeOrTell return false, and the dialog stays
// open with its input. A stored category gives an id and closes the dialog. No id but a refusal
// from the state shows that text on the modal host, and the dialog stays open for a correction.
void NewCategoryDialog::save() {
    std::optional<std::int64_t> id;
    const bool written = writeOrTell(error_, kClass, [&] {
        id = state_.saveNewCategory(nameField_.get_text(), scope_.read(store::databaseProvider));
    });
    if (!written) return;
    if (id) {
        // std::any is matched by exact type, so the id must stay a std::int64_t, the type
        // showNewCategoryDialog asks for. Closing comes last, so no member is used after it.
        ModalHost::closeDialogOf(*this, std::any(*id));
    } else if (state_.refusal()) {
        if (ModalHost* host = ModalHost::of(*this)) host->showMessage(*state_.refusal(), colours::red, 4000);
    }
}

std::unique_ptr<Gtk::Widget> makeNewCategoryDialog(ProviderScope& scope, bool isDark,
                                                   std::optional<std::int64_t> parentId,
                                                   std::optional<std::string> initialName) {
    auto* dialog = Gtk::manage(new NewCategoryDialog(scope, isDark, parentId, std::move(initialName)));
    // The constructor shows only the children, so the box itself still has to be shown.
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("New Category");
    return panel;
}

// This is a plain function and not a coroutine: the dialog is built during the call, before the
// returned task is awaited. Without a scope it uses appScope().
Task<std::optional<std::int64_t>> showNewCategoryDialog(ModalHost& host, bool isDark,
                                                        std::optional<std::int64_t> parentId,
                                                        std::optional<std::string> initialName,
                                                        ProviderScope* scope) {
    std::unique_ptr<Gtk::Widget> dialog =
        makeNewCategoryDialog(scope ? *scope : appScope(), isDark, parentId, std::move(initialName));
    return showDialog<std::int64_t>(host, std::move(dialog), ModalOptions{true, "new-category-dialog"});
}

}  // namespace kebro::accounts

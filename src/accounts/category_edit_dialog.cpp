/*
 * Lets the user edit a category's name, parent, type and colour, with CategoryEditDialogState
 * holding the choices and deciding what they allow. Taps on a chip or swatch, and the parent
 * chooser's answer, change the state first and then call render, which redraws the controls from
 * it. The name is the exception: it lives in the entry and reaches the state only in save. The
 * parent chooser runs as a coroutine that can outlast the field, so it checks a watch before
 * touching it.
 */
#include "accounts/category_edit_dialog.h"

#include <utility>

#include "accounts/category_dialog_style.h"
#include "accounts/category_manager_model.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "widgets/movable_panel.h"
#include "widgets/searchable_dropdown.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::accounts {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "CategoryEditDialog";

// Any type other than "income" and "transfer" is labelled "Expense".
std::string chipLabel(const std::string& type) {
    if (type == "income") return "Income";
    if (type == "transfer") return "Transfer";
    return "Expense";
}

// Waits for the chooser, then hands its answer to the field while it is shown.
Task<void> runParentChooser(ParentCategoryField* field, Alive::Watch watch, ModalHost* host, bool dark,
                            std::vector<ChoiceEntry<std::optional<std::int64_t>>> items) {
    std::string title = "Parent Category";
    Task<std::optional<std::optional<std::int64_t>>> chooser =
        showSearchableDropdown<std::optional<std::int64_t>>(*host, std::move(items), dark, std::move(title));
    const std::optional<std::optional<std::int64_t>> answer = co_await std::move(chooser);
    // The field may have been destroyed while the chooser was open. Its destructor revokes the
    // watch, so nothing may use `field` between the co_await and this check.
    if (!watch) co_return;
    // The outer optional says whether there was an answer, the inner one which parent it names.
    // Both kinds of none become one here: with parent 5 set, either reports none to onChanged;
    // with no parent set, the next line ends without a call.
    const std::optional<std::int64_t> result = answer.value_or(std::nullopt);
    if (!result && !field->value()) co_return;
    if (field->onChanged) field->onChanged(result);
}

}  // namespace

ParentCategoryField::ParentCategoryField(bool isDark) : dark_(isDark) {
    text_.set_xalign(0.0f);
    text_.set_ellipsize(Pango::ELLIPSIZE_END);
    row_.pack_start(text_, true, true);
    arrow_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
    row_.pack_end(arrow_, false, false);
    add(row_);
    row_.show_all();
    nameWidget(*this, "category-edit-parent");
    signal_clicked().connect([this] { guarded(kClass, [this] { chooseParentCategory(); }); });
}

// Revoked before the members go, so a chooser still waiting finds its watch dead and leaves the
// field alone.
ParentCategoryField::~ParentCategoryField() { alive_.revoke(); }

// Only displays the value and doesn't call onChanged, which lets render call it from within an
// onChanged handler without looping.
void ParentCategoryField::setValue(std::optional<std::int64_t> value, const std::string& text) {
    value_ = value;
    text_.set_text(text);
    auto style = text_.get_style_context();
    if (value)
        style->remove_class("kebro-cat-muted");
    else
        style->add_class("kebro-cat-muted");
}

void ParentCategoryField::chooseParentCategory() {
    ModalHost* host = ModalHost::of(*this);
    if (host == nullptr) return;
    std::vector<ChoiceEntry<std::optional<std::int64_t>>> entries;
    // The chooser gets its own copy of the entries, so a setItems call while it is open doesn't
    // disturb it.
    for (const ParentCandidate& item : items_) entries.push_back({item.id, item.label});
    start(runParentChooser(this, alive_.watch(), host, dark_, std::move(entries)), kClass);
}

// The controls are built before the first render, because render walks the chips and swatches that
// buildBody collects. The title and the initial name are read from the state once, while building;
// render doesn't refresh them.
CategoryEditDialog::CategoryEditDialog(ProviderScope& scope, CategoryEditDialogState state, bool isDark)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), scope_(scope), state_(std::move(state)), dark_(isDark),
      parentField_(isDark) {
    installCategoryDialogStyle();
    nameWidget(*this, "category-edit-dialog");
    get_style_context()->add_class("kebro-dialog");
    applyCategoryTheme(*this, isDark);
    set_size_request(380, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    buildHeader();
    buildBody();
    show_all_children();
    // Set after show_all_children so that the section's contents have been shown once. From here
    // on a show_all skips the section, and render alone decides whether it is visible.
    typeSection_.set_no_show_all(true);
    render();
    nameField_.grab_focus();
}

void CategoryEditDialog::buildHeader() {
    auto* handle = Gtk::manage(new Gtk::Image());
    handle->set_from_icon_name("list-drag-handle-symbolic", Gtk::ICON_SIZE_BUTTON);
    headerRow_.pack_start(*handle, false, false);
    title_.set_text(state_.title());
    title_.set_halign(Gtk::ALIGN_START);
    title_.get_style_context()->add_class("kebro-cat-title");
    nameWidget(title_, "category-edit-title");
    headerRow_.pack_start(title_, true, true);
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->set_relief(Gtk::RELIEF_NONE);
    close->set_tooltip_text("Close");
    nameWidget(*close, "category-edit-close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    headerRow_.pack_end(*close, false, false);
    // The handle wraps headerRow_ by reference. header_ is declared after headerRow_ in the class,
    // so it is destroyed first; keep that order.
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);
}

void CategoryEditDialog::buildBody() {
    pack_start(*categorySectionCaption("CATEGORY NAME"), false, false);
    nameField_.set_placeholder_text("Category Name");
    nameField_.set_text(state_.initialName());
    nameWidget(nameField_, "category-edit-name", "Category Name");
    pack_start(nameField_, false, false);

    pack_start(*categorySectionCaption("PARENT CATEGORY (MOVE / ASSIGN)"), false, false);
    // The state takes the answer and render then writes the resulting parent back to the field, so
    // the field shows what the state accepted rather than the raw answer.
    parentField_.onChanged = [this](std::optional<std::int64_t> value) {
        state_.chooseParentResult(value);
        render();
    };
    pack_start(parentField_, false, false);

    typeSection_.pack_start(*categorySectionCaption("TYPE"), false, false);
    auto* chips = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    chips->set_homogeneous(true);
    for (const char* type : kCategoryTypes) {
        auto* chip = Gtk::manage(new Gtk::Button(chipLabel(type)));
        chip->get_style_context()->add_class("kebro-cat-chip");
        nameWidget(*chip, std::string("category-edit-type-") + type);
        // The handler needs its own copy, since it runs long after this loop has ended.
        const std::string t = type;
        chip->signal_clicked().connect([this, t] {
            guarded(kClass, [this, &t] {
                state_.chooseType(t);
                render();
            });
        });
        chips->pack_start(*chip, true, true);
        chips_.emplace_back(type, chip);
    }
    typeSection_.pack_start(*chips, false, false);
    typeSection_.show_all_children();
    pack_start(typeSection_, false, false);

    pack_start(*categorySectionCaption("COLOR"), false, false);
    // The box's own selection is off: the chosen swatch is marked by the "selected" class and the
    // check image that render sets.
    swatchBox_.set_selection_mode(Gtk::SELECTION_NONE);
    swatchBox_.set_column_spacing(12);
    swatchBox_.set_row_spacing(12);
    swatchBox_.set_max_children_per_line(10);
    for (const char* colour : kCategoryPalette) {
        auto* swatch = Gtk::manage(new Gtk::Button());
        swatch->set_size_request(32, 32);
        swatch->set_halign(Gtk::ALIGN_CENTER);
        swatch->get_style_context()->add_class("kebro-cat-swatch");
        swatch->get_style_context()->add_class("kebro-cat-swatch-ringed");
        swatch->get_style_context()->add_class(swatchClass(colour));
        swatch->set_tooltip_text(colour);
        swatch->set_image_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_MENU);
        // Without this, desktop settings that hide images in buttons could hide the check mark.
        swatch->set_always_show_image(true);
        // Adding 1 skips the '#': "#6366f1" gives "category-edit-color-6366f1". Unlike
        // swatchClass, this keeps the palette's letter case.
        nameWidget(*swatch, std::string("category-edit-color-") + (colour + 1));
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
    pack_start(swatchBox_, false, false);

    // Has to come before the constructor's show_all_children, which would otherwise show the empty
    // error line.
    styleCategoryError(error_, "category-edit-error");
    pack_start(error_, false, false);

    auto* footer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel"));
    cancel->set_relief(Gtk::RELIEF_NONE);
    nameWidget(*cancel, "category-edit-cancel");
    cancel->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    saveButton_.set_label("Save Category");
    saveButton_.get_style_context()->add_class("kebro-cat-create");
    nameWidget(saveButton_, "category-edit-save");
    saveButton_.signal_clicked().connect([this] { guarded(kClass, [this] { save(); }); });
    footer->pack_end(saveButton_, false, false);
    footer->pack_end(*cancel, false, false);
    pack_start(*footer, false, false);
}

void CategoryEditDialog::render() {
    // Runs first because the choices made so far may have ruled the parent out; the field's items,
    // value and text below are read after that correction.
    state_.dropIneligibleParent();
    parentField_.setItems(state_.parentItems());
    parentField_.setValue(state_.parentId(), state_.parentFieldText());
    typeSection_.set_visible(state_.showsTypeChips());
    for (auto& [type, chip] : chips_) {
        auto style = chip->get_style_context();
        if (type == state_.type())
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
        // The image stays in place and only its opacity changes, so selecting a swatch doesn't
        // alter its size.
        if (Gtk::Widget* check = swatch->get_image()) check->set_opacity(chosen ? 1.0 : 0.0);
    }
    saveButton_.set_sensitive(!state_.isSaving());
}

// Compares the text exactly, so `colour` must be spelled as in kCategoryPalette, '#' and letter
// case included; otherwise the answer is null.
Gtk::Button* CategoryEditDialog::swatch(const std::string& colour) {
    for (auto& [c, button] : swatches_)
        if (c == colour) return button;
    return nullptr;
}

Gtk::Button* CategoryEditDialog::typeChip(const std::string& type) {
    for (auto& [t, button] : chips_)
        if (t == type) return button;
    return nullptr;
}

// There are three outcomes. An exception leaves `written` false, with the reason already in the
// error line. A write that returns true closes the dialog. A false return with a refusal keeps the
// dialog open and shows the refusal as a red message for 4 seconds.
void CategoryEditDialog::save() {
    bool saved = false;
    const bool written = writeOrTell(error_, kClass, [&] {
        // The database is read inside the callback so that a failure to obtain it is told in the
        // error line like a failed write.
        saved = state_.saveCategory(nameField_.get_text(), scope_.read(store::databaseProvider));
    });
    if (!written) return;
    if (saved) {
        ModalHost::closeDialogOf(*this);
    } else if (state_.refusal()) {
        if (ModalHost* host = ModalHost::of(*this)) host->showMessage(*state_.refusal(), colours::red, 4000);
    }
}

void showCategoryEditDialog(ModalHost& host, ProviderScope& scope, CategoryEditRequest request,
                            const std::string& managerFilter) {
    const auto* current = scope.read(managerCategoriesProvider).valueOrNull();
    // The state receives a copy of the categories as they are at opening, or an empty list when
    // the provider has no value yet.
    CategoryEditDialogState state(std::move(request), managerFilter,
                                  current ? *current : std::vector<store::Category>{});
    // Read once: the card keeps this theme for as long as it is open.
    const bool dark = scope.read(darkModeProvider);
    auto* dialog = Gtk::manage(new CategoryEditDialog(scope, std::move(state), dark));
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Category");
    host.present(std::move(panel), ModalOptions{true, "category-edit-dialog"});
}

}  // namespace kebro::accounts

/*
 * Draws the cascade state as stacked drop-downs and passes the user's choices back to it. A choice
 * goes through the state first, then the fields are redrawn, and after that either the embedder
 * hears the value or the new-category dialog is started. A finished dialog takes the same way
 * back: state, redraw, report. Redrawing itself moves the drop-downs, so a flag keeps those
 * changes from counting as choices.
 */
#include "accounts/category_cascade_picker.h"

#include <utility>

#include "accounts/category_dialog_style.h"
#include "accounts/new_category_dialog.h"
#include "platform/error.h"
#include "platform/log.h"
#include "widgets/modal_host.h"
#include "widgets/widget_names.h"

namespace kebro::accounts {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "CategoryCascadePicker";

std::string entryMarkup(const CascadeEntry& entry) {
    std::string out;
    if (entry.dot) out += colourDotMarkup(*entry.dot) + "  ";
    // Names are user text going into markup: "Food & Drink" has to become "Food &amp; Drink" or
    // the row would not parse.
    out += Glib::Markup::escape_text(entry.text).raw();
    if (!entry.hint.empty()) out += "  <span alpha=\"60%\">" + Glib::Markup::escape_text(entry.hint).raw() + "</span>";
    return out;
}

// Waits for the new-category dialog and hands its answer back to the picker while it is shown.
Task<void> addThenReport(CategoryCascadePicker* picker, Alive::Watch watch, CategoryCascadePicker::AddCategory add,
                         int level, std::optional<std::int64_t> parentId) {
    Task<std::optional<std::int64_t>> dialog = add(parentId);
    const std::optional<std::int64_t> id = co_await std::move(dialog);
    // The picker can be destroyed while the dialog is open. The pointer may be used after the wait
    // only once the watch has confirmed that it still exists.
    if (!watch) co_return;
    const std::optional<std::int64_t> reported = picker->state().completeAdd(level, id);
    // A dialog closed without a new category changes nothing, so there is nothing to redraw or
    // report.
    if (!reported) co_return;
    picker->refresh();
    if (picker->onChanged) picker->onChanged(reported);
}

}  // namespace

CategoryCascadePicker::CategoryCascadePicker(std::string label, bool isDark, ProviderScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), label_(std::move(label)), dark_(isDark), scope_(scope) {
    installCategoryDialogStyle();
    nameWidget(*this, "category-cascade-picker");
    // The host is looked up at the time of the call, because the picker is not yet inside a window
    // while it is being constructed. Embedders can replace this function.
    addCategory = [this](std::optional<std::int64_t> parentId) -> Task<std::optional<std::int64_t>> {
        ModalHost* host = ModalHost::of(*this);
        if (host == nullptr) throw Error("The category picker is not inside a window");
        return showNewCategoryDialog(*host, dark_, parentId, std::nullopt, &scope_);
    };
    for (int level = 1; level <= 3; ++level) {
        Section& s = sections_[std::size_t(level - 1)];
        s.label.set_xalign(0.0f);
        s.label.set_ellipsize(Pango::ELLIPSIZE_END);
        s.label.get_style_context()->add_class("kebro-cat-caption");
        s.box.pack_start(s.label, false, false);
        s.store = Gtk::ListStore::create(columns_);
        s.combo.set_model(s.store);
        s.cell.property_ellipsize() = Pango::ELLIPSIZE_END;
        s.combo.pack_start(s.cell, true);
        s.combo.add_attribute(s.cell.property_markup(), columns_.markup);
        nameWidget(s.combo, "category-cascade-level-" + std::to_string(level));
        s.combo.signal_changed().connect([this, level] { guarded(kClass, [this, level] { onComboChanged(level); }); });
        s.box.pack_start(s.combo, false, false);
        pack_start(s.box, false, false);
        // The contents are shown once, then the section is closed to show_all; otherwise an
        // embedder's show_all would reveal levels that refresh has hidden.
        s.box.show_all();
        s.box.set_no_show_all(true);
    }
    // Shown from the start, so an embedder's show_all() or a plain pack both show it.
    show();
    // Fills the first field from the still empty state, so the picker can be drawn before the
    // first update.
    refresh();
}

// Tells a dialog still being waited for that the picker is gone.
CategoryCascadePicker::~CategoryCascadePicker() { alive_.revoke(); }

void CategoryCascadePicker::update(std::optional<std::int64_t> value, std::vector<store::Category> allCategories) {
    state_.update(value, std::move(allCategories));
    refresh();
}

void CategoryCascadePicker::refresh() {
    // Setting the active row below emits the changed signal, just as a user's choice does;
    // onComboChanged ignores it while this is set.
    rendering_ = true;
    fields_ = state_.fields(label_);
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        Section& s = sections_[i];
        if (i >= fields_.size()) {
            s.box.hide();
            continue;
        }
        const CascadeField& f = fields_[i];
        s.label.set_text(f.label);
        // Rows are refilled when the entries differ, which spares an unchanged drop-down the work
        // on each update.
        if (s.entries != f.entries) {
            // The model is detached while it is emptied and filled, so the drop-down does not
            // follow every single row. Detaching loses the active row, which is set again below.
            s.combo.unset_model();
            s.store->clear();
            for (const CascadeEntry& e : f.entries) {
                auto row = *s.store->append();
                row[columns_.spoken] = e.hint.empty() ? e.text : e.text + " " + e.hint;
                row[columns_.markup] = entryMarkup(e);
            }
            s.combo.set_model(s.store);
            s.entries = f.entries;
        }
        if (s.combo.get_active_row_number() != int(f.shown)) s.combo.set_active(int(f.shown));
        s.box.show();
    }
    rendering_ = false;
}

void CategoryCascadePicker::onComboChanged(int level) {
    if (rendering_) return;
    const int row = field(level).get_active_row_number();
    // A drop-down without an active row answers -1, which is no choice.
    if (row < 0) return;
    choose(level, std::size_t(row));
}

void CategoryCascadePicker::choose(int level, std::size_t position) {
    if (level < 1 || std::size_t(level) > fields_.size()) return;
    const CascadeField& f = fields_[std::size_t(level - 1)];
    if (position >= f.entries.size()) return;
    // The effect is a copy and is taken before the redraw, because refresh replaces fields_ and
    // leaves `f` dangling.
    const CascadeEffect effect = state_.choose(level, f.entries[position].value);
    // A field left on an "add" entry goes back to what it showed until the dialog answers.
    refresh();
    if (effect.kind == CascadeEffect::Kind::addCategory) {
        runAdd(effect.level, effect.parentId);
        return;
    }
    // Comes last, after the picker agrees with the choice, since the embedder may well answer by
    // calling update.
    if (onChanged) onChanged(effect.value);
}

void CategoryCascadePicker::runAdd(int level, std::optional<std::int64_t> parentId) {
    if (!addCategory) return;
    // The add function is passed by value, so the running task has its own copy even if the
    // embedder replaces the member meanwhile.
    start(addThenReport(this, alive_.watch(), addCategory, level, parentId), kClass);
}

}  // namespace kebro::accounts

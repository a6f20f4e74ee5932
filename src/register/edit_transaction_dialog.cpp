/*
 * Builds the edit form over an EditEntryState and saves the result. Widget signals copy input into
 * the state, and render() brings labels, notes and button state back in line with it. Saving is a
 * coroutine that validates, lets the counter side follow a changed category, writes the row,
 * offers the bulk step and closes. Each coroutine holds a watch on alive_, which the destructor
 * revokes, and has to test it after an await before it touches the dialog again.
 */
#include "register/edit_transaction_dialog.h"

#include "widgets/colour.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "register/bulk_category_update.h"
#include "register/category_account.h"
#include "store/data_bridge_repository.h"
#include "store/books_providers.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"
#include "store/check_numbers.h"

namespace kebro::journal {
using widgets::nameWidget;

namespace {
constexpr const char* kClass = "EditTransactionDialog";
}  // namespace

// Rows appear in the order they are packed. Widgets are given their starting values before their
// change signals are connected, so filling the form does not count as an edit.
EditTransactionDialog::EditTransactionDialog(EditEntryState state, bool dark)
    : EntryDialogCard("edit-entry-dialog", dark, 440, "document-edit-symbolic", "Edit Transaction Record"),
      state_(std::move(state)),
      dark_(dark) {
    auto* dateRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* dateCaption = Gtk::manage(new Gtk::Label("TRANSACTION DATE:"));
    dateCaption->get_style_context()->add_class("kebro-entry-caption");
    dateRow->pack_start(*dateCaption, false, false);
    nameWidget(date_, "edit-date");
    date_.set_image_from_icon_name("x-office-calendar-symbolic");
    date_.set_always_show_image(true);
    date_.signal_clicked().connect([this] { start(pickDate(alive_.watch()), kClass); });
    dateRow->pack_end(date_, false, false);
    widgets::labelField(*dateCaption, date_);
    body().pack_start(*dateRow, false, false);

    nameWidget(payee_, "edit-payee");
    payee_.set_text(state_.payee);
    // Typing only updates the state. No label drawn by render() depends on the payee, so nothing
    // is refreshed.
    payee_.signal_changed().connect([this] { state_.payee = payee_.get_text(); });
    addField("Payee / Description", payee_);

    nameWidget(category_, "edit-category");
    auto* categoryBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    categoryName_.set_ellipsize(Pango::ELLIPSIZE_END);
    categoryName_.set_halign(Gtk::ALIGN_START);
    categoryBox->pack_start(categoryName_, true, true);
    auto* searchIcon = Gtk::manage(new Gtk::Image());
    searchIcon->set_from_icon_name("system-search-symbolic", Gtk::ICON_SIZE_BUTTON);
    categoryBox->pack_end(*searchIcon, false, false);
    category_.add(*categoryBox);
    category_.signal_clicked().connect([this] { start(pickCategory(alive_.watch()), kClass); });
    addField("Category", category_);

    nameWidget(counter_, "edit-counter");
    // Row ids are account ids written as text, so account 42 is "42" and is parsed back in the
    // handler; "none" stands for an empty choice.
    counter_.append("none", "None (External Merchant / Payee)");
    for (const auto& a : state_.accounts()) counter_.append(std::to_string(a.id), a.name + " (" + a.currency + ")");
    // This must come before the handler is connected. Otherwise merely opening the dialog would
    // call setEditCounterpartAccount, which can replace a side with a root account or fill in a
    // category.
    counter_.set_active_id(state_.counterId() ? std::to_string(*state_.counterId()) : "none");
    counter_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            const std::string id = counter_.get_active_id();
            // The active id is empty when no row is selected, and that is treated like "none", so
            // the number parser never sees either.
            state_.setEditCounterpartAccount(id.empty() || id == "none" ? std::nullopt
                                                                          : std::optional<std::int64_t>(std::stoll(id)));
            // Choosing an account can also set a category and change the planned move, so the
            // labels are drawn again.
            render();
        });
    });
    addField("Transfer / Linked Account (Optional)", counter_);
    // The account a new category takes the entry to is named before anything is saved.
    nameWidget(counterNote_, "edit-counter-note");
    counterNote_.set_line_wrap(true);
    counterNote_.set_max_width_chars(48);
    counterNote_.set_xalign(0);
    counterNote_.get_style_context()->add_class("kebro-entry-muted");
    // Keeps a show_all() on a parent from revealing an empty note; render() alone decides whether
    // it is visible.
    counterNote_.set_no_show_all(true);
    body().pack_start(counterNote_, false, false);

    nameWidget(amount_, "edit-amount");
    amount_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    amount_.set_text(state_.amount);
    amount_.signal_changed().connect([this] { state_.amount = amount_.get_text(); });
    addField("Amount ($)", amount_);
    nameWidget(memo_, "edit-memo");
    memo_.set_text(state_.memo);
    memo_.signal_changed().connect([this] { state_.memo = memo_.get_text(); });
    addField("Memo / Notes", memo_);
    nameWidget(check_, "edit-check");
    check_.set_text(state_.checkNumber);
    check_.signal_changed().connect([this] {
        state_.checkNumber = check_.get_text();
        // Only the check note depends on this text. It also depends on the source account, which
        // is why render() refreshes it too.
        showCheckNote();
    });
    addField("Check Number", check_);
    body().pack_start(checkNote_, false, false);

    auto* voidRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* voidText = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    voidTitle_.set_halign(Gtk::ALIGN_START);
    auto* voidLine = Gtk::manage(new Gtk::Label("Voided transactions are excluded from all balance calculations."));
    voidLine->set_halign(Gtk::ALIGN_START);
    voidLine->set_line_wrap(true);
    voidLine->get_style_context()->add_class("kebro-entry-muted");
    voidText->pack_start(voidTitle_, false, false);
    voidText->pack_start(*voidLine, false, false);
    nameWidget(void_, "edit-void", "Void Transaction");
    void_.set_valign(Gtk::ALIGN_CENTER);
    void_.set_active(state_.voided);
    // Watching the property catches each change of the switch, however it was made. It is
    // connected after set_active above, so the stored value does not trigger it.
    void_.property_active().signal_changed().connect([this] {
        state_.voided = void_.get_active();
        render();
    });
    voidRow->pack_start(*voidText, true, true);
    voidRow->pack_end(void_, false, false);
    body().pack_start(*voidRow, false, false);

    // Tested once, while the form is built. Payee, category, memo and check number remain editable
    // on a locked entry.
    if (state_.locked()) {
        // The figures a bank statement was balanced with stay as they are; the notice says why and
        // how to unlock them.
        auto* notice = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
        notice->get_style_context()->add_class("kebro-entry-locked");
        auto* lock = Gtk::manage(new Gtk::Image());
        lock->set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_BUTTON);
        lock->set_valign(Gtk::ALIGN_START);
        notice->pack_start(*lock, false, false);
        auto* text = Gtk::manage(new Gtk::Label(kReconciledEditNotice));
        nameWidget(*text, "edit-reconciled-notice");
        text->set_line_wrap(true);
        text->set_max_width_chars(48);
        text->set_xalign(0);
        notice->pack_start(*text, true, true);
        body().pack_start(*notice, false, false);
        // The notice was packed last, so it is moved to the top of the form.
        body().reorder_child(*notice, 0);
        // These widgets match the fields editedRow() restores from the stored entry when it is
        // locked, so the form and the saved row agree. A field added to one list belongs in the
        // other.
        for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&date_, &counter_, &amount_, &void_})
            w->set_sensitive(false);
        amount_.set_editable(false);
        // An insensitive entry looks much like an editable one in the dark theme: the lock says it.
        amount_.set_icon_from_icon_name("changes-prevent-symbolic", Gtk::ENTRY_ICON_SECONDARY);
        amount_.set_icon_tooltip_text("Locked: reconciled [R]", Gtk::ENTRY_ICON_SECONDARY);
    }

    nameWidget(cancel_, "edit-cancel");
    cancel_.signal_clicked().connect([this] { guarded(kClass, [this] { widgets::ModalHost::closeDialogOf(*this); }); });
    nameWidget(save_, "edit-save");
    save_.get_accessible()->set_name("Save Changes");
    save_.get_style_context()->add_class("kebro-entry-primary");
    save_.signal_clicked().connect([this] { guarded(kClass, [this] { save(); }); });
    actions().pack_start(cancel_, false, false);
    actions().pack_start(save_, false, false);
    // The first render fills in what was left blank above: the date, the category name and the
    // notes.
    render();
}

// Revoked before the members are destroyed, so a coroutine that resumes later sees a dead watch
// and leaves them alone.
EditTransactionDialog::~EditTransactionDialog() { alive_.revoke(); }

// Safe to call after any change of state: it never writes to the text entries or the drop-down, so
// it neither disturbs typing nor sets off their handlers.
void EditTransactionDialog::render() {
    date_.set_label(format::formatIsoDate(sql::toUnixSeconds(state_.date())));
    categoryName_.set_text(state_.categoryLabel());
    // The button holds a box with a label and an icon rather than a caption of its own, so its
    // spoken name is set along with the visible text.
    widgets::setSpokenName(category_, state_.categoryLabel());
    const auto note = state_.counterMoveNote();
    counterNote_.set_text(note.value_or(""));
    counterNote_.set_visible(note.has_value());
    auto categoryStyle = categoryName_.get_style_context();
    if (state_.categoryId()) categoryStyle->remove_class("kebro-entry-italic");
    else categoryStyle->add_class("kebro-entry-italic");
    auto voidStyle = voidTitle_.get_style_context();
    if (state_.voided) voidStyle->add_class("kebro-entry-void-on");
    else voidStyle->remove_class("kebro-entry-void-on");
    // Uses the flag rather than plain true, so a render during a running save does not enable the
    // button again.
    save_.set_sensitive(!saving_);
    showCheckNote();
}

void EditTransactionDialog::showCheckNote() {
    std::optional<std::string> note;
    // An unchanged number on an unchanged source account needs no database read, and the empty
    // note clears an earlier one.
    if (state_.checkNumberChanged()) {
        try {
            note = store::printedCheckNote(appScope().read(store::databaseProvider), state_.sourceId(),
                                           state_.checkNumber);
        } catch (const std::exception& e) {
            // The note only informs, so a failed read is logged and shown as no note. Saving makes
            // its own check of the number.
            logLine(kClass, "Printed checks not read: " + describeError(e));
        }
    }
    checkNote_.show(note);
}

void EditTransactionDialog::save() {
    // saving_ stops a second press during the write. saved_ stays set after success, so the row is
    // not written again while the bulk step is open.
    if (saving_ || saved_) return;
    start(runSave(alive_.watch()), kClass);
}

Task<void> EditTransactionDialog::runSave(Alive::Watch alive) {
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    // Refusals come before anything is written or any account is created. Without a host the
    // message is skipped, but the save still stops.
    if (auto refusal = state_.validate()) {
        if (host) host->showMessage(*refusal);
        co_return;
    }
    // Created after validation, so a refused entry never counts as being saved. It lasts until the
    // coroutine ends and receives the watch because the members it refers to may be gone by then.
    const WriteInProgress writing(saving_, save_, alive);
    // The row is a snapshot: text typed while the coroutine is suspended does not reach this save.
    store::Transaction row = state_.editedRow();
    auto& db = appScope().read(store::databaseProvider);
    std::optional<std::string> failure;
    try {
        if (state_.categoryChanged()) {
            // The counter side follows the category to its account, so the grid, the account tree and
            // the reports file the entry in one place.
            auto& repo = appScope().read(store::repositoryProvider);
            // The old category comes from the entry as opened, the new one from the row. This step
            // can suspend and can create an account.
            row = co_await followCategory(&db, &repo, std::move(row), state_.entry().categoryId);
        }
        // If the dialog was closed while the account was being found, the row is not written.
        if (alive) saveEditedTransaction(db, row);
    } catch (const store::CheckNumberUsedError& e) {
        // Handled ahead of the general case, so its own message is shown without the "not saved"
        // prefix.
        failure = e.message();
    } catch (const std::exception& e) {
        failure = "The changes were not saved: " + describeError(e);
    }
    // Failures are only recorded above and shown after this test, since a closed dialog has
    // nothing left to report to.
    if (!alive) co_return;
    if (failure) {
        // The dialog stays open with the edits, for another try or a cancel.
        if (host) host->showMessage(*failure, widgets::colours::red, 4000);
        co_return;
    }
    // Set before the next await, so a press of Save during the bulk step is ignored.
    saved_ = true;
    if (state_.categoryChanged()) {
        // Runs only once the row is stored. The dialog can go away during this await too, hence
        // the test before closing.
        co_await offerBulkCategoryUpdate(this, alive, row.payee, row.id, row.categoryId, state_.categories(),
                                         std::nullopt, false, dark_);
    }
    if (alive) widgets::ModalHost::closeDialogOf(*this);
}

Task<void> EditTransactionDialog::pickCategory(Alive::Watch alive) {
    const std::optional<std::int64_t> picked =
        co_await pickCategoryId(state_.categories(), widgets::ModalHost::of(*this), dark_);
    if (!alive) co_return;
    // An empty result leaves the category as it was; applyPickedCategory tells it apart from a
    // choice of "Uncategorized".
    state_.applyPickedCategory(picked);
    render();
}

Task<void> EditTransactionDialog::pickDate(Alive::Watch alive) {
    const std::optional<sql::DateTime> day =
        co_await pickEntryDate(widgets::ModalHost::of(*this), state_.date(), dark_);
    // No day means none was chosen, and the current date is kept.
    if (!alive || !day) co_return;
    state_.pickDate(*day);
    render();
}

void openEditTransactionDialog(Gtk::Widget& context, const store::Account& account, const store::Transaction& entry,
                               const AccountList& accounts, const CategoryList& categories) {
    widgets::ModalHost* host = widgets::ModalHost::of(context);
    // Without a modal host there is nowhere to show the dialog, so the call does nothing.
    if (!host) return;
    const bool dark = appScope().read(widgets::darkModeProvider);
    // A managed widget belongs to the container it is put in, so it is not deleted here.
    auto* dialog = Gtk::manage(new EditTransactionDialog(EditEntryState(entry, account.id, accounts, categories), dark));
    host->present(inMovablePanel(*dialog, "Edit Transaction Record"), widgets::ModalOptions{true, "edit-entry-dialog"});
}

}  // namespace kebro::journal

/*
 * Binds the entry form's widgets to a RecordEntryState. Field handlers write into state_, and most
 * then call render(), which copies back whatever depends on the mode, accounts, category or
 * amount; the text fields themselves are not rewritten there. Date and category picks and the post
 * itself are coroutines that take a watch on alive_ and test it after each wait, because the
 * dialog can be closed meanwhile. openRecordTransactionDialog at the end prepares the state and
 * presents the card.
 */
#include "register/record_entry_dialog.h"

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "store/check_numbers.h"
#include "store/data_bridge_repository.h"
#include "widgets/colour.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::journal {
using widgets::nameWidget;

namespace {
constexpr const char* kClass = "RecordEntryDialog";
// The position in this array is the chip index used throughout: kChipNames, chips_ and chipTints_
// are read with the same i, so a reordering here has to be repeated in kChipNames.
constexpr TransactionEntryMode kModes[] = {TransactionEntryMode::payment, TransactionEntryMode::deposit,
                                           TransactionEntryMode::transfer};
const char* const kChipNames[] = {"record-mode-payment", "record-mode-deposit", "record-mode-transfer"};

// Goes through Glib::ustring so that letters outside ASCII are raised too; std::toupper on single
// bytes would leave UTF-8 sequences unchanged or break them.
std::string upper(const std::string& s) { return Glib::ustring(s).uppercase(); }
}  // namespace

// The base class is built first, so state.mode() is read before the parameter is moved into
// state_. buildBody() has to precede render(): it creates the chip style providers that
// tintForMode() loads. As tintedMode_ starts empty, the first render() tints whatever the mode is.
RecordEntryDialog::RecordEntryDialog(RecordEntryState state, bool dark)
    : EntryDialogCard("record-entry-dialog", dark, 520, entryModeLook(state.mode()).iconName,
                      "Record Double-Entry Transaction"),
      state_(std::move(state)),
      dark_(dark) {
    subtitle().show();
    // One step above application priority, so the mode's colour wins over a rule of the
    // application's own style sheet. The chip providers use the same priority.
    headerIcon().get_style_context()->add_provider(iconTint_, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    buildBody();
    render();
}

// Ends the watches held by suspended coroutines, so that one resumed later returns before it
// touches a member of the destroyed dialog.
RecordEntryDialog::~RecordEntryDialog() { alive_.revoke(); }

widgets::ModalHost* RecordEntryDialog::host() { return widgets::ModalHost::of(*this); }

// Creates the controls from top to bottom and connects their handlers. Starting values are set
// before the matching signal is connected, so that filling a field does not count as a user's
// choice. Changing that order for the primary account, for instance, would run choosePrimary() and
// render() in the middle of construction.
void RecordEntryDialog::buildBody() {
    auto* chips = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    chips->set_homogeneous(true);
    for (std::size_t i = 0; i < 3; ++i) {
        chips_[i].set_label(entryModeLook(kModes[i]).chipLabel);
        nameWidget(chips_[i], kChipNames[i]);
        chips_[i].get_accessible()->set_name(entryModeLook(kModes[i]).chipLabel);
        chips_[i].get_style_context()->add_class("kebro-entry-chip");
        chipTints_[i] = Gtk::CssProvider::create();
        chips_[i].get_style_context()->add_provider(chipTints_[i], GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        chips_[i].signal_clicked().connect([this, i] {
            guarded(kClass, [this, i] {
                state_.setMode(kModes[i]);
                // setMode() may have offered or withdrawn a check number, and render() does not
                // write this field, so it is copied here. The field's own handler then stores the
                // same text back into state_, which changes nothing.
                check_.set_text(state_.checkNumber);
                render();
            });
        });
        chips->pack_start(chips_[i], true, true);
    }
    body().pack_start(*chips, false, false);

    auto* row1 = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    nameWidget(primary_, "record-primary");
    // The row id is the account id as text, which the change handler turns back into a number with
    // stoll; account 7 has the id "7". Names may repeat, ids keep the rows apart.
    for (const auto& a : state_.accounts()) primary_.append(std::to_string(a.id), a.name + " (" + a.currency + ")");
    primary_.set_active_id(std::to_string(state_.primary().id));
    primary_.signal_changed().connect([this] {
        if (filling_) return;
        guarded(kClass, [this] {
            // Choosing another account can replace the check number and drop a counter account
            // equal to the new primary one, hence both the field copy and the full render() below.
            state_.choosePrimary(std::stoll(primary_.get_active_id()));
            check_.set_text(state_.checkNumber);
            render();
        });
    });
    addField("Primary Account", primary_, row1);
    nameWidget(date_, "record-date");
    date_.set_image_from_icon_name("x-office-calendar-symbolic");
    date_.set_always_show_image(true);
    date_.signal_clicked().connect([this] { start(pickDate(alive_.watch()), kClass); });
    addField("Date", date_, row1);
    body().pack_start(*row1, false, false);

    auto* row2 = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    nameWidget(payee_, "record-payee");
    // Only the state is updated: nothing that render() draws depends on the payee's text. The memo
    // field works the same way.
    payee_.signal_changed().connect([this] { state_.payee = payee_.get_text(); });
    auto* payeeBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    payeeCaption_.set_halign(Gtk::ALIGN_START);
    payeeCaption_.get_style_context()->add_class("kebro-entry-caption");
    payeeBox->pack_start(payeeCaption_, false, false);
    payeeBox->pack_start(payee_, false, false);
    row2->pack_start(*payeeBox, true, true);
    nameWidget(check_, "record-check");
    check_.set_placeholder_text("Optional");
    check_.set_text(state_.checkNumber);
    // Runs for typed text as well as for set_text(), so the note about printed checks follows a
    // number the dialog fills in itself.
    check_.signal_changed().connect([this] {
        state_.checkNumber = check_.get_text();
        showCheckNote();
    });
    addField("Check # / Ref #", check_, row2);
    body().pack_start(*row2, false, false);
    body().pack_start(checkNote_, false, false);

    auto* row3 = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    nameWidget(amount_, "record-amount");
    amount_.set_placeholder_text("0.00");
    amount_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    amount_.set_icon_from_icon_name("", Gtk::ENTRY_ICON_PRIMARY);
    // Each keystroke redraws the preview. render() leaves the text of amount_ alone, so the caret
    // stays where it is and this handler is not entered again.
    amount_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            state_.amount = amount_.get_text();
            render();
        });
    });
    auto* amountRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    amountRow->pack_start(*Gtk::manage(new Gtk::Label("$ ")), false, false);
    amountRow->pack_start(amount_, true, true);
    addField("Amount ($)", *amountRow, row3);
    nameWidget(category_, "record-category");
    auto* categoryBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* categoryCaption = Gtk::manage(new Gtk::Label("CATEGORY:"));
    categoryCaption->get_style_context()->add_class("kebro-entry-caption");
    categoryBox->pack_start(*categoryCaption, false, false);
    categoryName_.set_ellipsize(Pango::ELLIPSIZE_END);
    categoryBox->pack_start(categoryName_, true, true);
    auto* searchIcon = Gtk::manage(new Gtk::Image());
    searchIcon->set_from_icon_name("system-search-symbolic", Gtk::ICON_SIZE_BUTTON);
    categoryBox->pack_end(*searchIcon, false, false);
    category_.add(*categoryBox);
    category_.signal_clicked().connect([this] { start(pickCategory(alive_.watch()), kClass); });
    addField("Category", category_, row3);
    body().pack_start(*row3, false, false);

    auto* counterBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    counterCaption_.set_halign(Gtk::ALIGN_START);
    counterCaption_.get_style_context()->add_class("kebro-entry-caption");
    nameWidget(counter_, "record-counter");
    // render() refills this menu through fillCounterMenu(), which changes the selection and would
    // call this handler again; the filling_ test breaks that loop.
    counter_.signal_changed().connect([this] {
        if (filling_) return;
        guarded(kClass, [this] {
            const std::string id = counter_.get_active_id();
            // An empty id means that no row is selected and "none" is the row for no counter
            // account; both become an empty optional before stoll could throw on them. The id "12"
            // becomes account 12.
            state_.chooseCounter(id.empty() || id == "none" ? std::nullopt : std::optional<std::int64_t>(std::stoll(id)));
            render();
        });
    });
    counterBox->pack_start(counterCaption_, false, false);
    counterBox->pack_start(counter_, false, false);
    body().pack_start(*counterBox, false, false);

    nameWidget(memo_, "record-memo");
    memo_.set_placeholder_text("Optional transaction notes");
    memo_.signal_changed().connect([this] { state_.memo = memo_.get_text(); });
    addField("Memo / Notes", memo_);

    auto* clearedRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* clearedText = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* clearedTitle = Gtk::manage(new Gtk::Label("Mark as Cleared [CLR]"));
    clearedTitle->set_halign(Gtk::ALIGN_START);
    auto* clearedLine = Gtk::manage(new Gtk::Label("Check if this transaction has already appeared on your bank statement."));
    clearedLine->set_halign(Gtk::ALIGN_START);
    clearedLine->set_line_wrap(true);
    clearedLine->get_style_context()->add_class("kebro-entry-muted");
    clearedText->pack_start(*clearedTitle, false, false);
    clearedText->pack_start(*clearedLine, false, false);
    nameWidget(cleared_, "record-cleared", "Cleared");
    cleared_.set_valign(Gtk::ALIGN_CENTER);
    // Listens to the property instead of a click, so a change by keyboard, drag or code reaches
    // the state as well.
    cleared_.property_active().signal_changed().connect([this] { state_.setCleared(cleared_.get_active()); });
    clearedRow->pack_start(*clearedText, true, true);
    clearedRow->pack_end(cleared_, false, false);
    body().pack_start(*clearedRow, false, false);

    auto* preview = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    preview->get_style_context()->add_class("kebro-entry-preview");
    auto* previewTop = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* wallet = Gtk::manage(new Gtk::Image());
    wallet->set_from_icon_name(kWalletIconName, Gtk::ICON_SIZE_BUTTON);
    previewTop->pack_start(*wallet, false, false);
    auto* previewTitle = Gtk::manage(new Gtk::Label("DOUBLE-ENTRY JOURNAL PREVIEW"));
    previewTitle->get_style_context()->add_class("kebro-entry-caption");
    previewTop->pack_start(*previewTitle, false, false);
    nameWidget(previewAmount_, "record-preview-amount");
    previewAmount_.get_style_context()->add_class("kebro-entry-preview-amount");
    previewTop->pack_end(previewAmount_, false, false);
    auto* previewSides = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    nameWidget(previewDebit_, "record-preview-debit");
    nameWidget(previewCredit_, "record-preview-credit");
    previewDebit_.set_ellipsize(Pango::ELLIPSIZE_END);
    previewCredit_.set_ellipsize(Pango::ELLIPSIZE_END);
    previewSides->pack_start(previewDebit_, false, false);
    previewSides->pack_end(previewCredit_, false, false);
    preview->pack_start(*previewTop, false, false);
    preview->pack_start(*previewSides, false, false);
    body().pack_start(*preview, false, false);

    nameWidget(cancel_, "record-cancel");
    cancel_.signal_clicked().connect([this] { guarded(kClass, [this] { widgets::ModalHost::closeDialogOf(*this); }); });
    nameWidget(record_, "record-submit");
    record_.set_label("Record Transaction");
    record_.get_accessible()->set_name("Record Transaction");
    record_.set_image_from_icon_name("object-select-symbolic");
    record_.set_always_show_image(true);
    record_.get_style_context()->add_class("kebro-entry-primary");
    record_.signal_clicked().connect([this] { guarded(kClass, [this] { submit(); }); });
    actions().pack_start(cancel_, false, false);
    actions().pack_start(record_, false, false);
    fillCounterMenu();
}

// Rebuilds the whole menu because its rows depend on the mode and on the primary account, which is
// left out. With accounts 3, 5 and 8 and primary account 5, a payment lists "none", "3" and "8", a
// transfer only "3" and "8". filling_ stays set until the selection is restored, so the rebuild is
// not mistaken for a choice.
void RecordEntryDialog::fillCounterMenu() {
    filling_ = true;
    counter_.remove_all();
    const EntryModeLook& look = entryModeLook(state_.mode());
    // The pointer is null for a transfer, which needs a real destination; with no counter account
    // chosen the menu then shows no selection.
    if (look.noCounterItem) counter_.append("none", look.noCounterItem);
    for (const auto& a : state_.counterAccounts())
        counter_.append(std::to_string(a.id), a.name + " (" + upper(a.accountType) + ")");
    if (state_.counterId()) counter_.set_active_id(std::to_string(*state_.counterId()));
    else if (look.noCounterItem) counter_.set_active_id("none");
    filling_ = false;
}

// Loading new data into a style provider replaces what it held, so the same providers serve each
// change of mode and no rules pile up.
void RecordEntryDialog::tintForMode() {
    // Noted so that render(), which runs on each keystroke in the amount field, skips the style
    // reload until the mode differs.
    tintedMode_ = state_.mode();
    const EntryModeLook& look = entryModeLook(state_.mode());
    headerIcon().set_from_icon_name(look.iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    iconTint_->load_from_data(std::string("image { color: ") + look.colour + "; background-color: alpha(" + look.colour +
                              ", 0.15); border-radius: 10px; min-width: 40px; min-height: 40px; }");
    for (std::size_t i = 0; i < 3; ++i) {
        const bool chosen = kModes[i] == state_.mode();
        auto style = chips_[i].get_style_context();
        if (chosen) style->add_class("selected");
        else style->remove_class("selected");
        const std::string colour = entryModeLook(kModes[i]).colour;
        // The empty rule removes the tint a chip got while it was the chosen one.
        chipTints_[i]->load_from_data(chosen ? "button { background-color: alpha(" + colour + ", 0.12); border-color: " +
                                                   colour + "; }"
                                             : std::string("button {}"));
        // The colour and weight are set as markup on the label inside the button. The cast gives
        // null if the child is missing or of another type, and the chip then keeps its plain text.
        // Label text is escaped because set_markup would read "&" or "<" as syntax.
        auto* label = dynamic_cast<Gtk::Label*>(chips_[i].get_child());
        if (label) {
            label->set_markup(chosen ? "<span foreground='" + colour + "' weight='bold'>" +
                                           Glib::Markup::escape_text(entryModeLook(kModes[i]).chipLabel) + "</span>"
                                     : Glib::Markup::escape_text(entryModeLook(kModes[i]).chipLabel));
        }
    }
}

// Brings the drawn parts in line with state_ and may be called after any change. It does not write
// the payee, check, amount or memo text; a handler whose action alters the check number copies
// that itself.
void RecordEntryDialog::render() {
    const EntryModeLook& look = entryModeLook(state_.mode());
    if (tintedMode_ != state_.mode()) tintForMode();
    subtitle().set_text("Register: " + state_.primary().name + " (" + upper(state_.primary().accountType) + ")");
    payeeCaption_.set_text(look.payeeLabel);
    payee_.set_placeholder_text(look.payeeHint);
    counterCaption_.set_text(look.counterLabel);
    // The captions change with the kind of entry: the fields are spoken by the ones shown.
    widgets::labelField(payeeCaption_, payee_);
    widgets::labelField(counterCaption_, counter_);
    date_.set_label(format::formatIsoDate(sql::toUnixSeconds(state_.date())));
    categoryName_.set_text(state_.categoryName());
    widgets::setSpokenName(category_, state_.categoryName());
    // Has to follow every change of mode or primary account, as both decide the rows; the
    // selection is then restored from the state's counter account.
    fillCounterMenu();
    previewAmount_.set_text(format::formatCents(state_.previewCents()));
    previewDebit_.set_text("Debit (+): " + state_.debitName());
    previewCredit_.set_text("Credit (-): " + state_.creditName());
    // Typing in the amount field during a post also ends up here, so the button follows
    // submitting_ and is not enabled again too early.
    record_.set_sensitive(!submitting_);
    showCheckNote();
}

// Looks up the number in the database for the account the check is drawn on. A deposit has no such
// account, so the note is empty without a read.
void RecordEntryDialog::showCheckNote() {
    std::optional<std::string> note;
    if (const auto account = state_.checkAccountId()) {
        try {
            // The check field's handler calls this outside guarded(), so a failed read is caught
            // here: it is logged, the note stays empty and typing goes on.
            note = store::printedCheckNote(appScope().read(store::databaseProvider), *account, state_.checkNumber);
        } catch (const std::exception& e) {
            logLine(kClass, "Printed checks not read: " + describeError(e));
        }
    }
    checkNote_.show(note);
}

// submitting_ covers a post in flight; recorded_ is not reset once set, which covers the time
// between success and the removal of the dialog. A refused post leaves recorded_ false, so the
// button works for another try.
void RecordEntryDialog::submit() {
    // A second press while the first post runs, or after it, would record the entry twice.
    if (submitting_ || recorded_) return;
    start(runSubmit(alive_.watch()), kClass);
}

// Checks the input, posts it, then reports. The message host is fetched before the wait and kept
// in a local, because after closeDialogOf() neither this object nor its place in the window can be
// relied on.
Task<void> RecordEntryDialog::runSubmit(Alive::Watch alive) {
    if (auto refusal = state_.validate()) {
        if (auto* h = host()) h->showMessage(*refusal);
        co_return;
    }
    widgets::ModalHost* h = host();
    // Lives until the coroutine ends, which may be after the dialog is gone; it therefore gets the
    // watch along with the references to the flag and the button.
    const WriteInProgress writing(submitting_, record_, alive);
    SubmitOutcome outcome;
    try {
        auto& repo = appScope().read(store::repositoryProvider);
        // submitNewEntry takes the state by value, so text typed while the write runs does not
        // alter the entry being posted.
        outcome = co_await submitNewEntry(state_, &repo);
    } catch (const std::exception& e) {
        // The books refused the write: the dialog keeps what was typed for another try.
        outcome.refusal = "The transaction was not recorded: " + describeError(e);
    }
    // The dialog was closed during the write, so no member may be used from here on and no message
    // is shown.
    if (!alive) co_return;
    if (outcome.refusal) {
        if (h) h->showMessage(*outcome.refusal, widgets::colours::red, 4000);
        co_return;
    }
    // Set before closing, so a press that arrives while the dialog goes away does not post again.
    recorded_ = true;
    widgets::ModalHost::closeDialogOf(*this);
    // From here only locals are used. A warning also means that the entry was recorded, and it
    // takes the place of the success message: an outcome holding both shows the warning alone, and
    // for longer.
    if (h && outcome.warning) h->showMessage(*outcome.warning, widgets::colours::orange, 6000);
    else if (h && outcome.recordedMessage) h->showMessage(*outcome.recordedMessage, widgets::parseHexColour("#10B981"), 4000);
}

// The result goes to applyPickedCategory() unfiltered, since that method tells a dismissed picker
// from a cleared category.
Task<void> RecordEntryDialog::pickCategory(Alive::Watch alive) {
    const std::optional<std::int64_t> picked = co_await pickCategoryId(state_.categories(), host(), dark_);
    if (!alive) co_return;
    state_.applyPickedCategory(picked);
    render();
}

// An empty result means that no day was picked, and the state keeps its date.
Task<void> RecordEntryDialog::pickDate(Alive::Watch alive) {
    const std::optional<sql::DateTime> day = co_await pickEntryDate(host(), state_.date(), dark_);
    if (!alive || !day) co_return;
    state_.pickDate(*day);
    render();
}

// Does nothing when the context widget has no modal host, as there would be nowhere to show the
// dialog or a message.
void openRecordTransactionDialog(Gtk::Widget& context, const store::Account& account, const AccountList& accounts,
                                 const CategoryList& categories) {
    widgets::ModalHost* host = widgets::ModalHost::of(context);
    if (!host) return;
    // The number offered must be the one the books hold now, not the one of the list's last delivery.
    auto state = RecordEntryState::open(
        account, withStoredCheckNumbers(accounts, appScope().read(store::databaseProvider).getAllAccounts()), categories,
        sql::nowInSeconds());
    // The state is empty when each account is a root or a hidden one.
    if (!state) {
        host->showMessage(kNoActiveAccount);
        return;
    }
    const bool dark = appScope().read(widgets::darkModeProvider);
    // Gtk::manage leaves deletion to the container that the dialog is put into, so no pointer is
    // kept or deleted here.
    auto* dialog = Gtk::manage(new RecordEntryDialog(std::move(*state), dark));
    host->present(inMovablePanel(*dialog, "Record Double-Entry Transaction"),
                  widgets::ModalOptions{true, "record-entry-dialog"});
}

}  // namespace kebro::journal

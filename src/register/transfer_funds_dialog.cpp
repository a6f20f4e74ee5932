/*
 * Lets the user move money from one account to another and records it as a single transaction.
 * `state_` holds the values: handlers write the user's input into it, and render() copies most of
 * it back to the widgets, with `filling_` set so that its own writes are not taken for input. The
 * account provider decides whether the spinner, an error or the form is seen. Submitting checks
 * the state, records the transfer and closes the dialog with `true`; the waits on the way hold a
 * watch on the dialog, which may be gone when they end.
 */
#include "register/transfer_funds_dialog.h"

#include "platform/format.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::journal {
using widgets::nameWidget;

namespace {
constexpr const char* kClass = "TransferFundsDialog";
// These stand behind the "$" as they are, so 50 reads "+$50", whereas balances are held in cents.
constexpr std::int64_t kQuickSteps[] = {50, 100, 250, 500, 1000};

// Empty for no id and for an id the list does not hold, for instance while categories are still
// loading. render() takes the empty name as the sign to hide the summary.
std::string nameOf(std::optional<std::int64_t> id, const CategoryList& categories) {
    if (!id) return {};
    for (const auto& c : categories) {
        if (c.id == *id) return c.name;
    }
    return {};
}

// Types other than these two share the blue, and so does the empty type of a row whose account is
// not found.
std::string dotColour(const std::string& type) {
    if (type == "asset") return "#10B981";
    if (type == "liability") return "#EF4444";
    return "#3B82F6";
}
}  // namespace

// Builds the form and connects its handlers first, then shows the loading page and listens to the
// providers. That order lets the first account list arrive in menus and fields that already exist.
TransferFundsDialog::TransferFundsDialog(std::optional<store::Account> initialAccount, bool dark)
    : EntryDialogCard("transfer-funds-dialog", dark, 520, "media-playlist-repeat-symbolic", "Transfer Funds"),
      state_(std::move(initialAccount), sql::nowInSeconds()),
      dark_(dark) {
    subtitle().set_text("Move money between your accounts with zero friction");
    subtitle().show();
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic");
    close->set_relief(Gtk::RELIEF_NONE);
    close->set_tooltip_text("Close");
    nameWidget(*close, "transfer-close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { widgets::ModalHost::closeDialogOf(*this); }); });
    headerRow().pack_end(*close, false, false);

    spinner_.set_size_request(32, 32);
    error_.get_style_context()->add_class("kebro-entry-error");
    error_.set_line_wrap(true);
    // The page names are the ones onAccounts switches between.
    stack_.add(spinner_, "loading");
    stack_.add(error_, "error");
    stack_.add(content_, "content");
    body().pack_start(stack_, true, true);

    auto* accountsRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    nameWidget(from_, "transfer-from");
    nameWidget(to_, "transfer-to");
    from_.signal_changed().connect([this] {
        // Refilling the menu or selecting a row from code also emits this signal. Without the
        // test, clearing the menu would be stored as the user choosing no account.
        if (filling_) return;
        guarded(kClass, [this] {
            // The row id is the account id as text, and it is empty when no row is active;
            // `std::stoll` would throw on that.
            const std::string id = from_.get_active_id();
            const auto refusal =
                state_.selectTransferSource(id.empty() ? std::nullopt : std::optional<std::int64_t>(std::stoll(id)));
            // Comes before the message so that the menu again shows what the state holds, whether
            // or not it took the choice.
            render();
            refuse(refusal);
        });
    });
    to_.signal_changed().connect([this] {
        if (filling_) return;
        guarded(kClass, [this] {
            const std::string id = to_.get_active_id();
            const auto refusal =
                state_.selectTransferDestination(id.empty() ? std::nullopt : std::optional<std::int64_t>(std::stoll(id)));
            render();
            refuse(refusal);
        });
    });
    addField("FROM (PAYER ACCOUNT)", from_, accountsRow);
    nameWidget(swap_, "transfer-swap", "Swap Source & Destination");
    swap_.set_image_from_icon_name("media-playlist-repeat-symbolic");
    swap_.set_tooltip_text("Swap Source & Destination");
    swap_.set_valign(Gtk::ALIGN_END);
    // Only the state swaps. render() then moves both menus with `filling_` set, so the swap does
    // not pass through the two selection handlers as separate choices.
    swap_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            state_.swapTransferAccounts();
            render();
        });
    });
    accountsRow->pack_start(swap_, false, false);
    addField("TO (RECIPIENT ACCOUNT)", to_, accountsRow);
    content_.pack_start(*accountsRow, false, false);

    auto* amountBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* amountRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    amountRow->pack_start(*Gtk::manage(new Gtk::Label("$")), false, false);
    nameWidget(amount_, "transfer-amount");
    amount_.set_placeholder_text("0.00");
    amount_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    // Needs no `filling_` test because render() does not write this entry. The buttons below put
    // the state's own text into it, and the signal ends by storing that same text again.
    amount_.signal_changed().connect([this] { state_.amountText = amount_.get_text(); });
    amountRow->pack_start(amount_, true, true);
    amountBox->pack_start(*amountRow, false, false);
    nameWidget(amountMessage_, "transfer-amount-message");
    amountMessage_.set_halign(Gtk::ALIGN_START);
    amountMessage_.get_style_context()->add_class("kebro-entry-error");
    // Keeps the message out of the show_all at the end of the constructor; runSubmit shows it when
    // the amount is refused.
    amountMessage_.set_no_show_all(true);
    amountBox->pack_start(amountMessage_, false, false);
    auto* quick = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    for (std::int64_t step : kQuickSteps) {
        auto* add = Gtk::manage(new Gtk::Button("+$" + format::formatGrouped(step)));
        nameWidget(*add, "transfer-add-" + std::to_string(step));
        add->get_accessible()->set_name("+$" + format::formatGrouped(step));
        // `step` is captured by value, as each button needs its own amount after the loop has
        // ended.
        add->signal_clicked().connect([this, step] {
            guarded(kClass, [this, step] {
                state_.addToTransferAmount(step);
                amount_.set_text(state_.amountText);
            });
        });
        quick->pack_start(*add, false, false);
    }
    nameWidget(payBalance_, "transfer-pay-balance");
    payBalance_.set_no_show_all(true);
    payBalance_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // The balance is asked for again at the click rather than taken from the label, and
            // nothing happens when there is none to pay.
            if (auto cents = state_.payBalanceCents()) {
                state_.setTransferAmountCents(*cents);
                amount_.set_text(state_.amountText);
            }
        });
    });
    quick->pack_start(payBalance_, false, false);
    amountBox->pack_start(*quick, false, false);
    addField("TRANSFER AMOUNT", *amountBox, &content_);

    auto* dateRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    nameWidget(date_, "transfer-date");
    date_.set_image_from_icon_name("x-office-calendar-symbolic");
    date_.set_always_show_image(true);
    date_.set_valign(Gtk::ALIGN_END);
    // The date picker stays open beyond this click, so its task gets a watch that tells whether
    // the dialog still exists.
    date_.signal_clicked().connect([this] { start(pickDate(alive_.watch()), kClass); });
    dateRow->pack_start(date_, false, false);
    nameWidget(memo_, "transfer-memo");
    memo_.signal_changed().connect([this] { state_.memoText = memo_.get_text(); });
    addField("Note / Memo (Optional)", memo_, dateRow);
    content_.pack_start(*dateRow, false, false);

    nameWidget(advanced_, "transfer-advanced");
    advanced_.set_relief(Gtk::RELIEF_NONE);
    advanced_.set_always_show_image(true);
    advanced_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            state_.showAdvanced = !state_.showAdvanced;
            render();
        });
    });
    auto* advancedRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    advancedRow->pack_start(advanced_, false, false);
    // The category the transfer will carry stays in sight while the options are folded away.
    nameWidget(categorySummary_, "transfer-category-summary");
    categorySummary_.set_ellipsize(Pango::ELLIPSIZE_END);
    categorySummary_.set_halign(Gtk::ALIGN_END);
    categorySummary_.get_style_context()->add_class("kebro-entry-muted");
    categorySummary_.set_no_show_all(true);
    advancedRow->pack_end(categorySummary_, true, true);
    content_.pack_start(*advancedRow, false, false);
    nameWidget(payee_, "transfer-payee");
    payee_.signal_changed().connect([this] {
        // render() writes `payeeText` into this entry, and the test keeps that from being taken
        // for typing.
        if (!filling_) state_.payeeText = payee_.get_text();
    });
    addField("Payee / Description", payee_, &advancedBox_);
    category_ = std::make_unique<accounts::CategoryCascadePicker>("Specific Transfer Category (Optional)", dark);
    // The pick goes through the state, and render() then shows the category that results after the
    // state's category rule has run.
    category_->onChanged = [this](std::optional<std::int64_t> id) {
        guarded(kClass, [this, id] {
            state_.pickCategory(id);
            render();
        });
    };
    advancedBox_.pack_start(*category_, false, false);
    // Starts folded: show_all passes over the box, and render() makes it visible when the options
    // are opened.
    advancedBox_.set_no_show_all(true);
    content_.pack_start(advancedBox_, false, false);

    nameWidget(cancel_, "transfer-cancel");
    cancel_.signal_clicked().connect([this] { guarded(kClass, [this] { widgets::ModalHost::closeDialogOf(*this); }); });
    nameWidget(submit_, "transfer-submit");
    submit_.set_label("Complete Transfer");
    submit_.get_accessible()->set_name("Complete Transfer");
    submit_.set_image_from_icon_name("object-select-symbolic");
    submit_.set_always_show_image(true);
    submit_.get_style_context()->add_class("kebro-entry-primary");
    submit_.signal_clicked().connect([this] { guarded(kClass, [this] { submitTransferFunds(); }); });
    actions().pack_start(cancel_, false, false);
    actions().pack_start(submit_, false, false);

    // Must come before the page is chosen, because a Gtk::Stack can only switch to a child that is
    // visible.
    show_all();
    stack_.set_visible_child("loading");
    spinner_.start();
    accountsWatch_ = appScope().watch(store::accountsWithBalancesProvider, [this](const AsyncValue<AccountList>& v) {
        guarded(kClass, [&] { onAccounts(v); });
    });
    // Takes the value the provider holds at this moment. If it is still loading, the call returns
    // and the spinner stays until the watch above reports.
    onAccounts(appScope().read(store::accountsWithBalancesProvider));
    // The category list starts loading now, so a transfer takes its default category from it.
    categoriesWatch_ = appScope().watch(store::categoriesProvider, [this](const AsyncValue<CategoryList>&) {
        // render() reads the list itself through categories(), so the handler ignores its
        // argument. A list that arrives late thus still reaches the category rule and the summary.
        guarded(kClass, [this] { render(); });
    });
}

// Revoking first makes tasks that are still waiting find the dialog gone. The provider callbacks
// hold `this` and must not run after it, so both are disconnected.
TransferFundsDialog::~TransferFundsDialog() {
    alive_.revoke();
    accountsWatch_.disconnect();
    categoriesWatch_.disconnect();
}

// Returns a copy, empty while the provider has no data, so render() and runSubmit work without
// waiting for the list.
CategoryList TransferFundsDialog::categories() const {
    const auto& value = appScope().read(store::categoriesProvider);
    return value.hasData() ? value.value() : CategoryList{};
}

void TransferFundsDialog::onAccounts(const AsyncValue<AccountList>& value) {
    // A reload leaves the current page standing, so a filled form does not fall back to the
    // spinner.
    if (value.isLoading()) return;
    if (value.hasError()) {
        error_.set_text("Error loading accounts: " + value.error());
        stack_.set_visible_child("error");
        return;
    }
    // The order matters: the menus are built from the state's entries, and render() must come
    // after them because refilling a menu drops its selection.
    state_.setEntries(value.value());
    fillAccountMenus();
    stack_.set_visible_child("content");
    render();
}

// Rebuilds both menus from the state's entries and leaves them without a selection; `filling_`
// keeps the signals this causes away from the state.
void TransferFundsDialog::fillAccountMenus() {
    filling_ = true;
    for (Gtk::ComboBoxText* menu : {&from_, &to_}) {
        menu->remove_all();
        for (const auto& e : state_.transferEntries()) {
            menu->append(std::to_string(e.account.id), "● " + e.account.name + "  " + format::formatCents(e.balance));
        }
        // The dot's colour by account type.
        auto* cell = dynamic_cast<Gtk::CellRendererText*>(menu->get_first_cell());
        if (cell) {
            // Runs for each row as it is drawn. The text model has no column for the account type,
            // so the type is looked up in the state by the row's id, which is column 1 beside the
            // text in column 0.
            menu->set_cell_data_func(*cell, [this, cell, menu](const Gtk::TreeModel::const_iterator& it) {
                Glib::ustring text;
                it->get_value(0, text);
                Glib::ustring id;
                it->get_value(1, id);
                std::string type;
                for (const auto& e : state_.transferEntries()) {
                    if (std::to_string(e.account.id) == id.raw()) type = e.account.accountType;
                }
                const std::string raw = text.raw();
                // The plain dot is cut off so that a coloured one can replace it. Sizes are in
                // bytes, as the dot takes more than one in UTF-8: "● Cash" becomes "Cash". The
                // rest is escaped because it goes into markup.
                const std::string rest = raw.rfind("● ", 0) == 0 ? raw.substr(std::string("● ").size()) : raw;
                cell->property_markup() = "<span foreground='" + dotColour(type) + "'>●</span> " +
                                          Glib::Markup::escape_text(rest);
                cell->property_ellipsize() = Pango::ELLIPSIZE_END;
                (void)menu;
            });
        }
    }
    filling_ = false;
}

// Brings the widgets in line with the state and can be called after any change to it. The typed
// amount and memo are left out, since their entries already hold what the user wrote.
void TransferFundsDialog::render() {
    filling_ = true;
    from_.set_active_id(state_.fromAccount() ? std::to_string(state_.fromAccount()->id) : "");
    to_.set_active_id(state_.toAccount() ? std::to_string(state_.toAccount()->id) : "");
    payee_.set_text(state_.payeeText);
    filling_ = false;
    date_.set_label(format::formatDateTime(sql::toUnixSeconds(state_.transferDate), "MMM d, yyyy"));
    if (auto balance = state_.payBalanceCents()) {
        // Setting a label, even an empty one, gives the button a Gtk::Label as its child, and that
        // child can take bold markup where the button's own label is plain text.
        payBalance_.set_label("");
        if (auto* label = dynamic_cast<Gtk::Label*>(payBalance_.get_child()))
            label->set_markup("<b>Pay Balance (" + Glib::Markup::escape_text(format::formatCents(*balance)) + ")</b>");
        payBalance_.get_accessible()->set_name("Pay Balance (" + format::formatCents(*balance) + ")");
        payBalance_.show();
    } else {
        payBalance_.hide();
    }
    advanced_.set_label(state_.showAdvanced ? "Hide Advanced Options" : "More Options (Category, Payee Name)");
    advanced_.set_image_from_icon_name(state_.showAdvanced ? "pan-up-symbolic" : "pan-down-symbolic");
    advancedBox_.set_visible(state_.showAdvanced);
    const CategoryList known = categories();
    // Runs before `categoryId` is read, so the summary and the picker show the category the rule
    // leaves. Being part of each render, it takes account of changed accounts and of categories
    // that have just loaded.
    state_.applyCategoryRule(known);
    const std::string categoryName = nameOf(state_.categoryId, known);
    categorySummary_.set_text(categoryName.empty() ? "" : "Category: " + categoryName);
    // Shown only while the options are folded, as the picker shows the category once they are
    // open.
    categorySummary_.set_visible(!state_.showAdvanced && !categoryName.empty());
    if (state_.showAdvanced) {
        // The box stays out of the dialog's show_all, which also turns its own show_all into nothing:
        // its children are shown one by one.
        for (auto* child : advancedBox_.get_children()) child->show_all();
        // Updated only while visible; opening the options renders again, so the picker is brought
        // up to date then.
        category_->update(state_.categoryId, known);
    }
    submit_.set_sensitive(!state_.isSubmitting);
    submit_.set_label(state_.isSubmitting ? "Transferring..." : "Complete Transfer");
}

// Shows a refusal of the state for four seconds; no refusal, or no enclosing host, means no
// message.
void TransferFundsDialog::refuse(const std::optional<std::string>& refusal) {
    if (!refusal) return;
    if (auto* host = widgets::ModalHost::of(*this)) host->showMessage(*refusal, widgets::colours::red, 4000);
}

void TransferFundsDialog::submitTransferFunds() {
    // A second press while the first transfer is recorded would move the money twice.
    if (state_.isSubmitting) return;
    // The flag tested above is set by runSubmit once the input has passed its check. It is cleared
    // again after a failure only, since success closes the dialog.
    start(runSubmit(alive_.watch()), kClass);
}

// Checks the input, records the transfer and reports the outcome. A problem with the amount
// appears under its field and another refusal as a message; both leave the dialog open with
// nothing recorded.
Task<void> TransferFundsDialog::runSubmit(Alive::Watch alive) {
    // Found while the dialog is still inside it, because the success message is shown after the
    // dialog has closed.
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    const auto checked = state_.check(categories());
    // Also hides the message of an earlier attempt once the amount is accepted.
    amountMessage_.set_visible(checked.fieldMessage.has_value());
    if (checked.fieldMessage) {
        amountMessage_.set_text(*checked.fieldMessage);
        co_return;
    }
    if (checked.refusal) {
        if (host) host->showMessage(*checked.refusal, widgets::colours::red, 4000);
        co_return;
    }
    // A copy in the coroutine's own frame, which keeps the success message usable after the dialog
    // is closed.
    const auto request = *checked.request;
    // Set before the wait and followed by render(), so the button is disabled and reads
    // "Transferring..." while the transfer is recorded.
    state_.isSubmitting = true;
    render();
    std::optional<std::string> failure;
    try {
        auto& repo = appScope().read(store::repositoryProvider);
        store::RecordTransactionOptions options;
        options.categoryId = request.category;
        // The destination comes before the source in this call; exchanging the two would send the
        // money the other way.
        co_await repo.recordTransaction(request.cents, state_.transferDate, request.destination, request.memo,
                                        request.payee, request.source, options);
    } catch (const std::exception& e) {
        // Only the text is kept here, because the dialog may have gone during the wait and `alive`
        // has to be tested before the state or a widget is touched.
        failure = describeError(e);
    }
    if (!alive) co_return;
    if (failure) {
        // Makes the button usable again, with the input unchanged for another try.
        state_.isSubmitting = false;
        render();
        if (host) host->showMessage("Transfer failed: " + *failure, widgets::colours::red, 4000);
        co_return;
    }
    // The `bool` matches the type showTransferFundsDialog waits for. What follows uses the host
    // and the copied request and no longer the dialog.
    widgets::ModalHost::closeDialogOf(*this, std::any(true));
    if (host) host->showMessage(request.successMessage, widgets::parseHexColour("#10B981"), 4000);
}

Task<void> TransferFundsDialog::pickDate(Alive::Watch alive) {
    const std::optional<sql::DateTime> day =
        co_await pickEntryDate(widgets::ModalHost::of(*this), state_.transferDate, dark_);
    // `alive` is tested before the state is touched. Closing the picker without a day keeps the
    // old date.
    if (!alive || !day) co_return;
    state_.transferDate = *day;
    render();
}

// Answers `true` after a recorded transfer. The result is empty when no host encloses `context` or
// the dialog is closed without a value, as its Close and Cancel buttons do.
Task<std::optional<bool>> showTransferFundsDialog(Gtk::Widget& context, std::optional<store::Account> initialAccount) {
    widgets::ModalHost* host = widgets::ModalHost::of(context);
    if (!host) co_return std::nullopt;
    const bool dark = appScope().read(widgets::darkModeProvider);
    // The dialog is managed, so it belongs to the panel it is put into, and that panel is then
    // handed over to the host.
    auto* dialog = Gtk::manage(new TransferFundsDialog(std::move(initialAccount), dark));
    std::unique_ptr<Gtk::Widget> panel = inMovablePanel(*dialog, "Transfer Funds");
    co_return co_await widgets::showDialog<bool>(*host, std::move(panel), widgets::ModalOptions{true, "transfer-funds-dialog"});
}

}  // namespace kebro::journal

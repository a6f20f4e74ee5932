/*
 * Shows a form for editing an existing account and keeps it in step with a state object. User
 * input goes from a widget's signal into state_, and refresh() copies the state back into the
 * widgets; syncing_ is raised during that copy so that the handlers ignore changes the code makes
 * itself. Routing lookups and the bank link run as coroutines that may outlast the dialog, so they
 * test a watch on alive_ after waiting. Saving is left to state_, after which the cached account
 * lists are invalidated and the form returns to no selection.
 */
#include "accounts/manage_accounts_dialog.h"

#include "accounts/category_dialog_style.h"
#include "platform/log.h"
#include "platform/providers.h"
#include "store/books_providers.h"
#include "widgets/colour.h"
#include "widgets/modal_host.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::accounts {

namespace {

constexpr const char* kClass = "ManageAccountsDialog";
constexpr const char* kManageCss = R"css(
.kebro-manage-caption { color: #64748B; font-size: smaller; }
.kebro-manage-heading { font-weight: bold; }
.kebro-manage-visibility { border-radius: 12px; padding: 12px; }
.kebro-manage-visibility.visible { background-color: rgba(16, 185, 129, 0.12); border: 1px solid rgba(16, 185, 129, 0.5); color: #10B981; }
.kebro-manage-visibility.hidden { background-color: rgba(239, 68, 68, 0.12); border: 1px solid rgba(239, 68, 68, 0.5); color: #EF4444; }
.kebro-manage-visibility switch { transition: all 200ms ease-in-out; }
button.kebro-manage-save { background-image: none; background-color: #6366F1; color: #FFFFFF; border: none; border-radius: 8px; padding: 8px; }
)css";

// The first of each pair is the menu row's id and the value kept in typeChoice; the second is the
// text shown.
constexpr std::pair<const char*, const char*> kTypes[] = {
    {"asset", "Asset"}, {"equity", "Equity"}, {"expense", "Expense"}, {"income", "Income"}, {"liability", "Liability"}};

Gtk::Label* heading(const std::string& text) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    l->set_halign(Gtk::ALIGN_START);
    l->get_style_context()->add_class("kebro-manage-heading");
    return l;
}

}  // namespace

// Ties an entry to one string of the state through a member pointer, so that a single change
// handler and a single copy loop serve the text fields. The widgets are plain members, so they
// live as long as the Field that fields_ owns.
struct ManageAccountsDialog::Field {
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Label caption;
    Gtk::Entry entry;
    std::string ManageAccountsDialogState::*member;
};

// Builds a captioned entry, binds it to `member` and packs it into `into`. The returned reference
// stays valid when more fields are added, because fields_ holds pointers and its growth does not
// move the Field itself.
ManageAccountsDialog::Field& ManageAccountsDialog::addField(Gtk::Box& into, const std::string& label,
                                                            const std::string& name,
                                                            std::string ManageAccountsDialogState::*member,
                                                            int maxLength) {
    auto field = std::make_unique<Field>();
    field->member = member;
    field->caption.set_text(label);
    field->caption.set_halign(Gtk::ALIGN_START);
    field->caption.get_style_context()->add_class("kebro-manage-caption");
    // A maxLength of zero or less leaves the entry without a limit.
    if (maxLength > 0) field->entry.set_max_length(maxLength);
    widgets::nameWidget(field->entry, name);
    widgets::labelField(field->caption, field->entry);
    field->box.pack_start(field->caption, false, false);
    field->box.pack_start(field->entry, false, false);
    Field* raw = field.get();
    // The raw pointer stays good after the unique_ptr is moved into fields_, since the move leaves
    // the Field at its address.
    field->entry.signal_changed().connect([this, raw] { guarded(kClass, [this, raw] { onFieldChanged(*raw); }); });
    into.pack_start(field->box, true, true);
    fields_.push_back(std::move(field));
    return *raw;
}

// Homogeneous packing gives the two fields of a row equal width, whatever their captions need.
Gtk::Box& ManageAccountsDialog::pair(Gtk::Box& into) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    row->set_homogeneous(true);
    into.pack_start(*row, false, false);
    return *row;
}

// Builds the whole widget tree first and loads the accounts last, because reload() ends in
// refresh(), which touches nearly every part of the form, including the fields behind routing_ and
// ofxPassword_.
ManageAccountsDialog::ManageAccountsDialog(ManageAccountsHooks hooks, bool dark)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), hooks_(std::move(hooks)), dark_(dark) {
    installCategoryDialogStyle();
    widgets::installScreenStyle(kManageCss, kClass);
    widgets::nameWidget(*this, "manage-accounts-dialog");
    get_style_context()->add_class("kebro-dialog");
    applyCategoryTheme(*this, dark);
    set_size_request(650, 500);
    // Centred alignment makes the card take its own size instead of stretching over the space it
    // is given.
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    // Held to the window's height, the card keeps a little of the window above and below it.
    set_margin_top(20);
    set_margin_bottom(20);

    auto* grip = Gtk::manage(new Gtk::Image());
    grip->set_from_icon_name("view-list-symbolic", Gtk::ICON_SIZE_BUTTON);
    headerRow_.pack_start(*grip, false, false);
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"large\" weight=\"bold\">Manage Accounts</span>");
    title->set_halign(Gtk::ALIGN_START);
    headerRow_.pack_start(*title, true, true);
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->set_relief(Gtk::RELIEF_NONE);
    close->set_tooltip_text("Close");
    widgets::nameWidget(*close, "manage-accounts-close");
    close->signal_clicked().connect([this] { widgets::ModalHost::closeDialogOf(*this); });
    headerRow_.pack_end(*close, false, false);
    header_ = std::make_unique<widgets::PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);

    spinner_.set_size_request(32, 32);
    spinner_.start();
    widgets::nameWidget(spinner_, "manage-accounts-loading");
    stack_.add(spinner_, "loading");
    // With horizontal scrolling off, the scroller is at least as wide as the form; only the height
    // can be scrolled.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // As tall as the form wants, so that the whole form shows where the window has room; the panel
    // holds it to the window's height, and the form scrolls below that.
    scroller_.set_propagate_natural_height(true);
    scroller_.add(column_);
    stack_.add(scroller_, "content");
    stack_.set_vexpand(true);
    pack_start(stack_, true, true);

    auto* selectCaption = heading("Select Account");
    column_.pack_start(*selectCaption, false, false);
    widgets::nameWidget(accountMenu_, "manage-accounts-select", "Select Account");
    accountMenu_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            // fillAccountMenu and syncFields also change the active row. Without this test,
            // refilling the list would look like the user choosing another account and would
            // replace the edits in progress.
            if (syncing_) return;
            const std::string id = accountMenu_.get_active_id();
            // Stays empty when no row is active or the id matches no loaded account, and passing
            // that on clears the selection.
            std::optional<store::Account> chosen;
            for (const auto& a : state_.manageableAccounts)
                if (std::to_string(a.id) == id) chosen = a;
            state_.selectAccountForEdit(chosen);
            refresh();
        });
    });
    column_.pack_start(accountMenu_, false, false);
    auto* hiddenRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    hiddenRow->pack_start(*Gtk::manage(new Gtk::Label("Include Hidden Accounts")), false, false);
    widgets::nameWidget(includeHidden_, "manage-accounts-include-hidden", "Include Hidden Accounts");
    includeHidden_.property_active().signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (syncing_) return;
            // Set before reload(), so that the accounts are loaded under the new choice.
            state_.includeHidden = includeHidden_.get_active();
            reload();
        });
    });
    hiddenRow->pack_end(includeHidden_, false, false);
    column_.pack_start(*hiddenRow, false, false);
    emptyLine_.get_style_context()->add_class("kebro-manage-caption");
    widgets::nameWidget(emptyLine_, "manage-accounts-empty");
    column_.pack_start(emptyLine_, false, false);

    form_.pack_start(*heading("Account Details"), false, false);
    // Fields go two to a row where they are short, so that a bank account's whole form, down to
    // "Save Changes", fits a window of 1000.
    Gtk::Box& typeRow = pair(form_);
    auto* typeBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* typeCaption = Gtk::manage(new Gtk::Label("Account Type"));
    typeCaption->set_halign(Gtk::ALIGN_START);
    typeCaption->get_style_context()->add_class("kebro-manage-caption");
    typeBox->pack_start(*typeCaption, false, false);
    for (const auto& [value, text] : kTypes) typeMenu_.append(value, text);
    widgets::nameWidget(typeMenu_, "manage-accounts-type", "Account Type");
    typeMenu_.signal_changed().connect([this] {
        // The id is empty while no row is active; ignoring it keeps the last type chosen in the
        // state.
        if (!syncing_ && !typeMenu_.get_active_id().empty()) state_.typeChoice = typeMenu_.get_active_id();
    });
    typeBox->pack_start(typeMenu_, false, false);
    typeRow.pack_start(*typeBox, true, true);
    using S = ManageAccountsDialogState;
    addField(typeRow, "Name", "manage-accounts-name", &S::nameField);
    Gtk::Box& nicknameRow = pair(form_);
    addField(nicknameRow, "Nickname", "manage-accounts-nickname", &S::nicknameField);
    addField(nicknameRow, "Address", "manage-accounts-address", &S::addressField);
    Gtk::Box& contactRow = pair(form_);
    addField(contactRow, "Contact Person", "manage-accounts-contact", &S::contactField);
    addField(contactRow, "Phone Number", "manage-accounts-phone", &S::phoneField);
    auto* plaid = Gtk::manage(new Gtk::Button("Verify Bank details via Plaid"));
    plaid->set_halign(Gtk::ALIGN_CENTER);
    widgets::nameWidget(*plaid, "manage-accounts-bank-link");
    plaid->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // The hook is optional. runBankLink calls it without a test of its own, so this check
            // has to come first.
            if (hooks_.bankLink)
                start(runBankLink(), kClass);
            else
                message("The bank link is not available yet.", false);
        });
    });
    form_.pack_start(*plaid, false, false);
    Gtk::Box& numbersRow = pair(form_);
    // The field is remembered so that onFieldChanged can recognise it by address and start a
    // lookup. The limit of 9 characters is the length of a routing number.
    routing_ = &addField(numbersRow, "Routing Number", "manage-accounts-routing", &S::routingField, 9);
    addField(numbersRow, "Account Number", "manage-accounts-account-number", &S::accountNumberField, 38);
    bankName_.set_halign(Gtk::ALIGN_START);
    bankName_.set_ellipsize(Pango::ELLIPSIZE_END);
    bankName_.get_style_context()->add_class("kebro-manage-caption");
    widgets::nameWidget(bankName_, "manage-accounts-bank-name");
    // Keeps show_all calls from revealing an empty line; refresh() shows it once an account is
    // edited and a bank name has been delivered.
    bankName_.set_no_show_all(true);
    form_.pack_start(bankName_, false, false);
    addField(form_, "Bank URL", "manage-accounts-website", &S::websiteField);

    ofxBlock_.pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
    ofxBlock_.pack_start(*heading("Direct Connect Credentials (OFX)"), false, false);
    Gtk::Box& institutionRow = pair(ofxBlock_);
    addField(institutionRow, "OFX Organization ID (ORG)", "manage-accounts-ofx-org", &S::ofxOrgField);
    addField(institutionRow, "OFX Financial Institution ID (FID)", "manage-accounts-ofx-fid", &S::ofxFidField);
    addField(ofxBlock_, "OFX Endpoint URL", "manage-accounts-ofx-url", &S::ofxUrlField);
    Gtk::Box& ofxRow = pair(ofxBlock_);
    addField(ofxRow, "OFX Username", "manage-accounts-ofx-username", &S::ofxUsernameField);
    ofxPassword_ = &addField(ofxRow, "OFX Password", "manage-accounts-ofx-password", &S::ofxPasswordField);
    ofxPassword_->entry.set_icon_activatable(true, Gtk::ENTRY_ICON_SECONDARY);
    ofxPassword_->entry.signal_icon_release().connect([this](Gtk::EntryIconPosition, const GdkEventButton*) {
        // Flips the flag alone; refresh() then derives the text's visibility, the icon and the
        // tooltip from it, so the three cannot disagree.
        state_.obscureOfxPassword = !state_.obscureOfxPassword;
        refresh();
    });
    form_.pack_start(ofxBlock_, false, false);

    form_.pack_start(*heading("Visibility"), false, false);
    visibilityTitle_.set_halign(Gtk::ALIGN_START);
    widgets::nameWidget(visibilityTitle_, "manage-accounts-visibility-title");
    visibilityLine_.set_halign(Gtk::ALIGN_START);
    visibilityRow_.get_style_context()->add_class("kebro-manage-visibility");
    visibilityRow_.pack_start(visibilityIcon_, false, false);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    texts->pack_start(visibilityTitle_, false, false);
    texts->pack_start(visibilityLine_, false, false);
    visibilityRow_.pack_start(*texts, true, true);
    visibilitySwitch_.set_valign(Gtk::ALIGN_CENTER);
    widgets::nameWidget(visibilitySwitch_, "manage-accounts-hidden-switch", "Hide Account");
    // The switch takes the keyboard and accessibility actions; the card follows its state.
    visibilitySwitch_.property_active().signal_changed().connect([this] {
        guarded(kClass, [this] {
            // Mouse, keyboard and accessibility actions all end in this property change, which
            // makes it the one place where the user's choice enters the state. A value equal to
            // the state needs no work, so the handler stops there.
            if (syncing_ || visibilitySwitch_.get_active() == state_.hiddenChoice) return;
            state_.hiddenChoice = visibilitySwitch_.get_active();
            refresh();
        });
    });
    // A switch of this toolkit takes no key of its own: Space and Enter toggle it, as on a button.
    visibilitySwitch_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            // Connected ahead of the toolkit's own handling, as the final `false` asks. Returning
            // true ends the key event here, so Enter does not travel on to another widget; other
            // keys pass through untouched.
            switch (event->keyval) {
                case GDK_KEY_space:
                case GDK_KEY_KP_Space:
                case GDK_KEY_Return:
                case GDK_KEY_KP_Enter:
                    visibilitySwitch_.set_active(!visibilitySwitch_.get_active());
                    return true;
                default:
                    return false;
            }
        },
        false);
    visibilityRow_.pack_end(visibilitySwitch_, false, false);
    visibilityCard_.add(visibilityRow_);
    widgets::nameWidget(visibilityCard_, "manage-accounts-visibility");
    // The whole card is one place to click, the switch included: the card catches every click above
    // its children, so no click reaches the switch and the card as well (which toggled it twice).
    visibilityCard_.set_above_child(true);
    visibilityCard_.signal_button_release_event().connect([this](GdkEventButton* event) {
        if (event->button != GDK_BUTTON_PRIMARY) return false;
        // Toggles the switch rather than the state, so a click takes the same path through the
        // property handler as a key press.
        visibilitySwitch_.set_active(!visibilitySwitch_.get_active());
        return true;
    });
    form_.pack_start(visibilityCard_, false, false);

    saveButton_.get_style_context()->add_class("kebro-manage-save");
    widgets::nameWidget(saveButton_, "manage-accounts-save");
    saveButton_.signal_clicked().connect([this] { guarded(kClass, [this] { saveAccountChanges(); }); });
    form_.pack_start(saveButton_, false, false);
    column_.pack_start(form_, false, false);

    // Must precede reload(): it shows the child widgets without regard to the state, and the
    // refresh() inside reload() then hides the form, the OFX block or the empty line as the state
    // requires.
    show_all_children();
    reload();
}

// A lookup or bank link still waiting holds a watch on alive_. Revoking it makes that coroutine
// return on resumption instead of using the destroyed dialog.
ManageAccountsDialog::~ManageAccountsDialog() { alive_.revoke(); }

// Shows the text through the modal host around the dialog, red for a failure and green otherwise.
// Without a host, as during construction before the dialog is placed, nothing is shown.
void ManageAccountsDialog::message(const std::string& text, bool failure) {
    if (auto* host = widgets::ModalHost::of(*this))
        host->showMessage(text, failure ? widgets::colours::red : widgets::colours::green, 4000);
}

// Loads the accounts into the state and redraws. A failed load is reported and the redraw still
// takes place.
void ManageAccountsDialog::reload() {
    try {
        state_.loadManageableAccounts(appScope().read(store::databaseProvider));
    } catch (const std::exception& e) {
        // After an exception the flag could still be set, and refresh() would then leave the
        // spinner showing in place of the form.
        state_.isLoading = false;
        message("Failed to load accounts: " + describeError(e), true);
    }
    // The menu needs its rows before refresh() runs, since syncFields selects the edited account
    // by id and an id without a row cannot be selected.
    fillAccountMenu();
    refresh();
}

void ManageAccountsDialog::fillAccountMenu() {
    // Emptying the menu drops its active row and emits a change; with the flag raised, the handler
    // does not take that for a deselection.
    syncing_ = true;
    accountMenu_.remove_all();
    for (const auto& a : state_.manageableAccounts)
        accountMenu_.append(std::to_string(a.id), a.name + " (" + a.currency + ")");
    if (state_.editedAccount) accountMenu_.set_active_id(std::to_string(state_.editedAccount->id));
    // The flag is a plain bool and does not nest: whichever function lowers it ends the protection
    // for its caller too.
    syncing_ = false;
}

void ManageAccountsDialog::syncFields() {
    syncing_ = true;
    // Entries that already hold the right text are left alone, because setting the text would move
    // the cursor of a field the user is typing in.
    for (const auto& f : fields_)
        if (f->entry.get_text() != state_.*(f->member)) f->entry.set_text(state_.*(f->member));
    if (state_.typeChoice) typeMenu_.set_active_id(*state_.typeChoice);
    includeHidden_.set_active(state_.includeHidden);
    const std::string active = state_.editedAccount ? std::to_string(state_.editedAccount->id) : "";
    // Row -1 means no selection. With account 12 edited, `active` is "12"; with none it is "",
    // which is also what the menu reports when nothing is selected.
    if (accountMenu_.get_active_id() != active) {
        if (active.empty())
            accountMenu_.set_active(-1);
        else
            accountMenu_.set_active_id(active);
    }
    syncing_ = false;
}

// Redraws the dialog from the state and can be called after any change to it. It starts no lookup
// and saves nothing, since the handlers its widget changes set off are held back by syncing_.
void ManageAccountsDialog::refresh() {
    syncFields();
    stack_.set_visible_child(state_.isLoading ? "loading" : "content");
    const bool editing = state_.editedAccount.has_value();
    emptyLine_.set_visible(!editing);
    form_.set_visible(editing);
    ofxBlock_.set_visible(state_.showsOfxBlock());
    bankName_.set_text(state_.deliveredBankName ? "Bank: " + *state_.deliveredBankName : "");
    bankName_.set_visible(editing && state_.deliveredBankName && !state_.deliveredBankName->empty());
    ofxPassword_->entry.set_visibility(!state_.obscureOfxPassword);
    ofxPassword_->entry.set_icon_from_icon_name(state_.obscureOfxPassword ? "view-reveal-symbolic" : "view-conceal-symbolic",
                                                Gtk::ENTRY_ICON_SECONDARY);
    ofxPassword_->entry.set_icon_tooltip_text(state_.obscureOfxPassword ? "Show OFX password" : "Hide OFX password",
                                              Gtk::ENTRY_ICON_SECONDARY);
    const bool hidden = state_.hiddenChoice;
    visibilityIcon_.set_from_icon_name(hidden ? "view-conceal-symbolic" : "view-reveal-symbolic", Gtk::ICON_SIZE_DND);
    visibilityTitle_.set_markup(std::string("<b>") + (hidden ? "Account is Hidden" : "Account is Visible") + "</b>");
    visibilityLine_.set_text(hidden ? "It will be excluded from the sidebar and procedures."
                                    : "It will appear normally in the sidebar and procedures.");
    auto style = visibilityRow_.get_style_context();
    // The style holds one class at a time: hiding removes "visible" before adding "hidden".
    // Otherwise both colour rules would apply to the card after the first toggle.
    style->remove_class(hidden ? "visible" : "hidden");
    style->add_class(hidden ? "hidden" : "visible");
    // Raised again because syncFields lowered it on return; the switch is set here, outside that
    // function.
    syncing_ = true;
    visibilitySwitch_.set_active(hidden);
    syncing_ = false;
}

// Stores the typed text first, since routingToLookUp works from the state and would otherwise
// judge the text before this keystroke. It may answer none, and then no lookup starts.
void ManageAccountsDialog::onFieldChanged(Field& field) {
    if (syncing_) return;
    state_.*(field.member) = field.entry.get_text();
    if (&field == routing_) {
        if (auto r = state_.routingToLookUp()) start(lookUpRouting(*r), kClass);
    }
}

// Tries the local directory first and asks the user about an online lookup when the number is
// valid but its bank unknown. The number is taken by value, so the coroutine keeps its own copy
// while the field goes on changing.
Task<void> ManageAccountsDialog::lookUpRouting(std::string routing) {
    const Alive::Watch dialog = alive_.watch();
    store::BooksDatabase* db = &appScope().read(store::databaseProvider);
    const std::optional<BankInfo> info = RoutingNumberLookupService::lookupRoutingNumber(routing, *db);
    // None is treated as a failed checksum, while a valid number without an entry comes back as
    // unknown and goes on to the prompt.
    if (!info) {
        message(kChecksumFailedText, true);
        co_return;
    }
    if (!info->isUnknown()) {
        state_.applyRoutingLookup(*info);
        refresh();
        co_return;
    }
    // The prompt needs a host to appear on; without one the lookup ends quietly.
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    if (!host) co_return;
    RoutingPromptScreen screen{host, dialog, dark_, widgets::ModalHost::routeOf(*this)};
    Task<std::optional<BankInfo>> asking = RoutingNumberLookupService::lookupRoutingNumberWithPrompt(screen, db, routing);
    const std::optional<BankInfo> online = co_await std::move(asking);
    // The watch is tested before anything else, because the dialog may have closed during the wait
    // and its members would be gone. A declined prompt or a bank still unknown leaves the form as
    // it is.
    if (!dialog || !online || online->isUnknown()) co_return;
    state_.applyRoutingLookup(*online);
    // The lookup cleared the delivered name when it started; the prompt's find is this number's bank.
    state_.deliveredBankName = online->bankName;
    refresh();
}

// Runs the hook and waits for its result; none, as well as a dialog closed meanwhile, leaves the
// state unchanged.
Task<void> ManageAccountsDialog::runBankLink() {
    const Alive::Watch dialog = alive_.watch();
    Task<std::optional<BankLinkResult>> linking = hooks_.bankLink(*this);
    const std::optional<BankLinkResult> result = co_await std::move(linking);
    if (!dialog || !result) co_return;
    // Marks the linked number as looked up. The refresh below fills the routing field under
    // syncing_, so onFieldChanged starts no lookup for it; the bank's details are read directly on
    // the next line.
    state_.lastLookedUpRouting = result->routingNumber;
    const std::optional<BankInfo> info = lookUpLinkedRouting(result->routingNumber, kClass);
    state_.applyBankLink(*result, info);
    refresh();
}

// None from the state ends the save without a message. A failure shows its text and returns early,
// so the selection and the typed values stay for another try.
void ManageAccountsDialog::saveAccountChanges() {
    store::BooksDatabase& db = appScope().read(store::databaseProvider);
    const auto outcome = state_.saveAccountChanges(db);
    if (!outcome) return;
    if (outcome->failed) {
        message(outcome->message, true);
        return;
    }
    // Both cached lists are dropped so that their next readers see the new name, type or
    // visibility.
    appScope().invalidate(store::accountsWithBalancesProvider);
    appScope().invalidate(store::visibleAccountsProvider);
    message(outcome->message, false);
    // Reloading first brings the changed names into the menu; clearing the selection afterwards
    // then hides the form and leaves the menu with no active row.
    reload();
    state_.selectAccountForEdit(std::nullopt);
    refresh();
}

std::unique_ptr<Gtk::Widget> makeManageAccountsDialog(ManageAccountsHooks hooks, bool dark) {
    auto* dialog = Gtk::manage(new ManageAccountsDialog(std::move(hooks), dark));
    // The constructor shows the children but not the dialog itself, so it is shown here before the
    // panel wraps it. Being managed, the dialog is freed with its container, and the caller owns
    // just the panel.
    dialog->show();
    auto panel = std::make_unique<widgets::MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Manage Accounts");
    return panel;
}

}  // namespace kebro::accounts

/*
 * Builds the new-account dialog and keeps its widgets in step with one CreateAccountForm. Input
 * goes into the form, and refresh() copies the form back to the widgets and picks the rows and
 * buttons of the current step. The bank flow runs through steps 1 (routing number), 2 (bank
 * details) and 3 (account details); other classes get a single page, treated here as step 0.
 * Routing lookup, bank link and creation are coroutines that check a watch on alive_ after a wait
 * before they touch the dialog. A creation without errors closes the dialog and offers a statement
 * import.
 */
#include "accounts/create_account_dialog.h"

#include "platform/log.h"
#include "platform/providers.h"
#include "platform/text.h"
#include "store/books_providers.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::accounts {

namespace {

constexpr const char* kClass = "CreateAccountDialog";
constexpr int kContentWidth = 460;
constexpr const char* kCreateCss = R"css(
.kebro-create-banner { background-color: rgba(239, 68, 68, 0.12); border: 1px solid rgba(239, 68, 68, 0.4); border-radius: 10px; padding: 10px; color: #EF4444; }
.kebro-create-notice { background-color: rgba(245, 158, 11, 0.12); border: 1px solid rgba(245, 158, 11, 0.4); border-radius: 10px; padding: 10px; }
.kebro-create-caption { color: #64748B; font-size: smaller; }
button.kebro-admin-button.indigo { background-color: #6366F1; color: #FFFFFF; border: none; }
)css";

// One menu entry: text is what the user reads, value is the menu id that goes into the form
// unchanged.
struct ClassItem {
    const char* text;
    const char* value;
};
// The values are the strings rootOfClass() compares against. One it does not know gets the same
// root as "asset", so a new class needs a branch there too.
constexpr ClassItem kClasses[] = {{"Asset (Bank Account)", "asset"},
                                  {"Expense Account", "expense"},
                                  {"Income Account", "income"},
                                  {"Liability (Credit Card, Loan)", "liability"}};
constexpr ClassItem kCurrencies[] = {{"CAD ($)", "CAD"}, {"EUR (€)", "EUR"}, {"GBP (£)", "GBP"}, {"USD ($)", "USD"}};
constexpr ClassItem kSubtypes[] = {{"Checking Account", "Checking"}, {"Savings Account", "Savings"}};

template <std::size_t N>
void fillMenu(Gtk::ComboBoxText& menu, const ClassItem (&items)[N]) {
    for (const ClassItem& item : items) menu.append(item.value, item.text);
}

Gtk::Label* caption(const std::string& text) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    l->set_halign(Gtk::ALIGN_START);
    l->get_style_context()->add_class("kebro-create-caption");
    return l;
}

}  // namespace

// One captioned text field tied to one string of the form. The form member is held as a pointer to
// member, so onEntryChanged and syncEntries can copy a row's text without knowing which field it
// is.
struct CreateAccountDialog::Row {
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL, 4};
    Gtk::Label caption;
    Gtk::Entry entry;
    // Two lines of text instead of the entry (the address).
    std::unique_ptr<Gtk::ScrolledWindow> frame;
    std::unique_ptr<Gtk::TextView> lines;
    std::string CreateAccountForm::*field;

    std::string text() const { return lines ? std::string(lines->get_buffer()->get_text()) : std::string(entry.get_text()); }
    void setText(const std::string& value) {
        // Writing equal text back would move the cursor while the user types: refresh() runs after
        // a keystroke and comes through here for the row being edited.
        if (text() == value) return;
        if (lines)
            lines->get_buffer()->set_text(value);
        else
            entry.set_text(value);
    }
};

// Rows live on the heap, so the reference returned here and the pointer held by the signal handler
// stay good when rows_ grows. The row is packed at the end of content_, but refresh() sets its
// final place and visibility.
CreateAccountDialog::Row& CreateAccountDialog::addRow(const std::string& text, const std::string& name,
                                                      std::string CreateAccountForm::*field) {
    auto row = std::make_unique<Row>();
    row->field = field;
    row->caption.set_text(text);
    row->caption.set_halign(Gtk::ALIGN_START);
    row->caption.get_style_context()->add_class("kebro-create-caption");
    widgets::nameWidget(row->entry, name);
    widgets::labelField(row->caption, row->entry);
    row->box.pack_start(row->caption, false, false);
    row->box.pack_start(row->entry, false, false);
    Row* raw = row.get();
    row->entry.signal_changed().connect([this, raw] { guarded(kClass, [this, raw] { onEntryChanged(*raw); }); });
    content_.pack_start(row->box, false, false);
    rows_.push_back(std::move(row));
    return *raw;
}

// Swaps the row's entry for a wrapped text view in a scrolled frame. It must run after addRow,
// since it takes the widget name from the entry, and it connects its own change signal because the
// view's text lives in its buffer.
void CreateAccountDialog::makeTwoLines(Row& row) {
    row.lines = std::make_unique<Gtk::TextView>();
    row.lines->set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    row.lines->set_accepts_tab(false);
    row.lines->set_left_margin(8);
    row.lines->set_top_margin(6);
    widgets::nameWidget(*row.lines, row.entry.get_name());
    widgets::labelField(row.caption, *row.lines);
    row.frame = std::make_unique<Gtk::ScrolledWindow>();
    row.frame->set_shadow_type(Gtk::SHADOW_IN);
    row.frame->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    row.frame->set_min_content_height(48);
    row.frame->add(*row.lines);
    row.box.remove(row.entry);
    row.box.pack_start(*row.frame, false, false);
    Row* raw = &row;
    row.lines->get_buffer()->signal_changed().connect([this, raw] { guarded(kClass, [this, raw] { onEntryChanged(*raw); }); });
}

void CreateAccountDialog::setCaption(Row& row, const std::string& text) {
    if (row.caption.get_text() == text) return;
    row.caption.set_text(text);
    widgets::labelField(row.caption, row.lines ? static_cast<Gtk::Widget&>(*row.lines) : row.entry);
}

// Pasting "12-34" gives 5 bytes but 4 digits: the hint shows, the emission is stopped and "1234"
// goes in instead. Text of digits alone passes untouched and hides the hint.
void CreateAccountDialog::filterRoutingInsert(const Glib::ustring& text, int* position) {
    // The insert_text call below emits the same signal again. Without this return the nested call
    // would see digits alone and hide the hint that the outer call has just shown.
    if (insertingDigits_) return;
    std::string digits;
    for (const gunichar c : text)
        if (c >= '0' && c <= '9') digits += char(c);
    const bool refused = digits.size() != text.bytes();
    routingHint_.set_visible(refused);
    if (!refused) return;
    // The default handler would insert the whole text: it is replaced by the digits alone.
    g_signal_stop_emission_by_name(routing_->entry.gobj(), "insert-text");
    if (digits.empty()) return;
    insertingDigits_ = true;
    // insert_text moves *position past the inserted digits, so the code that emitted the signal
    // finds the cursor where the text ended.
    routing_->entry.insert_text(digits, int(digits.size()), *position);
    insertingDigits_ = false;
}

CreateAccountDialog::CreateAccountDialog(CreateAccountHooks hooks, Alive::Watch mainScreen, bool dark)
    : widgets::DialogCard("create-account-dialog", dark, kContentWidth + 48, "list-add-symbolic",
                          "Create New Financial Account"),
      hooks_(std::move(hooks)),
      mainScreen_(std::move(mainScreen)),
      dark_(dark) {
    widgets::installScreenStyle(kCreateCss, kClass);

    banner_.get_style_context()->add_class("kebro-create-banner");
    auto* bannerIcon = Gtk::manage(new Gtk::Image());
    bannerIcon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
    banner_.pack_start(*bannerIcon, false, false);
    bannerText_.set_line_wrap(true);
    bannerText_.set_xalign(0.0f);
    widgets::nameWidget(bannerText_, "create-account-error");
    banner_.pack_start(bannerText_, true, true);

    notice_.set_text("Routing number details not found. Please enter bank details manually.");
    notice_.set_line_wrap(true);
    notice_.set_xalign(0.0f);
    notice_.get_style_context()->add_class("kebro-create-notice");
    widgets::nameWidget(notice_, "create-account-not-found");
    content_.pack_start(notice_, false, false);

    fillMenu(classMenu_, kClasses);
    classMenu_.set_active_id(form_.accountClass);
    widgets::nameWidget(classMenu_, "create-account-class", "Account Class");
    classMenu_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (syncing_ || classMenu_.get_active_id().empty()) return;
            form_.selectAccountClass(classMenu_.get_active_id());
            refresh();
        });
    });
    classRow_.pack_start(*caption("Account Classification"), false, false);
    classRow_.pack_start(classMenu_, false, false);
    content_.pack_start(classRow_, false, false);

    plaidButton_.set_halign(Gtk::ALIGN_CENTER);
    widgets::nameWidget(plaidButton_, "create-account-bank-link");
    plaidButton_.signal_clicked().connect([this] { guarded(kClass, [this] { verifyViaBankLink(); }); });
    content_.pack_start(plaidButton_, false, false);

    routing_ = &addRow("Bank Routing Transit #", "create-account-routing", &CreateAccountForm::routingField);
    routing_->entry.set_placeholder_text("Enter 9 digits");
    routing_->entry.set_max_length(9);
    routing_->entry.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    // The false argument asks for a slot ahead of the default handler; connected after it, the
    // filter would come too late to stop the insertion.
    routing_->entry.signal_insert_text().connect(
        [this](const Glib::ustring& text, int* position) {
            guarded(kClass, [this, &text, position] { filterRoutingInsert(text, position); });
        },
        false);
    routingHint_.set_text("A routing number has digits only: other characters are left out.");
    routingHint_.set_line_wrap(true);
    routingHint_.set_xalign(0.0f);
    routingHint_.get_style_context()->add_class("kebro-create-caption");
    widgets::nameWidget(routingHint_, "create-account-routing-hint");
    // Keeps show_all() below from revealing the hint; only filterRoutingInsert makes it visible.
    routingHint_.set_no_show_all(true);
    routing_->box.pack_start(routingHint_, false, false);
    accountNumber_ = &addRow("Bank Account # (IBAN)", "create-account-number", &CreateAccountForm::accountNumberField);
    accountNumber_->entry.set_placeholder_text("Enter account number or IBAN");
    accountNumber_->entry.set_max_length(38);
    name_ = &addRow("Account Name", "create-account-name", &CreateAccountForm::nameField);
    nickname_ = &addRow("Account Nickname (e.g. Savings #2)", "create-account-nickname", &CreateAccountForm::nicknameField);

    fillMenu(subtypeMenu_, kSubtypes);
    subtypeMenu_.set_active_id(form_.subtypeChoice);
    widgets::nameWidget(subtypeMenu_, "create-account-subtype", "Bank Account Subtype");
    subtypeMenu_.signal_changed().connect([this] {
        if (!syncing_ && !subtypeMenu_.get_active_id().empty()) form_.subtypeChoice = subtypeMenu_.get_active_id();
    });
    subtypeRow_.pack_start(*caption("Bank Account Subtype"), false, false);
    subtypeRow_.pack_start(subtypeMenu_, false, false);
    content_.pack_start(subtypeRow_, false, false);

    checkSequence_ = &addRow("Initial Check Sequence #", "create-account-check-sequence", &CreateAccountForm::checkSequenceField);
    checkSequence_->entry.set_placeholder_text("e.g. 1001");
    checkSequence_->entry.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);

    fillMenu(currencyMenu_, kCurrencies);
    currencyMenu_.set_active_id(form_.currencyChoice);
    widgets::nameWidget(currencyMenu_, "create-account-currency", "Currency");
    currencyMenu_.signal_changed().connect([this] {
        if (!syncing_ && !currencyMenu_.get_active_id().empty()) form_.currencyChoice = currencyMenu_.get_active_id();
    });
    currencyBox_.pack_start(*caption("Currency"), false, false);
    currencyBox_.pack_start(currencyMenu_, false, false);
    opening_ = &addRow("Opening Balance", "create-account-opening-balance", &CreateAccountForm::openingBalanceField);
    opening_->entry.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    // addRow packed this row into content_, but it belongs beside the currency. The box is a
    // member of the Row, not a managed widget, so taking it out does not destroy it.
    content_.remove(opening_->box);
    moneyRow_.set_homogeneous(false);
    moneyRow_.pack_start(currencyBox_, true, true);
    moneyRow_.pack_start(opening_->box, true, true);
    currencyBox_.set_size_request(kContentWidth * 2 / 5 - 10, -1);
    content_.pack_start(moneyRow_, false, false);

    contact_ = &addRow("Contact Person at Institution", "create-account-contact", &CreateAccountForm::contactField);
    phone_ = &addRow("Institution Phone Number", "create-account-phone", &CreateAccountForm::phoneField);
    phone_->entry.set_input_purpose(Gtk::INPUT_PURPOSE_PHONE);
    address_ = &addRow("Institution Address", "create-account-address", &CreateAccountForm::addressField);
    makeTwoLines(*address_);
    website_ = &addRow("Institution Website URL", "create-account-website", &CreateAccountForm::websiteField);
    website_->entry.set_input_purpose(Gtk::INPUT_PURPOSE_URL);

    verifyLine_.set_text("Please verify or edit the bank / institution information above before continuing.");
    verifyLine_.set_line_wrap(true);
    verifyLine_.set_justify(Gtk::JUSTIFY_CENTER);
    content_.pack_start(verifyLine_, false, false);

    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_height(560);
    content_.set_size_request(kContentWidth, -1);
    scroller_.add(content_);
    // The banner stands above the scrolled rows: when it appears, the row being edited stays where it is.
    body().pack_start(banner_, false, false);
    body().pack_start(scroller_, true, true);

    auto closeDialog = [this] { widgets::ModalHost::closeDialogOf(*this); };
    cancel_ = &addButton("Cancel", "create-account-cancel");
    cancel_->signal_clicked().connect(closeDialog);
    goBack_ = &addButton("No, Go Back", "create-account-go-back");
    goBack_->signal_clicked().connect([this] {
        // Step 1 comes back with the fields as they were. lastLookedUpRouting still holds the
        // number, so Next, not a second lookup, leads on again.
        form_.step = 1;
        refresh();
    });
    back_ = &addButton("Back", "create-account-back");
    back_->signal_clicked().connect([this] {
        form_.step = 2;
        refresh();
    });
    next_ = &addButton("Next", "create-account-next", "primary");
    next_->signal_clicked().connect([this] { guarded(kClass, [this] { next(); }); });
    verify_ = &addButton("Yes, Verify & Continue", "create-account-verify", "primary");
    verify_->signal_clicked().connect([this] {
        form_.confirmBankDetails();
        refresh();
    });
    create_ = &addButton("Create Account", "create-account-create", "indigo");
    create_->signal_clicked().connect([this] { guarded(kClass, [this] { createAccount(); }); });
    close_ = &addButton("Close", "create-account-close");
    close_->signal_clicked().connect(closeDialog);

    // show_all() comes first because it also reveals the rows and buttons of other steps, which
    // refresh() then hides; in the other order they would stay visible.
    show_all();
    syncEntries();
    refresh();
}

// Members are destroyed in reverse order, so alive_, declared before the widgets, would outlast
// them. Revoking it here makes the coroutines' watches read as closed before any widget goes.
CreateAccountDialog::~CreateAccountDialog() { alive_.revoke(); }

// Copies an edited row into the form, and starts a lookup when the routing field reaches a new
// nine-digit number. Writes made by syncEntries are ignored, or filling in looked-up details would
// count as typing.
void CreateAccountDialog::onEntryChanged(Row& row) {
    if (syncing_) return;
    form_.*(row.field) = row.text();
    if (&row == name_ && !form_.isBankFlow() && form_.errorText) {
        form_.errorText.reset();
    }
    if (&row == routing_) {
        if (auto r = form_.routingToLookUp()) start(lookUpRouting(*r), kClass);
    }
    refresh();
}

// Copies the form to the rows and the class menu with syncing_ raised, so their change handlers do
// nothing. The subtype and currency menus are not covered: code that sets those choices in the
// form must set the menu as well.
void CreateAccountDialog::syncEntries() {
    syncing_ = true;
    for (const auto& row : rows_)
        row->setText(form_.*(row->field));
    classMenu_.set_active_id(form_.accountClass);
    syncing_ = false;
}

void CreateAccountDialog::refresh() {
    syncEntries();
    const bool bank = form_.isBankFlow();
    // A class outside the bank flow uses step 0, whatever form_.step says. That number is kept, so
    // picking a bank class again returns to the step it left.
    const int step = bank ? form_.step : 0;

    banner_.set_visible(form_.errorText.has_value());
    bannerText_.set_text(form_.errorText.value_or(""));
    notice_.set_visible(step == 2 && form_.bankNotFound);
    verifyLine_.set_visible(step == 2);

    // The rows of this class and step, top to bottom; every other row is hidden.
    std::vector<Gtk::Widget*> order{&notice_};
    if (step == 1) {
        order.insert(order.end(), {&classRow_, &plaidButton_, &routing_->box});
    } else if (step == 2) {
        setCaption(*name_, "Bank / Institution Name");
        setCaption(*address_, "Bank / Institution Address");
        setCaption(*phone_, "Bank / Institution Phone Number");
        order.insert(order.end(), {&name_->box, &address_->box, &phone_->box, &verifyLine_});
    } else if (step == 3) {
        setCaption(*name_, "Account Name (e.g. Chase Checking)");
        setCaption(*address_, "Institution Address");
        setCaption(*phone_, "Institution Phone Number");
        order.insert(order.end(), {&accountNumber_->box, &name_->box, &nickname_->box, &subtypeRow_,
                                   &checkSequence_->box, &moneyRow_, &contact_->box, &phone_->box, &address_->box,
                                   &website_->box});
    } else {
        setCaption(*name_, "Account Name (e.g. Credit Card, Mortgage)");
        order.insert(order.end(), {&name_->box, &classRow_, &moneyRow_});
    }
    // Rows that stay are not hidden and shown again, since hiding a widget would take the focus
    // from the field being typed in.
    for (Gtk::Widget* child : content_.get_children())
        if (std::find(order.begin(), order.end(), child) == order.end()) child->hide();
    // Placed in their order, each row moves only rows after it, so the earlier ones keep their places.
    for (std::size_t i = 0; i < order.size(); ++i) {
        content_.reorder_child(*order[i], int(i));
        // notice_ and verifyLine_ got their visibility above. notice_ is in the order at each
        // step, so showing it here would display it even when the bank was found.
        if (order[i] != &notice_ && order[i] != &verifyLine_) order[i]->show();
    }
    // shownStep_ starts at -1, so the first call counts as a change. A refresh within a step, such
    // as after a keystroke, leaves the scroll position alone.
    if (step != shownStep_) {
        // Each step opens at its top, wherever the previous one was scrolled to.
        shownStep_ = step;
        scroller_.get_vadjustment()->set_value(0.0);
        // The hint sits inside the routing row and would otherwise still be there when the user
        // comes back to step 1.
        if (step != 1) routingHint_.hide();
    }

    // createdAccountId is set once the account exists, even if a later write failed. Create and
    // Back then give way to Close, so a second press cannot make the account twice.
    const bool made = form_.createdAccountId.has_value();
    cancel_->set_visible(step == 1 || step == 0);
    next_->set_visible(step == 1);
    next_->set_sensitive(form_.canGoNext());
    goBack_->set_visible(step == 2);
    verify_->set_visible(step == 2);
    back_->set_visible(step == 3 && !made);
    create_->set_visible((step == 3 || step == 0) && !made);
    create_->set_sensitive(!form_.creating);
    close_->set_visible(made);
}

void CreateAccountDialog::next() {
    if (!form_.canGoNext()) return;
    form_.step = 2;
    refresh();
}

// Looks the number up in the database first and, if it is valid but unknown there, asks online.
// The number is taken by value because the coroutine can outlive the caller's string.
Task<void> CreateAccountDialog::lookUpRouting(std::string routing) {
    const Alive::Watch dialog = alive_.watch();
    store::BooksDatabase* db = &appScope().read(store::databaseProvider);
    const std::optional<BankInfo> info = RoutingNumberLookupService::lookupRoutingNumber(routing, *db);
    // The local answer is applied before any waiting, so an unknown bank already has its empty
    // step 2 to fill in while the online lookup runs.
    form_.applyLocalRoutingLookup(info);
    refresh();
    // Three cases end here: no info (the checksum failed), a bank found locally, and a main screen
    // that is gone.
    if (!info || !info->isUnknown() || !mainScreen_) co_return;
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    if (!host) co_return;
    RoutingPromptScreen screen{host, dialog, dark_, widgets::ModalHost::routeOf(*this)};
    Task<std::optional<BankInfo>> asking = RoutingNumberLookupService::lookupRoutingNumberWithPrompt(screen, db, routing);
    const std::optional<BankInfo> online = co_await std::move(asking);
    // dialog is tested first, since form_ belongs to the dialog. No online answer, or an unknown
    // bank, leaves step 2 for entry by hand with the notice showing.
    if (!dialog || !online || online->isUnknown()) co_return;
    form_.applyOnlineRoutingLookup(*online);
    refresh();
}

void CreateAccountDialog::createAccount() {
    if (form_.creating) return;
    start(runCreate(), kClass);
}

// Runs the creation and handles three outcomes: no account (the banner tells why and the dialog
// stays), an account with an error (it is selected, but the dialog stays with its banner and
// Close), and full success (the dialog closes and the import offer opens).
Task<void> CreateAccountDialog::runCreate() {
    const Alive::Watch dialog = alive_.watch();
    store::DataBridgeRepository* repo = nullptr;
    // A repository that cannot be opened ends up in the banner. form_.creating has not been set
    // yet, so the user can press Create again.
    try {
        repo = &appScope().read(store::repositoryProvider);
    } catch (const std::exception& e) {
        form_.errorText = "Failed to create account: " + describeError(e);
        refresh();
        co_return;
    }
    Task<std::optional<store::Account>> creating = createAccountFromForm(&form_, repo);
    // Shows the pressed button as busy until the writes are done.
    create_->set_sensitive(false);
    const std::optional<store::Account> account = co_await std::move(creating);
    if (!dialog) co_return;
    refresh();
    if (!account) co_return;
    // Copied into the coroutine's own frame, because closing the dialog below may take hooks_ and
    // dark_ with it while the import offer still needs both. For the same reason the host is
    // looked up before the close.
    const CreateAccountHooks hooks = hooks_;
    const Alive::Watch mainScreen = mainScreen_;
    const bool dark = dark_;
    const bool complete = !form_.errorText;
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    if (hooks.selectAccount) hooks.selectAccount(*account);
    if (!complete || !mainScreen || !host) co_return;
    // Nothing of this dialog is touched after it closes.
    widgets::ModalHost::closeDialogOf(*this);
    offerStatementImport(*host, *account, hooks.quickenImport, dark);
}

void CreateAccountDialog::verifyViaBankLink() {
    if (!hooks_.bankLink) {
        if (auto* host = widgets::ModalHost::of(*this)) host->showMessage(kBankLinkUnavailable);
        return;
    }
    start(runBankLink(), kClass);
}

Task<void> CreateAccountDialog::runBankLink() {
    const Alive::Watch dialog = alive_.watch();
    Task<std::optional<BankLinkResult>> linking = hooks_.bankLink(*this);
    const std::optional<BankLinkResult> result = co_await std::move(linking);
    if (!dialog || !result) co_return;
    // Recorded before applyBankLink fills routingField, so routingToLookUp() treats the linked
    // number as done and an edit that ends on the same number starts no second lookup.
    form_.lastLookedUpRouting = result->routingNumber;
    form_.linkedAccessToken = result->accessToken;
    const std::optional<BankInfo> info = lookUpLinkedRouting(result->routingNumber, kClass);
    form_.applyBankLink(*result, info);
    refresh();
}

void showCreateAccountDialog(widgets::ModalHost& host, CreateAccountHooks hooks, Alive::Watch mainScreen, bool dark) {
    widgets::ModalOptions options;
    options.barrierDismissible = false;
    options.name = "create-account-dialog";
    host.present(std::make_unique<CreateAccountDialog>(std::move(hooks), std::move(mainScreen), dark), options);
}

// Both buttons run the same action, since the quickenImport hook takes just the account's id and
// name and no file type. The raw card and host pointers are for the click handlers: card itself is
// moved into the host at the end.
void offerStatementImport(widgets::ModalHost& host, const store::Account& account,
                          std::function<void(std::int64_t, std::string)> quickenImport, bool dark) {
    auto card = std::make_unique<widgets::DialogCard>("statement-import-offer", dark, 460, "document-open-symbolic",
                                                      "Import Statement for " + account.name);
    widgets::DialogCard* cardPtr = card.get();
    widgets::ModalHost* hostPtr = &host;
    // Copied because account is only a reference and the clicks come after this function has
    // returned.
    const std::int64_t id = account.id;
    const std::string name = account.name;
    auto open = [cardPtr, hostPtr, quickenImport, id, name] {
        // The card closes first, so the import dialog or the message does not open on top of it.
        widgets::ModalHost::closeDialogOf(*cardPtr);
        if (quickenImport)
            quickenImport(id, name);
        else
            hostPtr->showMessage(kQuickenImportUnavailableText);
    };
    const std::pair<const char*, const char*> entries[] = {
        {"Import Statement", "Import QIF statement file directly to this account"},
        {"Import OFX/QFX from your financial institution", "Import official bank-issued OFX or QFX statement files"}};
    int index = 0;
    for (const auto& [title, subtitle] : entries) {
        auto* button = Gtk::manage(new Gtk::Button());
        button->set_relief(Gtk::RELIEF_NONE);
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name(index == 0 ? "document-open-symbolic" : "network-server-symbolic", Gtk::ICON_SIZE_DND);
        row->pack_start(*icon, false, false);
        auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        auto* t = Gtk::manage(new Gtk::Label());
        t->set_markup("<b>" + widgets::escapeMarkup(title) + "</b>");
        t->set_halign(Gtk::ALIGN_START);
        texts->pack_start(*t, false, false);
        auto* s = caption(subtitle);
        texts->pack_start(*s, false, false);
        row->pack_start(*texts, true, true);
        button->add(*row);
        widgets::nameWidget(*button, index == 0 ? "statement-import-offer-qif" : "statement-import-offer-ofx");
        button->get_accessible()->set_name(title);
        button->signal_clicked().connect(open);
        cardPtr->body().pack_start(*button, false, false);
        ++index;
    }
    card->addButton("Skip", "statement-import-offer-skip").signal_clicked().connect([cardPtr] {
        widgets::ModalHost::closeDialogOf(*cardPtr);
    });
    card->show_all();
    widgets::ModalOptions options;
    options.barrierDismissible = false;
    options.name = "statement-import-offer";
    host.present(std::move(card), options);
}

}  // namespace kebro::accounts

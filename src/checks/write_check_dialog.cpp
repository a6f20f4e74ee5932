/*
 * Builds the check-writing form and keeps it in step with a WriteCheckDialogState. Edits go one
 * way: a widget's signal handler passes the input to the state, the state signals a change, and
 * render copies the state back into the widgets. Accounts, payees and categories arrive through
 * watched providers, whose handlers store them in members and then render. The rendering_ flag is
 * shared by render, renderAccounts and the input handlers, so that filling a widget from code is
 * not taken for user input. The state must exist before the widgets are connected and rendered.
 */
#include "checks/write_check_dialog.h"

#include "checks/date_popover.h"

#include <ctime>

#include "platform/format.h"
#include "platform/log.h"
#include "store/data_bridge_repository.h"
#include "widgets/modal_host.h"
#include "widgets/movable_panel.h"
#include "widgets/searchable_dropdown.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::checks {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "WriteCheckDialog";
// Only the text of the first dropdown entry; the value behind it is nullopt, so this string never
// becomes a payee name.
constexpr const char* kCustomPayee = "Custom Payee (Type Below)";
// Shown on the choice button whenever the state has no selected payee, so also while a name is
// being typed by hand.
constexpr const char* kPayeeHint = "Select or enter payee name below...";
constexpr const char* kCategoryHint = "Select Category Taxonomy...";

// The light and dark rules depend on the class that applyTheme puts on the dialog. A colour
// without a themed rule, such as the error red, is the same in both themes.
constexpr const char* kWriteCheckCss = R"css(
.kebro-wc-card { border-radius: 16px; padding: 20px; }
.kebro-wc-card.light { background-color: #FFFFFF; color: #1E293B; }
.kebro-wc-card.dark { background-color: #0B0F19; color: #E2E8F0; }
.kebro-wc-muted { color: #64748B; font-size: 0.9em; }
.kebro-wc-card.dark .kebro-wc-muted { color: #94A3B8; }
.kebro-wc-check { border-radius: 12px; padding: 18px; border: 1px solid #CBD5E1; }
.kebro-wc-card.light .kebro-wc-check { background-color: #F8FAFC; }
.kebro-wc-card.dark .kebro-wc-check { background-color: #111827; border-color: #334155; }
.kebro-wc-mono { font-family: monospace; }
.kebro-wc-micr { font-family: "FreeMono", monospace; font-weight: bold; font-size: 1.15em; letter-spacing: 2px; }
.kebro-wc-bank { font-weight: bold; font-size: 1.1em; }
.kebro-wc-small { font-size: 0.8em; font-weight: bold; }
.kebro-wc-error { color: #EF4444; font-size: 0.8em; }
.kebro-wc-note { color: #D97706; font-size: 0.8em; }
.kebro-wc-words { font-style: italic; border-bottom: 1px solid #64748B; padding-bottom: 4px; }
.kebro-wc-signature { font-family: serif; font-style: italic; font-size: 1.2em; }
.kebro-wc-rule { border-bottom: 1px solid #64748B; }
.kebro-wc-number { font-weight: bold; }
)css";

// The label is managed, so the container it is packed into deletes it. It starts out left-aligned;
// callers that want another alignment set it afterwards.
Gtk::Label* label(const std::string& text, const char* cssClass = nullptr) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    l->set_halign(Gtk::ALIGN_START);
    l->set_xalign(0);
    if (cssClass != nullptr) l->get_style_context()->add_class(cssClass);
    return l;
}

// no_show_all keeps show_all_children in the constructor from revealing an empty error label; from
// then on setError alone decides whether it is visible.
void styleError(Gtk::Label& l) {
    l.get_style_context()->add_class("kebro-wc-error");
    l.set_halign(Gtk::ALIGN_START);
    l.set_no_show_all(true);
}

std::string dateText(std::int64_t seconds) { return format::formatDateTime(seconds, "MM / dd / yyyy"); }

}  // namespace

// The order matters: first the state, then the widgets whose handlers use it, then the theme and
// the watches, whose handlers render into those widgets.
WriteCheckDialog::WriteCheckDialog(ProviderScope& scope, std::optional<store::Account> account)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), scope_(scope) {
    WriteCheckServices services = WriteCheckServices::fromScope(scope);
    // The state belongs to this dialog; messages go to the host, which outlives it.
    services.message = [this](const std::string& text, WriteCheckMessageKind kind) {
        // The host is looked up for each message and not once here, because makeWriteCheckDialog
        // builds the dialog before it is handed to a host. Without a host the message is dropped.
        ModalHost* host = ModalHost::of(*this);
        if (host == nullptr) return;
        sigc::slot<void(const std::string&, std::optional<Rgb>, int)> show = sigc::mem_fun(*host, &ModalHost::showMessage);
        const Rgb colour = kind == WriteCheckMessageKind::success   ? colours::green
                           : kind == WriteCheckMessageKind::warning ? colours::orange
                                                                    : colours::red;
        show(text, colour, 4000);
    };
    // Closing through the state carries the value true, while the header's close button and Cancel
    // pass no value.
    services.close = [this] { ModalHost::closeDialogOf(*this, std::any(true)); };
    // services and account are moved from here, so neither may be used further down.
    state_ = std::make_unique<WriteCheckDialogState>(std::move(services), std::move(account),
                                                     std::int64_t(std::time(nullptr)));

    installScreenStyle(kWriteCheckCss, kClass);
    nameWidget(*this, "write-check-dialog");
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-wc-card");
    set_size_request(760, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);

    pack_start(buildHeader(), false, false);
    content_.pack_start(buildCheck(), false, false);
    // Only the check scrolls, and only vertically; header and buttons are packed outside the
    // scroller and stay in view. With the natural height propagated, content 500 pixels high gets
    // 500, while content of 900 gets 640 and a scrollbar.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_height(640);
    scroller_.add(content_);
    pack_start(scroller_, true, true);
    pack_start(buildButtons(), false, false);
    // Must run before the handlers below: a Gtk::Stack can only switch to a page that is itself
    // shown. It also has to precede render, which hides widgets again depending on the state.
    show_all_children();

    // The theme is applied once from the present value; the watch then handles later changes.
    applyTheme(scope_.read(darkModeProvider));
    darkWatch_ = scope_.watch(darkModeProvider, [this](const bool& dark) { applyTheme(dark); });
    stateWatch_ = state_->changed().connect([this] { render(); });

    auto onAccounts = [this](const AsyncValue<std::vector<store::AccountWithBalance>>& v) {
        if (!v.hasData()) {
            // Until data arrives the block shows the loading or failed page. Accounts from an
            // earlier load stay in offeredAccounts_.
            bankStack_.set_visible_child(v.isLoading() ? "loading" : "failed");
            return;
        }
        accountsLoaded_ = true;
        // The offered list is set before the state gets the accounts: if the state signals a
        // change, render runs at once and looks up the bank account in this list. renderAccounts
        // then refills the menu itself.
        offeredAccounts_ = writeCheckBankAccounts(v.value());
        state_->applyAccounts(v.value());
        renderAccounts();
    };
    accountsWatch_ = scope_.watch(store::accountsWithBalancesProvider, onAccounts);
    // The handler is also called by hand with the present value, so accounts loaded before the
    // dialog opened are used straight away. Payees and categories below do the same.
    onAccounts(scope_.read(store::accountsWithBalancesProvider));

    auto onPayees = [this](const AsyncValue<std::vector<std::string>>& v) {
        // Loading and failure both count as no payees; render then hides the choice button and
        // leaves the text entry.
        payees_ = v.hasData() ? v.value() : std::vector<std::string>{};
        render();
    };
    payeesWatch_ = scope_.watch(distinctPayeesProvider, onPayees);
    onPayees(scope_.read(distinctPayeesProvider));

    auto onCategories = [this](const AsyncValue<std::vector<store::Category>>& v) {
        // Kept apart from the list so that a loaded but empty list still shows the category
        // button. The payee button, in contrast, depends on the list having entries.
        categoriesLoaded_ = v.hasData();
        categories_ = v.hasData() ? v.value() : std::vector<store::Category>{};
        render();
    };
    categoriesWatch_ = scope_.watch(store::categoriesProvider, onCategories);
    onCategories(scope_.read(store::categoriesProvider));
    render();
}

// The connected callbacks hold a bare pointer to this dialog, so each connection is cut before the
// members go. Dropdowns still waiting for a choice are covered by alive_ instead.
WriteCheckDialog::~WriteCheckDialog() {
    stateWatch_.disconnect();
    darkWatch_.disconnect();
    accountsWatch_.disconnect();
    payeesWatch_.disconnect();
    categoriesWatch_.disconnect();
}

Gtk::Widget& WriteCheckDialog::buildHeader() {
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("accessories-text-editor-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    headerRow_.pack_start(*icon, false, false);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"large\" weight=\"bold\">Issue Physical Bank Check</span>");
    title->set_halign(Gtk::ALIGN_START);
    nameWidget(*title, "write-check-title");
    titles->pack_start(*title, false, false);
    titles->pack_start(*label("Realistic check format with auto-word amount conversion & MICR encoding", "kebro-wc-muted"),
                       false, false);
    headerRow_.pack_start(*titles, true, true);
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->set_relief(Gtk::RELIEF_NONE);
    close->set_valign(Gtk::ALIGN_START);
    close->set_tooltip_text("Close");
    nameWidget(*close, "write-check-close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    headerRow_.pack_end(*close, false, false);
    // The row is wrapped in a handle owned by header_, and it is the handle that gets packed, not
    // the row.
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    return *header_;
}

Gtk::Widget& WriteCheckDialog::buildCheck() {
    check_.get_style_context()->add_class("kebro-wc-check");
    nameWidget(check_, "write-check-form");

    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    top->pack_start(buildBankBlock(), true, true);
    top->pack_end(buildNumberAndDate(), false, false);
    check_.pack_start(*top, false, false);
    check_.pack_start(buildPayeeRow(), false, false);

    auto* wordsRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    // One line cut with an ellipsis: a wrapping label would make the dialog's height depend on a
    // width the scroller does not measure it at.
    words_.set_ellipsize(Pango::ELLIPSIZE_END);
    // This caps only the natural width. render makes the text at least 82 characters long, which
    // would otherwise widen the whole dialog; the row may still give the label more room.
    words_.set_max_width_chars(60);
    words_.set_xalign(0);
    words_.get_style_context()->add_class("kebro-wc-words");
    nameWidget(words_, "write-check-words");
    wordsRow->pack_start(words_, true, true);
    wordsRow->pack_start(*label("DOLLARS", "kebro-wc-small"), false, false);
    check_.pack_start(*wordsRow, false, false);

    check_.pack_start(buildMemoAndSignature(), false, false);
    micr_.get_style_context()->add_class("kebro-wc-micr");
    micr_.set_halign(Gtk::ALIGN_START);
    nameWidget(micr_, "write-check-micr");
    check_.pack_start(micr_, false, false);
    return check_;
}

// Returns a stack with the pages "loading", "ready" and "failed". The accounts handler and
// renderAccounts switch pages by these names, so they must match.
Gtk::Widget& WriteCheckDialog::buildBankBlock() {
    auto* block = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    bankName_.get_style_context()->add_class("kebro-wc-bank");
    bankName_.set_halign(Gtk::ALIGN_START);
    nameWidget(bankName_, "write-check-bank-name");
    block->pack_start(bankName_, false, false);
    bankNumbers_.get_style_context()->add_class("kebro-wc-mono");
    bankNumbers_.set_halign(Gtk::ALIGN_START);
    nameWidget(bankNumbers_, "write-check-bank-numbers");
    block->pack_start(bankNumbers_, false, false);
    nameWidget(accountMenu_, "write-check-account", "Bank Account");
    accountMenu_.set_halign(Gtk::ALIGN_START);
    accountMenu_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            // Menu rows stand in the order of offeredAccounts_, so the row number is the index. It
            // is -1 when nothing is active, as after remove_all, hence the lower bound.
            const int row = accountMenu_.get_active_row_number();
            if (!rendering_ && row >= 0 && std::size_t(row) < offeredAccounts_.size()) {
                state_->chooseBankAccount(offeredAccounts_[std::size_t(row)]);
            }
        });
    });
    block->pack_start(accountMenu_, false, false);

    auto* loading = Gtk::manage(new Gtk::Box());
    loading->set_size_request(-1, 40);
    bankStack_.add(*loading, "loading");
    bankStack_.add(*block, "ready");
    bankStack_.add(*Gtk::manage(new Gtk::Box()), "failed");
    // The stack takes the size of the page in view, so the 40-pixel loading page does not reserve
    // the height of the full block.
    bankStack_.set_homogeneous(false);
    return bankStack_;
}

Gtk::Widget& WriteCheckDialog::buildNumberAndDate() {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    auto* numberRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    numberRow->pack_start(*label("CHECK NO. ", "kebro-wc-small"), false, false);
    checkNumber_.set_alignment(0.5);
    checkNumber_.set_width_chars(8);
    checkNumber_.get_style_context()->add_class("kebro-wc-number");
    nameWidget(checkNumber_, "write-check-number", "Check Number");
    checkNumber_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            // render also sets this text, which fires the same signal; the flag keeps that from
            // going back to the state as an edit. The payee, amount and memo entries work alike.
            if (!rendering_) state_->setCheckNumberText(checkNumber_.get_text());
        });
    });
    numberRow->pack_start(checkNumber_, false, false);
    numberRow->set_halign(Gtk::ALIGN_END);
    column->pack_start(*numberRow, false, false);
    styleError(checkNumberError_);
    // Has to follow styleError, which aligns the label to the start.
    checkNumberError_.set_halign(Gtk::ALIGN_END);
    column->pack_start(checkNumberError_, false, false);
    checkNumberNote_.get_style_context()->add_class("kebro-wc-note");
    // Visible only while the state has a note; render sets that, and show_all_children must not
    // override it.
    checkNumberNote_.set_no_show_all(true);
    checkNumberNote_.set_line_wrap(true);
    checkNumberNote_.set_max_width_chars(34);
    checkNumberNote_.set_xalign(1);
    checkNumberNote_.set_halign(Gtk::ALIGN_END);
    nameWidget(checkNumberNote_, "write-check-number-note", "Check Number Note");
    column->pack_start(checkNumberNote_, false, false);

    auto* dateBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    dateBox->pack_start(*label("DATE: ", "kebro-wc-small"), false, false);
    dateBox->pack_start(dateLabel_, false, false);
    auto* calendarIcon = Gtk::manage(new Gtk::Image());
    calendarIcon->set_from_icon_name("x-office-calendar-symbolic", Gtk::ICON_SIZE_BUTTON);
    dateBox->pack_start(*calendarIcon, false, false);
    dateButton_.add(*dateBox);
    dateButton_.set_halign(Gtk::ALIGN_END);
    nameWidget(dateButton_, "write-check-date");
    dateButton_.signal_clicked().connect([this] { guarded(kClass, [this] { showDatePicker(); }); });
    column->pack_start(dateButton_, false, false);

    // The popover only reports the picked day to the state; the date on the button changes when
    // render next reads it from there.
    datePopover_ = std::make_unique<DatePopover>(dateButton_, "write-check-calendar", [this](int y, int m, int d) {
        state_->setDate(y, m, d);
    });
    return *column;
}

Gtk::Widget& WriteCheckDialog::buildPayeeRow() {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* payTo = label("PAY TO THE\nORDER OF", "kebro-wc-small");
    payTo->set_valign(Gtk::ALIGN_START);
    row->pack_start(*payTo, false, false);

    auto* payeeColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    payeeChoiceLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    payeeChoiceLabel_.set_xalign(0);
    payeeChoice_.add(payeeChoiceLabel_);
    // show_all_children skips a widget marked no_show_all together with its children, so the label
    // needs its own show or the button would appear empty.
    payeeChoiceLabel_.show();
    nameWidget(payeeChoice_, "write-check-payee-choice");
    payeeChoice_.set_no_show_all(true);
    payeeChoice_.signal_clicked().connect([this] { guarded(kClass, [this] { choosePayee(); }); });
    payeeColumn->pack_start(payeeChoice_, false, false);
    payee_.set_placeholder_text("Payee Name (e.g. Acme Supplies Corp)");
    payee_.get_style_context()->add_class("kebro-wc-number");
    nameWidget(payee_, "write-check-payee", "Pay to the Order of");
    payee_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (!rendering_) state_->setPayeeText(payee_.get_text());
        });
    });
    payeeColumn->pack_start(payee_, false, false);
    styleError(payeeError_);
    payeeColumn->pack_start(payeeError_, false, false);
    row->pack_start(*payeeColumn, true, true);

    auto* amountColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* amountRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    amountRow->pack_start(*label("$", "kebro-wc-bank"), false, false);
    amount_.set_placeholder_text("0.00");
    amount_.set_alignment(1.0);
    amount_.set_width_chars(12);
    // Only a hint for on-screen keyboards; it does not restrict what can be typed. The raw text
    // goes to the state, whose amountError supplies the message.
    amount_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    nameWidget(amount_, "write-check-amount", "Amount");
    amount_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (!rendering_) state_->setAmountText(amount_.get_text());
        });
    });
    amountRow->pack_start(amount_, false, false);
    amountColumn->pack_start(*amountRow, false, false);
    styleError(amountError_);
    amountColumn->pack_start(amountError_, false, false);
    row->pack_end(*amountColumn, false, false);
    return *row;
}

Gtk::Widget& WriteCheckDialog::buildMemoAndSignature() {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 24));
    auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    categoryLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    categoryLabel_.set_xalign(0);
    categoryChoice_.add(categoryLabel_);
    // Shown by hand for the same reason as the payee choice label: its button is left out of
    // show_all_children.
    categoryLabel_.show();
    nameWidget(categoryChoice_, "write-check-category");
    categoryChoice_.set_no_show_all(true);
    categoryChoice_.signal_clicked().connect([this] { guarded(kClass, [this] { chooseCategory(); }); });
    left->pack_start(categoryChoice_, false, false);
    auto* memoRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    memoRow->pack_start(*label("MEMO: ", "kebro-wc-small"), false, false);
    memo_.set_placeholder_text("Notes / Invoice #...");
    nameWidget(memo_, "write-check-memo", "Memo");
    memo_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (!rendering_) state_->setMemoText(memo_.get_text());
        });
    });
    memoRow->pack_start(memo_, true, true);
    left->pack_start(*memoRow, false, false);
    row->pack_start(*left, true, true);

    auto* signature = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* signed_ = label("Halvenor Authorized Signature", "kebro-wc-signature");
    signed_->set_halign(Gtk::ALIGN_CENTER);
    signature->pack_start(*signed_, false, false);
    auto* rule = Gtk::manage(new Gtk::Box());
    // An empty box draws the signature line: its bottom border is the rule, and the size request
    // gives it 240 pixels of width.
    rule->get_style_context()->add_class("kebro-wc-rule");
    rule->set_size_request(240, 1);
    signature->pack_start(*rule, false, false);
    auto* caption = label("AUTHORIZED SIGNATURE", "kebro-wc-small");
    caption->set_halign(Gtk::ALIGN_CENTER);
    signature->pack_start(*caption, false, false);
    signature->set_valign(Gtk::ALIGN_END);
    row->pack_end(*signature, false, false);
    return *row;
}

Gtk::Widget& WriteCheckDialog::buildButtons() {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    cancel_.set_label("Cancel");
    nameWidget(cancel_, "write-check-cancel");
    cancel_.signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });

    auto* idle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
    idle->pack_start(*icon, false, false);
    idle->pack_start(*Gtk::manage(new Gtk::Label("Post & Issue Check")), false, false);
    auto* busy = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->start();
    busy->pack_start(*spinner, false, false);
    busy->pack_start(*Gtk::manage(new Gtk::Label("Posting Check...")), false, false);
    // Both faces stay in the stack and render switches between them by name. A Gtk::Stack is
    // homogeneous by default, so the button keeps its size when the text changes.
    postFace_.add(*idle, "idle");
    postFace_.add(*busy, "busy");
    post_.add(postFace_);
    post_.get_style_context()->add_class("kebro-raised");
    nameWidget(post_, "write-check-post");
    post_.signal_clicked().connect([this] {
        // The posting runs as a task, so the click handler does not wait for its result. Messages
        // and closing come back through the services set in the constructor.
        guarded(kClass, [this] { start(state_->postWrittenCheck(), kClass); });
    });
    // pack_end fills from the right, so the button packed first ends up outermost: Cancel stands
    // to the left of the post button.
    row->pack_end(post_, false, false);
    row->pack_end(cancel_, false, false);
    return *row;
}

// An error is shown only once the state's showErrors is true, so a form just opened does not greet
// the user with complaints. Otherwise the text is cleared and the label hidden, which frees its
// space.
void WriteCheckDialog::setError(Gtk::Label& l, const std::optional<std::string>& error) {
    const bool show = state_->showErrors() && error.has_value();
    l.set_text(show ? *error : "");
    l.set_visible(show);
}

void WriteCheckDialog::renderAccounts() {
    // remove_all and set_active both emit the menu's changed signal; with the flag set, the
    // handler ignores them and the chosen account is not altered by the refill.
    rendering_ = true;
    accountMenu_.remove_all();
    // Stays -1, which means no selected row, when the state has no account or one that is not
    // offered.
    int active = -1;
    for (std::size_t i = 0; i < offeredAccounts_.size(); ++i) {
        const store::Account& a = offeredAccounts_[i];
        accountMenu_.append("Change Account: " + a.name + " (" + a.currency + ")");
        if (state_->bankAccount() && state_->bankAccount()->id == a.id) active = int(i);
    }
    accountMenu_.set_active(active);
    bankStack_.set_visible_child("ready");
    // Must be cleared before the call below, since render returns at once while the flag is set.
    rendering_ = false;
    render();
}

// Copies the whole state into the widgets, whatever part of it changed, so it can be called at any
// time after the widgets are built. A call that arrives while one is running is dropped.
void WriteCheckDialog::render() {
    if (rendering_) return;
    rendering_ = true;
    const WriteCheckDialogState& s = *state_;
    const auto& bank = s.bankAccount();
    bankName_.set_text(bank ? Glib::ustring(bank->name).uppercase() : Glib::ustring("SELECT BANK ACCOUNT"));
    // A missing account or number is shown as fixed digits, so the line keeps its shape.
    bankNumbers_.set_text("ROUTING: " + (bank && bank->routingNumber ? *bank->routingNumber : "123456789") +
                          "  |  ACC: " + (bank && bank->accountNumber ? *bank->accountNumber : "987654321"));
    // Before the first load the menu has no rows to select. Afterwards the selection follows the
    // state, and is set only when it differs.
    if (accountsLoaded_) {
        int active = -1;
        for (std::size_t i = 0; i < offeredAccounts_.size(); ++i) {
            if (bank && bank->id == offeredAccounts_[i].id) active = int(i);
        }
        if (accountMenu_.get_active_row_number() != active) accountMenu_.set_active(active);
    }

    // The entries are written only when the text differs. Setting the text moves the cursor, which
    // would disturb typing: after the user enters "12" and the state keeps it so, the render that
    // follows finds "12" and leaves the entry alone.
    if (checkNumber_.get_text() != s.checkNumberText()) checkNumber_.set_text(s.checkNumberText());
    setError(checkNumberError_, s.checkNumberError());
    checkNumberNote_.set_text(s.checkNumberNote().value_or(""));
    checkNumberNote_.set_visible(s.checkNumberNote().has_value());
    dateLabel_.set_text(dateText(s.date()));

    payeeChoice_.set_visible(!payees_.empty());
    payeeChoiceLabel_.set_text(s.selectedPayee() ? *s.selectedPayee() : kPayeeHint);
    // A payee picked from the list replaces the text entry, which comes back when the selection is
    // empty.
    payee_.set_visible(!s.selectedPayee());
    if (payee_.get_text() != s.payeeText()) payee_.set_text(s.payeeText());
    // While a listed payee is selected the entry is hidden, so its error is held back as well.
    setError(payeeError_, s.selectedPayee() ? std::nullopt : s.payeeError());
    if (amount_.get_text() != s.amountText()) amount_.set_text(s.amountText());
    setError(amountError_, s.amountError());

    // The 81 dashes fill the line after the words, as on a paper check; the label cuts the surplus
    // with its ellipsis.
    words_.set_text(s.amountWordsText() + " " + std::string(81, '-'));
    categoryChoice_.set_visible(categoriesLoaded_);
    categoryLabel_.set_text(s.category() ? s.category()->name : kCategoryHint);
    if (memo_.get_text() != s.memoText()) memo_.set_text(s.memoText());
    micr_.set_text(s.micrPreview());

    // The button is disabled while a check is being posted, so a second click cannot start another
    // posting.
    post_.set_sensitive(!s.posting());
    postFace_.set_visible_child(s.posting() ? "busy" : "idle");
    rendering_ = false;
}

// Takes the other theme's class off first, so the dialog carries only one: with dark true, "light"
// goes and "dark" is added. Repeating the same value changes nothing.
void WriteCheckDialog::applyTheme(bool dark) {
    auto css = get_style_context();
    css->remove_class(dark ? "light" : "dark");
    css->add_class(dark ? "dark" : "light");
}

void WriteCheckDialog::choosePayee() {
    ModalHost* host = ModalHost::of(*this);
    if (host == nullptr) return;
    std::vector<ChoiceEntry<std::optional<std::string>>> items;
    items.reserve(payees_.size() + 1);
    // The first entry carries nullopt and leads back to typing a name; the others use the payee's
    // name both as value and as text.
    items.push_back({std::nullopt, std::string(kCustomPayee)});
    for (const std::string& p : payees_) items.push_back({p, p});
    const bool dark = scope_.read(darkModeProvider);
    // The lambda captures nothing on purpose. The coroutine outlives this function, and captures
    // would die with the lambda object, whereas parameters are copied or moved into the
    // coroutine's own frame.
    auto pick = [](WriteCheckDialog* self, ModalHost* h, std::vector<ChoiceEntry<std::optional<std::string>>> entries,
                   bool isDark, Alive::Watch watch) -> Task<void> {
        std::string title = "Payee";
        auto chosen = co_await showSearchableDropdown(*h, std::move(entries), isDark, std::move(title));
        // The dialog may be gone by the time the dropdown answers, so watch is tested before self
        // is touched. chosen has two levels: empty outside means nothing was picked, while a
        // picked nullopt is the custom entry and is passed on.
        if (!watch || !chosen) co_return;
        self->state_->choosePayee(*chosen);
    };
    start(pick(this, host, std::move(items), dark, alive_.watch()), kClass);
}

// Works like choosePayee, but each entry carries the whole category and there is no entry for
// none, so a choice made here can be replaced but not cleared.
void WriteCheckDialog::chooseCategory() {
    ModalHost* host = ModalHost::of(*this);
    if (host == nullptr) return;
    std::vector<ChoiceEntry<store::Category>> items;
    for (const store::Category& c : categories_) items.push_back({c, c.name});
    const bool dark = scope_.read(darkModeProvider);
    // Everything is passed as a parameter, as in choosePayee, because the coroutine outlives the
    // lambda.
    auto pick = [](WriteCheckDialog* self, ModalHost* h, std::vector<ChoiceEntry<store::Category>> entries, bool isDark,
                   Alive::Watch watch) -> Task<void> {
        std::string title = "Category";
        auto chosen = co_await showSearchableDropdown(*h, std::move(entries), isDark, std::move(title));
        if (!watch || !chosen) co_return;
        self->state_->chooseCategory(*chosen);
    };
    start(pick(this, host, std::move(items), dark, alive_.watch()), kClass);
}

// Opens on the date the state holds now, so a date picked earlier is the starting point.
void WriteCheckDialog::showDatePicker() { datePopover_->open(state_->date()); }

// The caller owns the returned panel, while the managed dialog belongs to the container that takes
// it. The constructor shows only the dialog's children, so the dialog itself still needs its show.
std::unique_ptr<Gtk::Widget> makeWriteCheckDialog(ProviderScope& scope, std::optional<store::Account> account) {
    auto* dialog = Gtk::manage(new WriteCheckDialog(scope, std::move(account)));
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Issue Physical Bank Check");
    return panel;
}

// Finds the host from the given widget and does nothing when there is none. The dialog gets the
// application's scope, and the host takes over ownership of the panel.
void showWriteCheckDialog(Gtk::Widget& context, std::optional<store::Account> account) {
    ModalHost* host = ModalHost::of(context);
    if (host == nullptr) return;
    host->present(makeWriteCheckDialog(appScope(), std::move(account)), ModalOptions{true, "write-check"});
}

}  // namespace kebro::checks

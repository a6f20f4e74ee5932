/*
 * Shows the linking of a bank account as one card whose stack holds four bodies: loading, connect,
 * choose and linked. The constructor builds them all once; after that a shared state object
 * signals its changes, and render() picks the body, texts and visible parts from it. Clicks travel
 * the other way, into the state or into a task started with it, and the widgets change when the
 * state signals. Closing passes an optional result to the modal host, which ends the task that the
 * showBankLinkDialog functions return.
 */
#include "intake/bank_link_dialog.h"

#include <any>
#include <utility>

#include "platform/log.h"
#include "platform/providers.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::intake {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "BankLinkDialog";

// Colours that depend on the theme hang on the "light" or "dark" class the constructor puts on the
// card, so an open dialog keeps the theme it was built with. The done mark is a circle because its
// radius of 28px is half its 56px minimum size. The "selected" class is set by renderChoices().
constexpr const char* kCss = R"css(
.kebro-bl-card { padding: 0 24px 24px 24px; border-radius: 16px; }
.kebro-bl-card.light { background-color: #FFFFFF; color: #0F172A; }
.kebro-bl-card.dark { background-color: #18181B; color: #FAFAFA; }
.kebro-bl-grip { min-width: 40px; min-height: 4px; border-radius: 2px; background-color: alpha(#64748B, 0.45);
                 margin: 10px 0 12px 0; }
.kebro-bl-muted { color: #64748B; }
.kebro-bl-card.dark .kebro-bl-muted { color: #A1A1AA; }
.kebro-bl-title { font-size: 18px; font-weight: bold; }
.kebro-bl-error { color: #EF4444; }
.kebro-bl-badge { background-color: #000000; color: #FFFFFF; font-weight: bold; font-size: 11px;
                  letter-spacing: 1px; padding: 3px 8px; border-radius: 4px; }
.kebro-bl-card.dark .kebro-bl-badge { border: 1px solid #3F3F46; }
.kebro-bl-icon { color: #6366F1; }
.kebro-bl-warning { color: #F59E0B; }
.kebro-bl-done { color: #FFFFFF; background-color: #10B981; border-radius: 28px; min-width: 56px; min-height: 56px; }
button.kebro-bl-primary { background-image: none; background-color: #10B981; color: #FFFFFF; border: none;
                          border-radius: 8px; padding: 10px 14px; font-weight: bold; }
button.kebro-bl-primary:disabled { background-color: alpha(#94A3B8, 0.35); color: alpha(#64748B, 0.9); }
button.kebro-bl-choice { background-image: none; background-color: transparent; border-radius: 10px;
                         border: 1px solid alpha(#94A3B8, 0.6); padding: 10px 12px; }
button.kebro-bl-choice.selected { border: 2px solid #0D9488; background-color: alpha(#14B8A6, 0.10); }
.kebro-bl-choice-title { font-size: 14px; }
.kebro-bl-card.light .kebro-bl-choice-title { color: #0F172A; }
.kebro-bl-card.dark .kebro-bl-choice-title { color: #FAFAFA; }
.kebro-bl-card.light button.kebro-bl-close { color: #334155; }
.kebro-bl-card.dark button.kebro-bl-close { color: #E4E4E7; }
.kebro-bl-choice.selected .kebro-bl-choice-title { font-weight: bold; }
)css";

// The 44-character limit makes long text wrap; without it a label asks for the width of its whole
// line and would widen the card. Left alignment takes both settings: halign places the label in
// its box, xalign the text within the label. The label is managed, so the container it is packed
// into owns it.
Gtk::Label* label(const std::string& text, const char* styleClass = nullptr, bool centred = false) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    l->set_line_wrap(true);
    l->set_max_width_chars(44);
    if (centred) {
        l->set_justify(Gtk::JUSTIFY_CENTER);
    } else {
        l->set_xalign(0.0f);
        l->set_halign(Gtk::ALIGN_START);
    }
    if (styleClass) l->get_style_context()->add_class(styleClass);
    return l;
}

Gtk::Image* icon(const char* name, int size, const char* styleClass) {
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(name, Gtk::ICON_SIZE_DIALOG);
    // The pixel size overrides the named icon size given above.
    image->set_pixel_size(size);
    image->get_style_context()->add_class(styleClass);
    return image;
}

// Only builds the button; the caller connects the click and gives a name of its own, as more than
// one body has such a button.
Gtk::Button* closeButton(const std::string& name) {
    auto* button = Gtk::manage(new Gtk::Button());
    button->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    button->set_relief(Gtk::RELIEF_NONE);
    button->set_tooltip_text("Close");
    button->set_valign(Gtk::ALIGN_START);
    button->get_style_context()->add_class("kebro-bl-close");
    nameWidget(*button, name);
    return button;
}

// A missing key reads as an empty string, so callers test for absent and empty in one go.
std::string detail(const LinkedAccountDetails& account, const char* key) {
    const auto it = account.find(key);
    return it == account.end() ? std::string() : it->second;
}

}  // namespace

// A nameless account with mask "0421" reads "Bank Account (*0421)". The same text serves as the
// button's title and as its accessible name.
std::string bankLinkChoiceTitle(const LinkedAccountDetails& account) {
    std::string name = detail(account, "name");
    if (name.empty()) name = "Bank Account";
    const std::string mask = detail(account, "mask");
    return name + " " + (mask.empty() ? std::string() : "(*" + mask + ")");
}

// The state is held by shared pointer because the tasks started from this dialog are handed it and
// may still be running when the widget is destroyed.
BankLinkDialog::BankLinkDialog(BankLinkServices services, bool dark)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), state_(std::make_shared<BankLinkDialogState>(std::move(services))) {
    installScreenStyle(kCss, kClass);
    nameWidget(*this, "bank-link-dialog");
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-bl-card");
    get_style_context()->add_class(dark ? "dark" : "light");
    set_size_request(400, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);

    auto* grip = Gtk::manage(new Gtk::Box());
    grip->get_style_context()->add_class("kebro-bl-grip");
    grip->set_halign(Gtk::ALIGN_CENTER);
    dragBar_.add(*grip);
    auto* handle = Gtk::manage(new PanelDragHandle(dragBar_));
    nameWidget(*handle, "bank-link-drag-bar");
    pack_start(*handle, false, false);

    loadingSpinner_.set_size_request(32, 32);
    loadingSpinner_.set_halign(Gtk::ALIGN_CENTER);
    loadingSpinner_.set_margin_top(32);
    loadingSpinner_.set_margin_bottom(32);
    nameWidget(loadingSpinner_, "bank-link-loading");
    // The names given to bodies_.add() are the ones render() passes to set_visible_child(), so a
    // name has to change in both places.
    bodies_.add(loadingSpinner_, "loading");
    buildConnectBody();
    buildChooseBody();
    buildLinkedBody();
    // The height follows the visible body, while the width is that of the widest one, so the card
    // does not jump sideways when the body changes.
    bodies_.set_vhomogeneous(false);
    bodies_.set_hhomogeneous(true);
    // The card grows with its content up to 560 pixels and scrolls beyond that: a body 300 tall
    // gets 300, one 900 tall gets 560 and a scroll bar. Without the natural height being passed
    // on, the scroller would ask for little more than its minimum.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_max_content_height(560);
    scroller_.add(bodies_);
    pack_start(scroller_, true, true);

    // Must come before render(), which hides the boxes that do not apply; showing all children
    // afterwards would bring them back.
    show_all_children();
    // The close handler and the change signal are connected before the task starts, so nothing the
    // load reports is missed, even if it reports at once.
    state_->setClose([this](std::optional<BankLinkResult> result) { close(std::move(result)); });
    stateWatch_ = state_->changed().connect([this] { guarded(kClass, [this] { render(); }); });
    render();
    start(loadBankLinkConfig(state_), kClass);
}

// The state may outlive the widget, so both callbacks that capture this object are taken away
// first. Only then is the state disposed; a change signalled while it winds down no longer reaches
// render() on a half-destroyed dialog.
BankLinkDialog::~BankLinkDialog() {
    stateWatch_.disconnect();
    state_->setClose(nullptr);
    state_->dispose();
}

// Builds alternatives side by side: missingBox_ or readyBox_, and inside readyBox_ either idleBox_
// or connectingBox_. All of them exist from the start and render() shows the ones that apply.
void BankLinkDialog::buildConnectBody() {
    // Without a configuration.
    missingBox_.set_halign(Gtk::ALIGN_FILL);
    missingBox_.pack_start(*icon("dialog-warning-symbolic", 48, "kebro-bl-warning"), false, false);
    auto* missingTitle = label("Plaid Credentials Missing", "kebro-bl-title", true);
    nameWidget(*missingTitle, "bank-link-missing-title");
    missingBox_.pack_start(*missingTitle, false, false);
    missingBox_.pack_start(*label("Please navigate to App Tools (Settings) and configure your Plaid Client ID, Secret, "
                                  "and Environment first.",
                                  "kebro-bl-muted", true),
                           false, false);
    auto* missingClose = Gtk::manage(new Gtk::Button("Close"));
    missingClose->get_style_context()->add_class("kebro-bl-primary");
    nameWidget(*missingClose, "bank-link-missing-close");
    missingClose->signal_clicked().connect([this] { guarded(kClass, [this] { close(std::nullopt); }); });
    missingBox_.pack_start(*missingClose, false, false);

    // With one.
    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* badge = Gtk::manage(new Gtk::Label("PLAID"));
    badge->get_style_context()->add_class("kebro-bl-badge");
    badge->set_valign(Gtk::ALIGN_CENTER);
    header->pack_start(*badge, false, false);
    auto* headerClose = closeButton("bank-link-close");
    // The header belongs to readyBox_ itself, not to idleBox_, so this button stays on screen
    // while a connection is being made.
    headerClose->signal_clicked().connect([this] { guarded(kClass, [this] { close(std::nullopt); }); });
    header->pack_end(*headerClose, false, false);
    readyBox_.pack_start(*header, false, false);

    idleBox_.pack_start(*icon("security-high-symbolic", 48, "kebro-bl-icon"), false, false);
    auto* title = label("Connect Bank Account", "kebro-bl-title", true);
    nameWidget(*title, "bank-link-title");
    idleBox_.pack_start(*title, false, false);
    idleBox_.pack_start(*label("Authenticate securely with your financial institution. Your credentials are never "
                               "stored by Halvenor.",
                               "kebro-bl-muted", true),
                        false, false);
    status_.set_line_wrap(true);
    status_.set_max_width_chars(44);
    // Selectable, so the user can copy the error text.
    status_.set_selectable(true);
    status_.set_justify(Gtk::JUSTIFY_CENTER);
    status_.get_style_context()->add_class("kebro-bl-error");
    nameWidget(status_, "bank-link-status");
    idleBox_.pack_start(status_, false, false);
    auto* connectContent = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    connectContent->set_halign(Gtk::ALIGN_CENTER);
    auto* connectIcon = Gtk::manage(new Gtk::Image());
    connectIcon->set_from_icon_name("window-new-symbolic", Gtk::ICON_SIZE_BUTTON);
    connectContent->pack_start(*connectIcon, false, false);
    connectContent->pack_start(*Gtk::manage(new Gtk::Label("Connect with Plaid Link")), false, false);
    connect_.add(*connectContent);
    connect_.get_style_context()->add_class("kebro-bl-primary");
    nameWidget(connect_, "bank-link-connect");
    // The button holds a box with an icon and a label instead of a label of its own, so its
    // accessible name is set by hand.
    connect_.get_accessible()->set_name("Connect with Plaid Link");
    // The button is not disabled on a click. It disappears when the state reports isConnecting()
    // and render() hides idleBox_, which is what keeps a second flow from being started by another
    // click.
    connect_.signal_clicked().connect([this] { guarded(kClass, [this] { start(runBankLinkFlow(state_), kClass); }); });
    idleBox_.pack_start(connect_, false, false);

    connectingSpinner_.set_size_request(32, 32);
    connectingSpinner_.set_margin_top(16);
    connectingBox_.pack_start(connectingSpinner_, false, false);
    connectingText_.set_line_wrap(true);
    connectingText_.set_max_width_chars(44);
    connectingText_.set_selectable(true);
    connectingText_.set_justify(Gtk::JUSTIFY_CENTER);
    nameWidget(connectingText_, "bank-link-progress-text");
    connectingBox_.pack_start(connectingText_, false, false);

    readyBox_.pack_start(idleBox_, false, false);
    readyBox_.pack_start(connectingBox_, false, false);
    connectBody_.pack_start(missingBox_, false, false);
    connectBody_.pack_start(readyBox_, false, false);
    bodies_.add(connectBody_, "connect");
}

// The list box choices_ stays empty here, because the accounts are not known until the state has
// found them; renderChoices() fills it.
void BankLinkDialog::buildChooseBody() {
    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    header->pack_start(*icon("view-list-symbolic", 24, "kebro-bl-icon"), false, false);
    auto* title = label("Select Bank Account", "kebro-bl-title");
    nameWidget(*title, "bank-link-choose-title");
    header->pack_start(*title, true, true);
    auto* headerClose = closeButton("bank-link-choose-close");
    headerClose->signal_clicked().connect([this] { guarded(kClass, [this] { close(std::nullopt); }); });
    header->pack_end(*headerClose, false, false);
    chooseBody_.pack_start(*header, false, false);
    chooseBody_.pack_start(
        *label("Plaid found multiple accounts at this institution. Choose which one to link:", "kebro-bl-muted"), false,
        false);
    chooseBody_.pack_start(choices_, false, false);
    linkSelected_.set_label("Link Selected Account");
    linkSelected_.get_style_context()->add_class("kebro-bl-primary");
    nameWidget(linkSelected_, "bank-link-link-selected");
    // The handler does not check for a choice: renderChoices() runs before this body is shown and
    // keeps the button insensitive until an account is selected.
    linkSelected_.signal_clicked().connect(
        [this] { guarded(kClass, [this] { state_->linkSelectedAccount(state_); }); });
    chooseBody_.pack_start(linkSelected_, false, false);
    bodies_.add(chooseBody_, "choose");
}

// The text is left blank for render() to fill, since the bank's name comes with the link result.
void BankLinkDialog::buildLinkedBody() {
    auto* mark = icon("object-select-symbolic", 32, "kebro-bl-done");
    mark->set_halign(Gtk::ALIGN_CENTER);
    mark->set_margin_top(16);
    linkedBody_.pack_start(*mark, false, false);
    auto* title = label("Bank Linked Successfully!", "kebro-bl-title", true);
    nameWidget(*title, "bank-link-linked-title");
    linkedBody_.pack_start(*title, false, false);
    linkedText_.set_line_wrap(true);
    linkedText_.set_max_width_chars(44);
    linkedText_.set_justify(Gtk::JUSTIFY_CENTER);
    linkedText_.get_style_context()->add_class("kebro-bl-muted");
    nameWidget(linkedText_, "bank-link-linked-text");
    linkedBody_.pack_start(linkedText_, false, false);
    bodies_.add(linkedBody_, "linked");
}

// Runs at each change while the user is choosing, so the buttons are rebuilt only when the number
// of accounts differs. Rebuilding every time would lose the keyboard focus, and could destroy a
// button whose own toggled handler had led here through chooseAccount().
void BankLinkDialog::renderChoices() {
    const auto& found = state_->foundAccounts();
    if (choiceButtons_.size() != found.size()) {
        // Destroying the old buttons also takes them out of choices_, so they need no separate
        // removal.
        choiceButtons_.clear();
        Gtk::RadioButton::Group group;
        for (std::size_t i = 0; i < found.size(); ++i) {
            // Passing the same group to each button ties them together, so that activating one
            // releases the others.
            auto owned = std::make_unique<Gtk::RadioButton>(group);
            Gtk::RadioButton* button = owned.get();
            // Drawn as a plain button without the round radio mark; the border from the "selected"
            // class shows the choice instead.
            button->set_mode(false);
            button->get_style_context()->add_class("kebro-bl-choice");
            auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
            auto* title = label(bankLinkChoiceTitle(found[i]), "kebro-bl-choice-title");
            texts->pack_start(*title, false, false);
            // An account without a subtype is shown as "CHECKING"; "savings" becomes "SAVINGS".
            std::string subtype = detail(found[i], "subtype");
            texts->pack_start(*label(Glib::ustring(subtype.empty() ? "checking" : subtype).uppercase(), "kebro-bl-muted"),
                              false, false);
            button->add(*texts);
            nameWidget(*button, "bank-link-choice-" + std::to_string(i));
            button->get_accessible()->set_name(bankLinkChoiceTitle(found[i]));
            // Moving from the first account to the second emits toggled twice, once for the button
            // going off and once for the one coming on; get_active() lets only the latter through.
            // The rendering_ test ignores toggles made by set_active() below, which would
            // otherwise go back to the state as if the user had clicked.
            button->signal_toggled().connect([this, i, button] {
                guarded(kClass, [this, i, button] {
                    if (!rendering_ && button->get_active()) state_->chooseAccount(i);
                });
            });
            choices_.pack_start(*button, false, false);
            // Needed because the constructor's show_all_children() ran before these buttons
            // existed.
            button->show_all();
            choiceButtons_.push_back(std::move(owned));
        }
    }
    const auto& selected = state_->selectedBankAccount();
    for (std::size_t i = 0; i < choiceButtons_.size(); ++i) {
        // The state keeps the chosen account itself, not its index, so the match is by its
        // details. Indexing found is within range, as the block above left one button for each
        // account.
        const bool chosen = selected && *selected == found[i];
        if (chosen) choiceButtons_[i]->set_active(true);
        auto style = choiceButtons_[i]->get_style_context();
        if (chosen)
            style->add_class("selected");
        else
            style->remove_class("selected");
    }
    linkSelected_.set_sensitive(selected.has_value());
}

// The tests go in order of precedence: loading hides everything else, then linked, then choosing,
// and the connect body is what remains. Each call sets the body from the state alone, so it can be
// repeated at will. rendering_ stays set throughout, which marks widget signals raised meanwhile
// as not coming from the user.
void BankLinkDialog::render() {
    const BankLinkDialogState& s = *state_;
    rendering_ = true;
    if (s.isLoading()) {
        loadingSpinner_.start();
        bodies_.set_visible_child("loading");
    } else if (s.isLinked()) {
        loadingSpinner_.stop();
        const auto& result = s.linkResult();
        // The state can be linked without a result to name the bank; the general sentence covers
        // that case.
        linkedText_.set_text(result ? "Connected to " + result->bankName + "." : "Your bank details have been verified.");
        bodies_.set_visible_child("linked");
    } else if (s.isChoosingAccount()) {
        loadingSpinner_.stop();
        renderChoices();
        bodies_.set_visible_child("choose");
    } else {
        loadingSpinner_.stop();
        const bool configured = s.bankLinkConfig().has_value();
        // With no configuration only the missing-credentials box shows, whatever the two boxes
        // inside readyBox_ are set to, since hiding a parent hides its children.
        missingBox_.set_visible(!configured);
        readyBox_.set_visible(configured);
        idleBox_.set_visible(!s.isConnecting());
        connectingBox_.set_visible(s.isConnecting());
        if (s.isConnecting()) {
            connectingSpinner_.start();
            connectingText_.set_text(s.statusText().value_or("Connecting..."));
        } else {
            connectingSpinner_.stop();
        }
        // The one status text has two roles: progress beside the spinner while connecting, and a
        // red message above the connect button otherwise. The connecting test keeps progress from
        // appearing as an error, and the label is hidden when there is no text, so it leaves no
        // gap.
        status_.set_visible(!s.isConnecting() && s.statusText().has_value());
        status_.set_text(s.statusText().value_or(""));
        bodies_.set_visible_child("connect");
    }
    rendering_ = false;
}

// The answer holds a plain BankLinkResult, the type showDialog is asked for, not an optional
// around it. Closing without a result leaves the answer empty.
void BankLinkDialog::close(std::optional<BankLinkResult> result) {
    std::any answer;
    if (result) answer = *result;
    ModalHost::closeDialogOf(*this, std::move(answer));
}

std::unique_ptr<Gtk::Widget> makeBankLinkDialog(BankLinkServices services, bool dark) {
    auto* dialog = Gtk::manage(new BankLinkDialog(std::move(services), dark));
    // Shows the card alone. Using show_all() here would reveal the parts that render() has just
    // hidden in the constructor.
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Connect Bank Account");
    return panel;
}

// Not a coroutine itself: the card is built during the call, and the returned task is the one from
// showDialog().
Task<std::optional<BankLinkResult>> showBankLinkDialog(ModalHost& host, BankLinkServices services, bool dark) {
    return showDialog<BankLinkResult>(host, makeBankLinkDialog(std::move(services), dark),
                                      ModalOptions{false, "bank-link-dialog-layer"});
}

// The theme is read once, at opening, and passed in as a plain flag.
Task<std::optional<BankLinkResult>> showBankLinkDialog(ModalHost& host) {
    return showBankLinkDialog(host, BankLinkServices::fromScope(), appScope().read(darkModeProvider));
}

namespace {
// Gives callers without a modal host a task that ends with no result, the same answer as a dialog
// closed without linking.
Task<std::optional<BankLinkResult>> noBankLink() { co_return std::nullopt; }
}  // namespace

// An ordinary function, so the widget reference is used only during the call and is not kept in a
// coroutine while the dialog is open.
Task<std::optional<BankLinkResult>> showBankLinkDialogOver(Gtk::Widget& over) {
    ModalHost* host = ModalHost::of(over);
    if (!host) return noBankLink();
    return showBankLinkDialog(*host);
}

}  // namespace kebro::intake

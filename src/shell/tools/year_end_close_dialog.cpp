/*
 * Shows a dialog that picks a year and an equity account, displays the year's net income and
 * starts the hard close once a second dialog has confirmed it. The widgets hold no truth of their
 * own: menu and button handlers call the state object, and its changed() signal runs render(),
 * which copies the whole state back into the widgets. A flag set during render() keeps that
 * copying from being taken for user input. The free functions at the end wrap the dialog in a
 * movable panel and hand it to the modal host.
 */
#include "shell/tools/year_end_close_dialog.h"

#include <utility>

#include "platform/log.h"
#include "shell/admin/admin_dialog_kit.h"
#include "widgets/movable_panel.h"
#include "widgets/widget_providers.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::shell {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "YearEndCloseDialog";
constexpr const char* kIntroText =
    "This procedure calculates the Net Income for the year, zeroing out all Income and Expense accounts by "
    "transferring their balances into your selected Equity (Retained Earnings) account.";

// Rules that depend on the theme hang on the card's "light" or "dark" class, which applyTheme()
// swaps; the red accents stand outside both and hold in either theme.
constexpr const char* kYearEndCss = R"css(
.kebro-yec-card { border-radius: 16px; padding: 20px; }
.kebro-yec-card.light { background-color: #FFFFFF; color: #1E293B; }
.kebro-yec-card.dark { background-color: #0B0F19; color: #E2E8F0; }
.kebro-yec-muted { color: #64748B; }
.kebro-yec-card.dark .kebro-yec-muted { color: #94A3B8; }
.kebro-yec-figure { border-radius: 10px; padding: 12px; }
.kebro-yec-card.light .kebro-yec-figure { background-color: #F1F5F9; }
.kebro-yec-card.dark .kebro-yec-figure { background-color: #1E293B; }
.kebro-yec-lock, .kebro-yec-failure { color: #EF4444; }
button.kebro-yec-danger { background-image: none; background-color: #EF4444; color: #FFFFFF; border: none;
                          border-radius: 8px; padding: 10px; }
button.kebro-yec-danger:disabled { background-color: alpha(#94A3B8, 0.35); color: alpha(#FFFFFF, 0.6); }
button.kebro-yec-danger image { color: inherit; }
)css";

Gtk::Label* sectionLabel(const std::string& text) {
    auto* label = Gtk::manage(new Gtk::Label());
    // The text goes through markup, so it is escaped first; a bare "&" or "<" would otherwise make
    // the label fail to parse.
    label->set_markup("<b>" + Glib::Markup::escape_text(text) + "</b>");
    label->set_halign(Gtk::ALIGN_START);
    return label;
}

// The confirmation card; its buttons answer through the modal host.
std::unique_ptr<Gtk::Widget> buildConfirmation(bool dark, const std::string& text) {
    auto card = std::make_unique<admin::AdminDialogCard>("hard-close-confirmation", dark, 420,
                                                        "dialog-warning-symbolic", "Confirm Hard Close");
    card->addText(text, "hard-close-confirmation-text");
    // The unique_ptr is returned to the caller, so the button handlers keep the plain address,
    // which stays the same when ownership moves.
    admin::AdminDialogCard* raw = card.get();
    card->addButton("Cancel", "hard-close-cancel").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw, std::any(false)); });
    });
    card->addButton("Yes, Hard Close Year", "hard-close-yes", "danger").signal_clicked().connect([raw] {
        // The answer is wrapped as a bool because confirmHardClose() awaits showDialog<bool>; the
        // types on both sides must stay the same.
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw, std::any(true)); });
    });
    card->show_all();
    return card;
}

}  // namespace

ToolMessageSink messagesOf(ModalHost& host) {
    // Bound to the host as a trackable, so the slot empties itself when the host goes.
    sigc::slot<void(const std::string&, std::optional<Rgb>, int)> message = sigc::mem_fun(host, &ModalHost::showMessage);
    // Calling an emptied sigc++ slot does nothing, so a message that arrives after the host has
    // gone is dropped.
    return [message](const std::string& text, std::optional<Rgb> colour, int ms) { message(text, colour, ms); };
}

// Resolves to true only after "Yes, Hard Close Year"; without a host it resolves to false and
// shows nothing. The text is taken by value so that the coroutine owns its copy across the
// suspension.
Task<bool> confirmHardClose(ModalHost* host, bool dark, std::string text) {
    if (host == nullptr) co_return false;
    std::unique_ptr<Gtk::Widget> card = buildConfirmation(dark, text);
    ModalOptions options{true, "hard-close-confirmation"};
    const std::optional<bool> answer = co_await showDialog<bool>(*host, std::move(card), std::move(options));
    // A dialog that closes without an answer counts as a refusal.
    co_return answer.value_or(false);
}

YearEndCloseDialog::YearEndCloseDialog(ProviderScope& scope)
    : YearEndCloseDialog(scope, YearEndCloseServices::fromScope(scope)) {}

// Order matters here: the widgets are built and the state is watched before loading starts, so the
// first change it reports already finds something to render.
YearEndCloseDialog::YearEndCloseDialog(ProviderScope& scope, YearEndCloseServices services)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), scope_(scope), state_(std::move(services)) {
    installScreenStyle(kYearEndCss, kClass);
    nameWidget(*this, "year-end-close-dialog");
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-yec-card");
    set_size_request(450, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);

    buildHeader();
    buildBody();
    // Runs before render() for two reasons: a Gtk::Stack only switches to a child that has been
    // shown, and a later call would show phases_ again after render() had hidden it.
    show_all_children();

    applyTheme(scope_.read(darkModeProvider));
    darkWatch_ = scope_.watch(darkModeProvider, [this](const bool& dark) { applyTheme(dark); });
    stateWatch_ = state_.changed().connect([this] { render(); });
    // Draws the starting state, since changed() reports only what happens after the connection.
    render();
    start(state_.loadEquityAccounts(), kClass);
}

// The watches capture a bare "this", which sigc++ cannot track, so they are disconnected by hand
// before the members they use are destroyed.
YearEndCloseDialog::~YearEndCloseDialog() {
    state_.dispose();
    stateWatch_.disconnect();
    darkWatch_.disconnect();
}

void YearEndCloseDialog::buildHeader() {
    auto* lock = Gtk::manage(new Gtk::Image());
    lock->set_from_icon_name("changes-prevent-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    lock->get_style_context()->add_class("kebro-yec-lock");
    headerRow_.pack_start(*lock, false, false);
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"large\" weight=\"bold\">Year-End Close (Hard Close)</span>");
    title->set_halign(Gtk::ALIGN_START);
    nameWidget(*title, "year-end-close-title");
    headerRow_.pack_start(*title, true, true);
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    close->set_relief(Gtk::RELIEF_NONE);
    nameWidget(*close, "year-end-close-close", "Close");
    close->set_tooltip_text("Close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    headerRow_.pack_end(*close, false, false);
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    // The drag handle already contains headerRow_, so the handle is packed in its place.
    pack_start(*header_, false, false);
}

// Builds a stack with a "loading" and a "ready" page, names that render() uses to switch. The
// failure label is packed outside the stack, so it can stay on screen while the stack is hidden.
void YearEndCloseDialog::buildBody() {
    loadingSpinner_.set_size_request(32, 32);
    loadingSpinner_.set_halign(Gtk::ALIGN_CENTER);
    loadingSpinner_.set_margin_top(24);
    loadingSpinner_.set_margin_bottom(24);
    nameWidget(loadingSpinner_, "year-end-close-loading");
    phases_.add(loadingSpinner_, "loading");

    auto* intro = Gtk::manage(new Gtk::Label(kIntroText));
    intro->set_line_wrap(true);
    intro->set_max_width_chars(50);
    intro->set_xalign(0.0f);
    intro->get_style_context()->add_class("kebro-yec-muted");
    ready_.pack_start(*intro, false, false);

    ready_.pack_start(*sectionLabel("Select Year to Close"), false, false);
    nameWidget(yearMenu_, "year-end-year", "Select Year to Close");
    // Rows are added in the order of yearChoices(), so a row number is also an index into that
    // list; render() and onYearChosen() both rely on this.
    for (int year : state_.yearChoices()) yearMenu_.append(std::to_string(year));
    yearMenu_.signal_changed().connect([this] { guarded(kClass, [this] { onYearChosen(); }); });
    ready_.pack_start(yearMenu_, false, false);

    ready_.pack_start(*sectionLabel("Retained Earnings (Equity) Account"), false, false);
    nameWidget(accountMenu_, "year-end-equity-account", "Retained Earnings (Equity) Account");
    accountMenu_.signal_changed().connect([this] { guarded(kClass, [this] { onAccountChosen(); }); });
    ready_.pack_start(accountMenu_, false, false);

    auto* figureRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    figureRow->get_style_context()->add_class("kebro-yec-figure");
    figureRow->pack_start(*sectionLabel("Calculated Net Income"), true, true);
    nameWidget(netIncomeLabel_, "year-end-net-income");
    netIncomeLabel_.set_halign(Gtk::ALIGN_END);
    computingSpinner_.set_size_request(16, 16);
    computingSpinner_.set_halign(Gtk::ALIGN_END);
    nameWidget(computingSpinner_, "year-end-computing");
    figure_.add(netIncomeLabel_, "figure");
    figure_.add(computingSpinner_, "computing");
    // Lets the stack take the width of the page on show; otherwise the spinner would reserve the
    // width of the hidden figure.
    figure_.set_hhomogeneous(false);
    figureRow->pack_end(figure_, false, false);
    ready_.pack_start(*figureRow, false, false);

    hardCloseButton_.set_label("Perform Hard Close");
    hardCloseButton_.set_image_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_BUTTON);
    // Without this GTK may leave out the icon of a button that also has a label, depending on the
    // desktop settings.
    hardCloseButton_.set_always_show_image(true);
    hardCloseButton_.get_style_context()->add_class("kebro-yec-danger");
    nameWidget(hardCloseButton_, "perform-hard-close");
    hardCloseButton_.signal_clicked().connect([this] { guarded(kClass, [this] { onPerformHardClose(); }); });
    ready_.pack_start(hardCloseButton_, false, false);

    phases_.add(ready_, "ready");
    pack_start(phases_, true, true);

    // Keeps show_all_children() in the constructor from revealing an empty label; render() alone
    // decides when it appears.
    failureLabel_.set_no_show_all(true);
    failureLabel_.set_line_wrap(true);
    failureLabel_.set_max_width_chars(50);
    failureLabel_.set_xalign(0.0f);
    failureLabel_.get_style_context()->add_class("kebro-yec-failure");
    nameWidget(failureLabel_, "year-end-close-failure");
    pack_start(failureLabel_, false, false);
}

void YearEndCloseDialog::render() {
    // set_active() emits signal_changed at once, so without this flag the handlers would send the
    // state's own values back to it as new choices.
    rendering_ = true;
    const bool loading = state_.isLoading();
    // Without the accounts there is nothing to choose: the failure alone stays.
    phases_.set_visible(loading || state_.accountsRead());
    phases_.set_visible_child(loading ? "loading" : "ready");
    if (loading)
        loadingSpinner_.start();
    else
        loadingSpinner_.stop();

    const auto& years = state_.yearChoices();
    for (std::size_t i = 0; i < years.size(); ++i) {
        // The row is set only when it differs. With choices 2024 and 2023 and 2023 selected, row 1
        // becomes active on the first pass and is left alone on later ones.
        if (years[i] == state_.selectedYear() && yearMenu_.get_active_row_number() != int(i)) yearMenu_.set_active(int(i));
    }

    // The account list is set once it is read; only the choice changes afterwards.
    const auto& accounts = state_.equityAccounts();
    std::vector<std::int64_t> ids;
    for (const store::Account& a : accounts) ids.push_back(a.id);
    // Refilling the menu drops its active row, so it happens only when the ids or their order
    // differ from those last shown.
    if (ids != shownAccountIds_) {
        accountMenu_.remove_all();
        for (const store::Account& a : accounts) accountMenu_.append(equityAccountLabel(a));
        shownAccountIds_ = std::move(ids);
    }
    // -1 means no active row, which is how the menu looks while no account is selected. For
    // accounts with ids 7 and 9 and 9 selected, the result is 1.
    int chosen = -1;
    if (const auto& selected = state_.selectedEquityAccount()) {
        for (std::size_t i = 0; i < accounts.size(); ++i)
            if (accounts[i].id == selected->id) chosen = int(i);
    }
    if (accountMenu_.get_active_row_number() != chosen) accountMenu_.set_active(chosen);

    const bool computing = state_.isComputing();
    const std::optional<std::string> failure = state_.readFailure();
    failureLabel_.set_visible(failure.has_value());
    failureLabel_.set_text(failure.value_or(""));
    // After a failed computation the figure of another year must not stand for this one.
    netIncomeLabel_.set_text(failure ? "" : formatNetIncome(state_.netIncome()));
    figure_.set_visible_child(computing ? "computing" : "figure");
    if (computing)
        computingSpinner_.start();
    else
        computingSpinner_.stop();
    hardCloseButton_.set_sensitive(state_.canPerformHardClose());
    rendering_ = false;
}

// Removes the opposite class before adding the wanted one, so exactly one of the two remains;
// calling it again with the same value changes nothing.
void YearEndCloseDialog::applyTheme(bool dark) {
    auto style = get_style_context();
    style->remove_class(dark ? "light" : "dark");
    style->add_class(dark ? "dark" : "light");
}

void YearEndCloseDialog::onYearChosen() {
    if (rendering_) return;
    const int row = yearMenu_.get_active_row_number();
    const auto& years = state_.yearChoices();
    // Row -1 means nothing is active and is ruled out before the cast to an unsigned index.
    // Picking the year the state already holds stops here too.
    if (row < 0 || std::size_t(row) >= years.size() || years[std::size_t(row)] == state_.selectedYear()) return;
    state_.selectYear(years[std::size_t(row)]);
}

void YearEndCloseDialog::onAccountChosen() {
    if (rendering_) return;
    const int row = accountMenu_.get_active_row_number();
    // The row doubles as an index into equityAccounts(), because render() fills the menu in that
    // order.
    if (row >= 0) state_.selectEquityAccount(std::size_t(row));
}

// Hands the state its confirmation, closing and message steps as callbacks, so the close procedure
// itself touches no widget. Outside a modal host the click does nothing.
void YearEndCloseDialog::onPerformHardClose() {
    ModalHost* host = ModalHost::of(*this);
    if (host == nullptr) return;
    // Read at the moment of the click; the confirmation card keeps this theme for as long as it is
    // open.
    const bool dark = scope_.read(darkModeProvider);
    YearEndCloseUi ui;
    ui.confirm = [host, dark](std::string text) { return confirmHardClose(host, dark, std::move(text)); };
    ui.close = [this] { ModalHost::closeDialogOf(*this); };
    ui.showMessage = messagesOf(*host);
    start(state_.performHardClose(std::move(ui)), kClass);
}

std::unique_ptr<Gtk::Widget> makeYearEndCloseDialog(ProviderScope& scope, YearEndCloseServices services) {
    // The dialog is managed, so the panel that contains it also deletes it; the caller owns only
    // the panel.
    auto* dialog = Gtk::manage(new YearEndCloseDialog(scope, std::move(services)));
    // Plain show() is enough, as the constructor has shown the children; show_all() could undo the
    // visibility render() chose for phases_.
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Year-End Close (Hard Close)");
    return panel;
}

void showYearEndCloseDialog(ModalHost& host, ProviderScope& scope, YearEndCloseServices services) {
    // Presents the panel without awaiting an answer, unlike confirmHardClose(); the dialog's own
    // close calls pass no value.
    host.present(makeYearEndCloseDialog(scope, std::move(services)), ModalOptions{true, "year-end-close"});
}

}  // namespace kebro::shell

/*
 * Builds the financial statements page: a menu of statements on the left, period and account
 * selectors in the header, and a scrolled area with the chosen statement. Menu clicks and selector
 * changes only write into state_ and ask for a render on idle, as do the theme, account and
 * category streams. render() then reads the providers, opens a reader on the database and passes
 * both to the model, which returns the statement as plain data. Header, menu and body are
 * refreshed from state_ and that data, so widgets hold no truth of their own. updatingSelectors_
 * keeps the page's own changes to the selectors from coming back as choices.
 */
#include "reports/financial_statements_screen.h"

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "reports/periodic_reports_kit.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "widgets/modal_host.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::reports {
using widgets::darkModeProvider;
using widgets::nameWidget;

namespace {

constexpr const char* kOwner = "FinancialStatementsScreen";
// Id of the selector's first item, meaning no account filter. The other ids are account numbers
// written in digits, so none can equal it.
constexpr const char* kAllAccountsId = "all";
constexpr int kYearNoticeMs = 2000;

// Dark rules hang on the kebro-fs-dark class that render() sets on the page itself. Order counts:
// the plain dark row rule has the same weight as the light "shaded" rule and comes later, so dark
// shading needs its own, more specific rule after it.
constexpr const char* kStatementsCss = R"css(
.kebro-fs-title { font-size: 22px; font-weight: bold; }
.kebro-fs-heading { font-size: 20px; font-weight: bold; }
.kebro-fs-muted { color: #64748B; }
.kebro-fs-dark .kebro-fs-muted { color: #A1A1AA; }
.kebro-fs-menu { border-right: 1px solid #E2E8F0; padding: 16px 12px; }
.kebro-fs-dark .kebro-fs-menu { border-right-color: #27272A; }
.kebro-fs-group { font-weight: bold; }
button.kebro-fs-item {
  padding: 8px 12px;
  border-radius: 8px;
  border: none;
  box-shadow: none;
  background-image: none;
  background-color: transparent;
  color: #64748B;
  font-weight: normal;
}
button.kebro-fs-item:hover { background-color: rgba(100, 116, 139, 0.08); }
.kebro-fs-dark button.kebro-fs-item { color: #A1A1AA; }
button.kebro-fs-item.selected { background-color: #E0E7FF; color: #6366F1; font-weight: bold; }
.kebro-fs-dark button.kebro-fs-item.selected { background-color: #27272A; color: #6366F1; }
.kebro-fs-card {
  background-color: #FFFFFF;
  color: #0F172A;
  border: 1px solid #E2E8F0;
  border-radius: 12px;
  padding: 4px 0;
}
.kebro-fs-dark .kebro-fs-card { background-color: #18181B; border-color: #27272A; color: #FAFAFA; }
.kebro-fs-band { padding: 10px 16px; font-weight: bold; font-size: small; color: #64748B; }
.kebro-fs-dark .kebro-fs-band { color: #A1A1AA; }
.kebro-fs-divider { background-color: #E2E8F0; min-height: 1px; }
.kebro-fs-dark .kebro-fs-divider { background-color: #27272A; }
.kebro-fs-row { padding: 10px 16px; background-color: #FFFFFF; }
.kebro-fs-row.shaded { background-color: #F8FAFC; }
.kebro-fs-dark .kebro-fs-row { background-color: #18181B; }
.kebro-fs-dark .kebro-fs-row.shaded { background-color: rgba(39, 39, 42, 0.3); }
.kebro-fs-total { padding: 12px 16px; font-weight: bold; }
.kebro-fs-empty { padding: 12px 16px; font-style: italic; color: #64748B; }
.kebro-fs-dark .kebro-fs-empty { color: #A1A1AA; }
.kebro-fs-amount { font-feature-settings: "tnum"; }
.kebro-fs-closing { padding: 4px 16px; font-size: 18px; font-weight: bold; }
)css";

// "$1,234.50"; "-$1,234.50" for an amount handed over as positive with `negative` set.
std::string amountText(std::int64_t cents, bool negative) { return (negative ? "-" : "") + format::formatCents(cents); }

Gtk::Box* divider() {
    auto* line = Gtk::manage(new Gtk::Box());
    addClass(*line, "kebro-fs-divider");
    return line;
}

// Set flush right with digits of equal width, so that amounts in successive rows line up digit
// under digit.
Gtk::Label* amountLabel(const std::string& text) {
    auto* label = styledLabel(text, "kebro-fs-amount", Gtk::ALIGN_END);
    label->set_xalign(1.0f);
    return label;
}

// One row: the label on the left, the amount on the right; even rows shaded.
Gtk::Widget* amountRow(const StatementRow& row, std::size_t index) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    addClass(*box, "kebro-fs-row");
    // Counted from 0: rows 0, 2 and 4 are shaded, 1 and 3 plain, so a table opens with a shaded
    // row.
    setClass(*box, "shaded", index % 2 == 0);
    auto* label = Gtk::manage(new Gtk::Label(row.label));
    label->set_halign(Gtk::ALIGN_START);
    label->set_xalign(0.0f);
    // A long name is cut with an ellipsis and gives way to the amount, which keeps its full width.
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    box->pack_start(*label, true, true);
    box->pack_end(*amountLabel(amountText(row.cents, row.negative)), false, false);
    return box;
}

// Stacks a heading band, the rows and a total line, with dividers between them. The total is the
// model's totalCents and is not added up again from the rows, so an empty section still gets its
// total line under "No data available".
Gtk::Widget* sectionCard(const StatementSection& section) {
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    addClass(*card, "kebro-fs-card");
    nameWidget(*card, "statement-section-" + section.title);
    auto* band = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    addClass(*band, "kebro-fs-band");
    // Glib::ustring upper-cases whole UTF-8 characters; a byte-wise conversion would miss accented
    // letters.
    band->pack_start(*styledLabel(Glib::ustring(section.title).uppercase(), "kebro-fs-band-title"), true, true);
    band->pack_end(*styledLabel("AMOUNT", "kebro-fs-band-title", Gtk::ALIGN_END), false, false);
    card->pack_start(*band, false, false);
    card->pack_start(*divider(), false, false);
    if (section.rows.empty()) card->pack_start(*styledLabel("No data available", "kebro-fs-empty"), false, false);
    for (std::size_t i = 0; i < section.rows.size(); ++i) card->pack_start(*amountRow(section.rows[i], i), false, false);
    card->pack_start(*divider(), false, false);
    auto* total = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    addClass(*total, "kebro-fs-total");
    total->pack_start(*styledLabel("Total " + section.title, "kebro-fs-total-label"), true, true);
    total->pack_end(*amountLabel(format::formatCents(section.totalCents)), false, false);
    card->pack_start(*total, false, false);
    return card;
}

Gtk::Widget* closingLine(const StatementClosing& closing) {
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    addClass(*line, "kebro-fs-closing");
    nameWidget(*line, "statement-closing");
    line->pack_start(*styledLabel(closing.label, "kebro-fs-closing-label"), true, true);
    // The colour is a value in the statement's data, not one of a fixed set of style classes, so
    // it is written into the markup. The amount is escaped because it becomes part of that markup.
    auto* amount = markupLabel("<span foreground=\"" + hexOf(closing.color) + "\" font_features=\"tnum\">" +
                                   escapeMarkup(format::formatCents(closing.cents)) + "</span>",
                               Gtk::ALIGN_END);
    line->pack_end(*amount, false, false);
    return line;
}

// Changes the given widget and returns the same pointer, so the call can sit inside pack_start.
// Without the vertical expand the widget would get only its natural height and have no room to be
// centred in.
Gtk::Widget* centred(Gtk::Widget* child) {
    child->set_halign(Gtk::ALIGN_CENTER);
    child->set_valign(Gtk::ALIGN_CENTER);
    child->set_vexpand(true);
    child->set_margin_top(48);
    return child;
}

}  // namespace

// An environment without a scope or clock falls back to the application's scope and the system
// clock. state_ is computed by calling clock_, so clock_ must stay declared before state_ in the
// class: members are initialised in declaration order, whatever the order written here.
FinancialStatementsScreen::FinancialStatementsScreen(FinancialStatementsEnvironment environment)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      scope_(environment.scope ? *environment.scope : appScope()),
      clock_(environment.clock ? std::move(environment.clock) : systemReportClock()),
      state_(initialStatementsState(clock_())) {
    widgets::installScreenStyle(kStatementsCss, kOwner);
    nameWidget(*this, "page-financial-statements");
    if (auto accessible = get_accessible()) accessible->set_name("Financial Statements");
    addClass(*this, "kebro-root");
    set_hexpand(true);
    set_vexpand(true);

    header_.set_margin_start(24);
    header_.set_margin_end(24);
    header_.set_margin_top(20);
    header_.set_margin_bottom(16);
    header_.pack_start(*styledLabel("Financial Statements", "kebro-fs-title"), true, true);
    nameWidget(period_, "statement-period");
    nameWidget(account_, "statement-account");
    if (auto accessible = period_.get_accessible()) accessible->set_name("Period");
    if (auto accessible = account_.get_accessible()) accessible->set_name("Account");
    sizeSelectorByCharacters(account_);
    selectors_.pack_start(period_, false, false);
    selectors_.pack_start(account_, false, false);
    // The no-show-all flag set below on their box also keeps show_all from reaching the two
    // selectors, so each is shown by hand and appears as soon as the box does.
    period_.show();
    account_.show();
    // Shown only while there is an account to choose; a show_all of the window leaves it alone.
    selectors_.set_no_show_all(true);
    header_.pack_end(selectors_, false, false);
    pack_start(header_, false, false);
    pack_start(*divider(), false, false);

    menu_.set_size_request(240, -1);
    addClass(menu_, "kebro-fs-menu");
    nameWidget(menu_, "statement-menu");
    // Also fills menuEntries_, which renderMenu() needs, so it has to run before the first
    // render().
    for (const auto& group : statementMenu()) menu_.pack_start(*buildMenuGroup(group), false, false);
    columns_.pack_start(menu_, false, false);

    body_.set_margin_start(32);
    body_.set_margin_end(32);
    body_.set_margin_top(24);
    body_.set_margin_bottom(32);
    nameWidget(body_, "statement-area");
    // No sideways scrolling: the area asks for the full width of its content and scrolls only up
    // and down.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(body_);
    columns_.pack_start(scroller_, true, true);
    pack_start(columns_, true, true);

    period_.signal_changed().connect([this] {
        // renderHeader() sets this flag while it refills and selects. Without the check, a stored
        // preset that is no longer listed would be overwritten by the "All Time" shown in its
        // place.
        if (updatingSelectors_) return;
        const std::string chosen = period_.get_active_text();
        if (!chosen.empty()) guarded(kOwner, [this, chosen] { selectPeriodPreset(chosen); });
    });
    account_.signal_changed().connect([this] {
        if (updatingSelectors_) return;
        const std::string id = account_.get_active_id();
        // No active item gives an empty id, which is no choice and must not reach std::stoll,
        // since that throws on text without digits.
        if (id.empty()) return;
        guarded(kOwner, [this, id] {
            // "all" becomes no filter; "17" becomes account 17.
            selectAccount(id == kAllAccountsId ? std::nullopt : std::optional<std::int64_t>(std::stoll(id)));
        });
    });

    // Read once here so that the first render() already has the right theme.
    dark_ = scope_.read(darkModeProvider);
    watches_.push_back(scope_.watch(darkModeProvider, [this](const bool& dark) {
        dark_ = dark;
        scheduleRender();
    }));
    // The delivered value is ignored: render() reads accounts and categories from the scope
    // itself, so one pass sees the latest of both.
    watches_.push_back(scope_.watch(store::accountsWithBalancesProvider,
                                    [this](const AsyncValue<AccountBalances>&) { scheduleRender(); }));
    watches_.push_back(scope_.watch(store::categoriesProvider,
                                    [this](const AsyncValue<std::vector<store::Category>>&) { scheduleRender(); }));
    show_all_children();
    // The first render runs directly instead of on idle, so selectors and body are filled when the
    // constructor returns.
    render();
}

// The stream and idle callbacks capture a bare `this` in lambdas, which are not disconnected on
// their own; one that ran after this point would touch a destroyed page.
FinancialStatementsScreen::~FinancialStatementsScreen() {
    for (auto& c : watches_) c.disconnect();
    renderIdle_.disconnect();
    announceIdle_.disconnect();
}

// Returns an opened expander with one button per statement. Each button is also noted in
// menuEntries_ with its index, a plain pointer that stays valid as long as the menu keeps the
// button.
Gtk::Widget* FinancialStatementsScreen::buildMenuGroup(const StatementMenuGroup& group) {
    auto* expander = Gtk::manage(new Gtk::Expander());
    expander->set_label_widget(*styledLabel(std::string(group.title), "kebro-fs-group"));
    expander->set_expanded(true);
    auto* entries = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    entries->set_margin_top(6);
    for (const auto& entry : group.entries) {
        // Copied for the click handler, which outlives both this loop and the temporary menu list
        // the entry comes from.
        const int index = entry.index;
        // A flat button: a tap, the keyboard and the accessibility tools all choose the statement.
        auto* item = Gtk::manage(new Gtk::Button());
        item->set_relief(Gtk::RELIEF_NONE);
        addClass(*item, "kebro-fs-item");
        nameWidget(*item, "statement-menu-" + std::to_string(index));
        // Heard and found by the statement's name.
        if (auto accessible = item->get_accessible()) accessible->set_name(std::string(entry.text));
        auto* label = Gtk::manage(new Gtk::Label(std::string(entry.text)));
        label->set_halign(Gtk::ALIGN_START);
        label->set_xalign(0.0f);
        item->add(*label);
        item->signal_clicked().connect([this, index] { guarded(kOwner, [this, index] { selectStatement(index); }); });
        entries->pack_start(*item, false, false);
        menuEntries_.emplace_back(index, item);
    }
    expander->add(*entries);
    return expander;
}

// Takes an index without checking it: the model decides which ones exist, and for others
// renderBody() shows "Statement not found.".
void FinancialStatementsScreen::selectStatement(int index) {
    state_.statementIndex = index;
    scheduleRender();
}

void FinancialStatementsScreen::selectPeriodPreset(const std::string& preset) {
    if (preset.empty()) return;
    state_.periodPreset = preset;
    scheduleRender();
}

// No id means all accounts. The selector follows on the next render, so a call from code and a
// choice by hand end in the same state.
void FinancialStatementsScreen::selectAccount(std::optional<std::int64_t> accountId) {
    state_.selectedAccountId = accountId;
    scheduleRender();
}

// Uses the first drawn frame as the sign that the page is on screen, then queues the year notice.
// announced_ is set before the idle is queued, so further frames arriving before it runs queue no
// second notice.
bool FinancialStatementsScreen::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const bool drawn = Gtk::Box::on_draw(cr);
    if (!announced_) {
        announced_ = true;
        // After the first frame, and only while the page is still there (the idle dies with it).
        announceIdle_ = Glib::signal_idle().connect([this] {
            guarded(kOwner, [this] {
                // With no host around the page the notice is dropped and not tried again, as
                // announced_ is already set.
                if (auto* host = widgets::ModalHost::of(*this)) host->showMessage(yearFilterNotice(now()), std::nullopt, kYearNoticeMs);
            });
            return false;
        });
    }
    return drawn;
}

void FinancialStatementsScreen::scheduleRender() {
    // The live connection doubles as the "render pending" mark: five requests before the idle runs
    // give one render, which sees the state after the fifth.
    if (renderIdle_.connected()) return;
    // Several streams usually deliver after one write, and a selector's handler must not see its
    // own items replaced: recompute once, on idle.
    renderIdle_ = Glib::signal_idle().connect([this] {
        guarded(kOwner, [this] { render(); });
        return false;
    });
}

// Runs a pending render now instead of on idle; with none pending it does nothing.
void FinancialStatementsScreen::flush() {
    if (renderIdle_.connected()) render();
}

void FinancialStatementsScreen::render() {
    // A direct call also settles any pending request, so the queued idle is dropped. Doing it
    // first lets a request made during this render queue a new one.
    renderIdle_.disconnect();
    setClass(*this, "kebro-fs-dark", dark_);
    const auto& accountsValue = scope_.read(store::accountsWithBalancesProvider);
    const auto& categoriesValue = scope_.read(store::categoriesProvider);
    // Stands in for a list that has not arrived, so the header can take a reference. The body
    // still gets the null pointer, which tells the model that accounts are missing.
    static const AccountBalances noAccounts;
    const AccountBalances* accounts = accountsValue.valueOrNull();

    // The balances stream runs again after every committed write to the entries, which brings the
    // page here to sum the statement again.
    std::unique_ptr<BooksReportReader> reader;
    std::vector<int> years;
    // A failure here is logged and the page goes on: years stays empty, so the period list offers
    // only the current year, and if the reader could not be created the model gets none.
    try {
        reader = std::make_unique<BooksReportReader>(scope_.read(store::databaseProvider), store::kProgramNamespace);
        years = reader->entryYears(false);
    } catch (const std::exception& e) {
        logLine(kOwner, describeError(e));
    }
    renderHeader(accounts ? *accounts : noAccounts, years);
    renderMenu();
    // No entry list is handed over: the flow statements are summed through the reader, which must
    // live until the statement is built.
    const StatementBooks books{{nullptr, false}, {accounts, accountsValue.isLoading()}, categoriesValue.valueOrNull(),
                               reader.get()};
    try {
        renderBody(buildStatementBody(books, state_, now()));
    } catch (const std::exception& e) {
        // A sum beyond the 64-bit range: the statement cannot be shown, but the page stays.
        logLine(kOwner, describeError(e));
        // Cleared here too, since the exception may have come before renderBody() emptied the area
        // or after it had filled part of it.
        clearBox(body_);
        body_.pack_start(*centred(styledLabel(describeError(e), "kebro-fs-muted")), true, true);
        body_.show_all();
    }
}

// Carries state_ into the selectors, not the other way round. Item lists are compared with those
// shown last and refilled only when they differ, while the active items are set on every render.
void FinancialStatementsScreen::renderHeader(const AccountBalances& accounts, const std::vector<int>& years) {
    const AccountBalances selectable = selectableAccounts(accounts);
    // One instant serves both the year list and the presets, so they agree even when a render
    // falls on the turn of the year.
    const std::int64_t at = now();
    const std::vector<std::string> options =
        periodOptions(at, statementYears(years, at));
    std::vector<std::pair<std::string, std::string>> accountItems{{kAllAccountsId, "All Accounts"}};
    for (const auto& a : selectable) accountItems.emplace_back(std::to_string(a.account.id), a.account.name);

    // GTK emits the changed signal before remove_all or set_active_id returns, so raising a plain
    // flag around these calls is enough.
    updatingSelectors_ = true;
    if (options != periodItems_) {
        period_.remove_all();
        // Id and text are the same, so the preset in state_ can be selected by id and read back as
        // text.
        for (const auto& o : options) period_.append(o, o);
        periodItems_ = options;
    }
    // A stored preset that is no item any more shows as "All Time" and still drives the statement.
    if (!period_.set_active_id(state_.periodPreset)) period_.set_active_id(std::string(kAllTimePreset));
    if (accountItems != accountItems_) {
        fillSelector(account_, accountItems);
        accountItems_ = std::move(accountItems);
    }
    const std::string accountId = state_.selectedAccountId ? std::to_string(*state_.selectedAccountId) : kAllAccountsId;
    // An account that is hidden now is no item: the selector shows none while the filter holds.
    if (!account_.set_active_id(accountId)) account_.unset_active();
    updatingSelectors_ = false;

    // With no account to choose the period selector goes too, but the period held in state_ still
    // applies to the statement.
    selectors_.set_visible(!selectable.empty());
}

// Compares each button with the chosen index, which clears the old highlight as it sets the new
// one; an index outside the menu leaves none.
void FinancialStatementsScreen::renderMenu() {
    for (auto& [index, item] : menuEntries_) setClass(*item, "selected", index == state_.statementIndex);
}

// Empties the area and builds it anew for each of the three outcomes. A statement is laid out from
// top to bottom as heading, loose rows, sections and closing line, with absent optional parts
// leaving no gap.
void FinancialStatementsScreen::renderBody(const StatementBody& body) {
    clearBox(body_);
    if (body.kind == StatementBodyKind::waiting) {
        auto* spinner = Gtk::manage(new Gtk::Spinner());
        spinner->set_size_request(32, 32);
        spinner->start();
        nameWidget(*spinner, "statement-progress");
        body_.pack_start(*centred(spinner), true, true);
    } else if (body.kind == StatementBodyKind::notFound) {
        body_.pack_start(*centred(styledLabel(std::string(kStatementNotFound), "kebro-fs-muted")), true, true);
    } else {
        const FinancialStatement& s = body.statement;
        auto* heading = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
        heading->pack_start(*styledLabel(s.title, "kebro-fs-heading"), false, false);
        if (s.periodLine) heading->pack_start(*styledLabel(*s.periodLine, "kebro-fs-muted"), false, false);
        if (s.note) heading->pack_start(*styledLabel(*s.note, "kebro-fs-muted"), false, false);
        body_.pack_start(*heading, false, false);
        // Loose rows keep the default index 0: each is shaded.
        for (const auto& row : s.rows) body_.pack_start(*amountRow(row, 0), false, false);
        for (const auto& section : s.sections) body_.pack_start(*sectionCard(section), false, false);
        if (s.closing) {
            body_.pack_start(*divider(), false, false);
            body_.pack_start(*closingLine(*s.closing), false, false);
        }
    }
    // GTK 3 widgets start hidden, so what was just built must be shown here; the constructor's
    // show_all_children ran before it existed.
    body_.show_all();
}

}  // namespace kebro::reports

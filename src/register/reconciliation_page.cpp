/*
 * Draws the bank reconciliation page and turns its signals into changes of state_, while
 * classification, totals and database writes are left to the checklist and model functions. Stream
 * callbacks and button handlers change state_ or entries_, relist() then rebuilds listed_ and
 * totals_, and the render functions copy those into the widgets. The rows of listed_ point into
 * the list held by entries_, so a new list has to be followed by relist() before rows are drawn. A
 * change of account or statement day needs watchEntries(), because both are part of the stream
 * key. Coroutines test their Alive::Watch after a suspension before touching the page again.
 */
#include "register/reconciliation_page.h"

#include "platform/async/sleep.h"
#include "platform/format.h"
#include "platform/log.h"
#include "register/entry_dialog_kit.h"
#include "store/books_providers.h"
#include "widgets/dialog_card.h"
#include "widgets/modal_host.h"
#include "widgets/start_label.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::journal {
using widgets::nameWidget;

namespace {

// Tags the page's log lines and is passed along with its style sheet, its guarded handlers and its
// started coroutines.
constexpr const char* kClass = "ReconciliationPage";
// Pixels, shared by the three cell renderers of a row. The list's fixed-height mode relies on
// equal rows, and the scrolled area's limits are multiples of this value.
constexpr int kRowHeight = 56;
constexpr int kWideSummary = 650;
// The style sheet below repeats these two colours as literals, so a change of shade has to be made
// in both places. The constants serve Pango markup and dialog accents, which do not read CSS
// classes.
constexpr const char* kGreen = "#10B981";
constexpr const char* kRed = "#EF4444";

// Dark variants hang on the class kebro-recon-dark, which applyDark() puts on the page itself, so
// the rules reach every descendant without touching single widgets. The balanced and unbalanced
// classes are switched by renderSummary().
constexpr const char* kReconciliationCss = R"css(
.kebro-recon-title { font-size: 22px; font-weight: bold; }
.kebro-recon-muted { color: #64748B; }
.kebro-recon-dark .kebro-recon-muted { color: #A1A1AA; }
.kebro-recon-card { background-color: #FFFFFF; border: 1px solid #E2E8F0; border-radius: 14px; padding: 18px; }
.kebro-recon-dark .kebro-recon-card { background-color: #18181B; border-color: #27272A; }
.kebro-recon-caption { color: #64748B; font-size: 11px; font-weight: bold; }
.kebro-recon-dark .kebro-recon-caption { color: #A1A1AA; }
.kebro-recon-none { border: 1px dashed #94A3B8; border-radius: 8px; padding: 8px 12px; color: #64748B; }
.kebro-recon-heading { font-weight: bold; font-size: 15px; }
.kebro-recon-status { font-weight: bold; border-radius: 999px; padding: 4px 12px; }
.kebro-recon-status.balanced { color: #10B981; background-color: rgba(16, 185, 129, 0.14); }
.kebro-recon-status.unbalanced { color: #EF4444; background-color: rgba(239, 68, 68, 0.14); }
.kebro-recon-count { font-size: 11px; border-radius: 999px; padding: 1px 8px; color: #64748B;
                     background-color: rgba(100, 116, 139, 0.14); }
.kebro-recon-dark .kebro-recon-count { color: #A1A1AA; background-color: rgba(161, 161, 170, 0.16); }
.kebro-recon-value { font-feature-settings: "tnum"; }
.kebro-recon-footer { border-top: 1px solid #E2E8F0; padding-top: 12px; }
.kebro-recon-dark .kebro-recon-footer { border-top-color: #27272A; }
.kebro-recon-green { color: #10B981; }
.kebro-recon-red { color: #EF4444; }
button.kebro-recon-danger { background-image: none; background-color: #EF4444; color: #FFFFFF; border: none;
                            border-radius: 8px; padding: 6px 14px; }
button.kebro-recon-finish { background-image: none; background-color: #10B981; color: #FFFFFF; border: none;
                            border-radius: 8px; padding: 6px 14px; }
button.kebro-recon-danger:disabled, button.kebro-recon-finish:disabled { background-color: alpha(#94A3B8, 0.45); }
button.kebro-recon-danger image, button.kebro-recon-finish image { color: inherit; }
.kebro-recon-list { border: 1px solid #E2E8F0; border-radius: 14px; }
.kebro-recon-dark .kebro-recon-list { border-color: #27272A; }
.kebro-recon-list treeview { background-color: #FFFFFF; }
.kebro-recon-dark .kebro-recon-list treeview { background-color: #18181B; color: #E4E4E7; }
.kebro-recon-breakdown { border-radius: 10px; padding: 12px; background-color: rgba(100, 116, 139, 0.08); }
)css";

// Needed for text that goes into Pango markup: a payee such as "Smith & Co" holds a bare "&",
// which would make the whole markup string invalid.
std::string escaped(const std::string& text) { return Glib::Markup::escape_text(text); }
std::string money(std::int64_t cents) { return format::formatCents(cents); }
std::string dateText(sql::DateTime date) { return format::formatMediumDate(sql::toUnixSeconds(date)); }

Gtk::Label* label(const std::string& text, const char* cssClass = nullptr) {
    return widgets::startLabel(text, cssClass);
}

// Can be called on every redraw, since GTK ignores adding a class that is already there and
// removing one that is not.
void setClass(Gtk::Widget& widget, const char* cssClass, bool on) {
    auto style = widget.get_style_context();
    if (on) style->add_class(cssClass);
    else style->remove_class(cssClass);
}

void labelButton(Gtk::Button& button, const char* iconName, const std::string& text, const std::string& name) {
    button.set_label(text);
    if (iconName) {
        button.set_image_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
        // GTK may hide the images of buttons that also have a label, depending on the desktop's
        // settings; this shows the icon regardless.
        button.set_always_show_image(true);
    }
    nameWidget(button, name);
    button.get_accessible()->set_name(text);
}

// A captioned field of the statement panel.
Gtk::Box* field(const std::string& caption, Gtk::Widget& content) {
    // Managed, so the container it is packed into destroys it. The content may be a member of the
    // page or a managed row; both callers' kinds are packed the same way.
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    Gtk::Label* captionLabel = label(caption, "kebro-recon-caption");
    // The caption is what a screen reader says for the field, as a sighted user reads it above.
    widgets::labelField(*captionLabel, content);
    box->pack_start(*captionLabel, false, false);
    box->pack_start(content, false, false);
    box->set_hexpand(true);
    return box;
}

// One line of the summary card. The struct holds the fixed parts only; amounts and counts are
// filled in by renderSummary().
struct SummaryLine {
    const char* icon;
    const char* label;
    bool bold;
};
// The position carries the meaning: 0 is the beginning balance, 1 to 4 follow the order of
// kClearedBuckets, and 5 is the calculated balance. renderSummary() writes bucket i into line i +
// 1, so a reordering here must be matched there and in kClearedBuckets.
constexpr std::array<SummaryLine, 6> kSummaryLines = {{
    {"go-home-symbolic", "Beginning Balance", true},
    {"go-down-symbolic", "Deposits & Credits", false},
    {"starred-symbolic", "Dividends & Interest Paid", false},
    {"go-up-symbolic", "Checks & Payments", false},
    {"dialog-warning-symbolic", "Service Charges & Fees", false},
    {"object-select-symbolic", "Cleared Ending Balance", true},
}};

}  // namespace

// Builds the widgets first, then sets up the watches, and then hands the current categories and
// accounts to the same handlers that later changes go through. The handlers draw into the widgets,
// so none of them may run before the build functions have finished.
ReconciliationPage::ReconciliationPage(ProviderScope& scope, std::optional<store::Account> account)
    : scope_(scope), state_(std::move(account), sql::nowInSeconds()) {
    widgets::installScreenStyle(kReconciliationCss, kClass);
    nameWidget(*this, "reconciliation-page");
    get_accessible()->set_name("Bank Account Reconciliation");
    // The page never scrolls sideways, so its parts have to fit the width. That is why the summary
    // can fold to one column and the toolbar wraps.
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_hexpand(true);
    set_vexpand(true);
    get_style_context()->add_class("kebro-root");

    page_.set_margin_start(28);
    page_.set_margin_end(28);
    page_.set_margin_top(24);
    page_.set_margin_bottom(24);
    buildHeader();
    buildStatementPanel();
    buildChecklist();
    page_.pack_start(header_, false, false);
    page_.pack_start(panel_, false, false);
    page_.pack_start(below_, true, true);
    add(page_);
    // Must come before the first render call: a Gtk::Stack can only switch to a child that is
    // itself visible, and the page chooses its content through stacks.
    show_all();

    // The present value is applied by hand; the watch on the next line passes on changes.
    applyDark(scope_.read(widgets::darkModeProvider));
    watches_.push_back(scope_.watch(widgets::darkModeProvider, [this](const bool& dark) { applyDark(dark); }));
    watches_.push_back(scope_.watch(store::visibleAccountsProvider, [this](const AsyncValue<std::vector<store::Account>>& v) {
        guarded(kClass, [&] { onAccounts(v); });
    }));
    watches_.push_back(scope_.watch(store::categoriesProvider, [this](const AsyncValue<CategoryList>& v) {
        guarded(kClass, [&] { onCategories(v); });
    }));
    // Handed over before the entries are watched, so that the first classification can already use
    // the category names if they have been loaded.
    onCategories(scope_.read(store::categoriesProvider));
    // The page's own account loads its baseline at once; one the dropdown settles on waits a frame.
    if (state_.account()) start(loadReconciliationBaseline(alive_.watch(), state_.account()->id, false), kClass);
    onAccounts(scope_.read(store::visibleAccountsProvider));
    // onAccounts() watches entries only when it settled on a different account or ended with none.
    // A page account that was kept needs this call; if its key is already watched, the call
    // returns at once.
    watchEntries();
    renderAll();
}

ReconciliationPage::~ReconciliationPage() {
    // Revoked first, so that a coroutine or idle callback that runs later finds its watch false
    // and leaves without touching the destroyed page.
    alive_.revoke();
    entriesWatch_.disconnect();
    for (auto& c : watches_) c.disconnect();
}

// ---- building

void ReconciliationPage::buildHeader() {
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    titles->pack_start(*label("Bank Account Reconciliation", "kebro-recon-title"), false, false);
    titles->pack_start(*label("Match statement balances against internal double-entry register.", "kebro-recon-muted"),
                       false, false);
    header_.pack_start(*titles, true, true);

    nameWidget(dropdown_, "reconciliation-account");
    dropdown_.set_size_request(260, -1);
    dropdown_.signal_changed().connect([this] {
        // renderDropdown() empties and refills the list under this flag. Without the check, GTK's
        // change signal would be taken for a choice made by the user.
        if (filling_) return;
        guarded(kClass, [this] {
            const std::string id = dropdown_.get_active_id();
            // The ids are the decimal texts that renderDropdown() wrote with std::to_string, so
            // they read back as the account ids. No active row gives an empty id, which std::stoll
            // would throw on.
            if (!id.empty()) selectReconciliationAccount(std::stoll(id));
        });
    });
    nameWidget(noAccounts_, "reconciliation-no-accounts");
    noAccounts_.get_style_context()->add_class("kebro-recon-none");
    // An empty child to show while the accounts have no data yet, so that "no accounts" is not
    // claimed too early.
    dropdownArea_.add(*Gtk::manage(new Gtk::Box()), "nothing");
    dropdownArea_.add(dropdown_, "dropdown");
    dropdownArea_.add(noAccounts_, "none");
    dropdownArea_.set_valign(Gtk::ALIGN_CENTER);
    // The stack then takes the size of the child on show instead of the largest one.
    dropdownArea_.set_hhomogeneous(false);
    dropdownArea_.set_vhomogeneous(false);
    header_.pack_end(dropdownArea_, false, false);
}

void ReconciliationPage::buildStatementPanel() {
    panel_.get_style_context()->add_class("kebro-recon-card");
    // The three fields are laid out on eight equal columns, so the spans given to attach() below
    // act as width ratios.
    panel_.set_column_homogeneous(true);
    panel_.set_column_spacing(18);

    nameWidget(date_, "reconciliation-date");
    auto* dateBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* calendar = Gtk::manage(new Gtk::Image());
    calendar->set_from_icon_name("x-office-calendar-symbolic", Gtk::ICON_SIZE_BUTTON);
    dateBox->pack_start(*calendar, false, false);
    dateLabel_.set_halign(Gtk::ALIGN_START);
    dateBox->pack_start(dateLabel_, true, true);
    date_.add(*dateBox);
    // The picker waits for the user inside a coroutine, so it gets a watch with which it can tell
    // whether the page still exists when the answer comes.
    date_.signal_clicked().connect([this] { start(pickStatementEndingDate(alive_.watch()), kClass); });

    nameWidget(beginning_, "reconciliation-beginning");
    // This is a hint for input methods and does not filter keys. Other characters can still be
    // typed, and a text that does not read as a number counts as 0.
    beginning_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    beginning_.set_hexpand(true);
    nameWidget(sync_, "reconciliation-sync");
    sync_.set_image_from_icon_name("view-refresh-symbolic", Gtk::ICON_SIZE_BUTTON);
    sync_.set_tooltip_text("Sync from prior reconciled transactions");
    sync_.get_accessible()->set_name("Sync from prior reconciled transactions");
    sync_.set_relief(Gtk::RELIEF_NONE);
    sync_.signal_clicked().connect([this] { guarded(kClass, [this] { syncBeginningBalance(); }); });
    auto* beginningRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
    beginningRow->pack_start(beginning_, true, true);
    beginningRow->pack_start(sync_, false, false);

    nameWidget(ending_, "reconciliation-ending");
    ending_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    ending_.set_hexpand(true);

    // A balance keystroke moves the totals only, never the rows.
    beginning_.signal_changed().connect([this] {
        // renderStatement() sets this text under the flag. The handler is meant for typing, and
        // the code that sets the text takes care of the totals itself.
        if (filling_) return;
        guarded(kClass, [this] {
            // The text is stored exactly as typed and read into cents only when the totals are
            // computed, so a half-typed number is not rewritten under the caret.
            state_.beginningBalanceText = beginning_.get_text();
            recomputeTotals();
            renderSummary();
        });
    });
    ending_.signal_changed().connect([this] {
        if (filling_) return;
        guarded(kClass, [this] {
            state_.endingBalanceText = ending_.get_text();
            recomputeTotals();
            renderSummary();
        });
    });

    // Columns 0 to 1 hold the date, 2 to 4 the beginning balance and 5 to 7 the ending balance: 2
    // + 3 + 3 = 8, about a quarter of the width for the date.
    panel_.attach(*field("STATEMENT ENDING DATE", date_), 0, 0, 2, 1);
    panel_.attach(*field("Statement Beginning Balance", *beginningRow), 2, 0, 3, 1);
    panel_.attach(*field("Statement Ending Balance", ending_), 5, 0, 3, 1);
}

void ReconciliationPage::buildChecklist() {
    nameWidget(spinner_, "reconciliation-loading");
    spinner_.set_size_request(32, 32);
    spinner_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.set_valign(Gtk::ALIGN_START);
    nameWidget(error_, "reconciliation-error");
    error_.get_style_context()->add_class("kebro-recon-red");
    error_.set_line_wrap(true);
    error_.set_valign(Gtk::ALIGN_START);
    buildSummary();
    buildToolbar();
    buildList();
    checklist_.pack_start(summary_, false, false);
    checklist_.pack_start(toolbar_, false, false);
    checklist_.pack_start(listArea_, true, true);
    // One of four children is on show at a time, and renderBelow() picks it by these names: no
    // account, loading, error or the checklist.
    below_.add(*Gtk::manage(new Gtk::Box()), "nothing");
    below_.add(spinner_, "loading");
    below_.add(error_, "error");
    below_.add(checklist_, "data");
    below_.set_vhomogeneous(false);
}

void ReconciliationPage::buildSummary() {
    nameWidget(summary_, "reconciliation-summary");
    summary_.get_style_context()->add_class("kebro-recon-card");
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    top->pack_start(*label("Cleared Transactions Financial Summary", "kebro-recon-heading"), true, true);
    nameWidget(status_, "reconciliation-status");
    status_.get_style_context()->add_class("kebro-recon-status");
    top->pack_end(status_, false, false);
    summary_.pack_start(*top, false, false);

    std::array<Gtk::Box*, 2> columns{};
    for (auto& c : columns) {
        c = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
        lines_.pack_start(*c, true, true);
    }
    lines_.set_homogeneous(true);
    for (std::size_t i = 0; i < kSummaryLines.size(); ++i) {
        const SummaryLine& line = kSummaryLines[i];
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name(line.icon, Gtk::ICON_SIZE_BUTTON);
        row->pack_start(*icon, false, false);
        auto* name = label("");
        name->set_markup(line.bold ? "<b>" + escaped(line.label) + "</b>" : escaped(line.label));
        row->pack_start(*name, false, false);
        if (i >= 1 && i <= 4) {
            auto* badge = label("", "kebro-recon-count");
            lineBadges_[i - 1] = badge;
            row->pack_start(*badge, false, false);
        }
        auto* value = label("", "kebro-recon-value");
        nameWidget(*value, "reconciliation-line-" + std::to_string(i));
        value->set_halign(Gtk::ALIGN_END);
        row->pack_end(*value, false, false);
        // Plain pointers kept for later updates; the labels are owned by the rows they are packed
        // into, which live as long as the summary card.
        lineValues_[i] = value;
        columns[i < 3 ? 0 : 1]->pack_start(*row, false, false);
    }
    summary_.pack_start(lines_, false, false);
    // Two columns while the card is wider than 650, else one; switched after the allocation, so the
    // layout is not changed in the middle of one.
    summary_.signal_size_allocate().connect([this](Gtk::Allocation& a) {
        // Strictly wider: a card of exactly 650 pixels gets one column.
        const bool wide = a.get_width() > kWideSummary;
        // Allocations come often, and changing the orientation causes another one. Stopping here
        // unless the limit was crossed keeps the handler from feeding itself.
        if (wide == wideSummary_) return;
        wideSummary_ = wide;
        const Alive::Watch alive = alive_.watch();
        Glib::signal_idle().connect_once([this, alive] {
            if (!alive) return;
            // Reads wideSummary_ when the callback runs, not when it was queued. If the width
            // crosses the limit twice before the loop is idle, both callbacks apply the latest
            // state.
            lines_.set_orientation(wideSummary_ ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
            lines_.set_homogeneous(wideSummary_);
        });
    });

    auto* footer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 24));
    footer->get_style_context()->add_class("kebro-recon-footer");
    const std::array<std::pair<const char*, Gtk::Label*>, 3> pairs = {{{"Statement Ending Target", &target_},
                                                                       {"Calculated Cleared Balance", &calculated_},
                                                                       {"Reconciliation Difference", &difference_}}};
    // Runs parallel to the pairs above: names[i] belongs to the label in pairs[i], so the two
    // arrays must keep the same order and length.
    const std::array<const char*, 3> names = {"reconciliation-target", "reconciliation-calculated",
                                              "reconciliation-difference"};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        auto* pair = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
        pair->pack_start(*label(std::string(pairs[i].first) + ": ", "kebro-recon-muted"), false, false);
        nameWidget(*pairs[i].second, names[i]);
        pairs[i].second->get_style_context()->add_class("kebro-recon-value");
        pair->pack_start(*pairs[i].second, false, false);
        footer->pack_start(*pair, false, false);
    }
    summary_.pack_start(*footer, false, false);
}

void ReconciliationPage::buildToolbar() {
    // The flow box is used just for wrapping; without this a click beside a button would select
    // and highlight its cell.
    toolbar_.set_selection_mode(Gtk::SELECTION_NONE);
    toolbar_.set_homogeneous(false);
    toolbar_.set_column_spacing(8);
    toolbar_.set_row_spacing(8);
    // There are six widgets in the toolbar, so with enough width they share one line and in a
    // narrow window they wrap.
    toolbar_.set_max_children_per_line(6);
    nameWidget(heading_, "reconciliation-heading");
    heading_.get_style_context()->add_class("kebro-recon-heading");
    heading_.set_margin_end(12);
    nameWidget(showReconciled_, "reconciliation-show-reconciled");
    showReconciled_.get_accessible()->set_name("Show already reconciled");
    showReconciled_.signal_toggled().connect([this] {
        // renderList() sets the check box from the state under this flag, which must not count as
        // a click.
        if (filling_) return;
        guarded(kClass, [this] { setShowReconciled(showReconciled_.get_active()); });
    });
    labelButton(selectAll_, "object-select-symbolic", "Select All", "reconciliation-select-all");
    selectAll_.signal_clicked().connect([this] { guarded(kClass, [this] { selectAll(); }); });
    labelButton(uncheckAll_, "edit-clear-symbolic", "Uncheck All", "reconciliation-uncheck-all");
    uncheckAll_.signal_clicked().connect([this] { guarded(kClass, [this] { uncheckAll(); }); });
    labelButton(reset_, "changes-allow-symbolic", "Reset All [R] Locks", "reconciliation-reset");
    reset_.get_style_context()->add_class("kebro-recon-danger");
    reset_.signal_clicked().connect([this] { guarded(kClass, [this] { resetReconciledMarks(); }); });
    labelButton(finish_, "emblem-ok-symbolic", "Finish Reconciliation", "reconciliation-finish");
    finish_.get_style_context()->add_class("kebro-recon-finish");
    finish_.signal_clicked().connect([this] { guarded(kClass, [this] { finishReconciliation(); }); });
    // The order here is the order on the toolbar. The list's type is spelled out because the
    // addresses have different pointer types, from which a plain braced list could not deduce one.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&heading_, &showReconciled_, &selectAll_, &uncheckAll_,
                                                              &reset_, &finish_}) {
        w->set_valign(Gtk::ALIGN_CENTER);
        // A line's spare width goes to the flow box's cells, not to the buttons in them.
        w->set_halign(Gtk::ALIGN_START);
        toolbar_.add(*w);
    }
}

void ReconciliationPage::buildList() {
    listArea_.get_style_context()->add_class("kebro-recon-list");
    // The model stores nothing but an index into listed_. Texts, ticks and amounts are looked up
    // when a cell is drawn, so a tick or a changed entry needs no write to the store.
    record_.add(indexColumn_);
    store_ = Gtk::ListStore::create(record_);
    nameWidget(tree_, "reconciliation-list");
    tree_.set_headers_visible(false);
    tree_.set_enable_search(false);
    tree_.get_selection()->set_mode(Gtk::SELECTION_NONE);
    tree_.set_grid_lines(Gtk::TREE_VIEW_GRID_LINES_HORIZONTAL);

    // Finds the entry behind a model row, or null when the index lies outside listed_. That can
    // happen between relist() and renderList(): with 12 rows in the store and 9 entries listed,
    // rows 9 to 11 have no entry.
    auto rowAt = [this](const Gtk::TreeModel::const_iterator& it) -> const store::Transaction* {
        const int index = (*it)[indexColumn_];
        if (index < 0 || static_cast<std::size_t>(index) >= listed_.size()) return nullptr;
        return listed_[static_cast<std::size_t>(index)].entry;
    };

    auto* tickColumn = Gtk::manage(new Gtk::TreeViewColumn());
    tickColumn->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    tickColumn->set_fixed_width(52);
    tick_ = Gtk::manage(new Gtk::CellRendererToggle());
    tick_->set_fixed_size(-1, kRowHeight);
    tick_->set_activatable(true);
    tickColumn->pack_start(*tick_, true);
    // Runs whenever GTK needs the cell, so the tick shown follows clearedIds without being stored
    // in the row.
    tickColumn->set_cell_data_func(*tick_, [this, rowAt](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
        if (const auto* t = rowAt(it)) tick_->set_active(state_.clearedIds.count(t->id) > 0);
    });
    tree_.append_column(*tickColumn);

    auto* textColumn = Gtk::manage(new Gtk::TreeViewColumn());
    textColumn->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    textColumn->set_expand(true);
    text_ = Gtk::manage(new Gtk::CellRendererText());
    text_->set_fixed_size(-1, kRowHeight);
    text_->property_ellipsize() = Pango::ELLIPSIZE_END;
    textColumn->pack_start(*text_, true);
    textColumn->set_cell_data_func(*text_, [this, rowAt](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
        const auto* t = rowAt(it);
        if (!t) return;
        // The badge looks at the destination side alone: an entry with the account on both sides
        // is shown as a deposit. It is decided apart from the statement bucket, which also takes
        // the categories into account.
        const bool deposit = state_.account() && t->destinationAccountId == state_.account()->id;
        const std::string badge = deposit ? std::string("<span foreground='") + kGreen + "' background='" + kGreen +
                                                "' bgalpha='18%' size='x-small' weight='bold'> DEPOSIT </span>"
                                          : std::string("<span foreground='") + kRed + "' background='" + kRed +
                                                "' bgalpha='18%' size='x-small' weight='bold'> PAYMENT </span>";
        const std::string muted = dark_ ? "#A1A1AA" : "#64748B";
        // Payee and subtitle come from the books and are escaped; the badge is markup built above
        // and must not be.
        text_->property_markup() = "<b>" + escaped(t->payee) + "</b>  " + badge + "\n<span size='small' foreground='" +
                                   muted + "'>" + escaped(rowText(static_cast<std::size_t>((*it)[indexColumn_]), "subtitle")) +
                                   "</span>";
    });
    tree_.append_column(*textColumn);

    auto* amountColumn = Gtk::manage(new Gtk::TreeViewColumn());
    amountColumn->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    amountColumn->set_fixed_width(150);
    amount_ = Gtk::manage(new Gtk::CellRendererText());
    amount_->set_fixed_size(-1, kRowHeight);
    amount_->property_xalign() = 1.0f;
    amount_->set_padding(16, 0);
    amountColumn->pack_start(*amount_, true);
    amountColumn->set_cell_data_func(*amount_, [this, rowAt](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
        const auto* t = rowAt(it);
        if (!t) return;
        const bool deposit = state_.account() && t->destinationAccountId == state_.account()->id;
        // Deposits are green and payments take the normal text colour of the theme. The amount is
        // printed without an added sign, so the colour and the badge tell the direction.
        const std::string colour = deposit ? kGreen : (dark_ ? "#E4E4E7" : "#1E293B");
        amount_->property_markup() =
            "<span font_features='tnum' weight='bold' foreground='" + colour + "'>" + money(t->amount) + "</span>";
    });
    tree_.append_column(*amountColumn);
    // Lets GTK skip measuring every row, which matters with a long register. It requires fixed
    // sizing on every column and the same height for every row, so a new column has to follow both
    // rules.
    tree_.set_fixed_height_mode(true);
    tree_.set_model(store_);

    // The whole row is the tick's target.
    tree_.add_events(Gdk::BUTTON_PRESS_MASK);
    tree_.signal_button_press_event().connect(
        [this](GdkEventButton* e) {
            // Other mouse buttons, and the extra event GDK sends for a double click, are passed on
            // to the tree view.
            if (e->type != GDK_BUTTON_PRESS || e->button != 1) return false;
            Gtk::TreeModel::Path path;
            Gtk::TreeViewColumn* column = nullptr;
            int cx = 0, cy = 0;
            // A press below the last row hits no path and is passed on.
            if (!tree_.get_path_at_pos(static_cast<int>(e->x), static_cast<int>(e->y), path, column, cx, cy)) return false;
            // The store is a flat list whose row i holds index i, so the first path component is
            // the position in listed_.
            const auto row = static_cast<std::size_t>(path[0]);
            guarded(kClass, [this, row] { toggleClearedItem(row); });
            // The handler is connected ahead of the default one, and returning true ends the event
            // here, so the tree view does not also act on the same press.
            return true;
        },
        false);
    // Keyboard and assistive technology.
    tree_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
        const auto row = static_cast<std::size_t>(path[0]);
        guarded(kClass, [this, row] { toggleClearedItem(row); });
    });

    listScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The area grows with its rows between the two limits below: 56 pixels for one row, up to 56 *
    // 12 = 672. From the thirteenth row on the list scrolls by itself.
    listScroll_.set_propagate_natural_height(true);
    listScroll_.set_min_content_height(kRowHeight);
    listScroll_.set_max_content_height(kRowHeight * 12);
    listScroll_.add(tree_);
    nameWidget(empty_, "reconciliation-empty");
    empty_.get_style_context()->add_class("kebro-recon-muted");
    empty_.set_margin_top(40);
    empty_.set_margin_bottom(40);
    listArea_.add(listScroll_, "rows");
    listArea_.add(empty_, "empty");
    listArea_.set_vhomogeneous(false);
}

// ---- streams

void ReconciliationPage::onAccounts(const AsyncValue<std::vector<store::Account>>& value) {
    // Kept whole, so that renderDropdown() can tell accounts that have not arrived from an empty
    // list.
    accountsValue_ = value;
    if (const auto* accounts = value.valueOrNull()) {
        kept_ = keptReconciliationAccounts(*accounts);
        // True when the current account was missing from the kept list, or there was none, and the
        // first kept one was taken. False covers both an unchanged account and an empty list,
        // which is why the missing account is tested separately below.
        const bool settled = state_.settleAccount(kept_);
        if (settled) afterAccountChange(false);
        // The account the page settled on loads its baseline once the page has been drawn.
        if (settled) scheduleBaseline();
        // Drops the old stream and its rows; settleAccount() returns false in this case, so the
        // call above did not do it.
        if (!state_.account()) watchEntries();
    }
    renderDropdown();
    renderBelow();
}

void ReconciliationPage::onCategories(const AsyncValue<CategoryList>& value) {
    // Without data the table is empty and no category has keywords. When the names arrive, this
    // handler runs again and sorts the entries anew.
    categories_ = value.hasData() ? ReconciliationCategories(value.value()) : ReconciliationCategories{};
    // Entries and account are unchanged here, so without the flag relist() would keep the buckets
    // made from the old names.
    bucketsStale_ = true;
    relist();
    // Redrawing the summary is enough: categories move amounts between buckets but do not decide
    // which entries are listed.
    renderSummary();
}

void ReconciliationPage::onEntries(const AsyncValue<EntryList>& value) {
    // Starts as loading, is replaced by an error if there is one, and by data if the value yields
    // a list. The list is tested last, so it wins over an error that comes with it.
    entriesValue_ = AsyncValue<EntryList>::loading();
    if (value.hasError()) entriesValue_ = AsyncValue<EntryList>::error(value.error());
    if (auto shared = value.share()) {
        // Held, not copied: the stream's list stays alive for as long as the page draws from it.
        entries_ = std::move(shared);
        bucketsStale_ = true;
        // Only the state matters here, so the list inside is left empty; the rows are drawn from
        // entries_.
        entriesValue_ = AsyncValue<EntryList>::data({});
    }
    // Must follow at once when entries_ was replaced: the old list may have been freed, and
    // listed_ still points into it.
    relist();
    renderBelow();
}

// Brings the entry stream in line with the account and statement day of state_. It has to be
// called after either of them changes, and repeated calls cost little.
void ReconciliationPage::watchEntries() {
    if (!state_.account()) {
        entriesWatch_.disconnect();
        watchedKey_.reset();
        entries_.reset();
        // These rows pointed into the list released on the line before.
        listed_.clear();
        return;
    }
    // The day enters the key as its last second, so two times on the same local day, 09:00 and
    // midnight for instance, give the same key.
    const ReconciliationKey key = state_.streamKey();
    // The same account and statement day keep their stream.
    if (watchedKey_ && *watchedKey_ == key) return;
    entriesWatch_.disconnect();
    watchedKey_ = key;
    const auto member = reconciliationTransactionsProvider(key);
    entriesWatch_ = scope_.watch(member, [this](const AsyncValue<EntryList>& v) { guarded(kClass, [&] { onEntries(v); }); });
    // Passes on the value the stream has now, so the page shows its rows or the spinner without
    // waiting for the next change.
    onEntries(scope_.read(member));
}

// Follows a change of account in state_. With loadBaseline false the caller either has no account
// or loads the baseline in its own way.
void ReconciliationPage::afterAccountChange(bool loadBaseline) {
    watchEntries();
    // Needed even when watchEntries() returned early. A renamed account keeps its id and key, but
    // its ticks were emptied, so the listing and totals are out of date.
    relist();
    if (loadBaseline && state_.account())
        start(this->loadReconciliationBaseline(alive_.watch(), state_.account()->id, false), kClass);
}

void ReconciliationPage::scheduleBaseline() {
    if (state_.account()) start(loadReconciliationBaseline(alive_.watch(), state_.account()->id, true), kClass);
}

// Reads the reconciled total and last reconciled date and starts the page from them. The account
// id is passed by value because the coroutine may run on after a pause.
Task<void> ReconciliationPage::loadReconciliationBaseline(Alive::Watch alive, std::int64_t accountId, bool afterFrame) {
    if (afterFrame) {
        // Gives the main loop a turn, so the page can be drawn before the database is read. The
        // page may be gone afterwards, hence the test that follows.
        co_await yieldToLoop();
        if (!alive) co_return;
    }
    ReconciliationBaseline baseline;
    try {
        baseline = readReconciliationBaseline(scope_.read(store::databaseProvider), accountId);
    } catch (const std::exception& e) {
        // The page keeps what it shows.
        logLine(kClass, "Reading the reconciliation baseline failed: " + describeError(e));
        co_return;
    }
    if (!alive) co_return;
    state_.applyReconciliationBaseline(baseline.reconciledCents, baseline.lastReconciled);
    // The baseline may have moved the statement day, which changes the stream key. A last
    // reconciled entry of 15 Jan 2024, for example, sets the day to 29 Feb 2024.
    watchEntries();
    renderAll();
}

// ---- actions

void ReconciliationPage::setPageAccount(const std::optional<store::Account>& account) {
    // Also keeps ticks and typed balances when the same row is handed over again, since updating
    // the account empties the ticks.
    if (account == state_.pageAccount()) return;
    // The argument is evaluated first, so state_ already has the new account when
    // afterAccountChange() runs. It runs for a false result too: a hidden account leaves the page
    // with none, and the old stream has to go.
    afterAccountChange(state_.updatePageAccount(account));
    renderAll();
}

void ReconciliationPage::selectReconciliationAccount(std::int64_t accountId) {
    // Choosing the current account again must not empty the ticks or reset the ending balance,
    // which the call below would do.
    if (state_.account() && state_.account()->id == accountId) return;
    if (!state_.selectReconciliationAccount(accountId, kept_)) return;
    afterAccountChange(true);
    renderAll();
}

// Replaces the beginning balance with the account's reconciled total. Unlike loading the baseline,
// it leaves the statement day, and with it the list of entries, alone.
void ReconciliationPage::syncBeginningBalance() {
    if (!state_.account()) return;
    std::int64_t cents = 0;
    try {
        cents = scope_.read(store::databaseProvider).getReconciledBalanceCents(state_.account()->id);
    } catch (const std::exception& e) {
        logLine(kClass, "Reading the reconciled balance failed: " + describeError(e));
        return;
    }
    state_.syncBeginningBalance(cents);
    // renderStatement() changes the field under filling_, which silences the handler that would
    // otherwise recompute, so the totals are brought up to date here.
    recomputeTotals();
    renderStatement();
    renderSummary();
}

void ReconciliationPage::toggleClearedItem(std::size_t listedRow) {
    // The row number comes from the tree's model, which can for a moment be longer than listed_.
    if (listedRow >= listed_.size()) return;
    state_.toggleClearedItem(listed_[listedRow].entry->id);
    // A tick can change the listing as well as the totals. With reconciled entries hidden, a
    // reconciled entry is listed only while it is ticked, so unticking it removes its row.
    relist();
    renderBelow();
}

void ReconciliationPage::selectAll() {
    selectAllListed(state_, listed_);
    // The set of rows stays, but the totals depend on the ticks, and relist() is what recomputes
    // them.
    relist();
    renderBelow();
}

void ReconciliationPage::uncheckAll() {
    state_.clearedIds.clear();
    relist();
    renderBelow();
}

void ReconciliationPage::setShowReconciled(bool show) {
    state_.showReconciled = show;
    // The totals count listed entries, so a change of filter can move them too; relist() handles
    // both.
    relist();
    renderBelow();
}

void ReconciliationPage::finishReconciliation() {
    // A second press while the first is marking would roll the statement period twice.
    if (finishing_ || !state_.account()) return;
    // Set before the coroutine starts and drawn as an insensitive button. runFinish() takes it
    // back after an unbalanced plan, after a failed write and at the end of a successful run.
    finishing_ = true;
    renderButtons();
    start(runFinish(alive_.watch()), kClass);
}

Task<void> ReconciliationPage::runFinish(Alive::Watch alive) {
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    // Taken once, before any pause. The ids written, the balance carried forward and the figures
    // in the closing dialog all come from this plan, even if a tick or a typed balance changes
    // while the coroutine waits.
    const FinishPlan plan = planFinishReconciliation(state_, listed_);
    // Nothing is written and the period stays. The button is released before the dialog opens, so
    // it works again even when there is no host to show the warning.
    if (!plan.balanced()) {
        finishing_ = false;
        renderButtons();
        if (!host) co_return;
        auto card = std::make_unique<widgets::DialogCard>("reconciliation-unbalanced", dark_, 440,
                                                          "dialog-warning-symbolic", "Reconciliation Unbalanced",
                                                          widgets::parseHexColour(kRed), widgets::parseHexColour(kRed));
        card->addText(unbalancedWarningText(plan.totals.difference), "reconciliation-unbalanced-text");
        // The card is moved into the host below, so the button keeps a plain pointer. The button
        // lives inside the card, so the pointer is valid whenever it is clicked.
        widgets::DialogCard* raw = card.get();
        card->addButton("Continue Editing", "reconciliation-continue", "primary").signal_clicked().connect([raw] {
            guarded(kClass, [raw] { widgets::ModalHost::closeDialogOf(*raw); });
        });
        card->show_all();
        host->present(std::move(card), widgets::ModalOptions{true, "reconciliation-unbalanced"});
        co_return;
    }
    // Let the insensitive buttons be drawn before the write.
    co_await yieldToLoop();
    if (!alive) co_return;
    try {
        markEntriesReconciled(scope_.read(store::databaseProvider), plan.idsToMark);
    } catch (const std::exception& e) {
        // Nothing rolls forward: the ticks and the period stay for another try.
        logLine(kClass, "Marking the reconciled entries failed: " + describeError(e));
        finishing_ = false;
        renderButtons();
        co_return;
    }
    if (!alive) co_return;
    // Done after the write has succeeded. An ending balance of 150000 cents becomes a beginning
    // balance of "1500.00", the ending field returns to "0.00", the ticks are emptied, and a
    // statement day of 31 Jan 2024 moves to 29 Feb 2024.
    state_.rollToNextStatement(plan.totals.ending);
    finishing_ = false;
    watchEntries();
    relist();
    renderAll();
    // Gets the plan because state_ already describes the next period; the old day and the old
    // balances survive only there.
    showReconciledDialog(plan);
}

void ReconciliationPage::showReconciledDialog(const FinishPlan& plan) {
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    // Without a host the report is skipped, but the marks have been written and the period has
    // moved on.
    if (!host) return;
    auto card = std::make_unique<widgets::DialogCard>("reconciliation-done", dark_, 480, "security-high-symbolic",
                                                      "Bank Account Reconciled!", std::nullopt,
                                                      widgets::parseHexColour(kGreen));
    card->addText(reconciledDialogText(accountName(), plan.oldStatementDate, plan.idsToMark.size()),
                  "reconciliation-done-text");
    auto* breakdown = Gtk::manage(new Gtk::Grid());
    breakdown->get_style_context()->add_class("kebro-recon-breakdown");
    breakdown->set_row_spacing(6);
    breakdown->set_column_spacing(24);
    int row = 0;
    // Adds one name and value pair to the grid and advances the row counter it captures by
    // reference. The value is escaped before the tags go round it; a null colour leaves the
    // theme's text colour.
    auto addLine = [&](const std::string& name, const std::string& value, bool bold, const char* colour) {
        auto* l = label("");
        l->set_markup(bold ? "<b>" + escaped(name) + "</b>" : escaped(name));
        auto* v = label("", "kebro-recon-value");
        std::string markup = escaped(value);
        if (bold) markup = "<b>" + markup + "</b>";
        if (colour) markup = std::string("<span foreground='") + colour + "'>" + markup + "</span>";
        v->set_markup(markup);
        v->set_halign(Gtk::ALIGN_END);
        v->set_hexpand(true);
        breakdown->attach(*l, 0, row, 1, 1);
        breakdown->attach(*v, 1, row, 1, 1);
        ++row;
    };
    const ClearedTotals& t = plan.totals;
    addLine("Beginning Balance:", money(t.beginning), false, nullptr);
    for (ClearedItemBucket b : kClearedBuckets) {
        // Bucket sums are never negative, so the direction has to be added: 2500 cents of fees are
        // printed as "-" followed by the formatted 2500.
        addLine(bucketFinishLabel(b, t.count(b)), (isInflowBucket(b) ? "+" : "-") + money(t.sum(b)), false, nullptr);
    }
    addLine("(=) Statement Ending Balance:", money(t.ending), true, nullptr);
    // A fixed text is enough, because the dialog is reached only with a plan whose difference is
    // exactly 0 cents.
    addLine("Reconciliation Difference:", "$0.00 (Balanced)", true, kGreen);
    card->body().pack_start(*breakdown, false, false);
    widgets::DialogCard* raw = card.get();
    card->addButton("Done", "reconciliation-done-close", "primary").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { widgets::ModalHost::closeDialogOf(*raw); });
    });
    card->show_all();
    host->present(std::move(card), widgets::ModalOptions{true, "reconciliation-done"});
}

void ReconciliationPage::resetReconciledMarks() {
    // The flag stays set while the question is open, so a second press cannot open a second one.
    if (resetting_ || !state_.account()) return;
    resetting_ = true;
    renderButtons();
    start(runReset(alive_.watch()), kClass);
}

Task<void> ReconciliationPage::runReset(Alive::Watch alive) {
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    if (!host) {
        resetting_ = false;
        renderButtons();
        co_return;
    }
    // Id and name are copied before the question is asked. The account on the page could change
    // while the dialog is open, and the marks cleared must belong to the account named in it.
    const std::int64_t accountId = state_.account()->id;
    const std::string name = accountName();
    auto card = std::make_unique<widgets::DialogCard>("reconciliation-reset-confirm", dark_, 440,
                                                      "dialog-warning-symbolic", "Reset Reconciled Status?");
    card->addText(resetMarksConfirmText(name), "reconciliation-reset-text");
    widgets::DialogCard* raw = card.get();
    card->addButton("Cancel", "reconciliation-reset-cancel").signal_clicked().connect([raw] {
        // The bool becomes the answer that runReset() waits for, so both buttons have to close the
        // dialog with that type.
        guarded(kClass, [raw] { widgets::ModalHost::closeDialogOf(*raw, std::any(false)); });
    });
    card->addButton("Reset All", "reconciliation-reset-yes", "danger").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { widgets::ModalHost::closeDialogOf(*raw, std::any(true)); });
    });
    card->show_all();
    std::unique_ptr<Gtk::Widget> dialog = std::move(card);
    const std::optional<bool> answer =
        co_await widgets::showDialog<bool>(*host, std::move(dialog), widgets::ModalOptions{true, "reconciliation-reset-confirm"});
    if (!alive) co_return;
    // A dialog closed without an answer counts as Cancel.
    if (!answer.value_or(false)) {
        resetting_ = false;
        renderButtons();
        co_return;
    }
    try {
        clearReconciledMarks(scope_.read(store::databaseProvider), accountId);
    } catch (const std::exception& e) {
        logLine(kClass, "Clearing the reconciled marks failed: " + describeError(e));
        resetting_ = false;
        renderButtons();
        co_return;
    }
    if (!alive) co_return;
    resetting_ = false;
    state_.clearedIds.clear();
    // Works on the list held now, whose rows may still carry the old flags. The entry stream
    // reruns after database writes and brings the new rows through onEntries(). The typed balances
    // and the statement day are left as they are.
    relist();
    renderBelow();
    host->showMessage("Cleared all reconciliation marks for " + name, widgets::parseHexColour(kGreen), 4000);
}

Task<void> ReconciliationPage::pickStatementEndingDate(Alive::Watch alive) {
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    if (!host) co_return;
    const std::optional<sql::DateTime> day =
        co_await showDatePicker(host, state_.statementEndingDate(), 2000, 2100, dark_);
    // No day means the picker was dismissed, and the statement day stays.
    if (!alive || !day) co_return;
    setStatementEndingDate(*day);
}

void ReconciliationPage::setStatementEndingDate(sql::DateTime day) {
    // Ticks are kept. If the day moves from 31 Jan to 15 Jan, a ticked entry of 20 Jan leaves the
    // list and the totals; moving the day back lets it count again.
    state_.applyPickedSelection(day);
    watchEntries();
    renderAll();
}

// ---- computing and drawing

void ReconciliationPage::relist() {
    // 0 stands for no account, the same value the stream key uses.
    const std::int64_t accountId = state_.account() ? state_.account()->id : 0;
    if (!entries_) {
        buckets_.clear();
    } else if (bucketsStale_ || accountId != bucketsAccount_) {
        // Classifying is the costly part and is done again only for a new list, new categories or
        // another account. A tick goes straight to the listing below and reuses the buckets, which
        // stay parallel to entries_.
        buckets_ = classifyEntries(*entries_, accountId, categories_);
        bucketsAccount_ = accountId;
        bucketsStale_ = false;
    }
    // Rebuilt as a whole, so the same index may now mean another entry. Callers that change the
    // rows follow up with renderBelow() or renderAll().
    listed_ = entries_ ? listedEntries(*entries_, buckets_, state_) : ListedEntries{};
    recomputeTotals();
}

void ReconciliationPage::recomputeTotals() {
    try {
        totals_ =
            computeClearedTotals(listed_, state_.clearedIds, state_.beginningBalanceText, state_.endingBalanceText);
    } catch (const std::exception& e) {
        logLine(kClass, "Totals not computed: " + describeError(e));
        totals_ = ClearedTotals{};
    }
}

// Draws what has already been worked out and computes nothing itself, so state_, listed_ and
// totals_ have to be up to date before the call.
void ReconciliationPage::renderAll() {
    renderDropdown();
    renderStatement();
    renderBelow();
}

void ReconciliationPage::renderDropdown() {
    if (!accountsValue_.hasData()) {
        dropdownArea_.set_visible_child("nothing");
        return;
    }
    if (kept_.empty()) {
        dropdownArea_.set_visible_child("none");
        return;
    }
    // Both emptying the list and setting the active row emit the change signal.
    filling_ = true;
    dropdown_.remove_all();
    for (const auto& a : kept_) dropdown_.append(std::to_string(a.id), reconciliationAccountLabel(a));
    // Without an account the id is an empty text, which no row has, so nothing is selected.
    dropdown_.set_active_id(state_.account() ? std::to_string(state_.account()->id) : "");
    filling_ = false;
    dropdownArea_.set_visible_child("dropdown");
}

void ReconciliationPage::renderStatement() {
    dateLabel_.set_text(dateText(state_.statementEndingDate()));
    date_.get_accessible()->set_name("Statement ending date " + dateText(state_.statementEndingDate()));
    filling_ = true;
    // Setting an entry's text moves the caret, so a field that already shows the right text is
    // left alone.
    if (beginning_.get_text() != state_.beginningBalanceText) beginning_.set_text(state_.beginningBalanceText);
    if (ending_.get_text() != state_.endingBalanceText) ending_.set_text(state_.endingBalanceText);
    filling_ = false;
    sync_.set_sensitive(state_.account().has_value());
}

// The tests are in order of precedence: no account, then loading, then an error, and only then the
// data. The summary, list and buttons are drawn before their child is put on show.
void ReconciliationPage::renderBelow() {
    if (!state_.account()) {
        below_.set_visible_child("nothing");
        return;
    }
    if (entriesValue_.isLoading()) {
        spinner_.start();
        below_.set_visible_child("loading");
        return;
    }
    spinner_.stop();
    if (entriesValue_.hasError()) {
        error_.set_text("Error: " + entriesValue_.error());
        below_.set_visible_child("error");
        return;
    }
    renderSummary();
    renderList();
    renderButtons();
    below_.set_visible_child("data");
}

void ReconciliationPage::renderSummary() {
    const ClearedTotals& t = totals_;
    setClass(status_, "balanced", t.isBalanced());
    setClass(status_, "unbalanced", !t.isBalanced());
    // The difference is the ending balance minus the calculated one. An ending balance of 150000
    // against a calculated 148750 gives 1250 cents, and a negative figure means that more was
    // cleared than the statement shows.
    status_.set_text(t.isBalanced() ? "✔ BALANCED" : "⚠ OUT OF BALANCE: " + money(t.difference));
    lineValues_[0]->set_text(money(t.beginning));
    for (std::size_t i = 0; i < kClearedBucketCount; ++i) {
        const ClearedItemBucket b = kClearedBuckets[i];
        lineValues_[i + 1]->set_text((isInflowBucket(b) ? "+" : "-") + money(t.sum(b)));
        lineBadges_[i]->set_text(std::to_string(t.count(b)) + " items");
    }
    lineValues_[5]->set_markup("<b>" + escaped(money(t.calculatedBalance)) + "</b>");
    target_.set_text(money(t.ending));
    calculated_.set_text(money(t.calculatedBalance));
    difference_.set_text(money(t.difference));
    setClass(difference_, "kebro-recon-green", t.isBalanced());
    setClass(difference_, "kebro-recon-red", !t.isBalanced());
}

void ReconciliationPage::renderList() {
    heading_.set_text(checklistHeading(listed_.size(), state_.statementEndingDate()));
    // Keeps the toggle handler from treating this as a click, which would call relist() and come
    // back here.
    filling_ = true;
    showReconciled_.set_active(state_.showReconciled);
    filling_ = false;
    empty_.set_text(noChecklistEntriesText(state_.statementEndingDate()));
    // Same number of rows: the cells are drawn from listed_, so a redraw is enough.
    if (store_->children().size() != listed_.size()) {
        // A new store is filled before the tree sees it, so the view is not notified row by row.
        // Row i holds index i, which the click handlers rely on.
        auto fresh = Gtk::ListStore::create(record_);
        for (std::size_t i = 0; i < listed_.size(); ++i) (*fresh->append())[indexColumn_] = static_cast<int>(i);
        store_ = fresh;
        tree_.set_model(store_);
    }
    tree_.queue_draw();
    listArea_.set_visible_child(listed_.empty() ? "empty" : "rows");
}

void ReconciliationPage::renderButtons() {
    // The balance plays no part here: Finish can be pressed while out of balance, and runFinish()
    // then explains the difference.
    finish_.set_sensitive(!finishing_);
    reset_.set_sensitive(!resetting_);
}

void ReconciliationPage::applyDark(bool dark) {
    dark_ = dark;
    setClass(*this, "kebro-recon-dark", dark);
    // The cell functions write their colours into the markup according to dark_, so the changed
    // CSS class alone would not recolour the rows.
    tree_.queue_draw();
}

std::string ReconciliationPage::accountName() const {
    return state_.account() ? state_.account()->name : std::string("Bank Account");
}

// Gives one part of a listed row as plain text, or an empty text for a row outside the list or an
// unknown part. The result is not escaped, so a caller that puts it into markup has to do that, as
// the text column does with the subtitle.
std::string ReconciliationPage::rowText(std::size_t listedRow, std::string_view part) const {
    if (listedRow >= listed_.size()) return {};
    const store::Transaction& t = *listed_[listedRow].entry;
    const bool deposit = state_.account() && t.destinationAccountId == state_.account()->id;
    if (part == "payee") return t.payee;
    if (part == "badge") return deposit ? "DEPOSIT" : "PAYMENT";
    if (part == "amount") return money(t.amount);
    if (part == "subtitle") {
        std::string out = dateText(t.date);
        // The memo is optional; without one the subtitle is the date alone, with no trailing
        // separator.
        if (t.memo) out += " • " + *t.memo;
        return out;
    }
    return {};
}

}  // namespace kebro::journal

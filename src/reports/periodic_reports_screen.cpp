/*
 * Lays out the periodic reports page in one scrolling column and keeps its widgets in step with a
 * state object. A control's callback changes that state through act, which leaves the redraw to an
 * idle turn. News from the account and category streams goes through scheduleBooks to loadBooks,
 * which hands fresh lists and a reader to the state and renders directly. render compares the
 * report's generation and a focus key with those last drawn, so that a filter change does not
 * rebuild the header or the totals. Once the page is drawn, onDrawn reads the focused period's
 * remaining entries in idle turns.
 */
#include "reports/periodic_reports_screen.h"

#include "platform/error.h"
#include "platform/log.h"
#include "reports/periodic_csv_export.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "widgets/colour.h"
#include "widgets/modal_host.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::reports {
using widgets::darkModeProvider;
using widgets::nameWidget;

namespace {

// on_size_allocate takes this off twice, for the left and right margins, so the widths given to
// the sections follow it.
constexpr int kPageMargin = 28;
// The focused period's entries: the first page is read with the report, the rest once the page is
// drawn, so that a month of many thousands of entries does not hold up its figures.
constexpr std::size_t kFirstEntriesPage = 200;
// A period of 5000 entries arrives as 200 with the report, then 2000, 2000 and 800 in separate
// idle turns, and the page can answer input between them.
constexpr std::size_t kMoreEntriesPage = 2000;
constexpr const char* kOwner = "PeriodicReportsScreen";

}  // namespace

// Without a scope in the environment the application's own is used. incomeVsExpenses_ is built
// from scope_, so scope_ must stay declared before it in the class, since members are initialised
// in declaration order. The callbacks capture this and run later, on a user's action.
PeriodicReportsScreen::PeriodicReportsScreen(PeriodicReportsHooks hooks, PeriodicReportsEnvironment environment)
    : scope_(environment.scope ? *environment.scope : appScope()),
      hooks_(std::move(hooks)),
      state_(environment.clock),
      header_(ReportHeaderActions{
          [this](std::optional<std::int64_t> id) { selectLedgerAccount(id); },
          [this](ReportIntervalMode mode) { selectIntervalMode(mode); },
          [this](int year) { selectYear(year); },
          [this] { exportPeriodicCsv(); },
          [this] {
              // The hook takes precedence over the message; with neither a hook nor a modal host
              // the action does nothing.
              if (hooks_.printStatement) {
                  hooks_.printStatement(*this);
              } else if (auto* host = widgets::ModalHost::of(*this)) {
                  host->showMessage(kStatementPrintUnavailable);
              }
          },
      }),
      chart_([this](const std::string& id) { selectPeriod(id); }),
      periodCard_(PeriodCardActions{
          InspectorActions{[this](const std::string& id) { selectPeriod(id); },
                           [this] { act([this] { state_.resetInspector(); }); }},
          [this](const std::string& name) { act([this, name] { state_.toggleCategoryFilter(name); }); },
          [this] { act([this] { state_.clearCategoryFilter(); }); },
          ItemizedListActions{
              [this] { act([this] { state_.toggleItemizedList(); }); },
              [this] { act([this] { state_.expandItemizedList(); }); },
              [this](const std::string& value) { act([this, value] { state_.setItemTypeFilter(value); }); },
              [this](const std::string& text) { act([this, text] { state_.storeSearchQuery(text); }); },
              [this] { act([this] { state_.clearItemSearch(); }); },
              [this](const std::optional<std::string>& key) { act([this, key] { state_.storeItemSortKey(key); }); },
              [this] { act([this] { state_.resetItemFilters(); }); },
          },
      }),
      table_(PerformanceTableActions{
          [this](const std::string& id) { selectPeriod(id); },
          [this] { act([this] { state_.togglePerformanceTable(); }); },
          [this] { act([this] { state_.expandPerformanceTable(); }); },
      }),
      incomeVsExpenses_(scope_.read(darkModeProvider), std::vector<store::Transaction>{}, scope_) {
    installPeriodicReportsStyle();
    nameWidget(*this, "periodic-reports");
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    get_style_context()->add_class("kebro-root");

    root_.set_margin_start(kPageMargin);
    root_.set_margin_end(kPageMargin);
    root_.set_margin_top(kPageMargin);
    root_.set_margin_bottom(kPageMargin);
    root_.pack_start(header_, false, false);
    root_.pack_start(totals_, false, false);
    root_.pack_start(*buildChartCard(), false, false);
    root_.pack_start(periodCard_, false, false);
    root_.pack_start(table_, false, false);
    root_.pack_start(incomeVsExpenses_, false, false);
    add(root_);

    // Must come before loadBooks: the state's default of 0 would read the first focused period's
    // entries all at once.
    state_.setFocusPageSize(kFirstEntriesPage);
    // Connected ahead of the widget's own draw handler, so onDrawn has to return false for the
    // page to be painted at all.
    signal_draw().connect(sigc::mem_fun(*this, &PeriodicReportsScreen::onDrawn), false);
    // This queues a render, which the one inside loadBooks below replaces, so construction draws
    // the sections once.
    applyDark(scope_.read(darkModeProvider));
    watches_.push_back(scope_.watch(darkModeProvider, [this](const bool& dark) { applyDark(dark); }));
    watches_.push_back(scope_.watch(store::accountsWithBalancesProvider,
                                    [this](const AsyncValue<std::vector<store::AccountWithBalance>>&) { scheduleBooks(); }));
    watches_.push_back(
        scope_.watch(store::categoriesProvider, [this](const AsyncValue<std::vector<store::Category>>&) { scheduleBooks(); }));
    // Called directly rather than scheduled, so the sections are filled before the page is first
    // shown; it also drops a load the watches may have queued.
    loadBooks();
    show_all_children();
}

// The watches and idle slots hold a bare this, and nothing else would stop them from firing after
// the page is gone.
PeriodicReportsScreen::~PeriodicReportsScreen() {
    for (auto& c : watches_) c.disconnect();
    renderIdle_.disconnect();
    booksIdle_.disconnect();
    pagesIdle_.disconnect();
}

// Starts the idle reading of further pages. A draw happens often, so it starts nothing while a
// reading is under way, when no entries are left, or after a failure, which would otherwise be
// retried at each repaint.
bool PeriodicReportsScreen::onDrawn(const Cairo::RefPtr<Cairo::Context>&) {
    if (state_.focusEntriesComplete() || pagesIdle_.connected() || pagesFailed_) return false;
    pagesIdle_ = Glib::signal_idle().connect([this] {
        // A page that fails is said once in the log; the next report tries again.
        pagesFailed_ = true;
        // The flag was raised beforehand and is lowered only on the last line of this block, so an
        // exception anywhere in between leaves it up and ends the loop.
        guarded(kOwner, [this] {
            state_.readMoreFocusEntries(kMoreEntriesPage);
            // The false stands where render passes focusChanged: the period is the same and its
            // list has merely grown.
            if (state_.selectedPeriod()) periodCard_.update(state_, dark_, false);
            pagesFailed_ = false;
        });
        // True keeps the idle slot for another page; false removes it, and a later draw can start
        // a new one.
        return !pagesFailed_ && !state_.focusEntriesComplete();
    });
    return false;
}

// The boxes made here are managed, so the card belongs to whichever container the caller packs it
// into. The labels, the inspector slot and the chart are members of the page and can have just one
// parent, so this is to be called once. Their contents come from render.
Gtk::Box* PeriodicReportsScreen::buildChartCard() {
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    card->get_style_context()->add_class("kebro-prp-card");
    nameWidget(*card, "cash-flow-card");
    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* chartIcon = barChartGlyph(22);
    chartIcon->set_valign(Gtk::ALIGN_START);
    head->pack_start(*chartIcon, false, false);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    chartTitle_.set_halign(Gtk::ALIGN_START);
    chartTitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    chartSubtitle_.set_halign(Gtk::ALIGN_START);
    chartSubtitle_.set_ellipsize(Pango::ELLIPSIZE_END);
    chartSubtitle_.get_style_context()->add_class("kebro-prp-muted");
    texts->pack_start(chartTitle_, false, false);
    texts->pack_start(chartSubtitle_, false, false);
    head->pack_start(*texts, true, true);
    auto* badge = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    badge->get_style_context()->add_class("kebro-prp-badge");
    badge->set_valign(Gtk::ALIGN_CENTER);
    badge->pack_start(*Gtk::manage(new ColorDot(0xFF6366F1, 6)), false, false);
    badge->pack_start(chartBadge_, false, false);
    head->pack_end(*badge, false, false);
    card->pack_start(*head, false, false);
    card->pack_start(inspectorSlot_, false, false);
    card->pack_start(chart_, false, false);
    return card;
}

void PeriodicReportsScreen::showYearFlows() {
    // These sums were made with the report, so showing them reads no entries again.
    incomeVsExpenses_.setFlowSums(state_.selectYearFlows());
    // The page renders on idle or while it is built, never inside a control's handler: the report
    // can follow at once, so that it is laid out with the rest rather than in a pass of its own.
    incomeVsExpenses_.flush();
}

// The sections get the width inside the margins: 1000 gives 944, while 40 would give -16 and is
// held at 0.
void PeriodicReportsScreen::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::ScrolledWindow::on_size_allocate(allocation);
    const int width = std::max(0, allocation.get_width() - 2 * kPageMargin);
    header_.fitWidth(width);
    totals_.fitWidth(width);
    incomeVsExpenses_.fitWidth(width);
}

// The chart and inspector are not told here: dark_ is part of render's focus key, so the scheduled
// render redraws them in the new colours.
void PeriodicReportsScreen::applyDark(bool dark) {
    dark_ = dark;
    setClass(*this, "kebro-prp-dark", dark);
    incomeVsExpenses_.setDark(dark);
    scheduleRender();
}

void PeriodicReportsScreen::scheduleBooks() {
    if (booksIdle_.connected()) return;
    // Several streams usually deliver after one write: compute the report once for all of them.
    booksIdle_ = Glib::signal_idle().connect([this] {
        guarded(kOwner, [this] { loadBooks(); });
        return false;
    });
}

void PeriodicReportsScreen::loadBooks() {
    // A direct call stands in for the queued one, so the books are not loaded twice.
    booksIdle_.disconnect();
    // A list that is still loading, or failed, counts as empty: the page shows no state of its own.
    const auto& accountsValue = scope_.read(store::accountsWithBalancesProvider);
    const auto& categoriesValue = scope_.read(store::categoriesProvider);
    std::vector<store::AccountWithBalance> accounts;
    if (const auto* list = accountsValue.valueOrNull()) accounts = *list;
    std::vector<store::Category> categories;
    if (const auto* list = categoriesValue.valueOrNull()) categories = *list;
    // If the reader or the summing throws, the error is logged and the page still renders whatever
    // the state then holds.
    try {
        // The balances stream runs again after every committed write to the entries, which brings
        // the page here to sum its periods again.
        auto reader = std::make_shared<BooksReportReader>(scope_.read(store::databaseProvider), store::kProgramNamespace);
        state_.setBooks(std::move(accounts), std::move(categories), std::move(reader));
    } catch (const std::exception& e) {
        logLine(kOwner, describeError(e));
    }
    render();
}

// Runs the change at once, so the state is current when this returns while the widgets follow in
// an idle turn. An exception from the change is logged and goes no further, and the render is
// scheduled even then, to show whatever had changed before it.
void PeriodicReportsScreen::act(const std::function<void()>& change) {
    try {
        change();
    } catch (const std::exception& e) {
        logLine(kOwner, describeError(e));
    }
    scheduleRender();
}

void PeriodicReportsScreen::scheduleRender() {
    // Several changes before the next idle turn share one render, which reads the state as it is
    // by then.
    if (renderIdle_.connected()) return;
    // Never inside the handler of a control the redraw may replace.
    renderIdle_ = Glib::signal_idle().connect([this] {
        guarded(kOwner, [this] { render(); });
        return false;
    });
}

// Does the pending work now instead of in an idle turn. The books go first: loadBooks renders and
// clears the pending render, so the second test normally passes only when no load was queued.
// Entry pages still to be read are left to the idle loop.
void PeriodicReportsScreen::flush() {
    if (booksIdle_.connected()) loadBooks();
    if (renderIdle_.connected()) render();
}

void PeriodicReportsScreen::render() {
    renderIdle_.disconnect();
    // Lets the next draw try again to read pages after a failure.
    pagesFailed_ = false;
    const bool reportChanged = state_.reportGeneration() != renderedGeneration_;
    renderedGeneration_ = state_.reportGeneration();
    if (reportChanged) {
        header_.update(state_);
        totals_.update(state_);
        const std::string word(state_.intervalKindWord());
        chartTitle_.set_markup("<b>Periodic Cash Flow &amp; Flow Dynamics (" + std::to_string(state_.selectedYear()) +
                               ")</b>");
        chartSubtitle_.set_text(word + " multi-interval financial overview and cash flow distribution");
        chartBadge_.set_text(std::to_string(state_.report().periods.size()) + " " + word + "s");
        showYearFlows();
    }
    // Updated on each render because folding the table or moving the focus leaves the report's
    // generation as it was.
    table_.update(state_, reportChanged);

    const PeriodSummary* focus = state_.selectedPeriod();
    // The generation is included so that a newly summed report counts as a change even when the
    // period id stays the same. "\x01" stands for no category filter, which keeps it apart from a
    // filter on an empty name. With generation 4, period P, no filter and the light theme the key
    // is "4|P|\x01|light".
    const std::string focusKey = std::to_string(renderedGeneration_) + "|" + (focus ? focus->id : "") + "|" +
                                 state_.categoryFilter().value_or("\x01") + "|" + (dark_ ? "dark" : "light");
    const bool focusChanged = focusKey != renderedFocus_;
    renderedFocus_ = focusKey;
    // Search text, entry type and sort order are not in the key, so typing in the search box
    // updates the period card without rebuilding the inspector or the chart.
    if (focusChanged) {
        buildPeriodInspector(inspectorSlot_,
                             state_, InspectorActions{[this](const std::string& id) { selectPeriod(id); },
                                                      [this] { act([this] { state_.resetInspector(); }); }});
        chart_.update(state_.report().periods, focus ? std::optional<std::string>(focus->id) : std::nullopt, dark_);
    }
    // There is no focus only when the report has no periods; the card is then hidden and keeps its
    // old contents.
    periodCard_.set_visible(focus != nullptr);
    if (focus) periodCard_.update(state_, dark_, focusChanged);
}

void PeriodicReportsScreen::selectPeriod(const std::string& periodId) {
    // Capturing by reference works here because act calls the change before it returns and does
    // not keep it.
    act([&] { state_.selectPeriod(periodId); });
}

void PeriodicReportsScreen::selectLedgerAccount(std::optional<std::int64_t> accountId) {
    act([&] { state_.selectLedgerAccount(accountId); });
}

void PeriodicReportsScreen::selectIntervalMode(ReportIntervalMode mode) {
    act([&] { state_.selectIntervalMode(mode); });
}

void PeriodicReportsScreen::selectYear(int year) {
    act([&] { state_.selectYear(year); });
}

// Writes the periods of the current report, so the itemized list's filters do not affect the file.
// It changes no state and therefore bypasses act and schedules no render. The outcome is logged
// either way and shown as a message when there is a modal host.
void PeriodicReportsScreen::exportPeriodicCsv() {
    widgets::ModalHost* host = widgets::ModalHost::of(*this);
    try {
        const std::string path = writePeriodicCsv(state_.ledgerTitle(), state_.report().periods,
                                                  periodicReportName(state_.intervalMode(), state_.selectedYear()),
                                                  state_.now());
        logLine(kOwner, "Periodic report exported to " + path);
        if (host) host->showMessage("Periodic Report CSV Exported: " + path, widgets::colours::green);
    } catch (const std::exception& e) {
        logLine(kOwner, "CSV export failed: " + describeError(e));
        if (host) host->showMessage("Periodic Report CSV export failed: " + describeError(e), widgets::colours::red);
    }
}

}  // namespace kebro::reports

#pragma once
// The "Analytics & Periodic Reports" page: the report header and totals cards, the cash-flow card,
// the focused period's card, the performance table and the income-versus-expenses report of the
// year. It follows the accounts and categories streams and the dark theme, sums the books' entries
// through the report reader, and only reads: its one file is the CSV export.
//
// Updates happen in place: a new report (new lists, or another ledger, interval kind or year)
// refreshes every section; a new focus or filter refreshes only what shows it.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/providers.h"
#include "reports/cash_flow_chart.h"
#include "reports/category_allocations.h"
#include "reports/income_vs_expenses_report.h"
#include "reports/periodic_performance_table.h"
#include "reports/periodic_report_header.h"
#include "reports/periodic_reports_model.h"

namespace kebro::reports {

inline constexpr const char* kStatementPrintUnavailable = "Printing the financial statement is not available yet.";

struct PeriodicReportsHooks {
    // Prints the personal financial statement; while empty, the page says printing is not there yet.
    std::function<void(Gtk::Widget& context)> printStatement;
};

// What the page reads, replaceable for tests.
struct PeriodicReportsEnvironment {
    // The provider scope; appScope() when none.
    ProviderScope* scope = nullptr;
    // The clock of the current period and of the export's file name; the system clock when empty.
    ReportClock clock;
};

class PeriodicReportsScreen : public Gtk::ScrolledWindow {
public:
    explicit PeriodicReportsScreen(PeriodicReportsHooks hooks = {}, PeriodicReportsEnvironment environment = {});
    ~PeriodicReportsScreen() override;

    const PeriodicReportsScreenState& state() const { return state_; }

    // The page's actions, as its controls run them: each changes the state and redraws what shows it.
    void selectPeriod(const std::string& periodId);
    void selectLedgerAccount(std::optional<std::int64_t> accountId);
    void selectIntervalMode(ReportIntervalMode mode);
    void selectYear(int year);
    // Writes the report as shown to a CSV file and says where.
    void exportPeriodicCsv();

    // Sections, for tests.
    PeriodicReportHeader& header() { return header_; }
    TotalsCards& totals() { return totals_; }
    PeriodicPerformanceTable& performanceTable() { return table_; }
    IncomeVsExpensesReport& incomeVsExpenses() { return incomeVsExpenses_; }
    CashFlowChart& chart() { return chart_; }
    PeriodCardView& periodCard() { return periodCard_; }
    Gtk::Box& inspectorBar() { return inspectorSlot_; }
    std::string chartBadgeText() const { return chartBadge_.get_text(); }
    // Redraws now what a pending change would redraw on idle.
    void flush();

protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    void act(const std::function<void()>& change);
    void scheduleRender();
    void render();
    void scheduleBooks();
    void loadBooks();
    // Once the page is drawn, reads the rest of the focused period's entries a page per idle turn.
    bool onDrawn(const Cairo::RefPtr<Cairo::Context>& cr);
    void applyDark(bool dark);
    Gtk::Box* buildChartCard();
    // Hands the income-versus-expenses report the selected year's sums.
    void showYearFlows();

    ProviderScope& scope_;
    PeriodicReportsHooks hooks_;
    PeriodicReportsScreenState state_;
    std::uint64_t renderedGeneration_ = 0;
    // What the inspector, the chart and the card showed last: the focused period, the category
    // filter, the report and the theme.
    std::string renderedFocus_;
    bool dark_ = false;

    Gtk::Box root_{Gtk::ORIENTATION_VERTICAL, 24};
    PeriodicReportHeader header_;
    TotalsCards totals_;
    Gtk::Label chartTitle_;
    Gtk::Label chartSubtitle_;
    Gtk::Label chartBadge_;
    Gtk::Box inspectorSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    CashFlowChart chart_;
    PeriodCardView periodCard_;
    PeriodicPerformanceTable table_;
    IncomeVsExpensesReport incomeVsExpenses_;

    sigc::connection renderIdle_;
    sigc::connection booksIdle_;
    sigc::connection pagesIdle_;
    bool pagesFailed_ = false;
    std::vector<sigc::connection> watches_;
};

}  // namespace kebro::reports

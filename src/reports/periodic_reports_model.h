#pragma once
// The state of the "Analytics & Periodic Reports" page: the choices of ledger, interval kind and
// year, the period in focus, the itemized list's filters, and everything derived from them and from
// the books' lists (the years offered, the ledger accounts, the report, the focused period and the
// values of its card).
//
// The report is the costly part: the books sum each period of the year (a ReportReader), again only
// when new lists arrive or the ledger, the interval kind or the year changes. The focused period's
// entries are read when the focus moves to another period or the report is summed again; filtering
// and sorting the itemized list reuse them and recompute only the card's values. With a page size
// set, they are read a page at a time while the list shows them newest first unfiltered (the
// books' own order), and all at once as soon as a filter or another order needs them all.
//
// What it does not do: it reads no provider, writes nothing to the books and draws nothing.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/itemized_rules.h"
#include "reports/period_engine.h"
#include "reports/report_sums.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::reports {

inline constexpr std::string_view kAllAccountsTitle = "All Accounts (Consolidated)";
inline constexpr std::string_view kSelectedLedgerTitle = "Selected Ledger";

// "Week", "Month", "Quarter", "Half" or "Season".
std::string_view intervalKindWord(ReportIntervalMode mode);
// The selector's text of a mode ("📅 By Month (Name)").
std::string_view intervalModeText(ReportIntervalMode mode);
inline constexpr ReportIntervalMode kIntervalModes[] = {ReportIntervalMode::weekly, ReportIntervalMode::monthly,
                                                        ReportIntervalMode::quarterly, ReportIntervalMode::semiannual,
                                                        ReportIntervalMode::astronomicalSeason};

// The years of the non-voided entries (hidden accounts included, newest first) with the current
// year added in its place.
std::vector<int> reportYearsOf(const std::vector<int>& entryYears, int currentYear);

// One of the five totals cards.
struct TotalsCard {
    std::string title;
    std::string value;
    std::string caption;
    std::string color;  // "#10b981" …
};
std::vector<TotalsCard> totalsCards(const PeriodicReport& report, ReportIntervalMode mode, int selectedYear);
// Width of each totals card for the width available, and whether five stand on one line.
double totalsCardWidth(double availableWidth);

// A performance-table cell of the retention: one decimal and "%", "0.0%" without inflow.
std::string retentionText(const PeriodSummary& period);

// The values of the selected period's card, recomputed when the focus or the filters change.
struct PeriodCard {
    int selectedPeriodIndex = -1;
    const PeriodSummary* period = nullptr;
    const PeriodSummary* previousPeriod = nullptr;
    const PeriodSummary* nextPeriod = nullptr;
    int itemInflowCount = 0;
    int itemOutflowCount = 0;
    std::int64_t averagePerTransactionCents = 0;
    // The entries the list shows, in order; while the period is read a page at a time, the pages
    // read so far.
    TransactionRefs visibleItems;
    // How many entries the list shows once every page is read.
    std::size_t visibleCount = 0;
    std::int64_t totalFlowCents = 0;
};

class PeriodicReportsScreenState {
public:
    explicit PeriodicReportsScreenState(ReportClock clock = systemReportClock());

    // ---- fields
    ReportIntervalMode intervalMode() const { return intervalMode_; }
    int selectedYear() const { return selectedYear_; }
    std::optional<std::int64_t> selectedLedgerId() const { return filters_.selectedLedgerId; }
    // The id of the period last picked; the period itself is looked up in the current report.
    const std::optional<std::string>& selectedPeriodId() const { return selectedPeriodId_; }
    bool itemizedExpanded() const { return itemizedExpanded_; }
    bool tableExpanded() const { return tableExpanded_; }
    const std::string& itemTypeFilter() const { return filters_.itemTypeFilter; }
    const std::optional<std::string>& categoryFilter() const { return filters_.categoryFilter; }
    const std::string& searchQuery() const { return filters_.searchQuery; }
    const std::string& itemSortKey() const { return itemSortKey_; }
    // A filter of the itemized list is in force.
    bool filterActive() const;

    // ---- inputs: the books' lists as the streams deliver them (an empty list while one has none),
    // and the reading of their entries; the report is summed again from them.
    void setBooks(std::vector<store::AccountWithBalance> accounts, std::vector<store::Category> categories,
                  std::shared_ptr<ReportReader> reader);
    // The same over a list of entries already read, newest first.
    void setBooks(std::vector<store::AccountWithBalance> accounts, std::vector<store::Category> categories,
                  std::shared_ptr<const std::vector<store::Transaction>> entries);

    // ---- derived values
    const AccountIdSet& hiddenAccountIds() const { return hidden_; }
    const std::vector<int>& reportYears() const { return reportYears_; }
    const std::vector<store::Account>& ledgerAccounts() const { return ledgerAccounts_; }
    const std::vector<store::Account>& allAccounts() const { return allAccounts_; }
    const std::vector<store::Category>& categories() const { return categories_; }
    const std::vector<store::AccountWithBalance>& accountsWithBalances() const { return accountsWithBalances_; }
    const PeriodicReport& report() const { return report_; }
    std::string ledgerTitle() const;
    std::string_view intervalKindWord() const { return reports::intervalKindWord(intervalMode_); }
    // The focused period: the picked one while the report has it, else the current one, else the
    // first; none only when the report has no periods.
    const PeriodSummary* selectedPeriod() const { return card_.period; }
    const PeriodCard& card() const { return card_; }
    const store::FlowIndex& flows() const { return flows_; }
    // The income and expense sums of the selected year's entries (not voided, no hidden account,
    // touching the ledger when one is chosen), per flow and known category, newest first: what the
    // income-versus-expenses report shows. Summed with the report.
    const std::vector<store::FlowSum>& selectYearFlows() const { return yearFlows_; }
    std::int64_t now() const { return clock_(); }

    // ---- state changes
    void selectPeriod(const std::string& periodId);
    void selectLedgerAccount(std::optional<std::int64_t> accountId);
    void selectIntervalMode(std::optional<ReportIntervalMode> mode);
    void selectYear(std::optional<int> year);
    void togglePerformanceTable() { tableExpanded_ = !tableExpanded_; }
    void expandPerformanceTable() { tableExpanded_ = true; }
    void toggleCategoryFilter(const std::string& flowName);
    void clearCategoryFilter();
    void resetInspector();
    void resetItemFilters();
    void toggleItemizedList() { itemizedExpanded_ = !itemizedExpanded_; }
    void expandItemizedList() { itemizedExpanded_ = true; }
    void setItemTypeFilter(const std::string& value);
    void storeSearchQuery(const std::string& text);
    void clearItemSearch() { storeSearchQuery(""); }
    void storeItemSortKey(const std::optional<std::string>& key);

    // Reads the focused period's entries `pageSize` at a time rather than all at once (0: all at once).
    void setFocusPageSize(std::size_t pageSize) { focusPageSize_ = pageSize; }
    // Whether every entry of the focused period is read.
    bool focusEntriesComplete() const { return focusComplete_; }
    // Reads up to `count` more of them and adds them to the list.
    void readMoreFocusEntries(std::size_t count);

    // How many times the report was computed; the page redraws its report parts only when it moved.
    std::uint64_t reportGeneration() const { return reportGeneration_; }

private:
    void recomputeReport();
    void recomputeCard();
    // Reads the focused period's entries unless they are the ones held: a first page, or all.
    void loadFocusEntries(PeriodSummary& period);
    // Reads up to `limit` more entries of the period; answers those it added.
    TransactionRefs readFocusPage(PeriodSummary& period, std::size_t limit);

    ReportClock clock_;
    ReportIntervalMode intervalMode_ = ReportIntervalMode::monthly;
    int selectedYear_;
    std::optional<std::string> selectedPeriodId_;
    bool itemizedExpanded_ = true;
    bool tableExpanded_ = true;
    ItemFilterFields filters_;
    std::string itemSortKey_ = "date_desc";

    std::vector<store::AccountWithBalance> accountsWithBalances_;
    std::vector<store::Account> allAccounts_;
    std::vector<store::Account> ledgerAccounts_;
    std::vector<store::Category> categories_;
    std::shared_ptr<ReportReader> reader_;
    AccountIdSet hidden_;
    store::FlowIndex flows_;
    std::vector<int> reportYears_;
    PeriodicReport report_;
    std::vector<store::FlowSum> yearFlows_;
    // The focused period's entries, as the card lists them, and which period of which report they
    // are (a deque, so that the list's pointers stay put as pages arrive).
    std::deque<store::Transaction> focusEntries_;
    std::string focusEntriesKey_;
    std::size_t focusPageSize_ = 0;
    bool focusComplete_ = true;
    std::optional<store::EntryPlace> focusCursor_;
    PeriodCard card_;
    std::uint64_t reportGeneration_ = 0;
};

}  // namespace kebro::reports

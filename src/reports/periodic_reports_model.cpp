/*
 * Holds the choices of the reports page and derives from them the year's report and the card of
 * one focused period. New books, or another ledger, interval or year, go through recomputeReport,
 * which ends in recomputeCard; a new focus, filter, search or sort order runs recomputeCard alone.
 * The card points into report_.periods, and the periods point into focusEntries_, so a rebuilt
 * report must be followed by a rebuilt card. Entries are read for the focused period, in pages
 * when a page size is set.
 */
#include "reports/periodic_reports_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <functional>
#include <set>

#include "platform/format.h"
#include "platform/sql/value.h"

namespace kebro::reports {

// The word goes into the totals cards, as in "BEST WEEK" and "Average per Week". The return after
// the switch covers a value outside the enum.
std::string_view intervalKindWord(ReportIntervalMode mode) {
    switch (mode) {
        case ReportIntervalMode::weekly: return "Week";
        case ReportIntervalMode::monthly: return "Month";
        case ReportIntervalMode::quarterly: return "Quarter";
        case ReportIntervalMode::semiannual: return "Half";
        case ReportIntervalMode::astronomicalSeason: return "Season";
    }
    return "Month";
}

// The views point at string literals and so stay valid; a value outside the enum gives an empty
// text.
std::string_view intervalModeText(ReportIntervalMode mode) {
    switch (mode) {
        case ReportIntervalMode::weekly: return "\U0001F4C6 By Week";
        case ReportIntervalMode::monthly: return "\U0001F4C5 By Month (Name)";
        case ReportIntervalMode::quarterly: return "\U0001F4CA Quarterly (Q1-Q4)";
        case ReportIntervalMode::semiannual: return "\U0001F313 Semiannual (H1-H2)";
        case ReportIntervalMode::astronomicalSeason: return "\U0001F30D Astronomical Seasons";
    }
    return {};
}

namespace {

// Uses the machine's time zone, so a moment near New Year can fall in another year than in UTC.
// tm_year counts from 1900: 124 means 2024.
int localYear(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

// Seconds of a local calendar year, first and last.
std::pair<std::int64_t, std::int64_t> yearBounds(int year) {
    // The last second is found from the start of the next year, not by adding days, so leap years
    // need no case of their own.
    return {startOfLocalDay(year, 1, 1), startOfLocalDay(year + 1, 1, 1) - 1};
}

std::string dollarsText(std::int64_t cents) { return format::formatCents(cents); }

}  // namespace

// The set drops duplicates and sorts the newest first. Entry years 2022, 2024, 2022 with current
// year 2023 give 2024, 2023, 2022. The current year is put in, so the result has at least one
// item, which setBooks relies on.
std::vector<int> reportYearsOf(const std::vector<int>& entryYears, int currentYear) {
    std::set<int, std::greater<>> years(entryYears.begin(), entryYears.end());
    years.insert(currentYear);
    return {years.begin(), years.end()};
}

// Gives five cards in a fixed order, which TotalsCards::update matches to its widgets by index.
// Without a best period that card shows "$0.00" and "N/A", and a net of exactly zero counts as a
// surplus.
std::vector<TotalsCard> totalsCards(const PeriodicReport& report, ReportIntervalMode mode, int selectedYear) {
    const std::string word(intervalKindWord(mode));
    std::string upper = word;
    // Subtracting 32 turns an ASCII small letter into its capital; other characters pass
    // unchanged.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
    const std::int64_t net = report.netCents();
    const PeriodSummary* best = report.bestPeriod();
    const std::string year = std::to_string(selectedYear);
    return {
        {"TOTAL INFLOWS", dollarsText(report.totalInflowCents), year + " gross deposits & revenue", "#10b981"},
        {"TOTAL OUTFLOWS", dollarsText(report.totalOutflowCents), year + " expenses & payments", "#ef4444"},
        {"NET CASH FLOW", dollarsText(net), net >= 0 ? "Surplus / Positive retained" : "Deficit / In the red",
         net >= 0 ? "#10b981" : "#f59e0b"},
        {"BEST " + upper, best ? dollarsText(best->netCents()) : "$0.00",
         best ? best->label + " (" + format::formatFixed(best->retentionPercent, 0) + "% ret)" : "N/A", "#06b6d4"},
        {"AVG PERIOD NET", format::formatDollars(report.averageNet), "Average per " + word, "#8b5cf6"},
    };
}

// Five cards share the width when each gets at least 160, the same limit TotalsCards::fitWidth
// uses, so change both together. A width of 1000 gives 944 / 5 = 188.8; a width of 800 would give
// 148.8, so the result is 800 / 2 - 10 = 390.
double totalsCardWidth(double availableWidth) {
    const double d = (availableWidth - 56.0) / 5.0;
    return d < 160.0 ? availableWidth / 2.0 - 10.0 : d;
}

std::string retentionText(const PeriodSummary& period) {
    // Without inflow there is nothing to retain a share of, so the stored percentage is not
    // consulted.
    if (period.inflowCents <= 0) return "0.0%";
    return format::formatFixed(period.retentionPercent, 1) + "%";
}

// An empty clock is replaced by the system's. The first year is read from clock_, so that member
// must be declared before selectedYear_.
PeriodicReportsScreenState::PeriodicReportsScreenState(ReportClock clock)
    : clock_(clock ? std::move(clock) : systemReportClock()), selectedYear_(localYear(clock_())) {
    // A reader without entries lets recomputeReport run before setBooks has supplied any books.
    reader_ = std::make_shared<EntryListReader>(nullptr, allAccounts_, categories_);
    reportYears_ = {selectedYear_};
    recomputeReport();
}

// The ledger is not counted as a filter here, because readFocusPage applies it while reading.
bool PeriodicReportsScreenState::filterActive() const {
    return filters_.categoryFilter || !filters_.searchQuery.empty() || filters_.itemTypeFilter != "all";
}

void PeriodicReportsScreenState::setBooks(std::vector<store::AccountWithBalance> accounts,
                                          std::vector<store::Category> categories,
                                          std::shared_ptr<const std::vector<store::Transaction>> entries) {
    std::vector<store::Account> plain;
    for (const auto& a : accounts) plain.push_back(a.account);
    // The reader is built before the next line moves accounts and categories away.
    auto reader = std::make_shared<EntryListReader>(std::move(entries), plain, categories);
    setBooks(std::move(accounts), std::move(categories), std::move(reader));
}

// Replaces the books, then rebuilds what depends on them in order: the account lists, the hidden
// ids and flow index, the years, and last the report that reads them all.
void PeriodicReportsScreenState::setBooks(std::vector<store::AccountWithBalance> accounts,
                                          std::vector<store::Category> categories, std::shared_ptr<ReportReader> reader) {
    accountsWithBalances_ = std::move(accounts);
    categories_ = std::move(categories);
    reader_ = std::move(reader);
    allAccounts_.clear();
    ledgerAccounts_.clear();
    for (const auto& a : accountsWithBalances_) {
        allAccounts_.push_back(a.account);
        // Hidden and root accounts are not offered as ledgers, but they stay in allAccounts_, from
        // which the hidden ids and the flow index are made.
        if (!a.account.isHidden && !a.account.isRoot) ledgerAccounts_.push_back(a.account);
    }
    hidden_ = reports::hiddenAccountIds(allAccounts_);
    flows_ = store::FlowIndex(categories_, allAccounts_);
    reportYears_ = reportYearsOf(reader_->entryYears(true), localYear(clock_()));
    // A year without entries any more gives way to the newest one, without clearing the focus.
    if (std::find(reportYears_.begin(), reportYears_.end(), selectedYear_) == reportYears_.end()) {
        // The list is sorted with the newest first and holds at least the current year, so front()
        // is valid.
        selectedYear_ = reportYears_.front();
    }
    recomputeReport();
}

// A chosen account that has since been hidden is not among the ledgers, so it gets the general
// title and not its name.
std::string PeriodicReportsScreenState::ledgerTitle() const {
    if (!filters_.selectedLedgerId) return std::string(kAllAccountsTitle);
    for (const auto& a : ledgerAccounts_) {
        if (a.id == *filters_.selectedLedgerId) return a.name;
    }
    return std::string(kSelectedLedgerTitle);
}

namespace {

// The groups' income and expense sums per flow and known category, newest first.
std::vector<store::FlowSum> flowSumsOf(const std::vector<FlowGroup>& groups, const store::FlowIndex& flows,
                                       std::optional<std::int64_t> ledger) {
    // Each group is classified as if it were one entry, then added to the sum with the same flow
    // and category. Income and expense in one category stay two sums, and groups without a
    // category share one sum per flow.
    GroupEntries entries(flows, ledger);
    std::vector<store::FlowSum> out;
    for (const FlowGroup& g : groups) {
        const store::FlowClassification c = store::classifyFlow(entries.entryOf(g), entries.flows());
        if (c.flow == store::Flow::neither) continue;
        const std::optional<std::int64_t> category = c.category ? std::optional(c.category->id) : std::nullopt;
        const std::int64_t cents = signedGroupCents(g, c.cents);
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const store::FlowSum& f) { return f.flow == c.flow && f.categoryId == category; });
        if (same == out.end()) {
            out.push_back({c.flow, category, cents, g.newestDate, g.newestId, g.oldestDate, g.oldestId});
            continue;
        }
        same->cents = format::addCents(same->cents, cents);
        // Pairs compare the date first and the id second, so of two groups with the same date the
        // higher id is the newer.
        if (std::pair(g.newestDate, g.newestId) > std::pair(same->newestDate, same->newestId)) {
            same->newestDate = g.newestDate;
            same->newestId = g.newestId;
        }
        if (std::pair(g.oldestDate, g.oldestId) < std::pair(same->oldestDate, same->oldestId)) {
            same->oldestDate = g.oldestDate;
            same->oldestId = g.oldestId;
        }
    }
    std::sort(out.begin(), out.end(), [](const store::FlowSum& a, const store::FlowSum& b) {
        return std::pair(a.newestDate, a.newestId) > std::pair(b.newestDate, b.newestId);
    });
    return out;
}

}  // namespace

// The sums do not depend on the focus, so the card alone is rebuilt. The category filter is
// dropped, while the search text and item type stay. An id that matches no period makes
// recomputeCard fall back to its default choice.
void PeriodicReportsScreenState::selectPeriod(const std::string& periodId) {
    selectedPeriodId_ = periodId;
    filters_.categoryFilter.reset();
    recomputeCard();
}

// The ledger changes every sum, so the report is made again and the focus returns to the default
// period.
void PeriodicReportsScreenState::selectLedgerAccount(std::optional<std::int64_t> accountId) {
    filters_.selectedLedgerId = accountId;
    selectedPeriodId_.reset();
    recomputeReport();
}

void PeriodicReportsScreenState::selectIntervalMode(std::optional<ReportIntervalMode> mode) {
    // No mode means no choice was made; the report and the focus stay as they are.
    if (!mode) return;
    intervalMode_ = *mode;
    selectedPeriodId_.reset();
    recomputeReport();
}

void PeriodicReportsScreenState::selectYear(std::optional<int> year) {
    if (!year) return;
    selectedYear_ = *year;
    selectedPeriodId_.reset();
    recomputeReport();
}

void PeriodicReportsScreenState::toggleCategoryFilter(const std::string& flowName) {
    // Choosing the active category a second time clears it; with no filter set the comparison is
    // false and the name is stored.
    if (filters_.categoryFilter == flowName) {
        filters_.categoryFilter.reset();
    } else {
        filters_.categoryFilter = flowName;
    }
    recomputeCard();
}

void PeriodicReportsScreenState::clearCategoryFilter() {
    filters_.categoryFilter.reset();
    recomputeCard();
}

// Goes back to the default period and clears category and search, but keeps the item type and the
// sort order.
void PeriodicReportsScreenState::resetInspector() {
    selectedPeriodId_.reset();
    filters_.categoryFilter.reset();
    filters_.searchQuery.clear();
    recomputeCard();
}

// Unlike resetInspector, this keeps the focused period and also sets the item type back to "all".
void PeriodicReportsScreenState::resetItemFilters() {
    filters_.itemTypeFilter = "all";
    filters_.categoryFilter.reset();
    filters_.searchQuery.clear();
    recomputeCard();
}

void PeriodicReportsScreenState::setItemTypeFilter(const std::string& value) {
    filters_.itemTypeFilter = value;
    recomputeCard();
}

void PeriodicReportsScreenState::storeSearchQuery(const std::string& text) {
    // Unchanged text returns early, which spares a rebuild of the card.
    if (filters_.searchQuery == text) return;
    filters_.searchQuery = text;
    recomputeCard();
}

void PeriodicReportsScreenState::storeItemSortKey(const std::optional<std::string>& key) {
    if (!key) return;
    itemSortKey_ = *key;
    recomputeCard();
}

void PeriodicReportsScreenState::recomputeReport() {
    const auto [first, last] = yearBounds(selectedYear_);
    std::vector<FlowGroup> yearGroups;
    // Replacing report_ leaves the pointers in card_ stale until recomputeCard below has run, so
    // nothing in between may read the card.
    report_ = computePeriodicReport(flows_, *reader_, intervalMode_, filters_.selectedLedgerId, selectedYear_, clock_,
                                    DateSpan{first, last}, &yearGroups);
    yearFlows_ = flowSumsOf(yearGroups, flows_, filters_.selectedLedgerId);
    // The number is part of the key in loadFocusEntries. Raising it before recomputeCard makes the
    // entries be read again even when the period id is the same.
    ++reportGeneration_;
    recomputeCard();
}

// Reads the first page of a period's entries, unless the key, such as "3|" and the period id,
// shows that they are already loaded for this report.
void PeriodicReportsScreenState::loadFocusEntries(PeriodSummary& period) {
    const std::string key = std::to_string(reportGeneration_) + "|" + period.id;
    if (key == focusEntriesKey_) return;
    // The periods hold pointers into focusEntries_, so they are emptied before the entries go.
    for (PeriodSummary& other : report_.periods) other.transactions.clear();
    focusEntries_.clear();
    // The key stays empty until the read has finished, so a read that throws is tried again on the
    // next call.
    focusEntriesKey_.clear();
    focusCursor_.reset();
    focusComplete_ = false;
    // A page size of 0 means no paging: the whole period is read at once.
    readFocusPage(period, focusPageSize_ > 0 ? focusPageSize_ : SIZE_MAX);
    focusEntriesKey_ = key;
}

// Reads up to `limit` entries after the cursor, keeps those that count, and returns pointers to
// the ones added. These pointers are held across calls, so focusEntries_ must keep its elements in
// place as it grows.
TransactionRefs PeriodicReportsScreenState::readFocusPage(PeriodSummary& period, std::size_t limit) {
    TransactionRefs added;
    if (focusComplete_) return added;
    const std::optional<std::int64_t> ledger = filters_.selectedLedgerId;
    std::vector<store::Transaction> page = reader_->entriesIn(DateSpan{period.start, period.end}, focusCursor_, limit);
    // A short page is the last one.
    focusComplete_ = page.size() < limit;
    // Taken from the page as read, before the filtering below, so that skipped entries are not
    // read again.
    if (!page.empty()) focusCursor_ = store::EntryPlace{sql::toUnixSeconds(page.back().date), page.back().id};
    for (auto& e : page) {
        if (!isCountedTransaction(e, hidden_)) continue;
        // With a ledger chosen, an entry counts when that account is on either side of it. Fewer
        // entries than the limit may therefore be added without the period being finished.
        if (ledger && e.sourceAccountId != *ledger && e.destinationAccountId != *ledger) continue;
        focusEntries_.push_back(std::move(e));
        period.transactions.push_back(&focusEntries_.back());
        added.push_back(&focusEntries_.back());
    }
    return added;
}

void PeriodicReportsScreenState::readMoreFocusEntries(std::size_t count) {
    if (focusComplete_ || !card_.period || count == 0) return;
    // A set card_.period means that the index was found in report_.periods, so it is in range.
    PeriodSummary& p = report_.periods[static_cast<std::size_t>(card_.selectedPeriodIndex)];
    const TransactionRefs added = readFocusPage(p, count);
    // Only the unfiltered list in the books' order reads pages, so a page extends it as it stands.
    card_.visibleItems.insert(card_.visibleItems.end(), added.begin(), added.end());
    // Until now the count came from the sums; with every page read, the list itself gives it.
    if (focusComplete_) card_.visibleCount = card_.visibleItems.size();
}

// Picks the focused period: the selected one if its id still exists, else the current one, else
// the first. Without periods the card stays empty. The rest is derived from that period's sums and
// its loaded entries.
void PeriodicReportsScreenState::recomputeCard() {
    card_ = PeriodCard{};
    const auto& periods = report_.periods;
    auto indexOf = [&](const std::string& id) -> int {
        for (std::size_t i = 0; i < periods.size(); ++i) {
            if (periods[i].id == id) return static_cast<int>(i);
        }
        return -1;
    };
    int index = selectedPeriodId_ ? indexOf(*selectedPeriodId_) : -1;
    if (index < 0) {
        for (std::size_t i = 0; i < periods.size() && index < 0; ++i) {
            if (periods[i].isCurrent) index = static_cast<int>(i);
        }
    }
    if (index < 0 && !periods.empty()) index = 0;
    if (index < 0) return;

    // Taken from report_ and not through the const alias above, because loading writes the
    // period's transactions.
    PeriodSummary& p = report_.periods[static_cast<std::size_t>(index)];
    loadFocusEntries(p);
    // A filter or another order needs every entry of the period.
    const bool booksOrder = !filterActive() && keepsBooksOrder(itemSortKey_);
    // Reads whatever is left after the first page, and returns at once when the period is already
    // complete.
    if (!booksOrder) readFocusPage(p, SIZE_MAX);
    card_.selectedPeriodIndex = index;
    card_.period = &p;
    // The first period has no previous one and the last no next one; those pointers keep their
    // default.
    if (index > 0) card_.previousPeriod = &periods[static_cast<std::size_t>(index - 1)];
    if (static_cast<std::size_t>(index) + 1 < periods.size()) card_.nextPeriod = &periods[static_cast<std::size_t>(index + 1)];
    // Counted by the sums, so that they stand before every page is read.
    card_.itemInflowCount = p.inflowCount;
    card_.itemOutflowCount = p.transactionCount - p.inflowCount;
    card_.totalFlowCents = format::addCents(p.inflowCents, p.outflowCents);
    if (p.transactionCount > 0) {
        // Rounded half away from zero, on whole cents.
        const std::int64_t n = p.transactionCount;
        // Adding half the divisor rounds the whole-number division: 1001 cents over 2 entries give
        // (1001 + 1) / 2 = 501, and 1000 over 3 give 1001 / 3 = 333. The check above keeps out a
        // division by zero.
        card_.averagePerTransactionCents = (card_.totalFlowCents + n / 2) / n;
    }
    card_.visibleItems = visibleItems(p.transactions, filters_, itemSortKey_, flows_);
    // While pages are missing, the list is shorter than the period, so the count comes from the
    // sums. A filter has forced a full read by now, so its count is that of the matching items.
    card_.visibleCount = focusComplete_ ? card_.visibleItems.size() : static_cast<std::size_t>(p.transactionCount);
}

}  // namespace kebro::reports

#pragma once
// Folder reports: the reports and their exports; includes every floor up to intake.
// The period engine: one calendar year of the journal cut into weeks, months, quarters, half-years
// or seasons, each period's money in and out with its breakdown by category flow, and the year's
// totals, average and best period. It looks at the books as a whole or at one account (a ledger).
//
// Period bounds are local civil dates: every start is the first second of its local day and every
// end is one second before the next period's start, so a daylight-saving change never moves a
// boundary off midnight. Money is summed in whole cents and turned into dollars once per figure.
//
// What it does not do: it reads no provider, keeps nothing between calls and draws nothing. The
// periods' entry lists point into the caller's rows, which must outlive the report.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reports/counted_entries.h"
#include "reports/income_vs_expenses_model.h"
#include "reports/report_sums.h"
#include "store/rows.h"

namespace kebro::reports {

// The present instant as whole Unix seconds.
using ReportClock = std::function<std::int64_t()>;
ReportClock systemReportClock();

enum class ReportIntervalMode { weekly, monthly, quarterly, semiannual, astronomicalSeason };

// "ReportIntervalMode.weekly" and so on.
std::string toString(ReportIntervalMode mode);

struct CategoryFlow {
    std::string name;
    std::string type;
    std::string color;
    double amount = 0.0;  // dollars, positive
    std::int64_t amountCents = 0;
};

struct PeriodSummary {
    std::string id;
    std::string label;
    std::string subLabel;
    std::int64_t start = 0;  // Unix seconds, inclusive
    std::int64_t end = 0;    // Unix seconds, inclusive
    std::int64_t inflowCents = 0;
    std::int64_t outflowCents = 0;
    double inflow = 0.0;
    double outflow = 0.0;
    double net = 0.0;
    double retentionPercent = 0.0;
    int transactionCount = 0;
    // How many of them are money in (the rest, the itemized list's "out", are money out or neither).
    int inflowCount = 0;
    // Largest amount first; equal amounts in the order their names were first met.
    std::vector<CategoryFlow> categories;
    // The entries dated inside the period, in input order.
    TransactionRefs transactions;
    bool isCurrent = false;

    std::int64_t netCents() const;
};

struct PeriodicReport {
    std::vector<PeriodSummary> periods;
    std::int64_t totalInflowCents = 0;
    std::int64_t totalOutflowCents = 0;
    double totalInflow = 0.0;
    double totalOutflow = 0.0;
    double net = 0.0;
    double averageNet = 0.0;
    // Position of the period with the largest net (the earliest wins ties); none without periods.
    std::optional<std::size_t> bestPeriodIndex;

    const PeriodSummary* bestPeriod() const { return bestPeriodIndex ? &periods[*bestPeriodIndex] : nullptr; }
    std::int64_t netCents() const;
};

using AccountsById = std::unordered_map<std::int64_t, const store::Account*>;
using CategoriesById = std::unordered_map<std::int64_t, const store::Category*>;

// A later row with the same id replaces an earlier one. The maps point into the given lists.
AccountsById indexAccounts(const std::vector<store::Account>& accounts);
CategoriesById indexCategories(const std::vector<store::Category>& categories);

// What every period of one report is summed against.
struct PeriodContext {
    const store::FlowIndex& flows;
    // None: the books as a whole; else the one account the report looks at.
    std::optional<std::int64_t> ledgerAccountId;
};

inline constexpr std::string_view kTransferOut = "Transfer / Payment Out";
inline constexpr std::string_view kDepositIn = "Deposit / Transfer In";

// Where one entry's money goes in a report: in, out, or counted in neither sum, and the flow (the
// breakdown line) it is counted under. The sums, the tiles and the itemized list all ask this.
struct PeriodFlow {
    enum class Direction { none, in, out };
    Direction direction = Direction::none;
    // The breakdown line: the category's name, or the line of an entry without one. An entry counted
    // in neither sum keeps its category's name (empty without one) for the itemized list's label.
    std::string_view name;
    std::string_view type;
    std::string_view color;
    std::int64_t cents = 0;
};

// The books as a whole count income in and expenses out (store::classifyFlow); one account's view
// counts the money entering and leaving that account, its starting balance aside (store::ledgerMove).
PeriodFlow periodFlow(const store::Transaction& entry, std::optional<std::int64_t> ledgerAccountId,
                      const store::FlowIndex& flows);

// Not voided and touching no account of hiddenAccountIds.
bool isReportableTransaction(const store::Transaction& entry, const AccountIdSet& hiddenAccountIds);
// start ≤ date ≤ end, on the millisecond clock the rows carry.
bool isInPeriod(const store::Transaction& entry, std::int64_t start, std::int64_t end);

// The first second of a local calendar day (normalised: day 0 is the last day of the month before).
// On a day whose midnight a daylight-saving change skips, the first second that exists.
std::int64_t startOfLocalDay(int year, int month, int day);

// One period summed over the reportable entries that lie inside it.
PeriodSummary aggregatePeriod(const PeriodContext& context, const TransactionRefs& reportable, std::string id,
                              std::string label, std::string subLabel, std::int64_t start, std::int64_t end,
                              bool isCurrent);

// The periods of `year` in calendar order, each summed over the reportable entries in one pass that
// places every entry by its date. `now` decides which period is current.
std::vector<PeriodSummary> buildWeekPeriods(const PeriodContext& context, int year, const TransactionRefs& reportable,
                                            std::int64_t now);
std::vector<PeriodSummary> buildMonthPeriods(const PeriodContext& context, int year, const TransactionRefs& reportable,
                                             std::int64_t now);
std::vector<PeriodSummary> buildQuarterPeriods(const PeriodContext& context, int year,
                                               const TransactionRefs& reportable, std::int64_t now);
std::vector<PeriodSummary> buildHalfYearPeriods(const PeriodContext& context, int year,
                                                const TransactionRefs& reportable, std::int64_t now);
std::vector<PeriodSummary> buildSeasonPeriods(const PeriodContext& context, int year, const TransactionRefs& reportable,
                                              std::int64_t now);

// The report of one year. `transactions` holds every year: periods that reach into a neighbouring
// year take that year's entries too. Throws kebro::Error("Amount out of range") when a sum leaves
// the 64-bit range.
PeriodicReport computePeriodicReport(const std::vector<store::Account>& accounts,
                                     const std::vector<store::Category>& categories,
                                     const std::vector<store::Transaction>& transactions,
                                     const AccountIdSet& hiddenAccountIds, ReportIntervalMode mode,
                                     std::optional<std::int64_t> ledgerAccountId, int year,
                                     const ReportClock& clock = systemReportClock());

// The same report summed by the books: each period's entries read as groups through `reader`, in
// one pass, the accounts and categories of `flows` deciding their flows. The periods list no
// entries (their `transactions` stay empty); their counts are the books'. With `alsoSpan`, the
// same pass hands that span's groups to `alsoGroups` too.
PeriodicReport computePeriodicReport(const store::FlowIndex& flows, ReportReader& reader, ReportIntervalMode mode,
                                     std::optional<std::int64_t> ledgerAccountId, int year,
                                     const ReportClock& clock = systemReportClock(),
                                     const std::optional<DateSpan>& alsoSpan = std::nullopt,
                                     std::vector<FlowGroup>* alsoGroups = nullptr);

}  // namespace kebro::reports

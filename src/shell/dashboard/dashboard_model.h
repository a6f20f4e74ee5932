#pragma once
// What the dashboard shows, computed from what the books deliver: the period menu from the years in
// which entries are dated, the chosen period's range, and the five key figures from the accounts'
// balances and the books' own income and expense sums of the period. Periods are calendar ranges in
// local time read from an injected clock; money is summed in whole cents.
//
// What it does not do: it reads no provider, writes nothing and draws nothing. Everything is
// recomputed from the lists it is given.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/financial_statements_model.h"
#include "store/flow_sums.h"
#include "store/kept_balances.h"
#include "store/rows.h"

namespace kebro::shell {

// The present instant as whole Unix seconds.
using DashboardClock = std::function<std::int64_t()>;
DashboardClock systemDashboardClock();

inline constexpr std::string_view kAllTime = reports::kAllTimePreset;
inline constexpr std::string_view kThisMonth = "This Month";
// The presets it shares with the financial statements page.
inline constexpr auto kPreviousMonth = reports::kPreviousMonthPreset;
inline constexpr auto kCurrentQuarter = reports::kCurrentQuarterPreset;
inline constexpr auto kPreviousQuarter = reports::kPreviousQuarterPreset;
inline constexpr auto kCurrentSixMonths = reports::kCurrentSixMonthsPreset;

// A closed range of whole Unix seconds: from `start` (00:00:00 local of its first day) up to and
// including `end` (23:59:59 local of its last day). The financial statements read the same presets.
using PeriodRange = reports::StatementPeriod;

// Unix seconds of a local date and time (normalised like mktime: day 0 is the last day of the month
// before).
std::int64_t localDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The local calendar year of an instant.
int localYear(std::int64_t unixSeconds);

// The note under the net worth when hidden accounts are left out of it; empty when none are.
std::string hiddenLeftOutNote(int hiddenLeftOut);

// "Year " and the current local year.
std::string yearPeriod(int year);
std::string initialDashboardPeriod(std::int64_t now);

// The menu: the current year, the six fixed periods, then every other year of `years` (those in
// which an entry is dated, voided entries and those of hidden accounts too: store::entryYears),
// newest first, each once.
std::vector<std::string> dashboardPeriodOptions(std::int64_t now, const std::vector<int>& years);

// The range of a period at `now`; none for "All Time" and for any text that names no period.
std::optional<PeriodRange> dashboardPeriodRange(std::string_view period, std::int64_t now);

// The span the books sum for a range; none (every date) for no range.
std::optional<store::DateSpan> dashboardSpan(const std::optional<PeriodRange>& range);

// The five figures, in cents.
struct DashboardKpis {
    std::int64_t totalAssets = 0;
    std::int64_t totalLiabilities = 0;
    std::int64_t netWorth = 0;
    std::int64_t liquidCash = 0;
    std::int64_t periodRevenue = 0;
    std::int64_t periodExpenses = 0;
    std::int64_t netCashFlow = 0;
    // The hidden asset and liability accounts the net worth leaves out.
    int hiddenLeftOut = 0;
    bool operator==(const DashboardKpis&) const = default;
};

// Whether an asset account counts as cash at hand, by its name.
bool isLiquidCashAccount(const store::Account& account);

// Net worth, assets, liabilities and liquid cash from the visible accounts' balances (the sidebar's
// net worth, store::netWorthOf), and the period's revenue and expenses from the books' sums of the
// period (store::flowSumsByCategory). Throws kebro::Error("Amount out of range") when a sum leaves
// the 64-bit range.
DashboardKpis computeDashboardKpis(const std::vector<store::AccountWithBalance>& balances,
                                   const std::vector<store::FlowSum>& periodSums);

// How the page arranges its parts for the width of its content area (the page less its margins).
enum class HeaderLayout { oneLine, stacked };
enum class KpiLayout { oneRow, twoRows, column };
enum class FeatureLayout { oneRow, column };

struct DashboardLayout {
    HeaderLayout header = HeaderLayout::stacked;
    KpiLayout kpis = KpiLayout::column;
    FeatureLayout features = FeatureLayout::column;
    bool operator==(const DashboardLayout&) const = default;
};

DashboardLayout dashboardLayoutFor(int areaWidth);

// The page's one piece of state: the chosen period. It starts at the current year.
class DashboardPageState {
public:
    explicit DashboardPageState(DashboardClock clock = systemDashboardClock());

    const std::string& dashboardPeriod() const { return dashboardPeriod_; }
    void selectPeriod(std::string period) { dashboardPeriod_ = std::move(period); }
    std::int64_t now() const { return clock_(); }

    std::vector<std::string> periodOptions(const std::vector<int>& years) const;
    // The option the menu shows: the chosen period when it is offered, else the first option.
    std::size_t shownOption(const std::vector<std::string>& options) const;
    std::optional<PeriodRange> range() const { return dashboardPeriodRange(dashboardPeriod_, now()); }

private:
    DashboardClock clock_;
    std::string dashboardPeriod_;
};

}  // namespace kebro::shell

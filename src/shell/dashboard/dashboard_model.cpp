/*
 * Turns a period text and a clock reading into a calendar range, and account balances and flow
 * sums into the key figures. A text offered by dashboardPeriodOptions comes back through
 * selectPeriod, becomes a range in dashboardPeriodRange and then a query span in dashboardSpan,
 * where no range means every date. The free functions keep no state; DashboardPageState holds the
 * clock and the chosen text, and works the range out anew on each call.
 */
#include "shell/dashboard/dashboard_model.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <set>

#include "platform/error.h"
#include "platform/format.h"
#include "store/flow_classification.h"
#include "widgets/searchable_dropdown_model.h"

namespace kebro::shell {
using namespace kebro::widgets;

DashboardClock systemDashboardClock() {
    return [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

std::int64_t localDateTime(int year, int month, int day, int hour, int minute, int second) {
    return format::localUnixSeconds(year, month, day, hour, minute, second);
}

namespace {

// `month` must be 1 to 12, since it indexes the table directly. Century years are leap years only
// when 400 divides them: February has 29 days in 2000 but 28 in 1900.
int daysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// From the first day of `firstMonth` to the last day of `lastMonth`, both of `year`.
PeriodRange months(int year, int firstMonth, int lastMonth) {
    return {localDateTime(year, firstMonth, 1), localDateTime(year, lastMonth, daysInMonth(year, lastMonth), 23, 59, 59)};
}

// The year named by "Year " and a whole number, if the text is one.
std::optional<int> periodYear(std::string_view period) {
    constexpr std::string_view prefix = "Year ";
    if (!period.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = period.substr(prefix.size());
    int year = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), year);
    // from_chars stops at the first character that is not part of the number, so the pointer check
    // is what rejects trailing text: "Year 2024x" yields 2024 but leaves ptr at the x. An empty
    // rest fails through ec.
    if (ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
    // Years the calendar functions can place; the menu only offers years of real entries.
    if (year < 1 || year > 999999) return std::nullopt;
    return year;
}

}  // namespace

int localYear(std::int64_t unixSeconds) { return reports::localYearOf(unixSeconds); }

std::string hiddenLeftOutNote(int hiddenLeftOut) {
    if (hiddenLeftOut <= 0) return {};
    return std::to_string(hiddenLeftOut) + (hiddenLeftOut == 1 ? " hidden account left out" : " hidden accounts left out");
}

std::string yearPeriod(int year) { return "Year " + std::to_string(year); }

std::string initialDashboardPeriod(std::int64_t now) { return yearPeriod(localYear(now)); }

std::vector<std::string> dashboardPeriodOptions(std::int64_t now, const std::vector<int>& years) {
    const int currentYear = localYear(now);
    std::vector<std::string> options{yearPeriod(currentYear),         std::string(kAllTime),
                                     std::string(kThisMonth),         std::string(kPreviousMonth),
                                     std::string(kCurrentQuarter),    std::string(kPreviousQuarter),
                                     std::string(kCurrentSixMonths)};
    // The set sorts newest first and drops repeats. With 2024 as the current year, the list 2022,
    // 2024, 2023, 2022 adds "Year 2023" and then "Year 2022"; 2024 is skipped because it already
    // leads the menu.
    for (int year : std::set<int, std::greater<>>(years.begin(), years.end())) {
        if (year != currentYear) options.push_back(yearPeriod(year));
    }
    return options;
}

std::optional<PeriodRange> dashboardPeriodRange(std::string_view period, std::int64_t now) {
    // First and last month are the same here, so an instant in February 2024 gives the 1st at
    // 00:00:00 to the 29th at 23:59:59.
    if (period == kThisMonth) {
        const int m = reports::localMonthOf(now);
        return months(reports::localYearOf(now), m, m);
    }
    // The other presets mean what they mean on the financial statements page; a year text must be
    // exactly "Year " and a year here, and that page's "Previous 6 Months" is not on this menu.
    if (period.starts_with("Year ") && !periodYear(period)) return std::nullopt;
    if (period == reports::kPreviousSixMonthsPreset) return std::nullopt;
    return reports::resolvePeriodPreset(period, now);
}

std::optional<store::DateSpan> dashboardSpan(const std::optional<PeriodRange>& range) {
    if (!range) return std::nullopt;
    return store::DateSpan{range->start, range->end};
}

bool isLiquidCashAccount(const store::Account& account) {
    if (account.accountType != "asset") return false;
    // The name is lowered first and the words may stand anywhere in it, so "Joint CHECKING"
    // counts.
    const std::string name = lowerCaseText(account.name);
    return name.find("checking") != std::string::npos || name.find("bank") != std::string::npos ||
           name.find("savings") != std::string::npos;
}

DashboardKpis computeDashboardKpis(const std::vector<store::AccountWithBalance>& balances,
                                   const std::vector<store::FlowSum>& periodSums) {
    DashboardKpis k;
    const store::NetWorth worth = store::netWorthOf(balances);
    k.totalAssets = worth.assets;
    k.totalLiabilities = worth.liabilities;
    k.netWorth = worth.netWorth;
    k.hiddenLeftOut = worth.hiddenLeftOut;
    for (const auto& b : balances) {
        // Hidden accounts are skipped here because the loop runs over the same full list that
        // netWorthOf was given.
        if (!b.account.isHidden && isLiquidCashAccount(b.account)) k.liquidCash = format::addCents(k.liquidCash, b.balance);
    }
    const store::FlowTotals period = store::flowTotalsOf(periodSums);
    k.periodRevenue = period.incomeCents;
    k.periodExpenses = period.expenseCents;
    k.netCashFlow = period.netCents();
    return k;
}

DashboardLayout dashboardLayoutFor(int areaWidth) {
    DashboardLayout layout;
    // The limits are exclusive. A width of 700 gives a stacked header, two rows of figures and a
    // column of feature cards; 701 puts the feature cards in one row.
    layout.header = areaWidth > 750 ? HeaderLayout::oneLine : HeaderLayout::stacked;
    layout.kpis = areaWidth > 1000 ? KpiLayout::oneRow : areaWidth > 650 ? KpiLayout::twoRows : KpiLayout::column;
    layout.features = areaWidth > 700 ? FeatureLayout::oneRow : FeatureLayout::column;
    return layout;
}

// clock_ is declared before dashboardPeriod_ and so is ready when the first period is read from
// it. The member is called, not the parameter, which has been moved from by then.
DashboardPageState::DashboardPageState(DashboardClock clock)
    : clock_(std::move(clock)), dashboardPeriod_(initialDashboardPeriod(clock_())) {}

std::vector<std::string> DashboardPageState::periodOptions(const std::vector<int>& years) const {
    return dashboardPeriodOptions(now(), years);
}

std::size_t DashboardPageState::shownOption(const std::vector<std::string>& options) const {
    auto it = std::find(options.begin(), options.end(), dashboardPeriod_);
    return it == options.end() ? 0 : static_cast<std::size_t>(it - options.begin());
}

}  // namespace kebro::shell

#include "shell/dashboard/dashboard_model.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <set>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/value.h"
#include "reports/income_vs_expenses_model.h"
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

std::vector<std::string> dashboardPeriodOptions(std::int64_t now, const std::vector<store::Transaction>& entries) {
    const int currentYear = localYear(now);
    std::vector<std::string> options{yearPeriod(currentYear),         std::string(kAllTime),
                                     std::string(kThisMonth),         std::string(kPreviousMonth),
                                     std::string(kCurrentQuarter),    std::string(kPreviousQuarter),
                                     std::string(kCurrentSixMonths)};
    // Entries usually come newest first, so the year of the previous entry's year range answers most
    // lookups without asking the time zone again.
    std::set<int, std::greater<>> years;
    std::int64_t cachedStart = 1;
    std::int64_t cachedEnd = 0;
    int cachedYear = 0;
    for (const auto& entry : entries) {
        const std::int64_t seconds = sql::toUnixSeconds(entry.date);
        if (seconds < cachedStart || seconds > cachedEnd) {
            cachedYear = localYear(seconds);
            cachedStart = localDateTime(cachedYear, 1, 1);
            cachedEnd = localDateTime(cachedYear, 12, 31, 23, 59, 59);
        }
        years.insert(cachedYear);
    }
    for (int year : years) {
        if (year != currentYear) options.push_back(yearPeriod(year));
    }
    return options;
}

std::optional<PeriodRange> dashboardPeriodRange(std::string_view period, std::int64_t now) {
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

bool isInDashboardPeriod(const store::Transaction& entry, const std::optional<PeriodRange>& range) {
    return reports::isInStatementPeriod(entry, range);
}

EntryRefs keptEntries(const std::vector<store::Transaction>& entries, const AccountIdSet& hiddenIds) {
    EntryRefs out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        if (isCountedTransaction(e, hiddenIds)) out.push_back(&e);
    }
    return out;
}

EntryRefs entriesInPeriod(const EntryRefs& entries, const std::optional<PeriodRange>& range) {
    if (!range) return entries;
    EntryRefs out;
    for (const store::Transaction* e : entries) {
        if (isInDashboardPeriod(*e, range)) out.push_back(e);
    }
    return out;
}


bool isLiquidCashAccount(const store::Account& account) {
    if (account.accountType != "asset") return false;
    const std::string name = lowerCaseText(account.name);
    return name.find("checking") != std::string::npos || name.find("bank") != std::string::npos ||
           name.find("savings") != std::string::npos;
}

DashboardKpis computeDashboardKpis(const std::vector<store::AccountWithBalance>& balances,
                                   const std::vector<store::Category>& categories,
                                   const EntryRefs& kept, const std::optional<PeriodRange>& range) {
    DashboardKpis k;
    const store::NetWorth worth = store::netWorthOf(balances);
    k.totalAssets = worth.assets;
    k.totalLiabilities = worth.liabilities;
    k.netWorth = worth.netWorth;
    k.hiddenLeftOut = worth.hiddenLeftOut;
    std::vector<store::Account> accounts;
    accounts.reserve(balances.size());
    for (const auto& b : balances) {
        accounts.push_back(b.account);
        if (!b.account.isHidden && isLiquidCashAccount(b.account)) k.liquidCash = format::addCents(k.liquidCash, b.balance);
    }

    const store::FlowIndex index(categories, accounts);
    store::FlowTotals period;
    for (const store::Transaction* entry : kept) {
        if (isInDashboardPeriod(*entry, range)) period.add(store::classifyFlow(*entry, index));
    }
    k.periodRevenue = period.incomeCents;
    k.periodExpenses = period.expenseCents;
    k.netCashFlow = period.netCents();
    return k;
}

DashboardLayout dashboardLayoutFor(int areaWidth) {
    DashboardLayout layout;
    layout.header = areaWidth > 750 ? HeaderLayout::oneLine : HeaderLayout::stacked;
    layout.kpis = areaWidth > 1000 ? KpiLayout::oneRow : areaWidth > 650 ? KpiLayout::twoRows : KpiLayout::column;
    layout.features = areaWidth > 700 ? FeatureLayout::oneRow : FeatureLayout::column;
    return layout;
}

DashboardPageState::DashboardPageState(DashboardClock clock)
    : clock_(std::move(clock)), dashboardPeriod_(initialDashboardPeriod(clock_())) {}

std::vector<std::string> DashboardPageState::periodOptions(const std::vector<store::Transaction>& entries) const {
    return dashboardPeriodOptions(now(), entries);
}

std::size_t DashboardPageState::shownOption(const std::vector<std::string>& options) const {
    auto it = std::find(options.begin(), options.end(), dashboardPeriod_);
    return it == options.end() ? 0 : static_cast<std::size_t>(it - options.begin());
}

}  // namespace kebro::shell

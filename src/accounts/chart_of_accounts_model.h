#pragma once
// The chart of accounts as a balance sheet: one section each for the asset, liability and equity
// accounts, headed by its root account's name and its total, with the net income to date (income
// less expenses) as a computed line of the equity section.
//
// Every account counts, so that Assets = Liabilities + Equity holds to the cent on any books: hidden
// accounts are summed into one computed line of their section, a root's own balance is a computed
// line too (on the Equity root it is the opening balances). The net income is the books' one figure
// (income less expenses over all time by the one flow rule, the dashboard's "All Time" net); what
// the income and expense accounts hold beyond it (their own opening balances, entries of hidden
// accounts) is one more computed line of the equity section. All figures are balances to date, over
// all years.
//
// What it does not do: it keeps no state of its own: each delivered list of accounts is turned into
// sections afresh. Sums are in cents.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/data_bridge_repository.h"
#include "widgets/colour.h"

namespace kebro::accounts {

struct ChartLine {
    std::string title;     // the name, and " (nickname)" when there is one
    std::string subtitle;  // "ID: 7 | TB ID Low: -123"
    std::int64_t balanceCents = 0;
    bool isAsset = false;
    // A line the page works out (opening balances, hidden accounts) rather than an account of its own.
    bool isComputed = false;
};

struct ChartSection {
    std::string key;  // "asset", "liability", "equity"
    std::string title;
    widgets::Rgb colour;
    std::int64_t totalCents = 0;
    // The visible accounts, then the computed lines.
    std::vector<ChartLine> lines;
    // Only the equity section has it: the books' income less expenses to date.
    std::optional<std::int64_t> netIncomeCents;
};

inline constexpr const char* kNetIncomeTitle = "Retained Earnings (Net Income)";
inline constexpr const char* kNetIncomeSubtitle = "Calculated: Income - Expenses";
inline constexpr const char* kOpeningBalancesTitle = "Opening Balances";
inline constexpr const char* kHiddenAccountsTitle = "Hidden Accounts";
inline constexpr const char* kOutsideNetIncomeTitle = "Outside Net Income";
inline constexpr const char* kOutsideNetIncomeSubtitle = "Opening balances and hidden entries of income and expense accounts";
// What the figures are, shown in the page's badge.
inline constexpr const char* kChartFiguresBadge = "All-time balances to date";

// The sections of a delivered list with the books' net income, in the order asset, liability,
// equity; a section with no visible root, no visible member and nothing to count is left out.
std::vector<ChartSection> buildAccountSections(const std::vector<store::AccountWithBalance>& entries,
                                               std::int64_t netIncomeCents);

// One account's line.
ChartLine buildAccountTile(const store::AccountWithBalance& entry);

}  // namespace kebro::accounts

#pragma once
// The chart of accounts as a balance sheet: one section each for the asset, liability and equity
// accounts, headed by its root account's name and the total of its members, with the current net
// income (income less expenses) as a computed line of the equity section.
//
// What it does not do: it never counts a hidden account or any root's own balance, and keeps no state
// of its own: each delivered list of accounts is turned into sections afresh. Sums are in cents.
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
};

struct ChartSection {
    std::string key;  // "asset", "liability", "equity"
    std::string title;
    widgets::Rgb colour;
    std::int64_t totalCents = 0;
    std::vector<ChartLine> lines;
    // Only the equity section has it: visible non-root income less expense.
    std::optional<std::int64_t> netIncomeCents;
};

inline constexpr const char* kNetIncomeTitle = "Retained Earnings (Net Income)";
inline constexpr const char* kNetIncomeSubtitle = "Calculated: Income - Expenses";

// The sections of a delivered list, in the order asset, liability, equity; a section without a
// visible root or member is left out.
std::vector<ChartSection> buildAccountSections(const std::vector<store::AccountWithBalance>& entries);

// One account's line.
ChartLine buildAccountTile(const store::AccountWithBalance& entry);

}  // namespace kebro::accounts

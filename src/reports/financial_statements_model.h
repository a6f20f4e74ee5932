#pragma once
// The five statements of the financial statements page, as data: which entries or accounts each one
// reads, how it classifies and sums them, and the titled tables, totals and closing line it shows.
// Also the page's period presets (shared with the dashboard), its year list and menu entries, and
// the choice between a statement, a progress indicator and "Statement not found.".
//
// Money is summed in whole cents; dollars appear only when a figure is formatted.
//
// What it does not do: it reads no provider, keeps nothing between calls and draws nothing. Entry
// lists point into the caller's rows, which must outlive them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/counted_entries.h"
#include "reports/income_vs_expenses_model.h"
#include "reports/report_sums.h"
#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::reports {

using AccountBalances = std::vector<store::AccountWithBalance>;

// ---- periods

// A closed range of whole Unix seconds: from `start` (00:00:00 local of its first day) up to and
// including `end` (23:59:59 local of its last day).
struct StatementPeriod {
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const StatementPeriod&) const = default;
};

inline constexpr std::string_view kAllTimePreset = "All Time";
inline constexpr std::string_view kPreviousMonthPreset = "Previous Month";
inline constexpr std::string_view kCurrentQuarterPreset = "Current Quarter";
inline constexpr std::string_view kPreviousQuarterPreset = "Previous Quarter";
inline constexpr std::string_view kCurrentSixMonthsPreset = "Current 6 Months";
inline constexpr std::string_view kPreviousSixMonthsPreset = "Previous 6 Months";

// "Year " and the year.
std::string yearPreset(int year);
// The local calendar year of an instant, and its month (1 to 12).
int localYearOf(std::int64_t unixSeconds);
int localMonthOf(std::int64_t unixSeconds);

// The range a preset stands for at `now` (local time); none for "All Time", for a "Year " preset
// whose second word is no whole number, and for any text that names no period.
std::optional<StatementPeriod> resolvePeriodPreset(std::string_view preset, std::int64_t now);

// Whether an entry's date lies in the range (start and end included); every entry lies in no range.
bool isInStatementPeriod(const store::Transaction& entry, const std::optional<StatementPeriod>& period);

// The local years of the counted entries (newest first, as the books list them) with the current
// year added in its place.
std::vector<int> statementYears(const std::vector<int>& countedYears, std::int64_t now);
// The period selector's items: the fixed presets ("Previous 6 Months" only from July on), then
// one "Year " preset per year in the order given.
std::vector<std::string> periodOptions(std::int64_t now, const std::vector<int>& years);

// ---- accounts and entries

std::vector<store::Account> accountsOf(const AccountBalances& accounts);
// The accounts that are not hidden, root accounts included, by name compared in lower case.
AccountBalances selectableAccounts(const AccountBalances& accounts);

// The entries a flow statement reads, in the list's order: the counted entries, or with an account
// chosen its entries that are not voided (hidden counter-accounts allowed); then those in the period.
TransactionRefs statementTransactions(const std::vector<store::Transaction>& entries, const AccountIdSet& hiddenIds,
                                      std::optional<std::int64_t> selectedAccountId,
                                      const std::optional<StatementPeriod>& period);

// What a flow statement reads of the books: the same entries as statementTransactions, summed.
FlowGroupQuery statementQuery(std::optional<std::int64_t> selectedAccountId, const std::optional<StatementPeriod>& period);

// Names compared in lower case, and when equal so, unchanged: "Apple" < "apple" < "banana".
bool compareRowNames(std::string_view a, std::string_view b);

// ---- statements

struct StatementRow {
    std::string label;
    std::int64_t cents = 0;
    // Shown with a "-" before the amount (an amount handed over as positive).
    bool negative = false;
    bool operator==(const StatementRow&) const = default;
};

struct StatementSection {
    std::string title;
    std::vector<StatementRow> rows;
    std::int64_t totalCents = 0;
};

inline constexpr Argb kStatementIndigo = 0xFF6366F1;

struct StatementClosing {
    std::string label;
    std::int64_t cents = 0;
    Argb color = kStatementIndigo;
};

struct FinancialStatement {
    std::string title;
    // "Jan 1, 2025 - Dec 31, 2025" under the title of the statements that show their period.
    std::optional<std::string> periodLine;
    std::optional<std::string> note;
    // Rows outside any section, each shaded (Cash Flow's two totals).
    std::vector<StatementRow> rows;
    std::vector<StatementSection> sections;
    std::optional<StatementClosing> closing;
};

inline constexpr std::string_view kBalancesNote = "Balances shown are current real-time balances.";

// The inputs of one flow statement: its entries summed in groups, the loaded categories and the
// accounts, hidden ones included, for the types of both sides.
struct FlowInputs {
    const std::vector<FlowGroup>& groups;
    const std::vector<store::Category>& categories;
    const AccountBalances& accounts;
    std::optional<StatementPeriod> period;
};

// All five throw kebro::Error("Amount out of range") when a sum leaves the 64-bit range.
FinancialStatement buildBankingSummary(const FlowInputs& inputs);
FinancialStatement buildCashFlowStatement(const FlowInputs& inputs);
FinancialStatement buildCashFlowByTag(const FlowInputs& inputs);
FinancialStatement buildAccountsBalanceStatement(const AccountBalances& accounts,
                                                 std::optional<std::int64_t> selectedAccountId);
FinancialStatement buildNetWorthStatement(const AccountBalances& accounts, std::optional<std::int64_t> selectedAccountId);

// ---- the page

struct StatementMenuEntry {
    std::string_view text;
    int index = 0;
};
struct StatementMenuGroup {
    std::string_view title;
    std::vector<StatementMenuEntry> entries;
};
std::vector<StatementMenuGroup> statementMenu();

// A stream's list as the page sees it: none while it has no value.
template <class T>
struct StreamList {
    const T* list = nullptr;
    bool loading = false;
};

struct StatementBooks {
    StreamList<std::vector<store::Transaction>> transactions;
    StreamList<AccountBalances> accounts;
    // The categories last received; none until a list has arrived (or when the stream failed).
    const std::vector<store::Category>* categories = nullptr;
    // The books' sums for the flow statements; without it they are summed from `transactions`.
    ReportReader* reader = nullptr;
};

// What the page's menu and selectors chose; a fresh page shows Banking Summary for the current
// year over all accounts.
struct FinancialStatementsScreenState {
    int statementIndex = 0;
    std::optional<std::int64_t> selectedAccountId;
    std::string periodPreset;
};
FinancialStatementsScreenState initialStatementsState(std::int64_t now);
// "Filtered by current year: " and the year of `now`.
std::string yearFilterNotice(std::int64_t now);

enum class StatementBodyKind { waiting, statement, notFound };

struct StatementBody {
    StatementBodyKind kind = StatementBodyKind::waiting;
    FinancialStatement statement;
};

inline constexpr std::string_view kStatementNotFound = "Statement not found.";

// The statement area at `now`: the chosen statement, a progress indicator while an input it needs
// is missing (categories, then entries, then accounts), or "Statement not found.".
StatementBody buildStatementBody(const StatementBooks& books, const FinancialStatementsScreenState& choice, std::int64_t now);

}  // namespace kebro::reports

/*
 * Turns the books and the choices made on the statements screen into a finished statement with its
 * sections, rows and closing figure in cents. buildStatementBody leads the way: it resolves the
 * period preset, rejects an unknown statement, waits for the data that statement needs, and calls
 * one builder. The flow statements work on groups of entries, taken from the reader when there is
 * one and otherwise formed from the loaded list; the balance statements use the accounts alone.
 * Presets are resolved against the passed time in the local time zone.
 */
#include "reports/financial_statements_model.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <functional>
#include <set>
#include <unordered_map>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/value.h"
#include "platform/text.h"

namespace kebro::reports {

namespace {

// localtime_r fills the caller's own struct, where localtime would share a static one. Its years
// count from 1900 and its months from 0, so the callers add 1900 and 1.
std::tm localParts(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// From (year, firstMonth, 1) to the last second of (year, endMonth, 0): the calendar rolls months
// 0 and 13 and day 0 over as a person counts them.
StatementPeriod monthsFrom(int year, int firstMonth, int endMonthAfter) {
    // endMonthAfter is the month after the last one, whose day 0 is the last day wanted. (2024, 1,
    // 4) runs from January 1 to March 31, 23:59:59, and (2024, 7, 13) ends on December 31, 2024.
    return {format::localUnixSeconds(year, firstMonth, 1), format::localUnixSeconds(year, endMonthAfter, 0, 23, 59, 59)};
}

// The year named by the second blank-separated word of a "Year " preset, if it is a whole number
// the calendar can place.
std::optional<int> presetYear(std::string_view preset) {
    constexpr std::string_view prefix = "Year ";
    if (!preset.starts_with(prefix)) return std::nullopt;
    std::string_view rest = preset.substr(prefix.size());
    // For a rest of nothing but blanks the search returns npos; min caps it at the length, since
    // removing more than the view holds is undefined.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    // Words after the year are ignored: "Year 2024 x" gives 2024.
    const std::string_view word = rest.substr(0, rest.find(' '));
    int year = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), year);
    // The number must fill the whole word, so "2024a" is refused, as are a missing word and a
    // number too large for int.
    if (word.empty() || ec != std::errc{} || ptr != word.data() + word.size()) return std::nullopt;
    if (year < 1 || year > 999999) return std::nullopt;
    return year;
}

}  // namespace

// Writes the form that presetYear reads back, so the two must change together.
std::string yearPreset(int year) { return "Year " + std::to_string(year); }

int localYearOf(std::int64_t unixSeconds) { return localParts(unixSeconds).tm_year + 1900; }

int localMonthOf(std::int64_t unixSeconds) { return localParts(unixSeconds).tm_mon + 1; }

// No value means no limit on the date. That is the result for the all-time preset and also for a
// text that matches nothing here.
std::optional<StatementPeriod> resolvePeriodPreset(std::string_view preset, std::int64_t now) {
    const std::tm today = localParts(now);
    const int y = today.tm_year + 1900;
    const int m = today.tm_mon + 1;
    // In January 2025 this is monthsFrom(2025, 0, 1), which rolls back to December 1 to 31, 2024.
    if (preset == kPreviousMonthPreset) return monthsFrom(y, m - 1, m);
    if (preset == kCurrentQuarterPreset) {
        // The number of months before the current quarter: May gives (4 / 3) * 3 = 3, so the
        // quarter runs from month 4 up to the day before month 7.
        const int q = ((m - 1) / 3) * 3;
        return monthsFrom(y, q + 1, q + 4);
    }
    if (preset == kPreviousQuarterPreset) {
        // k counts quarters from 0. In May k is 1 and p is 0, which gives January to March; in
        // February k is 0, so p is 9 and the year goes back by one, which gives October to
        // December.
        const int k = (m - 1) / 3;
        const int p = k > 0 ? (k - 1) * 3 : 9;
        return monthsFrom(k > 0 ? y : y - 1, p + 1, p + 4);
    }
    if (preset == kCurrentSixMonthsPreset) return m >= 7 ? monthsFrom(y, 7, 13) : monthsFrom(y, 1, 7);
    // The first half of the current year; periodOptions lists this preset from July on.
    if (preset == kPreviousSixMonthsPreset) return monthsFrom(y, 1, 7);
    if (auto year = presetYear(preset)) return monthsFrom(*year, 1, 13);
    return std::nullopt;
}

bool isInStatementPeriod(const store::Transaction& entry, const std::optional<StatementPeriod>& period) {
    if (!period) return true;
    // Later than start minus one second and earlier than end plus one second, on the millisecond
    // clock the rows carry, which takes in every instant from start to the end of its last second.
    const std::int64_t ms = entry.date.time_since_epoch().count();
    return ms > (period->start - 1) * 1000 && ms < (period->end + 1) * 1000;
}

std::vector<int> statementYears(const std::vector<int>& countedYears, std::int64_t now) {
    // The set drops duplicates and puts the newest year first. The current year is added even when
    // it has no entries, because the screen starts on its preset: {2022, 2024} in 2025 becomes
    // 2025, 2024, 2022.
    std::set<int, std::greater<>> years(countedYears.begin(), countedYears.end());
    years.insert(localYearOf(now));
    return {years.begin(), years.end()};
}

std::vector<std::string> periodOptions(std::int64_t now, const std::vector<int>& years) {
    std::vector<std::string> options{std::string(kAllTimePreset), std::string(kPreviousMonthPreset),
                                     std::string(kCurrentQuarterPreset), std::string(kPreviousQuarterPreset),
                                     std::string(kCurrentSixMonthsPreset)};
    if (localParts(now).tm_mon + 1 >= 7) options.emplace_back(kPreviousSixMonthsPreset);
    for (int year : years) options.push_back(yearPreset(year));
    return options;
}

// Copies the accounts without their balances, for the functions that take plain accounts.
std::vector<store::Account> accountsOf(const AccountBalances& accounts) {
    std::vector<store::Account> out;
    out.reserve(accounts.size());
    for (const auto& a : accounts) out.push_back(a.account);
    return out;
}

AccountBalances selectableAccounts(const AccountBalances& accounts) {
    // The lower-case name is made once per account instead of in each comparison. The pointers
    // refer to the caller's list, which does not change during the sort.
    std::vector<std::pair<std::string, const store::AccountWithBalance*>> keyed;
    for (const auto& a : accounts) {
        if (!a.account.isHidden) keyed.emplace_back(text::lowerCase(a.account.name), &a);
    }
    // Stable, so accounts whose names differ in case alone, or not at all, keep their incoming
    // order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    AccountBalances out;
    out.reserve(keyed.size());
    for (const auto& k : keyed) out.push_back(*k.second);
    return out;
}

TransactionRefs statementTransactions(const std::vector<store::Transaction>& entries, const AccountIdSet& hiddenIds,
                                      std::optional<std::int64_t> selectedAccountId,
                                      const std::optional<StatementPeriod>& period) {
    // Holds pointers into entries, so the result is good while that vector lives and is not
    // altered.
    TransactionRefs out;
    for (const auto& e : entries) {
        // With a chosen account an entry needs to touch it on either side and not be voided;
        // hidden accounts are then not looked at. Without one the general counting rule applies.
        const bool chosen = selectedAccountId
                                ? !e.voided && (e.sourceAccountId == *selectedAccountId ||
                                                e.destinationAccountId == *selectedAccountId)
                                : isCountedTransaction(e, hiddenIds);
        if (chosen && isInStatementPeriod(e, period)) out.push_back(&e);
    }
    return out;
}

// The same choice as in statementTransactions, put as a query for the reader. A change to one rule
// has to be made in both, or the figures would depend on where the groups come from.
FlowGroupQuery statementQuery(std::optional<std::int64_t> selectedAccountId, const std::optional<StatementPeriod>& period) {
    FlowGroupQuery query;
    if (period) query.spans.push_back(DateSpan{period->start, period->end});
    query.accountId = selectedAccountId;
    // A chosen account shows all its entries, those with a hidden account on the other side too.
    query.withHidden = selectedAccountId.has_value();
    return query;
}

bool compareRowNames(std::string_view a, std::string_view b) {
    const std::string la = text::lowerCase(a);
    const std::string lb = text::lowerCase(b);
    // Case decides only between names that are otherwise equal, so "Food" comes before "food" and
    // different names never compare as equal.
    if (la != lb) return la < lb;
    return a < b;
}

namespace {

// Rows summed per name in order of first entry, with their total. Names are looked up as views of
// texts that outlive the sums (the categories, constants).
class RowSums {
public:
    // The map is keyed by the caller's text and not by the label stored in rows_: a growing vector
    // moves its strings, which could leave such a view dangling.
    void add(std::string_view name, std::int64_t cents) {
        auto found = positions_.find(name);
        if (found == positions_.end()) {
            rows_.push_back({std::string(name), cents});
            positions_.emplace(name, rows_.size() - 1);
        } else {
            rows_[found->second].cents = format::addCents(rows_[found->second].cents, cents);
        }
        total_ = format::addCents(total_, cents);
    }
    bool empty() const { return rows_.empty(); }
    std::int64_t total() const { return total_; }
    // The section with its rows ordered by name.
    StatementSection sortedSection(std::string title) && {
        // The rows are moved out, so this can be called on sums that are given up (hence the &&).
        // Sorting by a prepared lower-case key gives the order of compareRowNames without lowering
        // the names again in each comparison.
        std::vector<std::pair<std::string, StatementRow>> keyed;
        keyed.reserve(rows_.size());
        for (auto& row : rows_) keyed.emplace_back(text::lowerCase(row.label), std::move(row));
        std::sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) {
            // Labels are unique within the sums, so the second comparison settles every tie and a
            // plain sort gives a fixed order.
            if (l.first != r.first) return l.first < r.first;
            return l.second.label < r.second.label;
        });
        StatementSection section{std::move(title), {}, total_};
        for (auto& k : keyed) section.rows.push_back(std::move(k.second));
        return section;
    }

private:
    std::vector<StatementRow> rows_;
    // Positions rather than pointers, since rows_ may move its elements as it grows.
    std::unordered_map<std::string_view, std::size_t> positions_;
    std::int64_t total_ = 0;
};

std::int64_t difference(std::int64_t a, std::int64_t b) {
    // The negative of INT64_MIN does not fit in 64 bits, and negating it is undefined, so it is
    // refused first.
    if (b == INT64_MIN) throw Error("Amount out of range");
    return format::addCents(a, -b);
}

// Green for 0 and above, red below.
StatementClosing signedClosing(std::string label, std::int64_t cents) {
    return {std::move(label), cents, cents >= 0 ? kIncomeGreen : kExpenseRed};
}

std::optional<std::string> periodLine(const std::optional<StatementPeriod>& period) {
    if (!period) return std::nullopt;
    return format::formatDateTime(period->start, "MMM d, y") + " - " + format::formatDateTime(period->end, "MMM d, y");
}

// Accounts without categories, which is enough where only the type of an account is looked up.
FlowIndex accountIndex(const AccountBalances& accounts) {
    FlowIndex index;
    for (const auto& a : accounts) index.addAccount(a.account);
    return index;
}

FlowIndex flowIndexOf(const FlowInputs& in) {
    FlowIndex index = accountIndex(in.accounts);
    for (const auto& c : in.categories) index.addCategory(c);
    return index;
}

bool isAsset(const std::string* type) { return type != nullptr && *type == "asset"; }

// The accounts of the balance statements: the listed ones, in the order of the selector, or the
// chosen one alone.
AccountBalances balanceAccounts(const AccountBalances& accounts, std::optional<std::int64_t> selectedAccountId) {
    // Hidden accounts are dropped before the choice is applied, so choosing a hidden one gives an
    // empty list.
    AccountBalances listed = selectableAccounts(accounts);
    if (selectedAccountId) {
        std::erase_if(listed, [&](const auto& a) { return a.account.id != *selectedAccountId; });
    }
    return listed;
}

// A row per account, labelled with its name: two accounts of one name each keep their own row.
void addBalanceRow(StatementSection& section, const store::AccountWithBalance& entry) {
    section.rows.push_back({entry.account.name, entry.balance});
    section.totalCents = format::addCents(section.totalCents, entry.balance);
}

}  // namespace

// Classifies each flow group, sums it under its category on the income or the expense side, and
// closes with income minus expenses. A group without a category goes under the uncategorized name
// of its side.
FinancialStatement buildBankingSummary(const FlowInputs& in) {
    GroupEntries groups(flowIndexOf(in), std::nullopt);
    RowSums income;
    RowSums expenses;
    for (const FlowGroup& g : in.groups) {
        const store::FlowClassification sorted = store::classifyFlow(groups.entryOf(g), groups.flows());
        // A group that is neither adds to no section and so leaves the net income alone.
        if (sorted.flow == store::Flow::neither) continue;
        const bool isIncome = sorted.flow == store::Flow::income;
        const std::string_view name = sorted.category ? std::string_view(sorted.category->name)
                                      : isIncome      ? kUncategorizedIncome
                                                      : kUncategorizedExpense;
        (isIncome ? income : expenses).add(name, signedGroupCents(g, sorted.cents));
    }
    FinancialStatement s;
    s.title = "Banking Summary";
    s.periodLine = periodLine(in.period);
    // Both sections are added even when they have no rows; the closing below reads them by
    // position, income first.
    s.sections.push_back(std::move(income).sortedSection("Revenue / Income"));
    s.sections.push_back(std::move(expenses).sortedSection("Expenses"));
    s.closing = signedClosing("NET INCOME", difference(s.sections[0].totalCents, s.sections[1].totalCents));
    return s;
}

// Looks at the account types on both sides, not at categories. A transfer of 500.00 between two
// asset accounts adds 50000 cents to inflows and to outflows and leaves the net at 0; a payment
// from an asset account to one of another type adds to outflows alone.
FinancialStatement buildCashFlowStatement(const FlowInputs& in) {
    GroupEntries groups(accountIndex(in.accounts), std::nullopt);
    std::int64_t inflows = 0;
    std::int64_t outflows = 0;
    for (const FlowGroup& g : in.groups) {
        const store::Transaction e = groups.entryOf(g);
        const store::FlowIndex& index = groups.flows();
        // An opening balance is where the cash starts, not cash that flowed.
        if (store::touchesEquity(e, index)) continue;
        // A transfer between two asset accounts counts on both sides.
        if (isAsset(index.accountType(e.sourceAccountId))) outflows = format::addCents(outflows, g.cents);
        if (isAsset(index.accountType(e.destinationAccountId))) inflows = format::addCents(inflows, g.cents);
    }
    FinancialStatement s;
    s.title = "Cash Flow Statement";
    s.rows.push_back({"Total Cash Inflows", inflows});
    s.rows.push_back({"Total Cash Outflows", outflows, true});
    s.closing = signedClosing("NET CASH FLOW", difference(inflows, outflows));
    return s;
}

// The same inflow and outflow rule as the cash flow statement, split by category name. A transfer
// between two asset accounts therefore shows under its tag in both sections.
FinancialStatement buildCashFlowByTag(const FlowInputs& in) {
    GroupEntries groups(flowIndexOf(in), std::nullopt);
    RowSums inflows;
    RowSums outflows;
    for (const FlowGroup& g : in.groups) {
        const store::Transaction e = groups.entryOf(g);
        const store::FlowIndex& index = groups.flows();
        if (store::touchesEquity(e, index)) continue;
        const store::Category* category = index.category(e.categoryId);
        const std::string_view tag = category ? std::string_view(category->name) : std::string_view("Uncategorized");
        if (isAsset(index.accountType(e.sourceAccountId))) outflows.add(tag, g.cents);
        if (isAsset(index.accountType(e.destinationAccountId))) inflows.add(tag, g.cents);
    }
    FinancialStatement s;
    s.title = "Cash Flow by Tag";
    s.periodLine = periodLine(in.period);
    // Taken before the sums are given up to sortedSection.
    const std::int64_t net = difference(inflows.total(), outflows.total());
    // A side without rows gets no section here, so a reader of the result must not count on two
    // sections or on their positions.
    if (!inflows.empty()) s.sections.push_back(std::move(inflows).sortedSection("Cash Inflows by Tag"));
    if (!outflows.empty()) s.sections.push_back(std::move(outflows).sortedSection("Cash Outflows by Tag"));
    s.closing = signedClosing("NET CASH FLOW", net);
    return s;
}

FinancialStatement buildAccountsBalanceStatement(const AccountBalances& accounts,
                                                 std::optional<std::int64_t> selectedAccountId) {
    StatementSection all{"All Balances", {}, 0};
    // Every listed balance counts, whatever its type.
    for (const auto& a : balanceAccounts(accounts, selectedAccountId)) addBalanceRow(all, a);
    FinancialStatement s;
    s.title = "Accounts Balance";
    s.note = std::string(kBalancesNote);
    s.sections.push_back(std::move(all));
    return s;
}

FinancialStatement buildNetWorthStatement(const AccountBalances& accounts, std::optional<std::int64_t> selectedAccountId) {
    StatementSection assets{"Assets", {}, 0};
    StatementSection liabilities{"Liabilities", {}, 0};
    for (const auto& a : balanceAccounts(accounts, selectedAccountId)) {
        // Accounts of other types appear in neither section and do not enter the net worth.
        if (a.account.accountType == "asset") addBalanceRow(assets, a);
        if (a.account.accountType == "liability") addBalanceRow(liabilities, a);
    }
    FinancialStatement s;
    s.title = "Networth";
    s.note = std::string(kBalancesNote);
    // Liabilities are subtracted: assets of 100000 cents and liabilities of 25000 close at 75000.
    // The colour is fixed and does not follow the sign.
    s.closing = StatementClosing{"TOTAL EQUITY / NET WORTH", difference(assets.totalCents, liabilities.totalCents),
                                 kStatementIndigo};
    s.sections.push_back(std::move(assets));
    s.sections.push_back(std::move(liabilities));
    return s;
}

// The numbers are the statementIndex values that buildStatementBody tests, so an entry added or
// renumbered here needs the matching change there.
std::vector<StatementMenuGroup> statementMenu() {
    return {
        {"Banking", {{"Banking Summary", 0}, {"Cash Flow", 1}, {"Cash Flow by Tag", 2}}},
        {"Net Worth & Balances", {{"Accounts Balance", 3}, {"Networth", 4}}},
    };
}

// Starts on the first statement, without a chosen account, in the current year. statementYears
// adds that year, so the preset is among the options built from its result.
FinancialStatementsScreenState initialStatementsState(std::int64_t now) {
    return {0, std::nullopt, yearPreset(localYearOf(now))};
}

std::string yearFilterNotice(std::int64_t now) { return "Filtered by current year: " + std::to_string(localYearOf(now)); }

StatementBody buildStatementBody(const StatementBooks& books, const FinancialStatementsScreenState& choice, std::int64_t now) {
    const std::optional<StatementPeriod> period = resolvePeriodPreset(choice.periodPreset, now);
    const int index = choice.statementIndex;
    // Tested before the loading checks, so an unknown statement is reported at once instead of
    // waiting for data.
    if (index < 0 || index > 4) return {StatementBodyKind::notFound, {}};

    const bool flow = index <= 2;
    const bool needsCategories = index == 0 || index == 2;
    // A default body is returned while something this statement needs is not there yet. The cash
    // flow statement and the two balance statements do not wait for categories.
    if (needsCategories && books.categories == nullptr) return {};
    // With a reader the groups come from a query, so the list of transactions may still be
    // loading.
    if (flow && !books.reader && books.transactions.loading) return {};
    if (books.accounts.loading) return {};

    // Static, so that the reference below has a lasting empty list to bind to and the real one is
    // not copied.
    static const AccountBalances noAccounts;
    const AccountBalances& accounts = books.accounts.list ? *books.accounts.list : noAccounts;
    StatementBody body{StatementBodyKind::statement, {}};
    // The balance statements end here: they use neither the period nor the entries.
    if (index == 3) {
        body.statement = buildAccountsBalanceStatement(accounts, choice.selectedAccountId);
        return body;
    }
    if (index == 4) {
        body.statement = buildNetWorthStatement(accounts, choice.selectedAccountId);
        return body;
    }
    static const std::vector<store::Category> noCategories;
    const std::vector<store::Category>& categories = books.categories ? *books.categories : noCategories;
    // Stays empty when there is neither a reader nor a loaded list; the builders then give a
    // statement with zero totals.
    std::vector<FlowGroup> groups;
    if (books.reader) {
        // The query holds one period at most, so the first list of groups in the answer is the one
        // used.
        groups = std::move(books.reader->flowGroups(statementQuery(choice.selectedAccountId, period)).front());
    } else if (books.transactions.list) {
        // The entries are pointers into the loaded list, which is left unchanged until the groups
        // are formed.
        const TransactionRefs entries = statementTransactions(*books.transactions.list, hiddenAccountIds(accountsOf(accounts)),
                                                              choice.selectedAccountId, period);
        groups = groupsOfEntries(entries, FlowIndex(categories, accountsOf(accounts)));
    }
    const FlowInputs inputs{groups, categories, accounts, period};
    // The range check and the returns above leave 0, 1 and 2 here, so the last branch is the
    // statement by tag.
    if (index == 0) {
        body.statement = buildBankingSummary(inputs);
    } else if (index == 1) {
        body.statement = buildCashFlowStatement(inputs);
    } else {
        body.statement = buildCashFlowByTag(inputs);
    }
    return body;
}

}  // namespace kebro::reports

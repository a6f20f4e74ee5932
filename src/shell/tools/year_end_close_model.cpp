/*
 * Works out one calendar year's income and expense balances, turns them into closing entries
 * against an equity account, and runs the dialog state that leads the user through it. Both the
 * displayed net income and the posted entries start from incomeAndExpenseTotals, so they follow
 * the same rules. Loading the accounts starts the first computation, and a change of year starts
 * another. The hard close does not reuse the displayed figure but queries the totals again. The
 * asynchronous steps share the state's members and test a watch after each suspension, because the
 * dialog may have gone meanwhile.
 */
#include "shell/tools/year_end_close_model.h"

#include <ctime>
#include <exception>
#include <utility>

#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/message_text.h"
#include "platform/sql/condition.h"
#include "platform/sql/value.h"
#include "store/data_bridge_repository.h"
#include "store/ledger_id.h"

namespace kebro::shell {

namespace {

constexpr const char* kClassName = "YearEndCloseDialog";

// Sums per income and expense account over one span of dates; every outside value is bound. The "+"
// keeps the planner on the account's own index instead of the voided flag's, which holds every entry.
constexpr const char* kYearTotalsSql =
    "SELECT a.id AS id, a.account_type AS account_type, "
    "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.destination_account_id = a.id "
    "AND +t.voided = 0 AND t.date >= ? AND t.date <= ?), 0) AS debits, "
    "COALESCE((SELECT SUM(t.amount) FROM transactions t WHERE t.source_account_id = a.id "
    "AND +t.voided = 0 AND t.date >= ? AND t.date <= ?), 0) AS credits "
    "FROM accounts a WHERE a.account_type IN ('income', 'expense') ORDER BY a.id";

// A caught failure's own words, whatever was thrown.
std::string ownWords(const std::exception_ptr& e) {
    // An exception_ptr can only be inspected by throwing it again, so the handlers below sort it
    // by type. Something not derived from std::exception carries no readable text and gets the
    // fixed words.
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return messageOf(ex);
    } catch (...) {
        return "Unknown error";
    }
}

std::string describe(const std::exception_ptr& e) { return describeError(Error(ownWords(e))); }

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out)) throw Error("Amount out of range");
    return out;
}

// Only the smallest 64-bit value fails here: its magnitude is one more than the largest positive
// value.
std::int64_t checkedNegate(std::int64_t a) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(std::int64_t(0), a, &out)) throw Error("Amount out of range");
    return out;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Calendar

std::int64_t localUnixSeconds(int year, int month, int day, int hour, int minute, int second) {
    return format::localUnixSeconds(year, month, day, hour, minute, second);
}

int localCalendarYear(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900, so 125 stands for 2025.
    return tm.tm_year + 1900;
}

int currentCalendarYear() { return localCalendarYear(static_cast<std::int64_t>(std::time(nullptr))); }

YearBounds localYearBounds(int year) {
    // Times are whole seconds, so an inclusive 23:59:59 leaves no gap before the next year's first
    // second and no overlap with it.
    return YearBounds{localUnixSeconds(year, 1, 1, 0, 0, 0), localUnixSeconds(year, 12, 31, 23, 59, 59)};
}

std::vector<int> closeYearChoices(int currentYear) {
    std::vector<int> years;
    for (int i = 0; i < 10; ++i) years.push_back(currentYear - i);
    return years;
}

// ------------------------------------------------------------------------------------------------
// Figures

std::int64_t YearAccountTotals::debitBalance() const {
    // Positive when debits prevail, as is usual for an expense account, and negative when credits
    // do. An income account with debits 500 and credits 12500 gives -12000.
    std::int64_t out = 0;
    if (__builtin_sub_overflow(debits, credits, &out)) throw Error("Amount out of range");
    return out;
}

std::vector<YearAccountTotals> incomeAndExpenseTotals(store::BooksDatabase& database, int year) {
    const YearBounds bounds = localYearBounds(year);
    // The query has four positional placeholders, a date range for the debits and then one for the
    // credits, so the same pair is bound twice in that order.
    const std::vector<sql::Value> args{sql::Value{bounds.first}, sql::Value{bounds.last}, sql::Value{bounds.first},
                                       sql::Value{bounds.last}};
    std::vector<YearAccountTotals> out;
    for (const sql::ResultRow& row : database.customSelect(kYearTotalsSql, args)) {
        // An account without entries in the year still yields a row with both sums 0;
        // closingEntries passes over it later.
        out.push_back(YearAccountTotals{row.integer("id").value_or(0), row.text("account_type").value_or(""),
                                        row.integer("debits").value_or(0), row.integer("credits").value_or(0)});
    }
    return out;
}

std::int64_t netIncomeOf(const std::vector<YearAccountTotals>& totals) {
    // Income counts credits − debits and expenses debits − credits: both are minus the debit balance.
    std::int64_t net = 0;
    // With income credits of 500000 and expense debits of 120000, the debit balances are -500000
    // and 120000; negated and added they give 380000, a profit of $3800.00.
    for (const YearAccountTotals& t : totals) net = checkedAdd(net, checkedNegate(t.debitBalance()));
    return net;
}

std::int64_t computeNetIncome(store::BooksDatabase& database, int year) {
    return netIncomeOf(incomeAndExpenseTotals(database, year));
}

std::string closingPayee(int year) { return "Year-End Close " + std::to_string(year); }

std::optional<std::int64_t> transferCategoryId(store::BooksDatabase& database) {
    const auto& table = database.categories();
    const std::vector<sql::OrderTerm> byId{sql::ascending(table.col("id"))};
    // An exact name and type match wins, the lowest id first if there are several. Failing that,
    // the lowest id among categories of type "transfer" is taken, and with none the closing
    // entries carry no category.
    auto named = database.select(table,
                                 sql::equals(table.col("name"), std::string("Transfer")) &&
                                     sql::equals(table.col("type"), std::string("transfer")),
                                 byId, 1);
    if (!named.empty()) return named.front().id;
    auto anyTransfer = database.select(table, sql::equals(table.col("type"), std::string("transfer")), byId, 1);
    if (!anyTransfer.empty()) return anyTransfer.front().id;
    return std::nullopt;
}

std::vector<store::TransactionsCompanion> closingEntries(const std::vector<YearAccountTotals>& totals,
                                                         std::int64_t equityAccountId, int year,
                                                         std::optional<std::int64_t> categoryId) {
    // This second still lies inside the range that incomeAndExpenseTotals sums, so the posted
    // entries count towards the year they close and bring its balances to zero.
    const sql::DateTime date = sql::fromUnixSeconds(localYearBounds(year).last);
    std::vector<store::TransactionsCompanion> entries;
    for (const YearAccountTotals& t : totals) {
        const std::int64_t balance = t.debitBalance();
        if (balance == 0) continue;
        // A debit balance is cleared by crediting the account (it becomes the source), a credit
        // balance by debiting it; the equity account takes the other side.
        const bool creditAccount = balance > 0;
        // The amount is always positive; direction lies in source and destination alone. A balance
        // of -500000 becomes 500000 from equity to the account, whose debits then equal its
        // credits. A balance of 120000 moves from the account to equity.
        const std::int64_t amount = creditAccount ? balance : checkedNegate(balance);
        const std::int64_t source = creditAccount ? t.accountId : equityAccountId;
        const std::int64_t destination = creditAccount ? equityAccountId : t.accountId;
        // One generated id is split over the entry: the low half goes to insert, the high half
        // travels in the optional fields.
        const store::LedgerId id = store::generateLedgerId();
        store::TransactionsCompanion others;
        others.tbTransferIdHigh = id.high;
        others.categoryId = categoryId;
        entries.push_back(
            store::TransactionsCompanion::insert(id.low, source, destination, amount, date, closingPayee(year), others));
    }
    return entries;
}

// ------------------------------------------------------------------------------------------------
// Texts

std::string formatNetIncome(std::int64_t cents) {
    const bool negative = cents < 0;
    // Through unsigned arithmetic, so that the most negative figure has a magnitude too.
    const std::uint64_t magnitude = negative ? std::uint64_t(0) - static_cast<std::uint64_t>(cents)
                                             : static_cast<std::uint64_t>(cents);
    // The sign is written separately because whole dollars alone would lose it: -5 cents has
    // magnitude 5, so 0 dollars and fraction 5, padded to "$-0.05".
    const std::uint64_t fraction = magnitude % 100;
    return std::string("$") + (negative ? "-" : "") + std::to_string(magnitude / 100) + "." +
           (fraction < 10 ? "0" : "") + std::to_string(fraction);
}

std::string equityAccountLabel(const store::Account& account) {
    return account.name + " (" + account.currency + ")";
}

std::string hardCloseConfirmationText(int year, const std::string& accountName) {
    return "Are you absolutely sure you want to hard close the year " + std::to_string(year) +
           "? This will post closing entries to zero out all Income and Expense accounts and move the balance to " +
           accountName + ". This action cannot be easily undone.";
}

std::string hardCloseSuccessText(int year) {
    return "Books for " + std::to_string(year) + " have been successfully closed.";
}

std::vector<store::Account> equityAccountsOf(const std::vector<store::Account>& accounts) {
    std::vector<store::Account> out;
    for (const store::Account& a : accounts) {
        // The order is kept because loadEquityAccounts preselects the first account returned here,
        // which is the first by name as getAllAccounts sorts them.
        if (a.accountType == "equity" && !a.isHidden) out.push_back(a);
    }
    return out;
}

// ------------------------------------------------------------------------------------------------
// Services

YearEndCloseServices YearEndCloseServices::fromScope(ProviderScope& scope) {
    YearEndCloseServices s;
    // The callbacks keep only this pointer, so the scope must outlive the services. Each call asks
    // the scope again, so locked books make that call fail and not the construction.
    ProviderScope* owner = &scope;
    s.database = [owner]() -> store::BooksDatabase& { return owner->read(store::databaseProvider); };
    s.recordTransactionBatch = [owner](std::vector<store::TransactionsCompanion> entries) {
        return owner->read(store::repositoryProvider).recordTransactionBatch(std::move(entries));
    };
    s.currentYear = [] { return currentCalendarYear(); };
    return s;
}

// ------------------------------------------------------------------------------------------------
// State

YearEndCloseDialogState::YearEndCloseDialogState(YearEndCloseServices services) : services_(std::move(services)) {
    const int now = services_.currentYear ? services_.currentYear() : currentCalendarYear();
    years_ = closeYearChoices(now);
    // The year before the current one is preselected: in 2026 the menu begins with 2026 and the
    // selection is 2025, its second entry.
    selectedYear_ = now - 1;
}

// A step still suspended holds a pointer to this object. Revoking makes its watch false, so it
// stops using members when it resumes.
YearEndCloseDialogState::~YearEndCloseDialogState() { alive_.revoke(); }

Task<void> YearEndCloseDialogState::loadEquityAccounts() {
    isLoading_ = true;
    accountsFailure_.reset();
    notify();
    // Taken before the suspension and kept in the coroutine's own frame, so it can be tested
    // afterwards without touching this object.
    const Alive::Watch watch = alive_.watch();
    co_await yieldToLoop();
    if (!watch) co_return;

    std::vector<store::Account> accounts;
    try {
        accounts = services_.database().getAllAccounts();
    } catch (...) {
        // Said in the dialog, in place of what it cannot offer; its close button still works.
        accountsFailure_ = "Could not read the accounts: " + ownWords(std::current_exception());
    }
    if (accountsFailure_) {
        logLine(kClassName, *accountsFailure_);
        isLoading_ = false;
        notify();
        co_return;
    }
    equityAccounts_ = equityAccountsOf(accounts);
    // Without a visible equity account nothing is selected and no close can run, but the net
    // income is still computed below.
    selectedEquityAccount_ = equityAccounts_.empty() ? std::nullopt : std::optional(equityAccounts_.front());
    isLoading_ = false;
    notify();
    start(recomputeNetIncome(), kClassName);
}

Task<void> YearEndCloseDialogState::recomputeNetIncome() {
    // Each computation takes a number. If 7 is waiting when a new year starts 8, then 7 finds a
    // different number on resuming and returns, leaving isComputing_ set for 8 to clear.
    const std::uint64_t mine = ++computation_;
    isComputing_ = true;
    netIncomeFailure_.reset();
    notify();
    const Alive::Watch watch = alive_.watch();
    co_await yieldToLoop();
    // A change of year meanwhile started a newer computation, which will deliver the figure.
    if (!watch || mine != computation_) co_return;

    try {
        // Nothing suspends between the number check and this read, so selectedYear_ is the year
        // this computation was started for. If it throws, netIncome_ keeps its earlier value,
        // which is why netIncomeFailure_ has to be consulted first.
        netIncome_ = computeNetIncome(services_.database(), selectedYear_);
    } catch (...) {
        // A wrong figure would be worse than none: the dialog says why there is none, and the close
        // stays disabled.
        netIncomeFailure_ = "Could not compute the net income of " + std::to_string(selectedYear_) + ": " +
                            ownWords(std::current_exception());
        logLine(kClassName, *netIncomeFailure_);
    }
    isComputing_ = false;
    notify();
}

void YearEndCloseDialogState::selectYear(int year) {
    // Stored before the start because recomputeNetIncome reads the year from this member. Choosing
    // the same year again computes afresh.
    selectedYear_ = year;
    start(recomputeNetIncome(), kClassName);
}

void YearEndCloseDialogState::selectEquityAccount(std::size_t index) {
    // An index past the end, which includes any index into an empty list, changes nothing and
    // sends no signal.
    if (index >= equityAccounts_.size()) return;
    selectedEquityAccount_ = equityAccounts_[index];
    notify();
}

Task<void> YearEndCloseDialogState::performHardClose(YearEndCloseUi ui) {
    if (!selectedEquityAccount_ || isClosing_) co_return;
    // Year and account are copied before the confirmation, so what gets posted is what its text
    // named, even if the selection changes while it is open.
    const int year = selectedYear_;
    const store::Account equity = *selectedEquityAccount_;
    const Alive::Watch watch = alive_.watch();

    const bool confirmed = ui.confirm ? co_await ui.confirm(hardCloseConfirmationText(year, equity.name)) : false;
    // isClosing_ is tested again because it is set only after the answer: two presses could each
    // have opened a confirmation, and the second yes must stop here.
    if (!watch || !confirmed || isClosing_) co_return;

    // Held until the posting ends, so that a second press cannot post the same year twice.
    isClosing_ = true;
    notify();
    std::optional<std::string> failure;
    try {
        store::BooksDatabase& database = services_.database();
        // Figured afresh now, from what the books hold at this moment.
        std::vector<store::TransactionsCompanion> entries =
            closingEntries(incomeAndExpenseTotals(database, year), equity.id, year, transferCategoryId(database));
        // With every balance at zero nothing is posted, and the close still ends with the success
        // message.
        if (!entries.empty()) co_await services_.recordTransactionBatch(std::move(entries));
    } catch (...) {
        failure = describe(std::current_exception());
    }

    if (failure) {
        logLine(kClassName, "Hard close of " + std::to_string(year) + " failed: " + *failure);
        // The dialog may have gone during the posting, so members are touched only under the
        // watch. The message comes from the coroutine's own copy of ui and is shown either way.
        if (watch) {
            isClosing_ = false;
            notify();
        }
        if (ui.showMessage) ui.showMessage(kHardCloseFailedPrefix + *failure, colours::red, kToolMessageMs);
        co_return;
    }
    if (watch) {
        // Cleared and announced before ui.close, since this object may no longer exist once that
        // call returns.
        isClosing_ = false;
        notify();
        // Closing may take this state down with the dialog: nothing of it is touched afterwards.
        if (ui.close) ui.close();
    }
    if (ui.showMessage) ui.showMessage(hardCloseSuccessText(year), std::nullopt, kToolMessageMs);
}

}  // namespace kebro::shell

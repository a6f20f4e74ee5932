#pragma once
// The year-end close: what the "Year-End Close (Hard Close)" dialog shows and does, without any
// widget. The dialog offers the current calendar year and the nine before it, the visible equity
// accounts, and the chosen year's net income; its hard close moves the year's balance of every
// income and expense account into the chosen equity account.
//
// Figures, all in cents and all over the non-voided entries dated within the year in local time
// (1 January 00:00:00 to 31 December 23:59:59), where an entry debits its destination and credits
// its source:
//   net income = Σ income accounts (credits − debits) − Σ expense accounts (debits − credits),
// roots included and every namespace counted. The hard close posts, in one batch, one entry per
// income or expense account whose balance for the year is not zero, bringing it to zero against the
// equity account, dated 31 December 23:59:59, payee "Year-End Close <year>", in the "Transfer"
// category so that reports do not count it as income or expense. Once a year is closed its balances
// are zero, so closing it again posts nothing.
//
// What the model does not do: it shows nothing itself (the view renders it and answers the
// confirmation), and it neither reads nor writes the soft-closed year.
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/providers.h"
#include "shell/tools/tool_messages.h"
#include "store/books_database.h"
#include "store/companions.h"
#include "store/rows.h"

namespace kebro::shell {

// --- calendar, in the machine's local time

// The Unix seconds of a local date and time (daylight saving time as it falls on that day).
std::int64_t localUnixSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The calendar year of a moment, in local time.
int localCalendarYear(std::int64_t unixSeconds);
// The year now, in local time.
int currentCalendarYear();

// The first and the last second of a calendar year in local time, both inclusive.
struct YearBounds {
    std::int64_t first = 0;
    std::int64_t last = 0;
};
YearBounds localYearBounds(int year);

// The year menu: `currentYear` and the nine years before it, newest first.
std::vector<int> closeYearChoices(int currentYear);

// --- figures

// One income or expense account's sums over a year's non-voided entries.
struct YearAccountTotals {
    std::int64_t accountId = 0;
    std::string accountType;
    std::int64_t debits = 0;
    std::int64_t credits = 0;
    // debits − credits; throws kebro::Error("Amount out of range") when that leaves 64 bits.
    std::int64_t debitBalance() const;
};

// Every account of type "income" or "expense" (roots, hidden accounts and every namespace
// included) with its sums over `year`, by account id. Throws kebro::Error on a database failure or
// when a sum leaves the 64-bit range.
std::vector<YearAccountTotals> incomeAndExpenseTotals(store::BooksDatabase& database, int year);
// Income minus expenses, in cents, from those totals; overflow throws kebro::Error.
std::int64_t netIncomeOf(const std::vector<YearAccountTotals>& totals);
// The net income of `year` in cents.
std::int64_t computeNetIncome(store::BooksDatabase& database, int year);

// The payee of every closing entry of `year`: "Year-End Close 2025".
std::string closingPayee(int year);
// The id of the category named "Transfer", or none when the books have none.
std::optional<std::int64_t> transferCategoryId(store::BooksDatabase& database);
// The closing entries that bring every account of `totals` to zero against `equityAccountId`,
// dated the last second of `year`, each with a fresh ledger transfer id; none for a zero balance.
std::vector<store::TransactionsCompanion> closingEntries(const std::vector<YearAccountTotals>& totals,
                                                         std::int64_t equityAccountId, int year,
                                                         std::optional<std::int64_t> categoryId);

// --- texts

// "$" + the figure with exactly two decimals and no grouping; a negative one as "$-12.30".
std::string formatNetIncome(std::int64_t cents);
// The account menu's label: "Retained Earnings (USD)".
std::string equityAccountLabel(const store::Account& account);
// The confirmation's text, naming the account by its name alone.
std::string hardCloseConfirmationText(int year, const std::string& accountName);
// "Books for 2025 have been successfully closed."
std::string hardCloseSuccessText(int year);
inline constexpr const char* kHardCloseFailedPrefix = "Hard close failed: ";

// The accounts the dialog offers: type "equity" and not hidden, in the order given.
std::vector<store::Account> equityAccountsOf(const std::vector<store::Account>& accounts);

// --- the dialog's state

// What the dialog needs from the program.
struct YearEndCloseServices {
    // The books; throws while they are locked.
    std::function<store::BooksDatabase&()> database;
    // Posts the entries to the ledger and stores them in one transaction (all or none).
    std::function<Task<void>(std::vector<store::TransactionsCompanion>)> recordTransactionBatch;
    // The calendar year now.
    std::function<int()> currentYear;

    // The program's own: the books and repository of `scope`, the local clock.
    static YearEndCloseServices fromScope(ProviderScope& scope);
};

// What the view lends the model for one hard close.
struct YearEndCloseUi {
    // Shows the confirmation with this text; true only for an explicit yes.
    std::function<Task<bool>(std::string text)> confirm;
    // Closes the dialog.
    std::function<void()> close;
    // Shows a transient message; it stays usable after the dialog is gone.
    ToolMessageSink showMessage;
};

class YearEndCloseDialogState {
public:
    explicit YearEndCloseDialogState(YearEndCloseServices services);
    YearEndCloseDialogState(const YearEndCloseDialogState&) = delete;
    YearEndCloseDialogState& operator=(const YearEndCloseDialogState&) = delete;
    ~YearEndCloseDialogState();

    int selectedYear() const { return selectedYear_; }
    const std::optional<store::Account>& selectedEquityAccount() const { return selectedEquityAccount_; }
    const std::vector<store::Account>& equityAccounts() const { return equityAccounts_; }
    bool isLoading() const { return isLoading_; }
    // The chosen year's net income in cents.
    std::int64_t netIncome() const { return netIncome_; }
    bool isComputing() const { return isComputing_; }
    // A hard close is being posted.
    bool isClosing() const { return isClosing_; }
    const std::vector<int>& yearChoices() const { return years_; }
    // What a failed read said, in its own words: "Could not read the accounts: …" (the dialog then
    // has nothing to offer) or "Could not compute the net income of 2025: …" (no figure is shown
    // until another year computes). None while every read succeeded.
    std::optional<std::string> readFailure() const { return accountsFailure_ ? accountsFailure_ : netIncomeFailure_; }
    // The accounts are read and offered: the dialog is past its loading and no read of them failed.
    bool accountsRead() const { return !isLoading_ && !accountsFailure_; }
    bool canPerformHardClose() const {
        return !equityAccounts_.empty() && !isComputing_ && !isClosing_ && !accountsFailure_ && !netIncomeFailure_;
    }

    // Emitted after every change the view should draw.
    sigc::signal<void()>& changed() { return changed_; }

    // Reads the accounts, keeps the visible equity accounts, picks the first and starts the
    // computation. A failed read ends the loading with its readFailure.
    Task<void> loadEquityAccounts();
    // Computes the net income of the selected year. A newer computation supersedes one still
    // waiting; a failed one ends the computing with its readFailure, and the close stays disabled
    // until another year computes.
    Task<void> recomputeNetIncome();
    // Stores the year and starts the computation at once.
    void selectYear(int year);
    // Stores the account at `index` of equityAccounts(); the figure stays.
    void selectEquityAccount(std::size_t index);
    // Confirmation, closing entries, closing of the dialog and message.
    Task<void> performHardClose(YearEndCloseUi ui);

    // Ends every running step quietly (the dialog is going).
    void dispose() { alive_.revoke(); }

private:
    void notify() { changed_.emit(); }

    YearEndCloseServices services_;
    std::vector<int> years_;
    int selectedYear_ = 0;
    std::optional<store::Account> selectedEquityAccount_;
    std::vector<store::Account> equityAccounts_;
    bool isLoading_ = true;
    std::int64_t netIncome_ = 0;
    bool isComputing_ = false;
    bool isClosing_ = false;
    std::optional<std::string> accountsFailure_;
    std::optional<std::string> netIncomeFailure_;
    std::uint64_t computation_ = 0;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::shell

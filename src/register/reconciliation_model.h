#pragma once
// The bank reconciliation page without GTK: which account is reconciled, the statement's closing
// day and its two balances as typed, the entries ticked as cleared, and the baseline that a new
// reconciliation starts from.
//
// Reconciliation keeps no records of its own: an entry is reconciled exactly when its `reconciled`
// flag is set, and the baseline (the beginning balance and the next statement day) is worked out
// each time from the reconciled entries of the account.
//
// Balances are typed in currency units and read into integer cents ("," removed, so "1,234.56" is
// 123456 cents); a text that does not read counts as 0 and is never rewritten by reading it.
//
// What it does not do: read the books (the page hands it the baseline figures), classify or total
// the ticked entries (reconciliation_checklist.h) or draw anything.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/providers.h"
#include "platform/sql/value.h"
#include "register/journal_register_model.h"
#include "store/books_database.h"
#include "store/rows.h"

namespace kebro::journal {

// A typed balance in cents: "," removed, then read as an exact decimal; 0 when it does not read.
std::int64_t readBalanceField(std::string_view text);
// Cents as a balance field shows them: two decimals, no grouping, a leading "-" when negative.
std::string formatBalanceField(std::int64_t cents);

// The last moment of the local calendar day of `date`: 23:59:59.999 that day.
sql::DateTime statementDayEnd(sql::DateTime date);
// Local midnight of the last day of the month after the month of `date` (15 Jan 2024 → 29 Feb 2024).
sql::DateTime lastDayOfFollowingMonth(sql::DateTime date);

// The candidate entries of a reconciliation: the account's entries on either side that are not
// voided and are dated on or before `dayEndSeconds`, newest first by (date, id).
EntryList reconciliationTransactions(store::BooksDatabase& db, std::int64_t accountId, std::int64_t dayEndSeconds);

// Keyed by (account id, the statement day's end in whole Unix seconds); equal keys share a stream.
using ReconciliationKey = std::pair<std::int64_t, std::int64_t>;
extern const StreamFamily<EntryList, ReconciliationKey> reconciliationTransactionsProvider;

// The accounts the dropdown offers: the given ones that are not hidden, in their order.
std::vector<store::Account> keptReconciliationAccounts(const std::vector<store::Account>& accounts);
// "Checking (ASSET)".
std::string reconciliationAccountLabel(const store::Account& account);

class ReconciliationPageState {
public:
    // `pageAccount` is taken unless it is hidden; `now` is the first statement day.
    ReconciliationPageState(std::optional<store::Account> pageAccount, sql::DateTime now);

    const std::optional<store::Account>& account() const { return account_; }
    sql::DateTime statementEndingDate() const { return statementEndingDate_; }
    ReconciliationKey streamKey() const;

    std::string beginningBalanceText = "0.00";
    std::string endingBalanceText = "0.00";
    std::unordered_set<std::int64_t> clearedIds;
    bool showReconciled = false;

    // Settles the account against the dropdown's accounts: when there is none or it is not among
    // them, the first of them (none when empty). True when that made an account whose baseline is
    // to be loaded.
    bool settleAccount(const std::vector<store::Account>& kept);
    // A dropdown choice: the account, no ticks, an ending balance of "0.00". False (and nothing
    // changed) when no kept account has that id.
    bool selectReconciliationAccount(std::int64_t accountId, const std::vector<store::Account>& kept);
    // The page handed another row for its account (a rename, say). A row equal to the one the page
    // had changes nothing; otherwise the account is taken (none when hidden) and the ticks emptied.
    // True when an account resulted whose baseline is to be loaded.
    bool updatePageAccount(const std::optional<store::Account>& pageAccount);
    const std::optional<store::Account>& pageAccount() const { return pageAccount_; }

    // The beginning balance from the reconciled total; with a last reconciled date, the statement
    // day moves to the last day of the month after it.
    void applyReconciliationBaseline(std::int64_t reconciledCents, std::optional<sql::DateTime> lastReconciled);
    // The beginning balance alone, from the reconciled total.
    void syncBeginningBalance(std::int64_t reconciledCents);
    // A picked statement day (midnight of it); the ticks stay.
    void applyPickedSelection(sql::DateTime day);

    void toggleClearedItem(std::int64_t id);
    // The next statement period: the old ending balance begins it, nothing is ticked, and the
    // statement day is the last day of the month after the old one.
    void rollToNextStatement(std::int64_t endingCents);

private:
    std::optional<store::Account> pageAccount_;
    std::optional<store::Account> account_;
    sql::DateTime statementEndingDate_;
};

// The account's reconciled total in cents and the date of its last reconciled entry.
struct ReconciliationBaseline {
    std::int64_t reconciledCents = 0;
    std::optional<sql::DateTime> lastReconciled;
};
ReconciliationBaseline readReconciliationBaseline(store::BooksDatabase& db, std::int64_t accountId);

}  // namespace kebro::journal

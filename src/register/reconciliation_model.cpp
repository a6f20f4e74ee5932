#include "register/reconciliation_model.h"

#include <ctime>

#include "platform/format.h"
#include "store/books_providers.h"

namespace kebro::journal {

namespace {

std::tm localDay(sql::DateTime date) {
    const std::time_t t = static_cast<std::time_t>(sql::toUnixSeconds(date));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw Error("Date out of range");
    return tm;
}

}  // namespace

std::int64_t readBalanceField(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (char c : text) {
        if (c != ',') plain += c;
    }
    return format::parseAmountCents(plain).value_or(0);
}

std::string formatBalanceField(std::int64_t cents) {
    const bool negative = cents < 0;
    // Unsigned, so the most negative amount has a magnitude too.
    const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string fraction = std::to_string(magnitude % 100);
    if (fraction.size() < 2) fraction.insert(0, "0");
    return (negative ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

sql::DateTime statementDayEnd(sql::DateTime date) {
    const std::tm day = localDay(date);
    const std::int64_t seconds = format::localUnixSeconds(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, 23, 59, 59);
    return sql::fromUnixSeconds(seconds) + std::chrono::milliseconds(999);
}

sql::DateTime lastDayOfFollowingMonth(sql::DateTime date) {
    const std::tm day = localDay(date);
    // Day 0 of the month after next is the last day of the next month; the calendar rolls month 13
    // and 14 into the following year.
    return sql::fromUnixSeconds(format::localUnixSeconds(day.tm_year + 1900, day.tm_mon + 1 + 2, 0));
}

EntryList reconciliationTransactions(store::BooksDatabase& db, std::int64_t accountId, std::int64_t dayEndSeconds) {
    // Two arms, each walking its (account, date, id) index from the statement day back, merged in the
    // register's order; an entry with the account on both sides comes once, from the first arm. The
    // "+" keeps the planner off the voided flag's own index, which would read every entry.
    static constexpr const char* kSql =
        "SELECT * FROM transactions WHERE source_account_id = ?1 AND date <= ?2 AND +voided = 0 "
        "UNION ALL "
        "SELECT * FROM transactions WHERE destination_account_id = ?1 AND source_account_id <> ?1 "
        "AND date <= ?2 AND +voided = 0 "
        "ORDER BY date DESC, id DESC";
    const auto rows = db.customSelect(kSql, {sql::Value{accountId}, sql::Value{dayEndSeconds}});
    EntryList out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(store::Transaction::readRow(r));
    return out;
}

const StreamFamily<EntryList, ReconciliationKey> reconciliationTransactionsProvider{
    {"transactions"}, [](Ref& ref, const ReconciliationKey& key) {
        auto& db = ref.watch(store::databaseProvider);
        ref.rerunOnWrites(db.tablesChanged());
        return reconciliationTransactions(db, key.first, key.second);
    }};

std::vector<store::Account> keptReconciliationAccounts(const std::vector<store::Account>& accounts) {
    std::vector<store::Account> kept;
    for (const auto& a : accounts) {
        if (!a.isHidden) kept.push_back(a);
    }
    return kept;
}

std::string reconciliationAccountLabel(const store::Account& account) {
    std::string type = account.accountType;
    for (char& c : type) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return account.name + " (" + type + ")";
}

ReconciliationPageState::ReconciliationPageState(std::optional<store::Account> pageAccount, sql::DateTime now)
    : pageAccount_(std::move(pageAccount)), statementEndingDate_(now) {
    if (pageAccount_ && !pageAccount_->isHidden) account_ = pageAccount_;
}

ReconciliationKey ReconciliationPageState::streamKey() const {
    return {account_ ? account_->id : 0, sql::toUnixSeconds(statementDayEnd(statementEndingDate_))};
}

bool ReconciliationPageState::settleAccount(const std::vector<store::Account>& kept) {
    if (account_) {
        for (const auto& a : kept) {
            if (a.id == account_->id) return false;
        }
    }
    if (kept.empty()) {
        account_.reset();
        return false;
    }
    account_ = kept.front();
    return true;
}

bool ReconciliationPageState::selectReconciliationAccount(std::int64_t accountId,
                                                          const std::vector<store::Account>& kept) {
    for (const auto& a : kept) {
        if (a.id != accountId) continue;
        account_ = a;
        clearedIds.clear();
        endingBalanceText = "0.00";
        return true;
    }
    return false;
}

bool ReconciliationPageState::updatePageAccount(const std::optional<store::Account>& pageAccount) {
    if (pageAccount == pageAccount_) return false;
    pageAccount_ = pageAccount;
    account_ = pageAccount && !pageAccount->isHidden ? pageAccount : std::optional<store::Account>();
    clearedIds.clear();
    return account_.has_value();
}

void ReconciliationPageState::applyReconciliationBaseline(std::int64_t reconciledCents,
                                                          std::optional<sql::DateTime> lastReconciled) {
    beginningBalanceText = formatBalanceField(reconciledCents);
    if (lastReconciled) statementEndingDate_ = lastDayOfFollowingMonth(*lastReconciled);
}

void ReconciliationPageState::syncBeginningBalance(std::int64_t reconciledCents) {
    beginningBalanceText = formatBalanceField(reconciledCents);
}

void ReconciliationPageState::applyPickedSelection(sql::DateTime day) { statementEndingDate_ = day; }

void ReconciliationPageState::toggleClearedItem(std::int64_t id) {
    if (!clearedIds.erase(id)) clearedIds.insert(id);
}

void ReconciliationPageState::rollToNextStatement(std::int64_t endingCents) {
    beginningBalanceText = formatBalanceField(endingCents);
    endingBalanceText = "0.00";
    clearedIds.clear();
    statementEndingDate_ = lastDayOfFollowingMonth(statementEndingDate_);
}

ReconciliationBaseline readReconciliationBaseline(store::BooksDatabase& db, std::int64_t accountId) {
    ReconciliationBaseline baseline;
    baseline.reconciledCents = db.getReconciledBalanceCents(accountId);
    baseline.lastReconciled = db.getLastReconciledDate(accountId);
    return baseline;
}

}  // namespace kebro::journal

#include "register/reconciliation_model.h"

#include <algorithm>
#include <ctime>

#include "platform/format.h"
#include "platform/text/shared_text.h"
#include "store/books_providers.h"

namespace kebro::journal {

namespace {

std::tm localDay(sql::DateTime date) {
    const std::time_t t = static_cast<std::time_t>(sql::toUnixSeconds(date));
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw Error("Date out of range");
    return tm;
}

constexpr std::int64_t kCandidatePageRows = 2048;

// One page of candidates: the rows below `key` (the statement day's end on the first page, the
// last row read on the next ones), at most ?4 of them.
std::string candidatePageSql(const std::string& key) {
    return "SELECT * FROM transactions WHERE source_account_id = ?1 AND " + key + " AND +voided = 0 "
           "UNION ALL "
           "SELECT * FROM transactions WHERE destination_account_id = ?1 AND source_account_id <> ?1 AND " + key +
           " AND +voided = 0 "
           "ORDER BY date DESC, id DESC LIMIT ?4";
}

// The entry from a result of the table's own columns in the table's order ("SELECT *"), read by
// position: looking each of its sixteen columns up by name cost more than the query itself.
store::Transaction entryInColumnOrder(const sql::ResultRow& r) {
    const sql::TableDef& def = store::Transaction::definition();
    store::Transaction t{};
    std::size_t i = 0;
    store::Transaction::forEachField(t, [&](auto& field) {
        const sql::ColumnDef& c = def.columns[i];
        if (i >= r.size() || r.name(i) != c.name) store::rows_detail::throwMissing(c, c.name);
        store::rows_detail::readField(c, &r.value(i++), c.name, field);
    });
    return t;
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
    // "+" keeps the planner off the voided flag's own index, which would read every entry. Read in
    // pages, each starting below the last row of the one before: a list of result rows as long as the
    // account's entries would cost more than the query (the memory alone, fresh pages of it each time).
    static const std::string kFirstPage = candidatePageSql("date <= ?2");
    static const std::string kNextPage = candidatePageSql("(date, id) < (?2, ?3)");
    // Room for every candidate made once: a list grown row by row copies itself over and over. The
    // two counts read the indexes alone, and count voided entries and the account's entries with
    // itself twice, so they never fall short.
    static constexpr const char* kCountSql =
        "SELECT (SELECT count(*) FROM transactions WHERE source_account_id = ?1 AND date <= ?2) + "
        "(SELECT count(*) FROM transactions WHERE destination_account_id = ?1 AND date <= ?2) AS n";
    const auto counted = db.customSelect(kCountSql, {sql::Value{accountId}, sql::Value{dayEndSeconds}});
    const std::int64_t room = counted.empty() ? 0 : counted[0].integer("n").value_or(0);
    EntryList out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, room)));
    // Equal texts of the list (a payee on many entries) are kept once.
    InternScope texts;
    std::vector<sql::ResultRow> page = db.customSelect(
        kFirstPage, {sql::Value{accountId}, sql::Value{dayEndSeconds}, sql::Value{}, sql::Value{kCandidatePageRows}});
    while (true) {
        for (const auto& r : page) out.push_back(entryInColumnOrder(r));
        if (static_cast<std::int64_t>(page.size()) < kCandidatePageRows) break;
        const store::Transaction& last = out.back();
        page = db.customSelect(kNextPage, {sql::Value{accountId}, sql::Value{sql::toUnixSeconds(last.date)},
                                           sql::Value{last.id}, sql::Value{kCandidatePageRows}});
    }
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

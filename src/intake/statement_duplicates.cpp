/*
 * Decides which statement rows are already in the books and sets their duplicate and selection
 * flags. Rows are first grouped by the account they post to, so stored ids are fetched once per
 * account and the fuzzy index is built only for accounts that have rows with generated ids. That
 * index loads the entries around those rows' dates in one query and buckets them by amount
 * magnitude and day, so a row is compared with three small buckets.
 */
#include "intake/statement_duplicates.h"

#include <unordered_set>

#include "intake/statement_fields.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

constexpr std::int64_t kDaySeconds = 86400;

// Division truncates toward zero, which would put the second before 1970 on day 0 together with
// the day after it. Stepping down on a negative remainder keeps days equal in length: -1 gives -1,
// and -86400 also gives -1.
std::int64_t floorDay(std::int64_t seconds) {
    std::int64_t q = seconds / kDaySeconds;
    if (seconds % kDaySeconds != 0 && seconds < 0) --q;
    return q;
}

}  // namespace

FuzzyEntryIndex::FuzzyEntryIndex(store::BooksDatabase& database, std::int64_t first, std::int64_t last,
                                 std::optional<std::int64_t> accountId) {
    // The span is widened by a day because matches() looks a day either way. A date passed to
    // matches() must lie within [first, last], or entries near it may not have been loaded.
    const std::vector<sql::ResultRow> rows =
        accountId ? database.customSelect("SELECT amount, date, payee FROM transactions WHERE date >= ?1 AND date <= ?2 "
                                          "AND (source_account_id = ?3 OR destination_account_id = ?3)",
                                          {sql::Value{first - kDaySeconds}, sql::Value{last + kDaySeconds},
                                           sql::Value{*accountId}})
                  : database.customSelect("SELECT amount, date, payee FROM transactions WHERE date >= ? AND date <= ?",
                                          {sql::Value{first - kDaySeconds}, sql::Value{last + kDaySeconds}});
    for (const auto& row : rows) {
        const std::int64_t seconds = row.integer("date").value_or(0);
        entries_[{centsMagnitude(row.integer("amount").value_or(0)), floorDay(seconds)}].push_back(
            {seconds, row.text("payee").value_or(""), std::nullopt});
    }
}

bool FuzzyEntryIndex::matches(std::int64_t cents, sql::DateTime date, std::string_view payee) const {
    const std::int64_t at = sql::toUnixSeconds(date);
    const std::int64_t day = floorDay(at);
    const std::string needle = text::lowerCase(text::trimWhitespace(payee));
    for (std::int64_t k = day - 1; k <= day + 1; ++k) {
        const auto bucket = entries_.find({centsMagnitude(cents), k});
        if (bucket == entries_.end()) continue;
        for (const Entry& e : bucket->second) {
            // Neighbouring day buckets reach further than 24 hours. For a row at midnight, an
            // entry at 10:00 the next day is in a visited bucket but 34 hours away, so the exact
            // seconds decide.
            if (e.seconds < at - kDaySeconds || e.seconds > at + kDaySeconds) continue;
            if (!needle.empty()) {
                // Folded on first comparison and kept, so payees in buckets that are not visited
                // cost nothing. This writes through a const method, so concurrent calls on one
                // index need outside locking.
                if (!e.folded) e.folded = text::lowerCase(e.payee);
                if (e.folded->find(needle) == std::string::npos) continue;
            }
            return true;
        }
    }
    return false;
}

void markDuplicatesInAccounts(store::BooksDatabase& database, StatementRows& rows, const RowAccount& accountOf,
                              const std::optional<std::vector<std::size_t>>& indexes) {
    std::vector<std::size_t> all;
    if (!indexes) {
        all.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) all.push_back(i);
    }
    const std::vector<std::size_t>& chosen = indexes ? *indexes : all;

    // Per account: the rows posted to it, its stored ids and the date span of its made-up ids.
    struct Account {
        std::vector<std::size_t> rows;
        std::optional<std::int64_t> first, last;
    };
    std::unordered_map<std::int64_t, Account> accounts;
    for (std::size_t i : chosen) {
        if (i >= rows.size()) continue;
        Account& a = accounts[accountOf(rows[i])];
        a.rows.push_back(i);
        // Only generated ids widen the span, so an account whose rows all carry their own ids
        // leaves `first` empty and skips the fuzzy query.
        if (!rows[i].fitidGenerated) continue;
        const std::int64_t at = sql::toUnixSeconds(rows[i].date);
        if (!a.first || at < *a.first) a.first = at;
        if (!a.last || at > *a.last) a.last = at;
    }
    for (const auto& [accountId, a] : accounts) {
        const std::unordered_set<std::string> stored = database.fitidsOfAccount(accountId);
        std::optional<FuzzyEntryIndex> fuzzy;
        if (a.first) fuzzy.emplace(database, *a.first, *a.last, accountId);
        for (std::size_t i : a.rows) {
            StatementTransaction& row = rows[i];
            bool duplicate = stored.contains(row.fitid);
            if (!duplicate && row.fitidGenerated && fuzzy) duplicate = fuzzy->matches(row.amountCents, row.date, row.payee);
            if (duplicate == row.isDuplicate) continue;
            row.isDuplicate = duplicate;
            row.isSelected = !duplicate;
        }
    }
}

}  // namespace kebro::intake

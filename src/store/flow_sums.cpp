/*
 * Computes income and expense sums per category for a span of dates, and reads the books' years
 * and entries newest first. flowSumsByCategory works in two stages: rows are first summed per
 * source, destination and category, then one sample entry per group goes through classifyFlow and
 * its sign is applied to the group's sum. Groups that end in the same flow and known category are
 * merged, and flowTotalsOf folds the result into two totals. entriesInSpanAfter resumes the order
 * that entriesInSpan sets.
 */
#include "store/flow_sums.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/condition.h"
#include "platform/sql/connection.h"
#include "platform/sql/value.h"

namespace kebro::store {

namespace {

// The entries that share both accounts and the category: the rule gives each of them the same flow,
// category and sign, so it is asked once per group.
struct PairKey {
    std::int64_t source;
    std::int64_t destination;
    std::int64_t category;  // kNoCategory for none
    bool operator==(const PairKey&) const = default;
};
struct PairKeyHash {
    std::size_t operator()(const PairKey& k) const {
        // The multiplications make the position of each id count, so swapping source and
        // destination normally gives another hash. The arithmetic is unsigned and wraps without
        // harm.
        std::size_t h = std::hash<std::int64_t>()(k.source);
        h = h * 1000003 + std::hash<std::int64_t>()(k.destination);
        return h * 1000003 + std::hash<std::int64_t>()(k.category);
    }
};
// Marks a null category in the map keys, so that 0 is not mistaken for "none".
constexpr std::int64_t kNoCategory = std::numeric_limits<std::int64_t>::min();

struct PairSum {
    std::int64_t cents = 0;
    // Both places are (date, id), so comparing the pairs orders by date and then by id.
    std::pair<std::int64_t, std::int64_t> newest;
    std::pair<std::int64_t, std::int64_t> oldest;
};

}  // namespace

FlowLists readFlowLists(BooksDatabase& db, const std::string& ns) {
    FlowLists lists;
    for (const auto& row : db.customSelect("SELECT id, account_type, is_hidden FROM accounts WHERE project_namespace = ?1",
                                           {sql::Value{ns}})) {
        Account a;
        a.id = row.integer("id").value_or(0);
        a.accountType = row.text("account_type").value_or("");
        lists.index.addAccount(a);
        if (row.integer("is_hidden").value_or(0) != 0) lists.hidden.insert(a.id);
    }
    for (const auto& c : db.allCategories()) lists.index.addCategory(c);
    return lists;
}

// `select` and `more` are pasted in as SQL text, and `more` follows AND without parentheses, so a
// condition with a top-level OR must bring its own. The unary plus keeps SQLite from choosing an
// index for the voided test. For a span from 1000000 to 1300000 the week terms admit weeks 1 and
// 2, dates 604800 to 1814399, and the date terms trim both ends.
std::string entriesInSpanByWeekSql(const std::string& select, const std::string& more) {
    // The week as the index computes it; it never falls as the date rises, so the span's weeks hold
    // every entry of the span, and the dates then leave out those of its first and last weeks outside it.
    return "SELECT " + select +
           " FROM transactions t WHERE CAST(t.date AS INTEGER) / 604800 BETWEEN CAST(?1 AS INTEGER) / 604800 AND "
           "CAST(?2 AS INTEGER) / 604800 AND t.date BETWEEN ?1 AND ?2 AND +t.voided = 0" +
           (more.empty() ? "" : " AND " + more);
}

// Zero amounts must be left out here: a group is later classified with an amount of 1, so a group
// of zero entries would otherwise appear as a flow of 0 cents.
const std::string kFlowEntriesInSpanSql = entriesInSpanByWeekSql(kFlowEntryColumns, "t.amount <> 0");
const char* const kFlowEntriesAllTimeSql =
    "SELECT source_account_id, destination_account_id, category_id, amount, date, id FROM transactions "
    "WHERE +voided = 0 AND amount <> 0";

std::vector<FlowSum> flowSumsByCategory(BooksDatabase& db, const std::string& ns, const std::optional<DateSpan>& span) {
    const FlowLists lists = readFlowLists(db, ns);
    // The span's entries summed per pair of accounts and category, from the date index alone.
    std::unordered_map<PairKey, PairSum, PairKeyHash> pairs;
    sqlite3* handle = db.nativeHandle();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(handle, span ? kFlowEntriesInSpanSql.c_str() : kFlowEntriesAllTimeSql, -1, &raw, nullptr);
    if (rc != SQLITE_OK) sql::throwSqlError(handle, rc);
    sql::Statement statement(handle, raw);
    // Only the span's query has parameters; the all-time text has none to bind.
    if (span) {
        statement.bind(1, sql::Value{span->start});
        statement.bind(2, sql::Value{span->end});
    }
    while (statement.step()) {
        // Columns are read by position, so both queries must select them in the same order, from
        // source at 0 to id at 5.
        const std::int64_t source = statement.columnInteger(0);
        const std::int64_t destination = statement.columnInteger(1);
        // Skipped before grouping, so a hidden account's entry affects neither a sum nor a group's
        // newest and oldest places.
        if (lists.hidden.contains(source) || lists.hidden.contains(destination)) continue;
        const std::int64_t category =
            statement.columnKind(2) == sql::Statement::Kind::null ? kNoCategory : statement.columnInteger(2);
        const std::pair entry{statement.columnInteger(4), statement.columnInteger(5)};
        auto [it, added] = pairs.try_emplace(PairKey{source, destination, category});
        PairSum& sum = it->second;
        // A new group's places start at (0, 0), which would win the minimum against any later
        // date, so the first entry has to set them.
        if (added) sum.newest = sum.oldest = entry;
        sum.cents = format::addCents(sum.cents, statement.columnInteger(3));
        sum.newest = std::max(sum.newest, entry);
        sum.oldest = std::min(sum.oldest, entry);
    }

    // Each pair classified by the rule, as one of its entries of a positive amount: the sign the rule
    // gives it applies to the pair's sum.
    std::vector<FlowSum> out;
    // Income slots are in at[0] and expense slots in at[1]. They hold positions in `out`, which
    // stay right when push_back moves the elements.
    std::unordered_map<std::int64_t, std::size_t> at[2];
    for (const auto& [key, sum] : pairs) {
        Transaction e;
        e.sourceAccountId = key.source;
        e.destinationAccountId = key.destination;
        if (key.category != kNoCategory) e.categoryId = key.category;
        // The group's real sum may be 0 or negative, which would upset the rule; with 1 the result
        // is +1 or -1. A refund pair summing to 700 under an expense category gets -1 and adds
        // -700 to that expense.
        e.amount = 1;
        const FlowClassification c = classifyFlow(e, lists.index);
        if (c.flow == Flow::neither) continue;
        // An id that names no known category becomes none here, so those entries join the ones
        // without a category.
        const std::optional<std::int64_t> categoryId = c.category ? std::optional(c.category->id) : std::nullopt;
        // out.size() is the position the new sum will take if the key is new; for an existing key
        // it is ignored.
        auto [slot, added] = at[c.flow == Flow::income ? 0 : 1].try_emplace(categoryId.value_or(kNoCategory), out.size());
        if (added) {
            FlowSum fresh;
            fresh.flow = c.flow;
            fresh.categoryId = categoryId;
            std::tie(fresh.newestDate, fresh.newestId) = sum.newest;
            std::tie(fresh.oldestDate, fresh.oldestId) = sum.oldest;
            out.push_back(fresh);
        }
        FlowSum& f = out[slot->second];
        // This sum cannot be negated within 64 bits.
        if (sum.cents == std::numeric_limits<std::int64_t>::min() && c.cents < 0) throw Error("Amount out of range");
        f.cents = format::addCents(f.cents, c.cents < 0 ? -sum.cents : sum.cents);
        if (sum.newest > std::pair(f.newestDate, f.newestId)) std::tie(f.newestDate, f.newestId) = sum.newest;
        if (sum.oldest < std::pair(f.oldestDate, f.oldestId)) std::tie(f.oldestDate, f.oldestId) = sum.oldest;
    }
    // Newest group first.
    std::sort(out.begin(), out.end(), [](const FlowSum& a, const FlowSum& b) {
        // Groups share no entry, so with distinct ids their newest places differ and the hash
        // map's order does not show in the result.
        return std::pair(a.newestDate, a.newestId) > std::pair(b.newestDate, b.newestId);
    });
    return out;
}

FlowTotals flowTotalsOf(const std::vector<FlowSum>& sums) {
    FlowTotals totals;
    // FlowTotals::add reads only the flow and the cents, so the category can stay null. The cents
    // already carry their sign.
    for (const auto& s : sums) totals.add({.flow = s.flow, .category = nullptr, .cents = s.cents});
    return totals;
}

std::vector<int> entryYears(BooksDatabase& db) {
    std::vector<int> years;
    // Newest year first: the latest date, then the latest before that year's first second, and so on.
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    for (;;) {
        // With entries in 2023 and 2020 this runs three times: it finds 2023, then 2020 from the
        // last second of 2022 back, then nothing. MAX over no rows gives NULL, which also ends the
        // loop at once for an empty table.
        auto rows = db.customSelect("SELECT MAX(date) AS d FROM transactions WHERE date <= ?1", {sql::Value{before}});
        const std::optional<std::int64_t> latest = rows.empty() ? std::nullopt : rows[0].integer("d");
        if (!latest) break;
        const std::time_t t = static_cast<std::time_t>(*latest);
        std::tm parts{};
        localtime_r(&t, &parts);
        const int year = parts.tm_year + 1900;
        years.push_back(year);
        const std::int64_t yearStart = format::localUnixSeconds(year, 1, 1);
        // Keeps the subtraction below within the 64-bit range.
        if (yearStart <= std::numeric_limits<std::int64_t>::min() + 1) break;
        before = yearStart - 1;
    }
    return years;
}

std::vector<Transaction> entriesInSpan(BooksDatabase& db, const DateSpan& span, std::optional<std::int64_t> limit) {
    const auto& date = db.transactions().col("date");
    // The id settles the order within one second; entriesInSpanAfter depends on this to resume
    // without repeating or losing an entry.
    return db.select(db.transactions(), sql::atLeast(date, sql::fromUnixSeconds(span.start)) && sql::atMost(date, sql::fromUnixSeconds(span.end)),
                     {sql::descending(date), sql::descending(db.transactions().col("id"))}, limit);
}

std::vector<Transaction> entriesInSpanAfter(BooksDatabase& db, const DateSpan& span, const std::optional<EntryPlace>& after,
                                            std::int64_t limit) {
    if (!after) return entriesInSpan(db, span, limit);
    const auto [date, id] = *after;
    // A place before the span has nothing after it. The limit is tested too, since SQLite reads a
    // negative LIMIT as no limit.
    if (date < span.start || limit <= 0) return {};
    const auto& t = db.transactions();
    // First the rest of the second the last page ended in, then the seconds before it.
    std::vector<Transaction> out;
    // A place later than the span's end has no second to finish, so the read below starts from the
    // end of the span.
    if (date <= span.end) {
        out = db.select(t, sql::equals(t.col("date"), sql::fromUnixSeconds(date)) && sql::lessThan(t.col("id"), id),
                        {sql::descending(t.col("id"))}, limit);
    }
    // With a limit of 50 and 3 entries left in that second, the earlier seconds supply at most 47.
    const std::int64_t left = limit - static_cast<std::int64_t>(out.size());
    if (left > 0 && date - 1 >= span.start) {
        auto older = entriesInSpan(db, DateSpan{span.start, std::min(span.end, date - 1)}, left);
        out.insert(out.end(), std::make_move_iterator(older.begin()), std::make_move_iterator(older.end()));
    }
    return out;
}

}  // namespace kebro::store

#pragma once
// The income and expense figures of a span of dates, without holding the entries in memory: the
// span's entries, read from the date index alone, are summed per pair of accounts and category (a
// few thousand groups at most), and the flow rule of flow_classification.h classifies each group once, so every sum here equals
// what classifyFlow gives entry by entry over the same counted entries (not voided, touching
// no hidden account of the namespace; an account outside the namespace is of no known type, as for
// a FlowIndex made from the namespace's accounts).
//
// What it does not do: it names no category and merges no lines by name; the callers do that with
// the categories they hold.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/books_database.h"
#include "store/flow_classification.h"
#include "store/rows.h"

namespace kebro::store {

// A closed span of whole Unix seconds; none means every date.
struct DateSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// One flow's sum for one known category, or for the entries without a known category
// (`categoryId` none). `newestDate` and `newestId` name the group's newest entry, by date then id:
// where the entry-by-entry reading meets the group first in a newest-first list; `oldestDate` and
// `oldestId` its oldest, where that reading meets the group last.
struct FlowSum {
    Flow flow = Flow::neither;
    std::optional<std::int64_t> categoryId;
    std::int64_t cents = 0;
    std::int64_t newestDate = 0;
    std::int64_t newestId = 0;
    std::int64_t oldestDate = 0;
    std::int64_t oldestId = 0;
    bool operator==(const FlowSum&) const = default;
};

// The namespace's accounts (their types and hidden flags) and every category, as the flow rule reads them.
struct FlowLists {
    FlowIndex index;
    AccountIdSet hidden;
};
FlowLists readFlowLists(BooksDatabase& db, const std::string& ns);

// The columns a span's sums read of an entry `t`, in this order.
inline constexpr const char* kFlowEntryColumns =
    "t.source_account_id, t.destination_account_id, t.category_id, t.amount, t.date, t.id";

// `select` (over the entry `t`) of the entries of a span of dates (?1 to ?2) that are not voided and
// meet `more` (a condition on `t`, or empty), read from the index by week and category alone, the
// span's weeks in one run. Their order is not the date order.
std::string entriesInSpanByWeekSql(const std::string& select, const std::string& more);

// The entries flowSumsByCategory reads over a span (?1 to ?2) and over every date.
extern const std::string kFlowEntriesInSpanSql;
extern const char* const kFlowEntriesAllTimeSql;

// Income and expense sums per category, newest group first; neither-flow entries are left out.
// Throws kebro::Error when a sum leaves the 64-bit range.
std::vector<FlowSum> flowSumsByCategory(BooksDatabase& db, const std::string& ns, const std::optional<DateSpan>& span);

// The two totals of the span, from the sums above.
FlowTotals flowTotalsOf(const std::vector<FlowSum>& sums);

// The years (in local time) in which an entry is dated, voided and hidden ones too, newest first,
// each read by one step of the date index.
std::vector<int> entryYears(BooksDatabase& db);

// The span's entries, newest first (date, then id), at most `limit` of them; none means all.
std::vector<Transaction> entriesInSpan(BooksDatabase& db, const DateSpan& span, std::optional<std::int64_t> limit);

// An entry's place in that order: its date in seconds, then its id.
using EntryPlace = std::pair<std::int64_t, std::int64_t>;
// The span's entries that come after `after` in that order (from the newest when none), at most
// `limit` of them: the next page of a long list, each read by the date index.
std::vector<Transaction> entriesInSpanAfter(BooksDatabase& db, const DateSpan& span, const std::optional<EntryPlace>& after,
                                            std::int64_t limit);

}  // namespace kebro::store

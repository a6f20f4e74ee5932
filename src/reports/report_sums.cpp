/*
 * Adds entries up into groups, one list of groups for each date span asked for, in a single pass,
 * and lists the years that have entries. FlowGroupSums does the adding for both readers:
 * BooksReportReader feeds it from inside SQLite through a custom SQL function that finds its
 * target by a thread-local pointer, EntryListReader from a list in memory. An entry falls under a
 * shape made of its account types, category and flags, and a shape keeps one slot number across
 * all spans. GroupEntries and signedGroupCents let a rule written for single entries judge a whole
 * group.
 */
#include "reports/report_sums.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <exception>
#include <limits>
#include <set>
#include <tuple>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/connection.h"
#include "platform/sql/value.h"

namespace kebro::reports {

// The engine hands every entry of the span to kebro_flow_groups, which adds it to the sums of the
// scan under way: a row handed back to the program for each entry cost as much again as the walk.
const std::string kSpanEntriesSql =
    store::entriesInSpanByWeekSql(std::string("kebro_flow_groups(") + store::kFlowEntryColumns + ")", "");
// Two halves, so that each walks its side's index by account and date.
const char* const kAccountSpanEntriesSql =
    "SELECT kebro_flow_groups(source_account_id, destination_account_id, category_id, amount, date, id) FROM ("
    "SELECT source_account_id, destination_account_id, category_id, amount, date, id FROM transactions "
    "WHERE source_account_id = ?3 AND date BETWEEN ?1 AND ?2 AND +voided = 0 "
    "UNION ALL "
    "SELECT source_account_id, destination_account_id, category_id, amount, date, id FROM transactions "
    "WHERE destination_account_id = ?3 AND date BETWEEN ?1 AND ?2 AND +voided = 0 AND source_account_id <> ?3)";
// Finds the latest date at or before ?2. The unary plus keeps SQLite from choosing an index on
// voided, leaving it free to walk by date. An account missing from the namespace joins as NULL and
// counts as not hidden; a non-zero ?3 lets hidden accounts in.
const char* const kNewestEntryDateSql =
    "SELECT t.date AS d FROM transactions t "
    "LEFT JOIN accounts s ON s.id = t.source_account_id AND s.project_namespace = ?1 "
    "LEFT JOIN accounts d ON d.id = t.destination_account_id AND d.project_namespace = ?1 "
    "WHERE t.date <= ?2 AND +t.voided = 0 "
    "AND (?3 OR (COALESCE(s.is_hidden, 0) = 0 AND COALESCE(d.is_hidden, 0) = 0)) "
    "ORDER BY t.date DESC LIMIT 1";

namespace {

// Works in the machine's local time zone, as readEntryYears does when it asks for the first second
// of a year. tm_year counts from 1900, so 124 means 2024.
int localYear(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_year + 1900;
}

constexpr const char* kFlowGroupsFunction = "kebro_flow_groups";

// The sums the scan under way on this thread adds its entries to, and what stopped it.
struct FlowScan {
    FlowGroupSums* sums = nullptr;
    std::exception_ptr error;
};
// One pointer for each thread, so scans on different threads don't mix their sums. It is null
// outside a scan, and the SQL function then does nothing.
thread_local FlowScan* currentScan = nullptr;

// The step callback of the aggregate, run once for each row. The arguments arrive as source
// account, destination account, category, amount, date and id, the order in which the SQL text
// passes them.
void addScannedEntry(sqlite3_context* context, int, sqlite3_value** v) {
    FlowScan* scan = currentScan;
    // After a failure the remaining rows are ignored, so the first exception is the one kept.
    if (scan == nullptr || scan->error) return;
    try {
        std::optional<std::int64_t> category;
        // SQLite would read NULL as the integer 0, so the type is checked first to keep "no
        // category" apart from an id of 0.
        if (sqlite3_value_type(v[2]) != SQLITE_NULL) category = sqlite3_value_int64(v[2]);
        scan->sums->add(sqlite3_value_int64(v[0]), sqlite3_value_int64(v[1]), category, sqlite3_value_int64(v[3]),
                        sqlite3_value_int64(v[4]), sqlite3_value_int64(v[5]));
    } catch (...) {
        // No exception crosses the engine: it is kept, the statement fails and the caller throws it.
        scan->error = std::current_exception();
        sqlite3_result_error(context, "the sums of entries stopped", -1);
    }
}

// SQLite requires a final callback for an aggregate. The result is NULL because the sums are
// already in the FlowScan's target.
void endScan(sqlite3_context* context) { sqlite3_result_null(context); }

// Prepares a scan, giving the connection the function first when it does not know it yet. It stays
// with the connection: making it again would expire every statement the connection keeps.
sql::Statement prepareScan(sqlite3* handle, const char* text) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle, text, -1, &raw, nullptr);
    // The first failure may only mean that the function is unknown, so it is registered and the
    // text prepared once more; an error in the SQL itself shows up again and is thrown then.
    // SQLite leaves the statement pointer null after a failed prepare, so nothing needs freeing
    // between the tries.
    if (rc != SQLITE_OK) {
        rc = sqlite3_create_function_v2(handle, kFlowGroupsFunction, 6, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                        nullptr, &addScannedEntry, &endScan, nullptr);
        if (rc != SQLITE_OK) sql::throwSqlError(handle, rc);
        rc = sqlite3_prepare_v2(handle, text, -1, &raw, nullptr);
        if (rc != SQLITE_OK) sql::throwSqlError(handle, rc);
    }
    return sql::Statement(handle, raw);
}

// The spans of a query in the order of their lists: every date when it names none.
std::vector<DateSpan> spansOf(const FlowGroupQuery& query) {
    if (!query.spans.empty()) return query.spans;
    return {DateSpan{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}};
}

}  // namespace

// Returns a small number for the account's type, or -1 for a hidden account whose entries must be
// skipped. Numbers follow the order of first sight: "asset" may get 0, "expense" 1, and the next
// "asset" 0 again. An account the index doesn't know has the empty type, which gets a number like
// the others.
int FlowGroupSums::lookUpType(std::int64_t accountId) {
    if (!query_.withHidden && hidden_.contains(accountId)) return -1;
    const std::string* type = flows_.accountType(accountId);
    const std::string text = type ? *type : "";
    auto known = std::find(types_.begin(), types_.end(), text);
    if (known == types_.end()) known = types_.insert(types_.end(), text);
    return static_cast<int>(known - types_.begin());
}

// Remembers the answer of lookUpType for each account, as it is asked twice for an entry. Ids from
// 0 up to kFlatIds use a plain array, negative and larger ones a map, so that one huge id can't
// make the array huge.
int FlowGroupSums::typeOf(std::int64_t accountId) {
    if (accountId >= 0 && accountId < kFlatIds) {
        const auto i = static_cast<std::size_t>(accountId);
        // Places skipped over are filled with kUnseen: if id 7 comes first, the array grows to 8
        // and ids 0 to 6 still wait to be looked up. kUnseen must differ from -1, which is a real
        // answer.
        if (i >= flatTypes_.size()) flatTypes_.resize(i + 1, kUnseen);
        if (flatTypes_[i] == kUnseen) flatTypes_[i] = lookUpType(accountId);
        return flatTypes_[i];
    }
    // The 0 is only a placeholder, replaced at once when the id is new; an id already in the map
    // keeps its answer.
    auto [it, added] = accountTypes_.try_emplace(accountId, 0);
    if (added) it->second = lookUpType(accountId);
    return it->second;
}

// Uses the same two-way cache as typeOf. A category id that the index lacks is remembered as
// unknown, and add then files the entry under no category.
bool FlowGroupSums::knownCategory(std::int64_t categoryId) {
    if (categoryId >= 0 && categoryId < kFlatIds) {
        const auto i = static_cast<std::size_t>(categoryId);
        if (i >= flatKnown_.size()) flatKnown_.resize(i + 1, kUnseen);
        if (flatKnown_[i] == kUnseen) flatKnown_[i] = flows_.category(categoryId) != nullptr ? 1 : 0;
        return flatKnown_[i] == 1;
    }
    auto [it, added] = knownCategories_.try_emplace(categoryId, false);
    if (added) it->second = flows_.category(categoryId) != nullptr;
    return it->second;
}

namespace {

// Only picks where a probe starts; slotOf still compares whole keys, so a collision costs time and
// not correctness. The last shift folds high bits into the low ones, since those alone choose the
// place in the table.
std::size_t hashOf(std::int64_t category, int sourceType, int destinationType, int sides) {
    std::uint64_t h = static_cast<std::uint64_t>(category) * 0x9E3779B97F4A7C15ULL;
    h ^= (static_cast<std::uint64_t>(sourceType) << 32) ^ (static_cast<std::uint64_t>(destinationType) << 8) ^
         static_cast<std::uint64_t>(sides);
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace

// Finds the slot of a key, or creates a shape for it. The table uses open addressing with linear
// probing, and a slot of -1 marks an empty place.
int FlowGroupSums::slotOf(const Key& key, std::optional<std::int64_t> categoryId) {
    // The table starts at 64 places and doubles, so its size stays a power of two and size - 1
    // works as a mask. With 64 places, 31 shapes still pass (2 * 32 = 64), while 32 shapes make it
    // grow to 128.
    if (slotTable_.size() < 2 * (shapes_.size() + 1)) {
        // Grown before it is half full, so a probe always ends at an empty place.
        std::vector<std::pair<Key, int>> old = std::move(slotTable_);
        slotTable_.assign(std::max<std::size_t>(64, old.size() * 2), {Key{}, -1});
        for (const auto& [k, slot] : old) {
            if (slot < 0) continue;
            // Keys in the old table are all different, so each needs only the next empty place and
            // no comparison.
            std::size_t i = hashOf(k.category, k.sourceType, k.destinationType, k.sides) & (slotTable_.size() - 1);
            while (slotTable_[i].second >= 0) i = (i + 1) & (slotTable_.size() - 1);
            slotTable_[i] = {k, slot};
        }
    }
    const std::size_t mask = slotTable_.size() - 1;
    std::size_t i = hashOf(key.category, key.sourceType, key.destinationType, key.sides) & mask;
    for (;; i = (i + 1) & mask) {
        auto& [k, slot] = slotTable_[i];
        // An empty place proves the key is new. The index i stays on it, and the new slot is
        // stored there below.
        if (slot < 0) break;
        if (k == key) return slot;
    }
    FlowGroup g;
    g.sourceType = types_[static_cast<std::size_t>(key.sourceType)];
    g.destinationType = types_[static_cast<std::size_t>(key.destinationType)];
    // An entry whose category is unknown shares the shape of entries without one, so the group
    // carries no id.
    if (key.category != kNoCategory) g.categoryId = categoryId;
    g.fromAccount = (key.sides & 1) != 0;
    g.toAccount = (key.sides & 2) != 0;
    g.zeroAmount = (key.sides & 4) != 0;
    // The position in shapes_ is the slot number. The running sums of each span are indexed by it,
    // so shapes must not be removed or reordered.
    shapes_.push_back(std::move(g));
    slotTable_[i] = {key, static_cast<int>(shapes_.size() - 1)};
    return slotTable_[i].second;
}

// running_ takes its size from spans_, so spans_ has to be declared before it in the class. The
// body cuts the time line into pieces at the dates where a span begins or has just ended. Spans 10
// to 19 and 15 to 30 give the cuts 10, 15, 20 and 31, and the pieces hold spans {0}, {0, 1}, {1}
// and none.
FlowGroupSums::FlowGroupSums(const store::FlowIndex& flows, const AccountIdSet& hidden, const FlowGroupQuery& query)
    : flows_(flows), hidden_(hidden), query_(query), spans_(spansOf(query)), running_(spans_.size()) {
    for (const DateSpan& s : spans_) {
        // A span that ends before it starts holds no date; it makes no cut, and its list comes out
        // empty.
        if (s.start > s.end) continue;
        cuts_.push_back(s.start);
        // A span reaching the largest date needs no closing cut, and adding 1 to it would
        // overflow.
        if (s.end < std::numeric_limits<std::int64_t>::max()) cuts_.push_back(s.end + 1);
    }
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    // No span begins or ends inside a piece, so the spans holding its first date hold all of it.
    pieces_.resize(cuts_.size());
    for (std::size_t k = 0; k < cuts_.size(); ++k) {
        for (std::size_t i = 0; i < spans_.size(); ++i) {
            if (spans_[i].start <= cuts_[k] && cuts_[k] <= spans_[i].end) pieces_[k].push_back(static_cast<std::uint32_t>(i));
        }
    }
}

// Returns null when no span holds the date, either before the first cut or in a piece without
// spans.
const std::vector<std::uint32_t>* FlowGroupSums::spansHolding(std::int64_t date) {
    if (cuts_.empty() || date < cuts_.front()) return nullptr;
    std::size_t k = lastPiece_;
    // Tries the piece of the previous entry first, because entries read in date order tend to stay
    // in it. The last piece has no upper cut and reaches on without end.
    const bool inLast = cuts_[k] <= date && (k + 1 == cuts_.size() || date < cuts_[k + 1]);
    if (!inLast) {
        // upper_bound gives the first cut after the date, so the piece is the one before. With
        // cuts 10, 15, 20 and 31, date 17 yields index 2 and so piece 1. The check against the
        // first cut keeps this from going below 0.
        k = static_cast<std::size_t>(std::upper_bound(cuts_.begin(), cuts_.end(), date) - cuts_.begin()) - 1;
        lastPiece_ = k;
    }
    return pieces_[k].empty() ? nullptr : &pieces_[k];
}

// The one range that covers all spans, gaps included; entries in a gap are read but dropped by
// spansHolding. spansOf supplies a span when the query has none, so front() is valid.
DateSpan FlowGroupSums::reach() const {
    DateSpan r{spans_.front().start, spans_.front().end};
    for (const auto& s : spans_) {
        r.start = std::min(r.start, s.start);
        r.end = std::max(r.end, s.end);
    }
    return r;
}

void FlowGroupSums::add(std::int64_t sourceId, std::int64_t destinationId, std::optional<std::int64_t> categoryId,
                        std::int64_t cents, std::int64_t date, std::int64_t id) {
    const std::optional<std::int64_t>& account = query_.accountId;
    const bool fromAccount = account && sourceId == *account;
    const bool toAccount = account && destinationId == *account;
    // The tests that need no lookup come first. With an account in the query, an entry must touch
    // it on at least one side.
    if (account && !fromAccount && !toAccount) return;
    const std::vector<std::uint32_t>* spans = spansHolding(date);
    if (spans == nullptr) return;
    const int sourceType = typeOf(sourceId);
    if (sourceType < 0) return;
    const int destinationType = typeOf(destinationId);
    if (destinationType < 0) return;
    const bool known = categoryId && knownCategory(*categoryId);
    // The last part packs three flags: 1 for leaving the queried account, 2 for entering it, 4 for
    // a zero amount. A zero entry out of that account gets 1 | 4 = 5, and so never shares a group
    // with non-zero ones.
    const Key key{sourceType, destinationType, known ? *categoryId : kNoCategory,
                  (fromAccount ? 1 : 0) | (toAccount ? 2 : 0) | (cents == 0 ? 4 : 0)};
    const auto slot = static_cast<std::size_t>(slotOf(key, categoryId));
    const std::pair entry{date, id};
    // Spans may overlap, and the entry counts in full in each one that holds it.
    for (const std::uint32_t i : *spans) {
        std::vector<Running>& groups = running_[i];
        // slotOf has already run, so shapes_ is larger than slot. Places added for shapes this
        // span hasn't met stay unused, and groups() passes over them.
        if (groups.size() <= slot) groups.resize(shapes_.size());
        Running& g = groups[slot];
        if (!g.used) {
            g.used = true;
            g.newest = g.oldest = entry;
        }
        g.cents = format::addCents(g.cents, cents);
        ++g.count;
        // Pairs compare by date and then by id, so of two entries with the same date the higher id
        // is the newer.
        if (entry > g.newest) g.newest = entry;
        if (entry < g.oldest) g.oldest = entry;
    }
}

// The lists come out in the order of the query's spans, with an empty one for a span that no entry
// fell into.
std::vector<std::vector<FlowGroup>> FlowGroupSums::groups() const {
    std::vector<std::vector<FlowGroup>> lists;
    lists.reserve(running_.size());
    std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::size_t>> order;
    for (const std::vector<Running>& groups : running_) {
        // Newest first, so that lists made from groups come out the same whatever the hashing did
        // (no two groups share their newest entry). The slots are sorted, not the groups.
        order.clear();
        for (std::size_t slot = 0; slot < groups.size(); ++slot) {
            if (groups[slot].used) order.emplace_back(groups[slot].newest, slot);
        }
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<FlowGroup> out;
        out.reserve(order.size());
        for (const auto& [newest, slot] : order) {
            const Running& r = groups[slot];
            // The shape is shared by all spans, so it is copied before this span's own sums are
            // filled in.
            FlowGroup g = shapes_[slot];
            g.cents = r.cents;
            g.count = r.count;
            std::tie(g.newestDate, g.newestId) = r.newest;
            std::tie(g.oldestDate, g.oldestId) = r.oldest;
            out.push_back(std::move(g));
        }
        lists.push_back(std::move(out));
    }
    return lists;
}

GroupEntries::GroupEntries(const store::FlowIndex& flows, std::optional<std::int64_t> accountId)
    : flows_(flows), accountId_(accountId) {}

// Makes up one account for each type and adds it to the index, so that a rule looking up the type
// by id finds it. The first type gets id -1, the second -2, and a later call returns the same id.
// This relies on real accounts not having negative ids.
std::int64_t GroupEntries::accountOfType(const std::string& type) {
    // No account has this id, so the index knows no type for it.
    if (type.empty()) return std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < types_.size(); ++i) {
        if (types_[i] == type) return -static_cast<std::int64_t>(i) - 1;
    }
    types_.push_back(type);
    store::Account account;
    account.id = -static_cast<std::int64_t>(types_.size());
    account.accountType = type;
    flows_.addAccount(account);
    return account.id;
}

// Builds an entry that stands for the whole group. A side that was the queried account keeps its
// real id, so a rule that compares ids still recognises it; the other side gets the made-up
// account of its type.
store::Transaction GroupEntries::entryOf(const FlowGroup& group) {
    store::Transaction entry;
    entry.sourceAccountId = group.fromAccount && accountId_ ? *accountId_ : accountOfType(group.sourceType);
    entry.destinationAccountId = group.toAccount && accountId_ ? *accountId_ : accountOfType(group.destinationType);
    entry.categoryId = group.categoryId;
    // Any amount but zero takes the rule's sign; zero stays what the rule makes of zero.
    entry.amount = group.zeroAmount ? 0 : 1;
    return entry;
}

// Applies the sign a rule gave for the entry of entryOf to the group's sum. If the rule answers
// -1, a group of 2500 becomes -2500; for 1 or 0 it stays 2500.
std::int64_t signedGroupCents(const FlowGroup& group, std::int64_t ruleCents) {
    if (ruleCents >= 0) return group.cents;
    // The smallest 64-bit value can't be negated without overflow, so it is refused.
    if (group.cents == std::numeric_limits<std::int64_t>::min()) throw Error("Amount out of range");
    return -group.cents;
}

// Makes one group of count 1 for each entry, in the same order and without merging. This gives
// single entries the form that code written for groups expects.
std::vector<FlowGroup> groupsOfEntries(const TransactionRefs& entries, const store::FlowIndex& flows) {
    std::vector<FlowGroup> out;
    out.reserve(entries.size());
    for (const store::Transaction* e : entries) {
        const std::string* st = flows.accountType(e->sourceAccountId);
        const std::string* dt = flows.accountType(e->destinationAccountId);
        const store::Category* category = flows.category(e->categoryId);
        FlowGroup g;
        g.sourceType = st ? *st : "";
        g.destinationType = dt ? *dt : "";
        if (category) g.categoryId = category->id;
        g.zeroAmount = e->amount == 0;
        g.count = 1;
        g.cents = e->amount;
        g.newestDate = g.oldestDate = sql::toUnixSeconds(e->date);
        g.newestId = g.oldestId = e->id;
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<std::vector<FlowGroup>> readFlowGroups(store::BooksDatabase& db, const std::string& ns,
                                                   const FlowGroupQuery& query) {
    const store::FlowLists lists = store::readFlowLists(db, ns);
    FlowGroupSums sums(lists.index, lists.hidden, query);
    const DateSpan reach = sums.reach();
    sqlite3* handle = db.nativeHandle();
    // The choice of text decides the parameters: only the account text has a ?3, so the bind below
    // must use the same condition.
    sql::Statement statement = prepareScan(handle, query.accountId ? kAccountSpanEntriesSql : kSpanEntriesSql.c_str());
    statement.bind(1, sql::Value{reach.start});
    statement.bind(2, sql::Value{reach.end});
    if (query.accountId) statement.bind(3, sql::Value{*query.accountId});
    FlowScan scan{&sums, nullptr};
    // The earlier pointer is put back on both ways out. It must not keep pointing at the local
    // scan after this function ends, and a scan already under way on the thread gets its own
    // target again.
    FlowScan* const outer = currentScan;
    currentScan = &scan;
    try {
        statement.run();
    } catch (...) {
        currentScan = outer;
        // The engine's error says only that the sums stopped, so the exception kept by the
        // callback is thrown in its place when there is one.
        if (scan.error) std::rethrow_exception(scan.error);
        throw;
    }
    currentScan = outer;
    return sums.groups();
}

// Asks one query for each year that has entries, plus a last one that finds nothing, so empty
// years cost no query. If the latest entry lies in 2024, the next query looks for dates up to one
// second before 2024 began.
std::vector<int> readEntryYears(store::BooksDatabase& db, const std::string& ns, bool withHidden) {
    std::vector<int> years;
    // Newest year first: the latest date, then the latest before that year's first second, and so on.
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    for (;;) {
        const auto rows = db.customSelect(
            kNewestEntryDateSql, {sql::Value{ns}, sql::Value{before}, sql::Value{std::int64_t{withHidden ? 1 : 0}}});
        const std::optional<std::int64_t> latest = rows.empty() ? std::nullopt : rows[0].integer("d");
        if (!latest) break;
        const int year = localYear(*latest);
        years.push_back(year);
        const std::int64_t start = format::localUnixSeconds(year, 1, 1);
        // Stops before the subtraction below could overflow; hardly any earlier date could exist
        // then.
        if (start <= std::numeric_limits<std::int64_t>::min() + 1) break;
        before = start - 1;
    }
    return years;
}

std::vector<std::vector<FlowGroup>> BooksReportReader::flowGroups(const FlowGroupQuery& query) {
    return readFlowGroups(db_, ns_, query);
}

std::vector<store::Transaction> BooksReportReader::entriesIn(const DateSpan& span,
                                                             const std::optional<store::EntryPlace>& after,
                                                             std::size_t limit) {
    // Clipped first, because a larger unsigned limit would turn negative in the signed type.
    const auto most = static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    return store::entriesInSpanAfter(db_, span, after, most);
}

std::vector<int> BooksReportReader::entryYears(bool withHidden) { return readEntryYears(db_, ns_, withHidden); }

// A null list is replaced by an empty one, so the methods can follow the pointer without a check.
EntryListReader::EntryListReader(std::shared_ptr<const std::vector<store::Transaction>> entries,
                                 const std::vector<store::Account>& accounts,
                                 const std::vector<store::Category>& categories)
    : entries_(entries ? std::move(entries) : std::make_shared<const std::vector<store::Transaction>>()),
      flows_(categories, accounts),
      hidden_(hiddenAccountIds(accounts)) {}

std::vector<std::vector<FlowGroup>> EntryListReader::flowGroups(const FlowGroupQuery& query) {
    FlowGroupSums sums(flows_, hidden_, query);
    for (const auto& e : *entries_) {
        // FlowGroupSums doesn't look at voided, so the entries are filtered here, as the SQL texts
        // do for the database reader.
        if (e.voided) continue;
        sums.add(e.sourceAccountId, e.destinationAccountId, e.categoryId, e.amount, sql::toUnixSeconds(e.date), e.id);
    }
    return sums.groups();
}

// Keeps the order of the list it was given, so pages fit together only if that list already runs
// from newest to oldest. A limit of 0 returns nothing.
std::vector<store::Transaction> EntryListReader::entriesIn(const DateSpan& span,
                                                           const std::optional<store::EntryPlace>& after,
                                                           std::size_t limit) {
    std::vector<store::Transaction> out;
    for (const auto& e : *entries_) {
        if (out.size() >= limit) break;
        const std::int64_t date = sql::toUnixSeconds(e.date);
        if (date < span.start || date > span.end) continue;
        // `after` is the last entry of the page before; that entry and newer ones are skipped, and
        // the page begins with the next older one.
        if (after && store::EntryPlace{date, e.id} >= *after) continue;
        out.push_back(e);
    }
    return out;
}

std::vector<int> EntryListReader::entryYears(bool withHidden) {
    // The set drops repeated years and sorts the newest first, the same order that readEntryYears
    // returns.
    std::set<int, std::greater<>> years;
    for (const auto& e : *entries_) {
        if (e.voided || (!withHidden && !isCountedTransaction(e, hidden_))) continue;
        years.insert(localYear(sql::toUnixSeconds(e.date)));
    }
    return {years.begin(), years.end()};
}

}  // namespace kebro::reports

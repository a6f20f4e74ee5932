#include "reports/report_sums.h"

#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/value.h"

namespace kebro::reports {

namespace {

// ?1 namespace, ?2 the chosen account or NULL, ?3 hidden accounts count, ?4 the newest entry is
// wanted, ?5 and ?6 the span. An account of another namespace is of no type and never hidden; the
// seeded roots keep their types. The voided flag is written `+t.voided` so that the planner walks
// the date index rather than the flag's.
#define KEBRO_FLOW_GROUPS(spanCondition)                                                                         \
    "SELECT COALESCE(s.account_type, CASE t.source_account_id WHEN 1 THEN 'asset' WHEN 2 THEN 'liability' "     \
    "WHEN 3 THEN 'equity' WHEN 4 THEN 'income' WHEN 5 THEN 'expense' END, '') AS st, "                          \
    "COALESCE(d.account_type, CASE t.destination_account_id WHEN 1 THEN 'asset' WHEN 2 THEN 'liability' "       \
    "WHEN 3 THEN 'equity' WHEN 4 THEN 'income' WHEN 5 THEN 'expense' END, '') AS dt, "                          \
    "c.id AS cid, COALESCE(t.source_account_id = ?2, 0) AS fa, COALESCE(t.destination_account_id = ?2, 0) AS ta, " \
    "t.amount = 0 AS az, COUNT(*) AS n, SUM(t.amount) AS cents, "                                                \
    "MAX(CASE WHEN ?4 THEN printf('%020d%020d', t.date + 4611686018427387904, t.id) END) AS newest "             \
    "FROM transactions t "                                                                                       \
    "LEFT JOIN accounts s ON s.id = t.source_account_id AND s.project_namespace = ?1 "                           \
    "LEFT JOIN accounts d ON d.id = t.destination_account_id AND d.project_namespace = ?1 "                      \
    "LEFT JOIN categories c ON c.id = t.category_id "                                                            \
    "WHERE +t.voided = 0 " spanCondition                                                                         \
    " AND (?2 IS NULL OR t.source_account_id = ?2 OR t.destination_account_id = ?2)"                            \
    " AND (?3 OR (COALESCE(s.is_hidden, 0) = 0 AND COALESCE(d.is_hidden, 0) = 0)) "                            \
    "GROUP BY st, dt, cid, fa, ta, az"

constexpr std::int64_t kDateBias = 4611686018427387904LL;

std::int64_t localYearStart(int year) { return format::localUnixSeconds(year, 1, 1); }

int localYear(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_year + 1900;
}

// The years of a newest-first walk: `newestAtOrBefore(limit)` answers the newest date at or before
// the limit; each year found sends the walk to the second before it.
template <class Newest>
std::vector<int> yearsByStepping(Newest newestAtOrBefore) {
    std::vector<int> years;
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    while (const std::optional<std::int64_t> latest = newestAtOrBefore(before)) {
        const int year = localYear(*latest);
        years.push_back(year);
        const std::int64_t start = localYearStart(year);
        if (start <= std::numeric_limits<std::int64_t>::min() + 1) break;
        before = start - 1;
    }
    return years;
}

}  // namespace

const char* const kFlowGroupsInSpanSql = KEBRO_FLOW_GROUPS("AND t.date BETWEEN ?5 AND ?6");
const char* const kFlowGroupsAllTimeSql = KEBRO_FLOW_GROUPS("");
const char* const kNewestEntryDateSql =
    "SELECT t.date AS d FROM transactions t "
    "LEFT JOIN accounts s ON s.id = t.source_account_id AND s.project_namespace = ?1 "
    "LEFT JOIN accounts d ON d.id = t.destination_account_id AND d.project_namespace = ?1 "
    "WHERE t.date <= ?2 AND +t.voided = 0 "
    "AND (?3 OR (COALESCE(s.is_hidden, 0) = 0 AND COALESCE(d.is_hidden, 0) = 0)) "
    "ORDER BY t.date DESC LIMIT 1";

#undef KEBRO_FLOW_GROUPS

GroupEntries::GroupEntries(const store::FlowIndex& flows, std::optional<std::int64_t> accountId)
    : flows_(flows), accountId_(accountId) {}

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

store::Transaction GroupEntries::entryOf(const FlowGroup& group) {
    store::Transaction entry;
    entry.sourceAccountId = group.fromAccount && accountId_ ? *accountId_ : accountOfType(group.sourceType);
    entry.destinationAccountId = group.toAccount && accountId_ ? *accountId_ : accountOfType(group.destinationType);
    entry.categoryId = group.categoryId;
    // Any amount but zero takes the rule's sign; zero stays what the rule makes of zero.
    entry.amount = group.zeroAmount ? 0 : 1;
    return entry;
}

std::int64_t signedGroupCents(const FlowGroup& group, std::int64_t ruleCents) {
    if (ruleCents >= 0) return group.cents;
    if (group.cents == std::numeric_limits<std::int64_t>::min()) throw Error("Amount out of range");
    return -group.cents;
}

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
        g.newestDate = sql::toUnixSeconds(e->date);
        g.newestId = e->id;
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<FlowGroup> readFlowGroups(store::BooksDatabase& db, const std::string& ns, const FlowGroupQuery& query) {
    std::vector<sql::Value> args{sql::Value{ns},
                                 query.accountId ? sql::Value{*query.accountId} : sql::Value{},
                                 sql::Value{std::int64_t{query.withHidden ? 1 : 0}},
                                 sql::Value{std::int64_t{query.withNewest ? 1 : 0}}};
    if (query.span) {
        args.emplace_back(query.span->start);
        args.emplace_back(query.span->end);
    }
    std::vector<sql::ResultRow> rows;
    try {
        rows = db.customSelect(query.span ? kFlowGroupsInSpanSql : kFlowGroupsAllTimeSql, args);
    } catch (const Error& e) {
        // The engine's own word for a sum past 64 bits becomes the program's.
        if (std::string(e.what()).find("integer overflow") != std::string::npos) throw Error("Amount out of range");
        throw;
    }
    std::vector<FlowGroup> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        FlowGroup g;
        g.sourceType = row.text("st").value_or("");
        g.destinationType = row.text("dt").value_or("");
        g.categoryId = row.integer("cid");
        g.fromAccount = row.integer("fa").value_or(0) != 0;
        g.toAccount = row.integer("ta").value_or(0) != 0;
        g.zeroAmount = row.integer("az").value_or(0) != 0;
        g.count = row.integer("n").value_or(0);
        g.cents = row.integer("cents").value_or(0);
        const std::string newest = row.text("newest").value_or("");
        if (newest.size() == 40) {
            g.newestDate = static_cast<std::int64_t>(std::stoull(newest.substr(0, 20)) - static_cast<std::uint64_t>(kDateBias));
            g.newestId = std::stoll(newest.substr(20));
        }
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<int> readEntryYears(store::BooksDatabase& db, const std::string& ns, bool withHidden) {
    return yearsByStepping([&](std::int64_t before) -> std::optional<std::int64_t> {
        const auto rows = db.customSelect(
            kNewestEntryDateSql, {sql::Value{ns}, sql::Value{before}, sql::Value{std::int64_t{withHidden ? 1 : 0}}});
        return rows.empty() ? std::nullopt : rows[0].integer("d");
    });
}

std::vector<FlowGroup> BooksReportReader::flowGroups(const FlowGroupQuery& query) { return readFlowGroups(db_, ns_, query); }

std::vector<store::Transaction> BooksReportReader::entriesIn(const DateSpan& span) {
    return store::entriesInSpan(db_, span, std::nullopt);
}

std::vector<int> BooksReportReader::entryYears(bool withHidden) { return readEntryYears(db_, ns_, withHidden); }

EntryListReader::EntryListReader(std::shared_ptr<const std::vector<store::Transaction>> entries,
                                 const std::vector<store::Account>& accounts,
                                 const std::vector<store::Category>& categories)
    : entries_(entries ? std::move(entries) : std::make_shared<const std::vector<store::Transaction>>()),
      flows_(categories, accounts),
      hidden_(hiddenAccountIds(accounts)) {}

std::vector<FlowGroup> EntryListReader::flowGroups(const FlowGroupQuery& query) {
    using Key = std::tuple<std::string, std::string, std::optional<std::int64_t>, bool, bool, bool>;
    std::map<Key, FlowGroup> groups;
    for (const auto& e : *entries_) {
        if (e.voided) continue;
        const std::int64_t date = sql::toUnixSeconds(e.date);
        if (query.span && (date < query.span->start || date > query.span->end)) continue;
        if (query.accountId && e.sourceAccountId != *query.accountId && e.destinationAccountId != *query.accountId) continue;
        if (!query.withHidden && !isCountedTransaction(e, hidden_)) continue;
        const std::string* st = flows_.accountType(e.sourceAccountId);
        const std::string* dt = flows_.accountType(e.destinationAccountId);
        const store::Category* category = flows_.category(e.categoryId);
        FlowGroup g;
        g.sourceType = st ? *st : "";
        g.destinationType = dt ? *dt : "";
        if (category) g.categoryId = category->id;
        g.fromAccount = query.accountId && e.sourceAccountId == *query.accountId;
        g.toAccount = query.accountId && e.destinationAccountId == *query.accountId;
        g.zeroAmount = e.amount == 0;
        auto [it, added] = groups.try_emplace(Key{g.sourceType, g.destinationType, g.categoryId, g.fromAccount,
                                                  g.toAccount, g.zeroAmount},
                                              g);
        FlowGroup& sum = it->second;
        if (!added) sum.cents = format::addCents(sum.cents, e.amount);
        if (added) sum.cents = e.amount;
        ++sum.count;
        if (query.withNewest && (sum.count == 1 || std::pair(date, e.id) > std::pair(sum.newestDate, sum.newestId))) {
            sum.newestDate = date;
            sum.newestId = e.id;
        }
    }
    std::vector<FlowGroup> out;
    out.reserve(groups.size());
    for (auto& [key, g] : groups) out.push_back(std::move(g));
    return out;
}

std::vector<store::Transaction> EntryListReader::entriesIn(const DateSpan& span) {
    std::vector<store::Transaction> out;
    for (const auto& e : *entries_) {
        const std::int64_t date = sql::toUnixSeconds(e.date);
        if (date >= span.start && date <= span.end) out.push_back(e);
    }
    return out;
}

std::vector<int> EntryListReader::entryYears(bool withHidden) {
    std::set<int, std::greater<>> years;
    for (const auto& e : *entries_) {
        if (e.voided || (!withHidden && !isCountedTransaction(e, hidden_))) continue;
        years.insert(localYear(sql::toUnixSeconds(e.date)));
    }
    return {years.begin(), years.end()};
}

}  // namespace kebro::reports

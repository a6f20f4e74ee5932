#include "store/flow_sums.h"

#include <ctime>
#include <limits>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/condition.h"

namespace kebro::store {

namespace {

// Every counted entry with the two account types and the category's type (lower case) the rule
// reads: an account of another namespace is of no type, the seeded roots keep theirs, and a hidden
// account of the namespace leaves the entry out.
#define KEBRO_FLOW_ENTRIES(spanCondition)                                                                      \
    "WITH e AS (SELECT t.id AS id, t.date AS date, t.amount AS amount, c.id AS cid, "                         \
    "COALESCE(lower(c.type), '') AS ct, "                                                                      \
    "COALESCE(s.account_type, CASE t.source_account_id WHEN 1 THEN 'asset' WHEN 2 THEN 'liability' "          \
    "WHEN 3 THEN 'equity' WHEN 4 THEN 'income' WHEN 5 THEN 'expense' END, '') AS st, "                        \
    "COALESCE(d.account_type, CASE t.destination_account_id WHEN 1 THEN 'asset' WHEN 2 THEN 'liability' "     \
    "WHEN 3 THEN 'equity' WHEN 4 THEN 'income' WHEN 5 THEN 'expense' END, '') AS dt "                         \
    "FROM transactions t "                                                                                     \
    "LEFT JOIN accounts s ON s.id = t.source_account_id AND s.project_namespace = ?1 "                         \
    "LEFT JOIN accounts d ON d.id = t.destination_account_id AND d.project_namespace = ?1 "                    \
    "LEFT JOIN categories c ON c.id = t.category_id "                                                          \
    "WHERE +t.voided = 0 AND t.amount <> 0 " spanCondition                                                     \
    " AND COALESCE(s.is_hidden, 0) = 0 AND COALESCE(d.is_hidden, 0) = 0), "                                   \
    /* inward: from outside the balance sheet onto it; outward: the other way. */                              \
    "m AS (SELECT *, (st NOT IN ('asset', 'liability') AND dt IN ('asset', 'liability')) AS inward, "           \
    "(st IN ('asset', 'liability') AND dt NOT IN ('asset', 'liability')) AS outward FROM e "                    \
    "WHERE st <> 'equity' AND dt <> 'equity'), "                                                               \
    "f AS (SELECT *, CASE WHEN NOT (inward OR outward) THEN 0 "                                                    \
    "WHEN cid IS NOT NULL THEN CASE ct WHEN 'transfer' THEN 0 WHEN 'income' THEN 1 ELSE 2 END "               \
    "WHEN inward THEN CASE st WHEN 'expense' THEN 2 ELSE 1 END "                                                 \
    "ELSE CASE dt WHEN 'income' THEN 1 ELSE 2 END END AS flow FROM m) "                                        \
    "SELECT flow, cid, SUM(CASE WHEN (flow = 1 AND inward) OR (flow = 2 AND outward) THEN amount ELSE -amount END) " \
    "AS cents, MAX(printf('%020d%020d', date + 4611686018427387904, id)) AS newest, "                         \
    "MIN(printf('%020d%020d', date + 4611686018427387904, id)) AS oldest "                                   \
    "FROM f WHERE flow <> 0 GROUP BY flow, cid ORDER BY newest DESC"

// A group's newest or oldest entry as the query writes it: the shifted date and the id, twenty
// digits each, so that text order is date order then id order.
void readEntryKey(const std::string& key, std::int64_t& date, std::int64_t& id) {
    if (key.size() != 40) return;
    date = static_cast<std::int64_t>(std::stoull(key.substr(0, 20)) - 4611686018427387904ULL);
    id = std::stoll(key.substr(20));
}

}  // namespace

const char* const kFlowSumsInSpanSql = KEBRO_FLOW_ENTRIES("AND t.date BETWEEN ?2 AND ?3");
const char* const kFlowSumsAllTimeSql = KEBRO_FLOW_ENTRIES("");

#undef KEBRO_FLOW_ENTRIES

std::vector<FlowSum> flowSumsByCategory(BooksDatabase& db, const std::string& ns, const std::optional<DateSpan>& span) {
    std::vector<sql::ResultRow> rows;
    try {
        rows = span ? db.customSelect(kFlowSumsInSpanSql, {sql::Value{ns}, sql::Value{span->start}, sql::Value{span->end}})
                    : db.customSelect(kFlowSumsAllTimeSql, {sql::Value{ns}});
    } catch (const Error& e) {
        // The engine's own word for a sum past 64 bits becomes the program's.
        if (std::string(e.what()).find("integer overflow") != std::string::npos) throw Error("Amount out of range");
        throw;
    }
    std::vector<FlowSum> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        FlowSum sum;
        sum.flow = row.integer("flow").value_or(0) == 1 ? Flow::income : Flow::expense;
        sum.categoryId = row.integer("cid");
        sum.cents = row.integer("cents").value_or(0);
        readEntryKey(row.text("newest").value_or(""), sum.newestDate, sum.newestId);
        readEntryKey(row.text("oldest").value_or(""), sum.oldestDate, sum.oldestId);
        out.push_back(sum);
    }
    return out;
}

FlowTotals flowTotalsOf(const std::vector<FlowSum>& sums) {
    FlowTotals totals;
    for (const auto& s : sums) totals.add({.flow = s.flow, .category = nullptr, .cents = s.cents});
    return totals;
}

std::vector<int> entryYears(BooksDatabase& db) {
    std::vector<int> years;
    // Newest year first: the latest date, then the latest before that year's first second, and so on.
    std::int64_t before = std::numeric_limits<std::int64_t>::max();
    for (;;) {
        auto rows = db.customSelect("SELECT MAX(date) AS d FROM transactions WHERE date <= ?1", {sql::Value{before}});
        const std::optional<std::int64_t> latest = rows.empty() ? std::nullopt : rows[0].integer("d");
        if (!latest) break;
        const std::time_t t = static_cast<std::time_t>(*latest);
        std::tm parts{};
        localtime_r(&t, &parts);
        const int year = parts.tm_year + 1900;
        years.push_back(year);
        const std::int64_t yearStart = format::localUnixSeconds(year, 1, 1);
        if (yearStart <= std::numeric_limits<std::int64_t>::min() + 1) break;
        before = yearStart - 1;
    }
    return years;
}

std::vector<Transaction> entriesInSpan(BooksDatabase& db, const DateSpan& span, std::optional<std::int64_t> limit) {
    const auto& date = db.transactions().col("date");
    return db.select(db.transactions(), sql::atLeast(date, sql::fromUnixSeconds(span.start)) && sql::atMost(date, sql::fromUnixSeconds(span.end)),
                     {sql::descending(date), sql::descending(db.transactions().col("id"))}, limit);
}

}  // namespace kebro::store

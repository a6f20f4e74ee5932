/*
 * Builds WHERE fragments as SQL text with "?" placeholders plus a list of values in the same
 * order. A default Condition matches every row, and the operators treat it specially instead of
 * writing it into the text.
 */
#include "platform/sql/condition.h"

namespace kebro::sql {

Condition Condition::compare(const ColumnDef& c, const char* op, Value v) {
    // op enters the text as it is, while v is bound. A comparison with NULL is never true in SQL,
    // hence the separate nullTest.
    return Condition(quoteIdentifier(c.name) + " " + op + " ?", {std::move(v)});
}

Condition Condition::nullTest(const ColumnDef& c, bool null) {
    return Condition(quoteIdentifier(c.name) + (null ? " IS NULL" : " IS NOT NULL"), {});
}

Condition Condition::inList(const ColumnDef& c, std::vector<Value> values) {
    // No value can be in an empty list, so the constant false "0" stands in.
    if (values.empty()) return Condition("0", {});
    std::string sql = quoteIdentifier(c.name) + " IN (";
    for (std::size_t i = 0; i < values.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    return Condition(std::move(sql), std::move(values));
}

Condition operator&&(const Condition& a, const Condition& b) {
    if (a.matchesAll()) return b;
    if (b.matchesAll()) return a;
    std::vector<Value> args = a.args_;
    // Placeholders are positional, so a's values must precede b's, as in the text. The parentheses
    // keep an OR inside either side from regrouping.
    args.insert(args.end(), b.args_.begin(), b.args_.end());
    return Condition("(" + a.sql_ + ") AND (" + b.sql_ + ")", std::move(args));
}

Condition operator||(const Condition& a, const Condition& b) {
    // Either side matching every row makes the whole match every row.
    if (a.matchesAll() || b.matchesAll()) return Condition();
    std::vector<Value> args = a.args_;
    args.insert(args.end(), b.args_.begin(), b.args_.end());
    return Condition("(" + a.sql_ + ") OR (" + b.sql_ + ")", std::move(args));
}

Condition operator!(const Condition& a) {
    if (a.matchesAll()) return Condition("0", {});
    // Rows where the inner test yields NULL match neither a nor its negation.
    return Condition("NOT (" + a.sql_ + ")", a.args_);
}

}  // namespace kebro::sql

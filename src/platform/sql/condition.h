#pragma once
// Conditions and orderings for typed statements. They name columns only through their
// definitions and carry every value as a bound parameter, so nothing typed by a user can change
// what a statement does.
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/table_def.h"
#include "platform/sql/value.h"

namespace kebro::sql {

class Condition {
public:
    // Matches every row.
    Condition() = default;

    bool matchesAll() const { return sql_.empty(); }
    // The WHERE text (without the keyword) and its values in order.
    const std::string& sql() const { return sql_; }
    const std::vector<Value>& args() const { return args_; }

    friend Condition operator&&(const Condition& a, const Condition& b);
    friend Condition operator||(const Condition& a, const Condition& b);
    friend Condition operator!(const Condition& a);

    // Building blocks; the functions below are the public way in.
    static Condition compare(const ColumnDef& c, const char* op, Value v);
    static Condition nullTest(const ColumnDef& c, bool isNull);
    static Condition inList(const ColumnDef& c, std::vector<Value> values);

private:
    Condition(std::string sql, std::vector<Value> args) : sql_(std::move(sql)), args_(std::move(args)) {}
    std::string sql_;
    std::vector<Value> args_;
};

// `column = value`; a NULL value (an empty optional) gives `column IS NULL`.
template <class T>
Condition equals(const ColumnDef& c, const T& v) {
    Value value = toValue(v);
    if (isNull(value)) return Condition::nullTest(c, true);
    return Condition::compare(c, "=", std::move(value));
}
// `column <> value`; a NULL value gives `column IS NOT NULL`.
template <class T>
Condition notEquals(const ColumnDef& c, const T& v) {
    Value value = toValue(v);
    if (isNull(value)) return Condition::nullTest(c, false);
    return Condition::compare(c, "<>", std::move(value));
}
template <class T>
Condition lessThan(const ColumnDef& c, const T& v) {
    return Condition::compare(c, "<", toValue(v));
}
template <class T>
Condition atMost(const ColumnDef& c, const T& v) {
    return Condition::compare(c, "<=", toValue(v));
}
template <class T>
Condition greaterThan(const ColumnDef& c, const T& v) {
    return Condition::compare(c, ">", toValue(v));
}
template <class T>
Condition atLeast(const ColumnDef& c, const T& v) {
    return Condition::compare(c, ">=", toValue(v));
}
// `column LIKE pattern`; "%" and "_" in the pattern act as wildcards.
inline Condition like(const ColumnDef& c, std::string pattern) {
    return Condition::compare(c, "LIKE", Value{std::move(pattern)});
}
inline Condition isNull(const ColumnDef& c) { return Condition::nullTest(c, true); }
inline Condition isNotNull(const ColumnDef& c) { return Condition::nullTest(c, false); }
// `column IN (...)`; an empty list matches no row.
template <class T>
Condition isIn(const ColumnDef& c, const std::vector<T>& values) {
    std::vector<Value> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(toValue(v));
    return Condition::inList(c, std::move(out));
}

struct OrderTerm {
    std::string column;
    bool descending = false;
};
inline OrderTerm ascending(const ColumnDef& c) { return {c.name, false}; }
inline OrderTerm descending(const ColumnDef& c) { return {c.name, true}; }

}  // namespace kebro::sql

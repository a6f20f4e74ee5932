#pragma once
// The machinery every row class shares: reading a row from a result row, its text form, its hash
// and its whole-row write. A row class lists its fields in column order through
// `forEachField(self, f)`; the column definitions of its table say how each field converts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/table_def.h"
#include "platform/sql/value.h"

namespace kebro::store {

using sql::DateTime;

namespace rows_detail {

// Conversions of one stored value into a field; `v` is never null here.
void convert(const sql::ColumnDef& c, const sql::Value& v, std::int64_t& out);
void convert(const sql::ColumnDef& c, const sql::Value& v, bool& out);
void convert(const sql::ColumnDef& c, const sql::Value& v, std::string& out);
void convert(const sql::ColumnDef& c, const sql::Value& v, DateTime& out);
void convert(const sql::ColumnDef& c, const sql::Value& v, double& out);

void convert(const sql::ColumnDef& c, const sql::Value& v, SharedText& out);
// A stored date's whole seconds as a date; seconds beyond what a date holds throw kebro::Error.
DateTime dateOfSeconds(const sql::ColumnDef& c, std::int64_t seconds);

[[noreturn]] void throwMissing(const sql::ColumnDef& c, std::string_view key);

template <class T>
void readField(const sql::ColumnDef& c, const sql::Value* v, std::string_view key, T& out) {
    if (!v || sql::isNull(*v)) throwMissing(c, key);
    convert(c, *v, out);
}

template <class T>
void readField(const sql::ColumnDef& c, const sql::Value* v, std::string_view, std::optional<T>& out) {
    if (!v || sql::isNull(*v)) {
        out.reset();
        return;
    }
    T value{};
    convert(c, *v, value);
    out = std::move(value);
}

inline void readField(const sql::ColumnDef& c, const sql::Value* v, std::string_view, sql::OptionalId& out) {
    if (!v || sql::isNull(*v)) {
        out.reset();
        return;
    }
    std::int64_t value = 0;
    convert(c, *v, value);
    out = value;
}

inline void readField(const sql::ColumnDef& c, const sql::Value* v, std::string_view, OptionalSharedText& out) {
    if (!v || sql::isNull(*v)) {
        out.reset();
        return;
    }
    SharedText value;
    convert(c, *v, value);
    out = std::move(value);
}

// Texts of single fields for the text forms.
std::string fieldText(std::int64_t v);
std::string fieldText(bool v);
std::string fieldText(const std::string& v);
std::string fieldText(DateTime v);
std::string fieldText(double v);
template <class T>
std::string fieldText(const std::optional<T>& v) {
    return v ? fieldText(*v) : std::string("null");
}
inline std::string fieldText(const SharedText& v) { return v.str(); }
inline std::string fieldText(const OptionalSharedText& v) { return v ? *v : std::string("null"); }
inline std::string fieldText(sql::OptionalId v) { return fieldText(v.optional()); }

inline constexpr std::string_view kMask = "********";

template <class T>
std::string maskedText(const T& v) {
    if constexpr (requires { v.has_value(); }) {
        if (!v.has_value()) return "null";
    }
    return std::string(kMask);
}

inline void hashCombine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

inline std::size_t fieldHash(DateTime v) { return std::hash<std::int64_t>{}(v.time_since_epoch().count()); }
template <class T>
std::size_t fieldHash(const T& v) {
    return std::hash<T>{}(v);
}
template <class T>
std::size_t fieldHash(const std::optional<T>& v) {
    return v ? fieldHash(*v) : 0x5bd1e995u;
}
inline std::size_t fieldHash(const OptionalSharedText& v) { return v ? fieldHash(v.shared()) : 0x5bd1e995u; }
inline std::size_t fieldHash(sql::OptionalId v) { return fieldHash(v.optional()); }

}  // namespace rows_detail

namespace rows_detail {

// The row from `value(i, column, key)`, which answers column i's value (nullptr when the result
// has none) and sets `key` to the name it was looked up under.
template <class Row, class ValueOf>
Row readRowWith(ValueOf&& valueOf) {
    const sql::TableDef& def = Row::definition();
    Row row{};
    std::size_t i = 0;
    std::string_view key;
    Row::forEachField(row, [&](auto& field) {
        const sql::ColumnDef& c = def.columns[i];
        const sql::Value* v = valueOf(i++, c, key);
        readField(c, v, key, field);
    });
    return row;
}

template <class T>
constexpr bool kIsSharedText = std::is_same_v<T, SharedText> || std::is_same_v<T, OptionalSharedText>;

// How one column's texts repeat down a list. Most repeat (payees), and each is looked up among the
// earlier ones to share their storage; a column whose texts hardly ever repeat (statement ids) is
// read without the look-up once a sample has shown it, which costs the list nothing but time saved.
class TextColumnRun {
public:
    SharedText take(std::string_view text) {
        if (apart_) return SharedText(text);
        bool found = false;
        SharedText out = InternScope::interned(text, &found);
        found_ += found ? 1 : 0;
        if (++looked_ == kSample) apart_ = found_ * 8 < looked_;
        return out;
    }

private:
    static constexpr std::uint32_t kSample = 4096;
    std::uint32_t looked_ = 0;
    std::uint32_t found_ = 0;
    bool apart_ = false;
};

// Column `at` of the statement's current row (-1: the result has no such column) into a field, as
// readField would from its Value: an integer, a date's seconds, and a text for a shared text (through
// `texts`, when given), are taken in place; anything else goes through a Value.
template <class T>
void readColumn(const sql::ColumnDef& c, const sql::Statement& s, int at, T& out, TextColumnRun* texts = nullptr) {
    if (at < 0) return readField(c, nullptr, c.name, out);
    switch (s.columnKind(at)) {
        case sql::Statement::Kind::null:
            return readField(c, nullptr, c.name, out);
        case sql::Statement::Kind::integer:
            if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::optional<std::int64_t>> ||
                          std::is_same_v<T, sql::OptionalId>) {
                out = s.columnInteger(at);
                return;
            } else if constexpr (std::is_same_v<T, bool>) {
                out = s.columnInteger(at) != 0;
                return;
            } else if constexpr (std::is_same_v<T, DateTime>) {
                out = dateOfSeconds(c, s.columnInteger(at));
                return;
            } else {
                const sql::Value v{s.columnInteger(at)};
                return readField(c, &v, c.name, out);
            }
        case sql::Statement::Kind::text:
            if constexpr (kIsSharedText<T>) {
                out = texts ? texts->take(s.columnText(at)) : InternScope::interned(s.columnText(at));
                return;
            }
            break;
        case sql::Statement::Kind::real:
            break;
    }
    const sql::Value v = s.column(at);
    readField(c, &v, c.name, out);
}

}  // namespace rows_detail

// Builds a row of class Row from one result row. With a prefix, each column is looked up as
// prefix + "." + name; a NULL or missing non-optional column throws kebro::Error.
template <class Row>
Row readRowOf(const sql::ResultRow& result, std::string_view prefix = {}) {
    std::string prefixed;
    return rows_detail::readRowWith<Row>([&](std::size_t, const sql::ColumnDef& c, std::string_view& key) {
        if (prefix.empty()) {
            key = c.name;
        } else {
            prefixed.assign(prefix);
            prefixed += '.';
            prefixed += c.name;
            key = prefixed;
        }
        return result.find(key);
    });
}

// Reads the rows of one query, row after row: where each column sits is found on the first row
// and kept while the rows share their column names, so a long list looks no name up per row.
template <class Row>
class RowReader {
public:
    Row read(const sql::ResultRow& result) {
        if (result.columnIndex() != columns_ || columns_ == nullptr) {
            columns_ = result.columnIndex();
            const sql::TableDef& def = Row::definition();
            positions_.clear();
            for (const auto& c : def.columns) {
                const sql::Value* v = result.find(c.name);
                positions_.push_back(v ? static_cast<std::size_t>(v - &result.value(0)) : kMissing);
            }
        }
        return rows_detail::readRowWith<Row>([&](std::size_t i, const sql::ColumnDef& c, std::string_view& key) {
            key = c.name;
            return positions_[i] == kMissing ? nullptr : &result.value(positions_[i]);
        });
    }

    // The statement's current row into `row`, read in place with no result row in between: what a
    // list of a million entries is read with. Where each column sits is found on the first row.
    void readInto(Row& row, const sql::Statement& statement) {
        const sql::TableDef& def = Row::definition();
        if (statement.handle() != statement_ || statement_ == nullptr) {
            statement_ = statement.handle();
            at_.assign(def.columns.size(), -1);
            texts_.assign(def.columns.size(), rows_detail::TextColumnRun{});
            const int count = statement.columnCount();
            for (std::size_t i = 0; i < def.columns.size(); ++i) {
                for (int k = 0; k < count; ++k) {
                    if (statement.columnName(k) == def.columns[i].name) {
                        at_[i] = k;
                        break;
                    }
                }
            }
        }
        std::size_t i = 0;
        Row::forEachField(row, [&](auto& field) {
            rows_detail::readColumn(def.columns[i], statement, at_[i], field, &texts_[i]);
            ++i;
        });
    }

private:
    static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);
    const sql::ColumnIndex* columns_ = nullptr;
    std::vector<std::size_t> positions_;
    const sqlite3_stmt* statement_ = nullptr;
    std::vector<int> at_;
    std::vector<rows_detail::TextColumnRun> texts_;
};

// "Account(id: 1, name: Assets, ...)": every field in order, secrets masked.
template <class Row>
std::string rowText(const Row& row) {
    const sql::TableDef& def = Row::definition();
    std::string out = std::string(Row::kClassName) + "(";
    std::size_t i = 0;
    Row::forEachField(row, [&](const auto& field) {
        const sql::ColumnDef& c = def.columns[i];
        if (i++) out += ", ";
        out += c.fieldName() + ": ";
        out += c.secret ? rows_detail::maskedText(field) : rows_detail::fieldText(field);
    });
    out += ")";
    return out;
}

template <class Row>
std::size_t rowHash(const Row& row) {
    std::size_t seed = 0;
    Row::forEachField(row, [&](const auto& field) { rows_detail::hashCombine(seed, rows_detail::fieldHash(field)); });
    return seed;
}

// Every column with the row's value, for the whole-row write; empty optional fields write NULL.
template <class Row>
sql::PartialRow rowColumns(const Row& row) {
    const sql::TableDef& def = Row::definition();
    sql::PartialRow out;
    out.reserve(def.columns.size());
    std::size_t i = 0;
    Row::forEachField(row, [&](const auto& field) { out.emplace_back(def.columns[i++].name, sql::toValue(field)); });
    return out;
}

}  // namespace kebro::store

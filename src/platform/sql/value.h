#pragma once
// Values as they travel between the program and SQLite: NULL, a 64-bit integer, a double or a
// text. Every outside value reaches SQL through one of these, bound as a parameter.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/text/shared_text.h"

namespace kebro::sql {

// An instant with millisecond resolution. The books store whole seconds; what a screen shows in
// local time is the formatter's business.
using DateTime = std::chrono::sys_time<std::chrono::milliseconds>;

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool isNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Whole seconds since 1970-01-01 00:00 UTC, the fraction of a second dropped (toward zero).
std::int64_t toUnixSeconds(DateTime t);
DateTime fromUnixSeconds(std::int64_t seconds);
// The current instant with the milliseconds dropped, as the books would store it.
DateTime nowInSeconds();

// An optional row id in eight bytes where std::optional takes sixteen: each entry of a list of a
// million carries one. No row id is the smallest 64-bit integer, which stands for none.
class OptionalId {
public:
    constexpr OptionalId() = default;
    constexpr OptionalId(std::nullopt_t) {}
    constexpr OptionalId(std::int64_t id) : id_(id) {}
    constexpr OptionalId(const std::optional<std::int64_t>& id) : id_(id.value_or(kNone)) {}
    constexpr bool has_value() const { return id_ != kNone; }
    constexpr explicit operator bool() const { return has_value(); }
    // Precondition: has_value().
    constexpr std::int64_t operator*() const { return id_; }
    constexpr std::int64_t value_or(std::int64_t other) const { return has_value() ? id_ : other; }
    constexpr void reset() { id_ = kNone; }
    constexpr std::optional<std::int64_t> optional() const {
        return has_value() ? std::optional<std::int64_t>(id_) : std::nullopt;
    }
    friend constexpr bool operator==(OptionalId, OptionalId) = default;
    friend constexpr bool operator==(OptionalId a, const std::optional<std::int64_t>& b) { return a.optional() == b; }

private:
    static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    std::int64_t id_ = kNone;
};

// The conversions used when writing a field: flags as 1 or 0, instants as whole seconds, an empty
// optional as NULL.
inline Value toValue(std::monostate) { return Value{}; }
inline Value toValue(std::nullopt_t) { return Value{}; }
inline Value toValue(bool b) { return Value{std::int64_t{b ? 1 : 0}}; }
inline Value toValue(DateTime t) { return Value{toUnixSeconds(t)}; }
inline Value toValue(double d) { return Value{d}; }
inline Value toValue(std::string s) { return Value{std::move(s)}; }
inline Value toValue(std::string_view s) { return Value{std::string(s)}; }
inline Value toValue(const char* s) { return Value{std::string(s)}; }
inline Value toValue(const Value& v) { return v; }
inline Value toValue(const SharedText& s) { return Value{s.str()}; }
inline Value toValue(const OptionalSharedText& s) { return s ? Value{*s} : Value{}; }
inline Value toValue(OptionalId i) { return i ? Value{*i} : Value{}; }
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Value toValue(I i) {
    return Value{static_cast<std::int64_t>(i)};
}
template <class T>
Value toValue(const std::optional<T>& o) {
    return o ? toValue(*o) : Value{};
}

// The value as text: integers and reals in their shortest decimal form, NULL as "NULL".
std::string valueText(const Value& v);

// Parses a whole decimal integer (optional sign, digits only); nullopt on anything else or on
// overflow.
std::optional<std::int64_t> parseInteger(std::string_view text);

// Length in UTF-16 code units, the measure the column limits use: a character outside the Basic
// Multilingual Plane counts twice.
std::size_t utf16Length(std::string_view utf8);

}  // namespace kebro::sql

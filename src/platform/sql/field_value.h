#pragma once
// FieldValue<T>: one field of a partial row, either absent (leave the column alone) or set to a
// value. For a column that takes NULL, T is std::optional<...> and a set empty optional writes
// NULL, which is how a stored value is cleared:
//
//   FieldValue<std::optional<std::string>> memo;          // absent
//   memo = std::string("rent");                            // set
//   memo = std::nullopt;                                   // set to empty: writes NULL
//   memo = absent;                                         // absent again
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kebro::sql {

struct Absent {
    bool operator==(const Absent&) const = default;
};
inline constexpr Absent absent{};

template <class T>
class FieldValue {
public:
    FieldValue() = default;
    FieldValue(Absent) {}
    FieldValue(const T& v) : value_(v) {}
    FieldValue(T&& v) : value_(std::move(v)) {}
    // Anything T can be made from (a string literal, an int for an int64_t, std::nullopt...).
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, T> && !std::same_as<std::remove_cvref_t<U>, Absent> &&
                 !std::same_as<std::remove_cvref_t<U>, FieldValue> && std::constructible_from<T, U &&>)
    FieldValue(U&& v) : value_(T(std::forward<U>(v))) {}

    static FieldValue set(T v) { return FieldValue(std::move(v)); }

    bool present() const { return value_.has_value(); }
    bool isAbsent() const { return !value_.has_value(); }
    // Precondition: present().
    const T& value() const { return *value_; }
    // The set value, or `fallback` when absent.
    T valueOr(const T& fallback) const { return value_ ? *value_ : fallback; }

    bool operator==(const FieldValue&) const = default;

private:
    std::optional<T> value_;
};

}  // namespace kebro::sql

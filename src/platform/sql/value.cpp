#include "platform/sql/value.h"

#include <charconv>
#include <system_error>

namespace kebro::sql {

std::int64_t toUnixSeconds(DateTime t) {
    // Division in C++ truncates toward zero, which is what dropping the fraction means here.
    return t.time_since_epoch().count() / 1000;
}

DateTime fromUnixSeconds(std::int64_t seconds) {
    return DateTime(std::chrono::milliseconds(seconds * 1000));
}

DateTime nowInSeconds() {
    auto now = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    return std::chrono::time_point_cast<std::chrono::milliseconds>(now);
}

std::string valueText(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) return "NULL";
    if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[64];
        // Fixed notation keeps 100000.0 from turning into "1e+05"; shortest digits that read back.
        auto fixed = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
        if (fixed.ec == std::errc()) return std::string(buf, fixed.ptr);
        auto general = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, general.ptr);
    }
    return std::get<std::string>(v);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (*begin == '+') ++begin;
    if (begin == end) return std::nullopt;
    std::int64_t out = 0;
    auto r = std::from_chars(begin, end, out);
    if (r.ec != std::errc() || r.ptr != end) return std::nullopt;
    return out;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        n += (c >= 0xF0) ? 2 : 1;         // a four-byte sequence is a surrogate pair in UTF-16
    }
    return n;
}

}  // namespace kebro::sql

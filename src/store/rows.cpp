/*
 * Converts stored values to row fields, fields to text, and rows to changed copies. The readers in
 * row_support.h deal with null first and then pick a convert overload by the field's C++ type, so
 * these functions start from a real value. Integers and dates share wholeNumber, which decides
 * what becomes of reals and texts. A value that cannot be read throws kebro::Error with its table
 * and column, and copyWith leaves the row it is called on unchanged.
 */
#include "store/rows.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/error.h"

namespace kebro::store {

namespace rows_detail {

namespace {

[[noreturn]] void throwUnreadable(const sql::ColumnDef& c, const char* what) {
    // The value itself stays out of the message: it may be a credential.
    throw Error("Cannot read " + c.tableName + "." + c.name + ": the stored value is not " + what);
}

// An integer passes unchanged. A real is cut toward zero only with realsAreCut, so 2.9 gives 2 and
// -2.9 gives -2; without it a real goes the way of a text, and its text form has to parse as an
// integer.
std::int64_t wholeNumber(const sql::ColumnDef& c, const sql::Value& v, bool realsAreCut) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* d = std::get_if<double>(&v); d && realsAreCut) {
        double t = std::trunc(*d);
        // Casting a double outside the 64-bit range is undefined, so the range is checked first.
        // The upper bound is 2^63 itself, excluded, because the largest int64 has no exact double.
        // As a negated range, the test also refuses NaN, for which both comparisons are false.
        if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) throwUnreadable(c, "a 64-bit integer");
        return static_cast<std::int64_t>(t);
    }
    if (auto parsed = sql::parseInteger(sql::valueText(v))) return *parsed;
    throwUnreadable(c, "a decimal integer");
}

}  // namespace

void throwMissing(const sql::ColumnDef& c, std::string_view key) {
    // The key includes the prefix when there is one, so the message shows which part of a joined
    // result lacked the value.
    throw Error("Cannot read " + c.tableName + "." + c.name + ": the result has no value under " + std::string(key));
}

void convert(const sql::ColumnDef& c, const sql::Value& v, std::int64_t& out) {
    // Integers cut a real toward zero; big integers read any non-integer through its text form.
    out = wholeNumber(c, v, c.type != sql::ColumnType::bigInteger);
}

void convert(const sql::ColumnDef& c, const sql::Value& v, bool& out) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = *i != 0;
    } else if (const auto* d = std::get_if<double>(&v)) {
        out = *d != 0.0;
    } else {
        auto parsed = sql::parseInteger(sql::valueText(v));
        // Text that is no integer counts as true; only text that parses to 0 is false.
        out = !parsed || *parsed != 0;
    }
    (void)c;
}

void convert(const sql::ColumnDef&, const sql::Value& v, std::string& out) { out = sql::valueText(v); }

void convert(const sql::ColumnDef&, const sql::Value& v, SharedText& out) {
    // Texts of a list read in one go share their storage (see InternScope); other kinds of value
    // read through their text form, as for a plain string.
    if (const auto* text = std::get_if<std::string>(&v)) {
        out = InternScope::interned(*text);
    } else {
        out = InternScope::interned(sql::valueText(v));
    }
}

DateTime dateOfSeconds(const sql::ColumnDef& c, std::int64_t seconds) {
    // A DateTime counts milliseconds, so the seconds must survive a multiplication by 1000: the
    // limit is 9223372036854775 either way.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    if (seconds > kLimit || seconds < -kLimit) throwUnreadable(c, "a date");
    return sql::fromUnixSeconds(seconds);
}

// Reals are cut here whatever the column's type: 1700000000.7 reads as 1700000000.
void convert(const sql::ColumnDef& c, const sql::Value& v, DateTime& out) { out = dateOfSeconds(c, wholeNumber(c, v, true)); }

void convert(const sql::ColumnDef& c, const sql::Value& v, double& out) {
    if (const auto* d = std::get_if<double>(&v)) {
        out = *d;
        return;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = static_cast<double>(*i);
        return;
    }
    const auto& s = std::get<std::string>(v);
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars stops at the first character it cannot use, so without the end check "1.5x" would
    // read as 1.5. It skips no leading space and takes no plus sign, so such texts are refused
    // too.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) throwUnreadable(c, "a number");
}

std::string fieldText(std::int64_t v) { return std::to_string(v); }
std::string fieldText(bool v) { return v ? "true" : "false"; }
std::string fieldText(const std::string& v) { return v; }
std::string fieldText(double v) { return sql::valueText(sql::Value{v}); }

std::string fieldText(DateTime v) {
    std::time_t seconds = static_cast<std::time_t>(sql::toUnixSeconds(v));
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return std::to_string(seconds);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(std::abs(v.time_since_epoch().count() % 1000)));
    return buf;
}

}  // namespace rows_detail

Account Account::copyWith(const AccountChanges& c) const {
    Account a = *this;
    if (c.name) a.name = *c.name;
    if (c.accountType) a.accountType = *c.accountType;
    if (c.nextCheckNumber) a.nextCheckNumber = *c.nextCheckNumber;
    if (c.isHidden) a.isHidden = *c.isHidden;
    // present() is asked before value(), so a change that holds an empty optional still assigns
    // and clears the field, while an unset one leaves it.
    auto apply = [](std::optional<std::string>& field, const FieldValue<std::optional<std::string>>& change) {
        if (change.present()) field = change.value();
    };
    apply(a.accountNumber, c.accountNumber);
    apply(a.routingNumber, c.routingNumber);
    apply(a.address, c.address);
    apply(a.phoneNumber, c.phoneNumber);
    apply(a.contactPerson, c.contactPerson);
    apply(a.url, c.url);
    apply(a.nickname, c.nickname);
    apply(a.ofxOrg, c.ofxOrg);
    apply(a.ofxFid, c.ofxFid);
    apply(a.ofxUrl, c.ofxUrl);
    apply(a.ofxUsername, c.ofxUsername);
    apply(a.ofxPassword, c.ofxPassword);
    apply(a.plaidAccessToken, c.plaidAccessToken);
    return a;
}

Category Category::copyWith(const CategoryChanges& c) const {
    Category out = *this;
    if (c.name) out.name = *c.name;
    if (c.type) out.type = *c.type;
    if (c.color) out.color = *c.color;
    if (c.parentCategoryId.present()) out.parentCategoryId = c.parentCategoryId.value();
    return out;
}

}  // namespace kebro::store

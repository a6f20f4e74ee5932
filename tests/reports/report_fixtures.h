#pragma once
// Small books for report tests: rows made in a line each, and a time zone set for one test.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/format.h"
#include "platform/sql/value.h"
#include "store/rows.h"

namespace kebro::test {

inline store::Account account(std::int64_t id, std::string type, std::string name = {}, bool hidden = false) {
    store::Account a;
    a.id = id;
    a.name = name.empty() ? "Account " + std::to_string(id) : std::move(name);
    a.accountType = std::move(type);
    a.isHidden = hidden;
    a.isRoot = id >= 1 && id <= 5;
    return a;
}

inline store::Category category(std::int64_t id, std::string name, std::string type, std::string color = "#6366f1") {
    store::Category c;
    c.id = id;
    c.name = std::move(name);
    c.type = std::move(type);
    c.color = std::move(color);
    return c;
}

// An entry dated at a local wall-clock time.
inline store::Transaction entryAt(std::int64_t unixSeconds, std::int64_t source, std::int64_t destination,
                                  std::int64_t cents, std::optional<std::int64_t> categoryId = std::nullopt,
                                  std::string payee = "Payee") {
    store::Transaction t;
    t.sourceAccountId = source;
    t.destinationAccountId = destination;
    t.amount = cents;
    t.categoryId = categoryId;
    t.date = sql::fromUnixSeconds(unixSeconds);
    t.payee = std::move(payee);
    return t;
}

inline std::int64_t local(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
    return format::localUnixSeconds(y, m, d, hh, mm, ss);
}

// Sets TZ for the life of the object and puts the old value back afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~ZoneScope() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

private:
    std::optional<std::string> old_;
};

}  // namespace kebro::test

#pragma once
// The "$" money format of several screens: grouping by thousands, exactly two decimals, the minus
// sign before the symbol ("$1,234.50", "$0.00", "-$12.30"). It ignores the process locale.
#include <cstdint>
#include <string>

namespace kebro::widgets {

class DollarFormat {
public:
    // An amount in dollars, rounded to cents half away from zero.
    std::string format(double dollars) const;
    // An amount in whole cents.
    std::string formatCents(std::int64_t cents) const;
};

// A new format; screens keep one each in a static value made on first use.
DollarFormat createDollarFormat();

}  // namespace kebro::widgets

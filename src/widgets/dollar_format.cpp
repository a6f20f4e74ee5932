/*
 * Passes both kinds of amount on to the shared formatters in platform/format; the class holds no
 * state of its own.
 */
#include "widgets/dollar_format.h"

#include "platform/format.h"

namespace kebro::widgets {

std::string DollarFormat::format(double dollars) const { return format::formatDollars(dollars); }

std::string DollarFormat::formatCents(std::int64_t cents) const { return format::formatCents(cents); }

DollarFormat createDollarFormat() { return DollarFormat{}; }

}  // namespace kebro::widgets

/*
 * Passes dollar and cent amounts unchanged to the shared platform formatter, so the shell adds no
 * rounding or layout of its own.
 */
#include "shell/parts/dollar_format.h"

#include "platform/format.h"

namespace kebro::shell {

std::string DollarFormat::format(double dollars) const { return format::formatDollars(dollars); }

std::string DollarFormat::formatCents(std::int64_t cents) const { return format::formatCents(cents); }

DollarFormat createDollarFormat() { return DollarFormat{}; }

}  // namespace kebro::shell

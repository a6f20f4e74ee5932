/*
 * Turns widths, amounts and period labels into the measures and texts that the period views draw.
 * The functions keep no state, and some build on others: the column count sets the tile width, the
 * bar width sets the group width, and chartMaxValue supplies the divisor for chartBarHeight.
 */
#include "reports/period_card_rules.h"

#include <glib.h>

#include <algorithm>

#include "platform/format.h"

namespace kebro::reports {

int allocationColumns(double width) {
    if (width > 1500) return 6;
    if (width > 1200) return 5;
    if (width > 950) return 4;
    if (width > 700) return 3;
    if (width > 480) return 2;
    return 1;
}

double allocationTileWidth(double width) {
    const int columns = allocationColumns(width);
    // There is one gap fewer than columns: a width of 1000 gives 4 columns, so (1000 - 36) / 4 =
    // 241.
    return (width - 12.0 * (columns - 1)) / columns;
}

double flowSharePercent(std::int64_t flowCents, std::int64_t totalFlowCents) {
    if (totalFlowCents <= 0) return 0.0;
    return static_cast<double>(flowCents) / static_cast<double>(totalFlowCents) * 100.0;
}

// The lower bound keeps a sliver visible for tiny, zero or negative shares.
double shareBarFill(double sharePercent) { return std::clamp(sharePercent / 100.0, 0.02, 1.0); }

std::string shareText(double sharePercent) { return format::formatFixed(sharePercent, 1) + "% of flow"; }

std::string previousPeriodText(const PeriodSummary* previous) {
    return previous ? "Previous (" + previous->label + ")" : "No earlier periods";
}

std::string nextPeriodText(const PeriodSummary* next) { return next ? "Next (" + next->label + ")" : "No later periods"; }

std::string shortPeriodLabel(std::string_view label) {
    if (label.starts_with("Week ")) {
        const std::string_view rest = label.substr(5);
        // For "Week 5" no blank follows the number; find then gives npos and substr takes the
        // rest, so the result is "W5".
        return "W" + std::string(rest.substr(0, rest.find(' ')));
    }
    // Counts characters, not bytes, so a multi-byte letter is not cut in half. "January" has 7 and
    // becomes "Jan"; "March" has 5 and stays whole.
    const glong length = g_utf8_strlen(label.data(), static_cast<gssize>(label.size()));
    if (length > 5 && label.find(' ') == std::string_view::npos) {
        const char* end = g_utf8_offset_to_pointer(label.data(), 3);
        return std::string(label.data(), end);
    }
    const auto paren = label.find(" (");
    if (paren != std::string_view::npos) return std::string(label.substr(0, paren));
    return std::string(label);
}

int chartBarWidth(std::size_t periodCount) {
    if (periodCount <= 10) return 36;
    if (periodCount <= 20) return 22;
    return 14;
}

int chartGroupWidth(std::size_t periodCount) { return 2 * chartBarWidth(periodCount) + 18; }

double chartMaxValue(const std::vector<PeriodSummary>& periods) {
    double max = 0.0;
    for (const auto& p : periods) max = std::max({max, p.inflow, p.outflow});
    return max == 0.0 ? 100.0 : max;
}

double chartBarHeight(double value, double maxValue) {
    return std::clamp(value / maxValue * kChartMaxBarHeight, kChartMinBarHeight, kChartMaxBarHeight);
}

std::string chartHoverText(const PeriodSummary& period) {
    return period.label + ": In " + format::formatCents(period.inflowCents) + " | Out " +
           format::formatCents(period.outflowCents) + " | Net " + format::formatCents(period.netCents());
}

}  // namespace kebro::reports

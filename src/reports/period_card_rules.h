#pragma once
// Measures and texts of the focused period's views: the category allocation grid and its shares,
// the inspector's Previous and Next, and the cash-flow chart's bars, groups and short labels. Pure
// functions, so the views only draw what these answer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reports/period_engine.h"

namespace kebro::reports {

// ---- category allocations
// 6, 5, 4, 3, 2 or 1 columns for widths above 1500, 1200, 950, 700, 480, or less.
int allocationColumns(double width);
// (width − 12 × (columns − 1)) / columns.
double allocationTileWidth(double width);
// A flow's share of the period's money in and out, in percent; 0 when nothing moved.
double flowSharePercent(std::int64_t flowCents, std::int64_t totalFlowCents);
// The filled part of a tile's bar: share / 100 held between 0.02 and 1.
double shareBarFill(double sharePercent);
// "80.0% of flow"
std::string shareText(double sharePercent);

// ---- inspector
// "Previous (March)", or "No earlier periods" without one.
std::string previousPeriodText(const PeriodSummary* previous);
// "Next (May)", or "No later periods" without one.
std::string nextPeriodText(const PeriodSummary* next);

// ---- cash-flow chart
inline constexpr double kChartPlotHeight = 220.0;
inline constexpr double kChartMaxBarHeight = 150.0;
inline constexpr double kChartMinBarHeight = 2.0;

// The text under a group: "W5", "Jan", "March", "Q1", "🌱 Spring".
std::string shortPeriodLabel(std::string_view label);
// 36 for up to 10 periods, 22 for up to 20, 14 beyond.
int chartBarWidth(std::size_t periodCount);
// Twice the bar width plus 18.
int chartGroupWidth(std::size_t periodCount);
// The largest inflow or outflow of all periods; 100 when every period is empty.
double chartMaxValue(const std::vector<PeriodSummary>& periods);
// value ÷ max × 150, held between 2 and 150.
double chartBarHeight(double value, double maxValue);
// "March: In $1,000.00 | Out $250.00 | Net $750.00"
std::string chartHoverText(const PeriodSummary& period);

}  // namespace kebro::reports

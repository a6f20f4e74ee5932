/*
 * Pins down the numbers and texts behind the period cards and their chart: columns, shares,
 * labels, bar sizes and hover text. The functions are called with plain values and no widgets,
 * mostly right at the limits where a result changes.
 */
#include "reports/period_card_rules.h"

#include <gtest/gtest.h>

namespace kebro::reports {
namespace {

TEST(PeriodCardRules, AllocationGridAndShares) {
    // The limits belong to the lower step: 1500 still gives five columns, and 1501 gives six.
    const std::pair<double, int> columns[] = {{1501, 6}, {1500, 5}, {1201, 5}, {1000, 4}, {950, 3},
                                              {701, 3},  {700, 2},  {481, 2},  {480, 1}, {0, 1}};
    for (const auto& [width, count] : columns) EXPECT_EQ(allocationColumns(width), count) << width;
    // Four columns leave three gaps of 12: (1000 - 36) / 4 = 241. A single column has no gap and
    // takes the full width.
    EXPECT_DOUBLE_EQ(allocationTileWidth(1000), 241.0);
    EXPECT_DOUBLE_EQ(allocationTileWidth(480), 480.0);

    // 1,000 in and 250 out: shares of the money that moved either way.
    EXPECT_EQ(shareText(flowSharePercent(100000, 125000)), "80.0% of flow");
    EXPECT_EQ(shareText(flowSharePercent(25000, 125000)), "20.0% of flow");
    // With no flow at all the share is 0 instead of a division by zero.
    EXPECT_EQ(flowSharePercent(5, 0), 0.0);
    // The fill is kept between 0.02 and 1: 0.5% would be 0.005 and is raised, 120% is cut.
    EXPECT_DOUBLE_EQ(shareBarFill(0.5), 0.02);
    EXPECT_DOUBLE_EQ(shareBarFill(55.0), 0.55);
    EXPECT_DOUBLE_EQ(shareBarFill(120.0), 1.0);
}

TEST(PeriodCardRules, NeighbourTexts) {
    PeriodSummary march;
    march.label = "March";
    EXPECT_EQ(previousPeriodText(&march), "Previous (March)");
    EXPECT_EQ(nextPeriodText(&march), "Next (March)");
    EXPECT_EQ(previousPeriodText(nullptr), "No earlier periods");
    EXPECT_EQ(nextPeriodText(nullptr), "No later periods");
}

TEST(PeriodCardRules, ChartMeasures) {
    // Long month names are cut to three letters and short ones stay whole. A part in brackets goes
    // with the space before it, while a leading symbol is kept.
    const std::pair<const char*, const char*> labels[] = {
        {"Week 5", "W5"},        {"January", "Jan"},     {"September", "Sep"},   {"March", "March"},
        {"July", "July"},        {"Q1 (First Quarter)", "Q1"}, {"H2 (Second Half)", "H2"},
        {"\U0001F331 Spring (Vernal Equinox)", "\U0001F331 Spring"},
        {"\u2744\uFE0F Winter (Solstice)", "\u2744\uFE0F Winter"},
    };
    for (const auto& [label, shortLabel] : labels) EXPECT_EQ(shortPeriodLabel(label), shortLabel);

    const std::tuple<std::size_t, int, int> widths[] = {{10, 36, 90}, {11, 22, 62}, {20, 22, 62}, {21, 14, 46}, {53, 14, 46}};
    for (const auto& [count, bar, group] : widths) {
        EXPECT_EQ(chartBarWidth(count), bar) << count;
        EXPECT_EQ(chartGroupWidth(count), group) << count;
    }
    EXPECT_EQ(53 * chartGroupWidth(53), 2438);

    std::vector<PeriodSummary> empty(12);
    // Without any flow the scale is 100, so bar heights never divide by zero.
    EXPECT_EQ(chartMaxValue(empty), 100.0);
    EXPECT_EQ(chartBarHeight(0.0, 100.0), 2.0);
    EXPECT_EQ(chartBarHeight(0.01, 1000.0), 2.0);
    // The full height is 150: 500 of 1000 gives 75. Tiny or zero values are raised to 2.
    EXPECT_EQ(chartBarHeight(500.0, 1000.0), 75.0);
    empty[3].outflow = 40.0;
    empty[5].inflow = 30.0;
    // The larger of both flows sets the scale, and 40 is not raised to 100.
    EXPECT_EQ(chartMaxValue(empty), 40.0);

    PeriodSummary p;
    p.label = "March";
    // The text is built from the cents fields: 100000 - 125050 = -25050, shown as -$250.50.
    p.inflowCents = 100000;
    p.outflowCents = 125050;
    EXPECT_EQ(chartHoverText(p), "March: In $1,000.00 | Out $1,250.50 | Net -$250.50");
}

}  // namespace
}  // namespace kebro::reports

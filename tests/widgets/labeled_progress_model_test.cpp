#include "widgets/labeled_progress_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kebro::widgets {
namespace {

TEST(LabeledProgressModel, PercentageDropsTheFractionAndClamps) {
    struct Case {
        double progress;
        const char* text;
    };
    const Case cases[] = {
        {0.456, "45%"}, {0.999, "99%"}, {1.0, "100%"}, {0.0, "0%"},
        {-0.2, "0%"},   {1.7, "100%"},  {0.4, "40%"},  {0.29, "29%"},  // 0.29 × 100 is 28.999… in binary
        {0.57, "57%"},  {0.0099, "0%"}, {std::numeric_limits<double>::quiet_NaN(), "0%"},
    };
    for (const Case& c : cases) EXPECT_EQ(progressPercentText(c.progress), c.text) << c.progress;
}

TEST(LabeledProgressModel, ColourRunsFromRedToGreen) {
    struct Case {
        double progress;
        Rgb colour;
    };
    const Case cases[] = {
        {0.0, {0xEF, 0x44, 0x44}},
        {-0.2, {0xEF, 0x44, 0x44}},  // clamped: an empty red bar
        {1.0, {0x10, 0xB9, 0x81}},
        {1.7, {0x10, 0xB9, 0x81}},   // clamped: a full green bar
        {0.5, {0x80, 0x7F, 0x63}},   // each channel halfway, rounded half away from zero
    };
    for (const Case& c : cases) EXPECT_EQ(toHex(progressColour(c.progress)), toHex(c.colour)) << c.progress;
}

TEST(LabeledProgressModel, EaseOutStartsFastAndEndsExactly) {
    EXPECT_DOUBLE_EQ(easeOutCubic(0.0), 0.0);
    EXPECT_DOUBLE_EQ(easeOutCubic(1.0), 1.0);
    EXPECT_DOUBLE_EQ(easeOutCubic(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(easeOutCubic(2.0), 1.0);
    // An ease-out curve is ahead of linear time throughout and never goes backwards.
    double previous = 0.0;
    for (int i = 1; i < 100; ++i) {
        const double t = i / 100.0;
        const double v = easeOutCubic(t);
        EXPECT_GT(v, t) << t;
        EXPECT_GE(v, previous) << t;
        previous = v;
    }
    // The curve is the Bézier fit of 1 − (1 − t)³.
    for (double t : {0.1, 0.25, 0.5, 0.75, 0.9}) EXPECT_NEAR(easeOutCubic(t), 1 - std::pow(1 - t, 3), 0.03) << t;
}

TEST(Colour, ParsesAndPrintsHexColours) {
    EXPECT_EQ(parseHexColour("#6366f1"), (Rgb{0x63, 0x66, 0xF1}));
    EXPECT_EQ(toHex(Rgb{0x63, 0x66, 0xF1}), "#6366F1");
    for (const char* bad : {"", "6366F1", "#6366F", "#6366F1A", "#GG0000", "#-12345"}) {
        EXPECT_FALSE(parseHexColour(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace kebro::widgets

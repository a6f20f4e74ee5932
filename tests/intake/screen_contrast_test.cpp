// Text and chips against what they are drawn on, in both themes, from the colours the screens use:
// text needs 4.5:1, a progress fill 3:1 against its track.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "intake/bulk_qif_import_dialog.h"
#include "intake/import_preview_dialog.h"
#include "register/journal_register_model.h"
#include "widgets/dialog_card.h"
#include "widgets/labeled_progress_model.h"
#include "widgets/theme.h"

namespace kebro {
namespace {

using widgets::contrastRatio;
using widgets::lerp;
using widgets::Rgb;
using widgets::toHex;

// Collects pairs of a foreground and the colour behind it from the palettes the screens use, and
// checks the contrast ratio of each pair against the minimum it needs. The theme tests run once
// for light and once for dark, and hand their pairs to expectReadable. Where a screen lays a tint
// over another colour, the test first blends the two with lerp, because the ratio has to be taken
// against the colour that is really seen. ContrastRatio checks the measure itself against known
// values.
constexpr double kText = 4.5;
constexpr double kGraphic = 3.0;
constexpr Rgb kWhite{0xFF, 0xFF, 0xFF};

// Both colours are solid, since there is no place for transparency: blend first, then add the
// pair. Text takes the default minimum, and a shape without text has to pass kGraphic.
struct Pair {
    std::string what;
    Rgb foreground;
    Rgb background;
    double needed = kText;
};

// A failed expectation does not stop the loop, so one run lists all the pairs that are too faint,
// with their theme and both colours in hex.
void expectReadable(const std::vector<Pair>& pairs, bool dark) {
    for (const Pair& p : pairs) {
        EXPECT_GE(contrastRatio(p.foreground, p.background), p.needed)
            << (dark ? "dark: " : "light: ") << p.what << " " << toHex(p.foreground) << " on " << toHex(p.background);
    }
}

TEST(ContrastRatio, KnownValues) {
    // The two ends of the scale: with luminance 1 for white and 0 for black, (1 + 0.05) / (0 +
    // 0.05) is 21, and a colour on itself gives 1.
    EXPECT_DOUBLE_EQ(contrastRatio(Rgb{0, 0, 0}, kWhite), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(kWhite, kWhite), 1.0);
    // Symmetric, and the familiar mid-grey that just passes on white.
    EXPECT_DOUBLE_EQ(contrastRatio(Rgb{0x76, 0x76, 0x76}, kWhite), contrastRatio(kWhite, Rgb{0x76, 0x76, 0x76}));
    EXPECT_NEAR(contrastRatio(Rgb{0x76, 0x76, 0x76}, kWhite), 4.54, 0.01);
    // A coloured banner gets whichever text reads on it.
    EXPECT_EQ(widgets::readableTextOn(Rgb{0x04, 0x78, 0x57}), kWhite);
    // White is not the choice on this green. The next check makes sure that the colour chosen
    // instead does reach the text minimum.
    EXPECT_NE(widgets::readableTextOn(widgets::kEmerald), kWhite);
    EXPECT_GE(contrastRatio(widgets::readableTextOn(widgets::kEmerald), widgets::kEmerald), kText);
}

class ThemeContrast : public ::testing::TestWithParam<bool> {};

TEST_P(ThemeContrast, ThemeTextAndButtons) {
    const bool dark = GetParam();
    const widgets::ThemePalette& t = widgets::paletteFor(dark);
    // The fill of the raised button is a constant and not part of the palette, so that pair is the
    // same in both themes.
    expectReadable({{"text on the surface", t.onSurface, t.surface},
                    {"text on the background", t.onSurface, t.background},
                    {"text in a field", t.onSurface, t.fieldFill},
                    {"primary text on the surface", t.primaryText, t.surface},
                    {"primary text on the background", t.primaryText, t.background},
                    {"outlined button", t.emeraldText, t.surface},
                    {"raised button", kWhite, widgets::kEmeraldButton}},
                   dark);
    const widgets::DialogCardPalette& c = widgets::dialogCardPalette(dark);
    expectReadable({{"card text", c.text, c.card},
                    {"card caption", c.caption, c.card},
                    {"primary button", kWhite, widgets::kCardPrimaryButton},
                    {"danger button", kWhite, widgets::kCardDangerButton}},
                   dark);
}

TEST_P(ThemeContrast, RegisterTextAndChips) {
    const bool dark = GetParam();
    const journal::RegisterPalette& p = journal::registerPalette(dark);
    // The stripe is laid over the row colour at partial strength, so the text really stands on
    // this blend.
    const Rgb striped = lerp(p.rows, p.stripe, p.stripeAlpha);
    std::vector<Pair> pairs;
    for (const Rgb row : {p.rows, striped}) {
        const std::string on = row == p.rows ? " on a row" : " on a striped row";
        for (const auto& [what, tone] : std::vector<std::pair<std::string, Rgb>>{{"text", p.text},
                                                                                 {"muted", p.muted},
                                                                                 {"⇄ transfer", p.transfer},
                                                                                 {"debit", p.debit},
                                                                                 {"credit", p.credit},
                                                                                 {"balance", p.balance}})
            pairs.push_back({what + on, tone, row});
        // A chip's text is its tone, inside a box tinted with that tone.
        for (const bool voided : {false, true})
            for (const bool reconciled : {false, true})
                for (const bool imported : {false, true}) {
                    // The three flags give eight combinations on two row colours, so 16 chips are
                    // checked. The chip's text and colour come from the register's own function,
                    // which leaves it to that code to decide which flag wins.
                    store::Transaction t;
                    t.voided = voided;
                    t.reconciled = reconciled;
                    t.imported = imported;
                    const journal::StatusChip chip = journal::registerStatusChip(t, dark);
                    // The box is blended from the row it lies on, so the same chip has a different
                    // background on a striped row.
                    pairs.push_back({std::string(chip.text) + " chip" + on, chip.colour,
                                     lerp(row, chip.colour, journal::kChipTintAlpha)});
                }
    }
    // Added outside the loop, because the caption stands on the page and not on a row.
    pairs.push_back({"toolbar caption", p.muted, p.page});
    expectReadable(pairs, dark);
}

TEST_P(ThemeContrast, StagingStatusesAndBulkImportProgress) {
    const bool dark = GetParam();
    const intake::StagingPalette& s = intake::stagingPalette(dark);
    expectReadable({{"row text", s.text, s.card},
                    {"caption", s.caption, s.card},
                    {"READY", s.ready, s.card},
                    {"DUPLICATE", s.duplicate, s.card},
                    {"UNREADABLE", s.unreadable, s.card},
                    {"duplicates badge", s.duplicate, lerp(s.card, s.duplicate, intake::kStagingBadgeTint)}},
                   dark);
    // The progress fill is a shape, so it is held to 3:1 against its track, while the texts around
    // it need 4.5:1.
    const intake::BulkImportPalette& b = intake::bulkImportPalette(dark);
    expectReadable({{"text", b.text, b.card},
                    {"muted", b.muted, b.card},
                    {"error", b.error, b.card},
                    {"success", b.success, b.card},
                    {"progress fill on its track", b.fill, b.track, kGraphic}},
                   dark);
}

TEST_P(ThemeContrast, ProgressPercentageAtEveryShare) {
    const bool dark = GetParam();
    const Rgb card = widgets::dialogCardPalette(dark).card;
    std::vector<Pair> pairs;
    // The text colour changes with the share, so good ends do not prove the middle; steps of 5
    // give 21 samples. Dividing by 100.0 keeps the share fractional, where whole numbers would
    // give 0 for all but the last.
    for (int percent = 0; percent <= 100; percent += 5) {
        pairs.push_back({std::to_string(percent) + "%", widgets::progressTextColour(percent / 100.0, card), card});
    }
    expectReadable(pairs, dark);
    // Where the hue already reads, it is kept as it is.
    if (dark) {
        // At full share on the dark card the end colour comes back unchanged, which shows that the
        // adjustment for contrast leaves a readable hue alone.
        EXPECT_EQ(widgets::progressTextColour(1.0, card), widgets::kProgressEndColour);
    }
}

// A parameterised suite runs only once it is given values. The name function makes a failure end
// in "dark" or "light".
INSTANTIATE_TEST_SUITE_P(BothThemes, ThemeContrast, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace kebro

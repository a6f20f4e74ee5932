#pragma once
// What the progress row of long operations shows for a share done: the whole percentage, the
// red-to-green colour of the fill and the text, and the ease of the fill's animation. No drawing.
#include <string>

#include "widgets/colour.h"

namespace kebro::widgets {

inline constexpr Rgb kProgressStartColour{0xEF, 0x44, 0x44};  // red at 0
inline constexpr Rgb kProgressEndColour{0x10, 0xB9, 0x81};    // green at 1
inline constexpr int kProgressAnimationMs = 250;

// `progress` limited to 0..1; NaN counts as 0.
double clampProgress(double progress);
// The whole part of p × 100, never raised to the next number (0.999 is 99). A product that misses a
// whole number only by binary rounding (0.29 × 100 = 28.999…) counts as that number.
int progressPercent(double progress);
// "45%"
std::string progressPercentText(double progress);
// The colour between red and green at the clamped progress.
Rgb progressColour(double progress);
// The same hue, deepened (or lightened on a dark background) until it reads at 4.5:1 on `background`:
// the mid-way greens and oranges are too pale for the percentage written in them.
Rgb progressTextColour(double progress, Rgb background);
// The cubic ease-out curve through (0.215, 0.61) and (0.355, 1.0): time share 0..1 to value share.
double easeOutCubic(double t);

}  // namespace kebro::widgets

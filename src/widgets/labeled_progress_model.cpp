/*
 * Computes the percentage, colours and easing of a progress share as pure functions. Shares pass
 * through clampProgress first, so the percentage and colour functions accept out-of-range input.
 */
#include "widgets/labeled_progress_model.h"

#include <cmath>

namespace kebro::widgets {

double clampProgress(double progress) {
    // The negated test also catches NaN, for which each comparison is false.
    if (!(progress > 0.0)) return 0.0;
    if (progress > 1.0) return 1.0;
    return progress;
}

int progressPercent(double progress) {
    // The small addition lifts 28.999999999999996 past 29, yet 99.9 still floors to 99.
    return static_cast<int>(std::floor(clampProgress(progress) * 100.0 + 1e-9));
}

std::string progressPercentText(double progress) { return std::to_string(progressPercent(progress)) + "%"; }

Rgb progressColour(double progress) { return lerp(kProgressStartColour, kProgressEndColour, clampProgress(progress)); }

Rgb progressTextColour(double progress, Rgb background) {
    constexpr Rgb black{0, 0, 0};
    constexpr Rgb white{0xFF, 0xFF, 0xFF};
    const Rgb towards = contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
    const Rgb hue = progressColour(progress);
    // Moves towards black or white in steps of 5 % and stops at the first tone that reads, keeping
    // as much hue as possible.
    for (int step = 0; step <= 20; ++step) {
        const Rgb tone = lerp(hue, towards, step / 20.0);
        if (contrastRatio(tone, background) >= 4.5) return tone;
    }
    return towards;
}

double easeOutCubic(double t) {
    if (!(t > 0.0)) return 0.0;
    if (t >= 1.0) return 1.0;
    // A cubic Bézier from (0,0) to (1,1) with the two control points: find the curve parameter whose
    // x is t (x grows monotonically here), then answer its y.
    constexpr double x1 = 0.215, y1 = 0.61, x2 = 0.355, y2 = 1.0;
    auto coordinate = [](double s, double p1, double p2) {
        double u = 1.0 - s;
        return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
    };
    double lo = 0.0, hi = 1.0, s = t;
    // Bisection: each round halves the interval, so 60 rounds exhaust the precision of a double.
    for (int i = 0; i < 60; ++i) {
        s = (lo + hi) / 2;
        if (coordinate(s, x1, x2) < t) {
            lo = s;
        } else {
            hi = s;
        }
    }
    return coordinate(s, y1, y2);
}

}  // namespace kebro::widgets

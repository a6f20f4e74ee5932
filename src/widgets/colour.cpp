/*
 * Converts colours between hexadecimal text and 8-bit channels, blends them, and picks a text
 * colour by contrast. The contrast functions rest on luminance, which works on linear light rather
 * than the stored channel values.
 */
#include "widgets/colour.h"

#include <algorithm>
#include <cmath>

namespace kebro::widgets {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint8_t blend(std::uint8_t a, std::uint8_t b, double t) {
    // The difference is taken as a double, so it may be negative. The result fits a byte because
    // lerp has clamped t: from 0 to 255 at 0.5 gives 127.5, rounded to 128.
    return static_cast<std::uint8_t>(std::lround(a + (static_cast<double>(b) - a) * t));
}

// Relative luminance of an sRGB colour, 0 for black to 1 for white.
double luminance(Rgb c) {
    auto linear = [](std::uint8_t channel) {
        const double v = channel / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

}  // namespace

std::optional<Rgb> parseHexColour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint8_t channels[3];
    for (int i = 0; i < 3; ++i) {
        // Channel i has its digits at 1 + 2i and 2 + 2i, so the last one reads positions 5 and 6.
        int hi = hexDigit(text[1 + 2 * i]);
        int lo = hexDigit(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return std::nullopt;
        channels[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return Rgb{channels[0], channels[1], channels[2]};
}

std::string toHex(Rgb colour) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "#";
    for (std::uint8_t c : {colour.r, colour.g, colour.b}) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

Rgb lerp(Rgb a, Rgb b, double t) {
    if (!(t > 0.0)) t = 0.0;  // NaN too
    if (t > 1.0) t = 1.0;
    return Rgb{blend(a.r, b.r, t), blend(a.g, b.g, t), blend(a.b, b.b, t)};
}

double contrastRatio(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb readableTextOn(Rgb background) {
    constexpr Rgb white{0xFF, 0xFF, 0xFF};
    constexpr Rgb nearBlack{0x0F, 0x17, 0x2A};
    // On F44336 white reaches only about 3.7, so near-black is chosen.
    return contrastRatio(white, background) >= 4.5 ? white : nearBlack;
}

}  // namespace kebro::widgets

#pragma once
// Colours as the screens name them: "#" and six hexadecimal digits, with the linear blend the
// progress row and the theme switch use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kebro::widgets {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#RRGGBB" (either letter case); none for anything else.
std::optional<Rgb> parseHexColour(std::string_view text);
// Upper-case "#RRGGBB".
std::string toHex(Rgb colour);
// a + (b − a) × t per channel, t clamped to 0..1, rounded half away from zero. With a the
// background and b a colour drawn over it at opacity t, this is what the screen shows.
Rgb lerp(Rgb a, Rgb b, double t);

// The WCAG 2 contrast ratio of two colours: 1 (the same) to 21 (black on white), in either order.
double contrastRatio(Rgb a, Rgb b);
// White where it reads at 4.5:1 on `background`, else near-black: the text of a coloured banner.
Rgb readableTextOn(Rgb background);

// The colours screens pass to transient messages: red for failures, green for successes.
namespace colours {
inline constexpr Rgb red{0xF4, 0x43, 0x36};
inline constexpr Rgb green{0x4C, 0xAF, 0x50};
inline constexpr Rgb orange{0xFF, 0x98, 0x00};
}  // namespace colours

}  // namespace kebro::widgets

#pragma once
// DialogCard: the small modal card of every confirmation, notice and progress dialog: a title row
// (icon, bold title), a body, and buttons on the right. The modal host takes ownership of the card
// itself; its children are managed. Every interactive widget carries a widget name that is also its
// accessible name.
#include <gtkmm.h>

#include <optional>
#include <string>

#include "widgets/colour.h"

namespace kebro::widgets {

// Escapes text for Pango markup.
std::string escapeMarkup(const std::string& text);

// The card's colours in one theme; captions read at 4.5:1 on the card.
struct DialogCardPalette {
    Rgb card;
    Rgb text;
    Rgb caption;
};
const DialogCardPalette& dialogCardPalette(bool dark);
// Behind the white text of the primary and danger buttons: deep enough that the text reads.
inline constexpr Rgb kCardPrimaryButton{0x04, 0x78, 0x57};
inline constexpr Rgb kCardDangerButton{0xB9, 0x1C, 0x1C};

class DialogCard : public Gtk::Box {
public:
    // `width` in logical pixels, 0 for the natural width; `titleColour` tints the title.
    DialogCard(const std::string& name, bool dark, int width, const std::string& iconName, const std::string& title,
               std::optional<Rgb> titleColour = std::nullopt, std::optional<Rgb> iconColour = std::nullopt);

    Gtk::Box& body() { return body_; }
    // A line of text in the body (plain text, wrapped); answers the label.
    Gtk::Label& addText(const std::string& text, const std::string& name = {}, bool bold = false);
    // A button in the button row, in the order added; `style` is "text", "primary", "danger" or "amber".
    Gtk::Button& addButton(const std::string& label, const std::string& name, const std::string& style = "text",
                           const std::string& iconName = {});

private:
    Gtk::Box title_;
    Gtk::Box body_;
    Gtk::ButtonBox buttons_;
};

}  // namespace kebro::widgets

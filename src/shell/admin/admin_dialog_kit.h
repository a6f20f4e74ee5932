#pragma once
// The pieces the administrative dialogs are built from: a card with an icon-led title, a body and
// buttons on the right; the hidden-text password field; the framed, selectable path of a backup.
// Every interactive widget carries a widget name that is also its accessible name.
#include <gtkmm.h>

#include <optional>
#include <string>

#include "widgets/colour.h"
#include "widgets/widget_names.h"

namespace kebro::admin {
using namespace kebro::widgets;

// The administrative dialogs name their widgets the same way as every other screen.
using kebro::widgets::nameWidget;
// Escapes text for Pango markup.
std::string escapeMarkup(const std::string& text);

// A modal card: title row (icon, bold title), body, button row. Built managed-free: the modal host
// takes ownership of the card itself; its children are managed.
class AdminDialogCard : public Gtk::Box {
public:
    // `width` in logical pixels, 0 for the natural width; `titleColour` tints the title.
    AdminDialogCard(const std::string& name, bool dark, int width, const std::string& iconName,
                    const std::string& title, std::optional<kebro::widgets::Rgb> titleColour = std::nullopt,
                    std::optional<kebro::widgets::Rgb> iconColour = std::nullopt);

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

// The single-line field that hides its text behind "•", under its label, with a lock icon.
class PasswordField : public Gtk::Box {
public:
    PasswordField(const std::string& label, const std::string& name, const std::string& placeholder = {});
    Gtk::Entry& entry() { return entry_; }
    std::string text() const { return entry_.get_text(); }

private:
    Gtk::Label label_;
    Gtk::Entry entry_;
};

// A caption and the path in a framed, selectable monospace text.
Gtk::Widget* makePathBox(const std::string& caption, const std::string& path, const std::string& name);

}  // namespace kebro::admin

#pragma once
// The pieces the administrative dialogs are built from: a card with an icon-led title, a body and
// buttons on the right; the hidden-text password field; the framed, selectable path of a backup.
// Every interactive widget carries a widget name that is also its accessible name.
#include <gtkmm.h>

#include <optional>
#include <string>

#include "widgets/colour.h"
#include "widgets/dialog_card.h"
#include "widgets/widget_names.h"

namespace kebro::admin {
using namespace kebro::widgets;

// The administrative dialogs name their widgets the same way as every other screen.
using kebro::widgets::nameWidget;
using kebro::widgets::escapeMarkup;

// The administrative dialogs use the shared dialog card.
using AdminDialogCard = kebro::widgets::DialogCard;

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

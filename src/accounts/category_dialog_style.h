#pragma once
// The look the category dialogs and pickers share: their card, section captions, type chips, colour
// swatches and footer buttons, in a light and a dark variant chosen by the opener's dark flag.
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "widgets/colour.h"

namespace kebro::accounts {

// Puts the shared style sheet on the screen (once per process).
void installCategoryDialogStyle();
// Marks `widget` (a dialog card) as drawn for the dark or the light theme.
void applyCategoryTheme(Gtk::Widget& widget, bool dark);
// A caption above a field ("CATEGORY NAME").
Gtk::Label* categorySectionCaption(const std::string& text);
// Makes `label` the red line a dialog tells a failed write in: wrapped, named `name`, hidden.
void styleCategoryError(Gtk::Label& label, const std::string& name);
// Shows `text` there, or hides the line for none.
void showCategoryError(Gtk::Label& label, const std::optional<std::string>& text);
// Runs a dialog's category write. A failure (the write took nothing) is logged and told in `error` as
// categoryNotSavedText, and answers false: the dialog stays with what the person typed.
bool writeOrTell(Gtk::Label& error, const char* className, const std::function<void()>& write);
// "<span foreground=\"#RRGGBB\">●</span>" for a category's dot in markup.
std::string colourDotMarkup(widgets::Rgb colour);
// The style class of the palette swatch showing `colour` ("#6366f1" → "kebro-cat-swatch-6366f1").
std::string swatchClass(const std::string& colour);

}  // namespace kebro::accounts

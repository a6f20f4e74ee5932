#pragma once
// Naming a widget for tests and for assistive technology alike.
#include <gtkmm.h>

#include <string>

namespace kebro::widgets {

// Sets the widget name and the accessible name to the same text.
void nameWidget(Gtk::Widget& widget, const std::string& name);

}  // namespace kebro::widgets

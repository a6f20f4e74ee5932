#pragma once
// The plain text label most screens lay out: aligned to the start, with an optional style class.
#include <gtkmm.h>

#include <string>

namespace kebro::widgets {

// A managed label of `text`, aligned and justified to the start.
inline Gtk::Label* startLabel(const std::string& text, const char* cssClass = nullptr) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    l->set_halign(Gtk::ALIGN_START);
    l->set_xalign(0.0f);
    if (cssClass) l->get_style_context()->add_class(cssClass);
    return l;
}

}  // namespace kebro::widgets

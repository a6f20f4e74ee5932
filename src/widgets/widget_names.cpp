#include "widgets/widget_names.h"

#include <atk/atk.h>

namespace kebro::widgets {

void setSpokenName(Gtk::Widget& widget, const std::string& spokenName) {
    // A widget may have no accessible object when accessibility is off.
    if (auto accessible = widget.get_accessible()) accessible->set_name(spokenName);
}

void nameWidget(Gtk::Widget& widget, const std::string& id, const std::string& spokenName) {
    widget.set_name(id);
    auto accessible = widget.get_accessible();
    if (!accessible) return;
    atk_object_set_accessible_id(accessible->gobj(), id.c_str());
    if (!spokenName.empty()) {
        accessible->set_name(spokenName);
        return;
    }
    // An icon-only control has nothing of its own to say; its tooltip is what a sighted user reads.
    const Glib::ustring tooltip = widget.get_tooltip_text();
    if (!tooltip.empty() && !GTK_IS_LABEL(widget.gobj()) && accessible->get_name().empty())
        accessible->set_name(tooltip);
}

namespace {

Gtk::Widget* firstTextField(Gtk::Widget& widget) {
    if (GTK_IS_ENTRY(widget.gobj())) return &widget;
    auto* container = dynamic_cast<Gtk::Container*>(&widget);
    if (container == nullptr) return nullptr;
    for (Gtk::Widget* child : container->get_children())
        if (Gtk::Widget* found = firstTextField(*child)) return found;
    return nullptr;
}

}  // namespace

void labelField(Gtk::Label& caption, Gtk::Widget& field) {
    Gtk::Widget* named = GTK_IS_BOX(field.gobj()) ? firstTextField(field) : &field;
    if (named == nullptr) return;
    caption.set_mnemonic_widget(*named);
    auto accessible = named->get_accessible();
    if (!accessible) return;
    // A button already says its own label (the value it shows); the caption tells what it is for.
    if (GTK_IS_BUTTON(named->gobj()))
        accessible->set_description(caption.get_text());
    else
        accessible->set_name(caption.get_text());
}

std::string accessibleIdOf(Gtk::Widget& widget) {
    auto accessible = widget.get_accessible();
    if (!accessible) return {};
    const char* id = atk_object_get_accessible_id(accessible->gobj());
    return id != nullptr ? id : "";
}

}  // namespace kebro::widgets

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

void quietNotebookTeardown() {
    static const bool installed = [] {
        // Emission hooks run before any handler, the page accessibles' own among them; with the tab
        // row off, they take the page's name from its child and leave the notebook alone.
        g_type_class_ref(GTK_TYPE_NOTEBOOK);
        const guint pageRemoved = g_signal_lookup("page-removed", GTK_TYPE_NOTEBOOK);
        g_signal_add_emission_hook(
            pageRemoved, 0,
            [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
                auto* notebook = GTK_NOTEBOOK(g_value_get_object(&params[0]));
                if (gtk_widget_in_destruction(GTK_WIDGET(notebook)) && gtk_notebook_get_show_tabs(notebook))
                    gtk_notebook_set_show_tabs(notebook, FALSE);
                return TRUE;
            },
            nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

}  // namespace kebro::widgets

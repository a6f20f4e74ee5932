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

namespace {

using DoAction = gboolean (*)(AtkAction*, gint);
DoAction gtkMenuItemAction = nullptr;

// The combo box whose closed list holds `item` directly, or nullptr.
GtkComboBox* closedComboOf(GtkWidget* item) {
    GtkWidget* menu = gtk_widget_get_parent(item);
    if (!GTK_IS_MENU(menu) || gtk_widget_get_mapped(menu)) return nullptr;
    GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(menu));
    return GTK_IS_COMBO_BOX(attached) ? GTK_COMBO_BOX(attached) : nullptr;
}

struct PendingChoice {
    GtkComboBox* combo;
    GtkTreeRowReference* row;
};

gboolean applyChoice(gpointer data) {
    auto* choice = static_cast<PendingChoice*>(data);
    GtkTreePath* path = gtk_tree_row_reference_get_path(choice->row);
    GtkTreeModel* model = gtk_combo_box_get_model(choice->combo);
    GtkTreeIter iter;
    // The drop-down may have been emptied, refilled or taken off the screen meanwhile.
    if (path != nullptr && model == gtk_tree_row_reference_get_model(choice->row) &&
        !gtk_widget_in_destruction(GTK_WIDGET(choice->combo)) && gtk_tree_model_get_iter(model, &iter, path))
        gtk_combo_box_set_active_iter(choice->combo, &iter);
    if (path != nullptr) gtk_tree_path_free(path);
    gtk_tree_row_reference_free(choice->row);
    g_object_unref(choice->combo);
    delete choice;
    return G_SOURCE_REMOVE;
}

gboolean chooseComboItem(AtkAction* action, gint index) {
    GtkWidget* item = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
    GtkComboBox* combo = item != nullptr && index == 0 ? closedComboOf(item) : nullptr;
    if (combo == nullptr) return gtkMenuItemAction(action, index);
    if (!gtk_widget_is_sensitive(item) || !gtk_widget_get_visible(item)) return FALSE;
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(item));
    GtkTreeModel* model = gtk_combo_box_get_model(combo);
    if (!GTK_IS_CELL_VIEW(view) || model == nullptr) return FALSE;
    GtkTreePath* path = gtk_cell_view_get_displayed_row(GTK_CELL_VIEW(view));
    if (path == nullptr) return FALSE;
    // The choice may rebuild the screen around the drop-down: it waits until the action has returned.
    auto* choice = new PendingChoice{GTK_COMBO_BOX(g_object_ref(combo)), gtk_tree_row_reference_new(model, path)};
    gtk_tree_path_free(path);
    g_idle_add(&applyChoice, choice);
    return TRUE;
}

}  // namespace

void quietComboItemActions() {
    static const bool installed = [] {
        GtkWidget* item = gtk_menu_item_new();
        g_object_ref_sink(item);
        AtkObject* accessible = gtk_widget_get_accessible(item);
        auto* iface = accessible != nullptr ? static_cast<AtkActionIface*>(g_type_interface_peek(
                                                  G_OBJECT_GET_CLASS(accessible), ATK_TYPE_ACTION))
                                            : nullptr;
        if (iface != nullptr && iface->do_action != nullptr && iface->do_action != &chooseComboItem) {
            gtkMenuItemAction = iface->do_action;
            iface->do_action = &chooseComboItem;
        }
        gtk_widget_destroy(item);
        g_object_unref(item);
        return true;
    }();
    (void)installed;
}

}  // namespace kebro::widgets

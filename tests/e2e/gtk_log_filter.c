// Loaded into the program by the end-to-end harness (LD_PRELOAD), which makes criticals fatal: lets
// through the one critical GTK logs by itself, so that every other still ends the program.
//
// GTK's file chooser dialog takes a "/" typed in its file list as the start of a path: it puts its
// location field in place of the path bar, focuses it and hands it the same key press before the
// field is realized, which logs "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget,
// event)' failed" from GTK's own key propagation, no handler of the program on the stack. It is let
// through only while an unrealized location field of a file chooser dialog holds the focus.
//
// GTK is looked up at run time: the processes the program starts inherit the filter and load no GTK.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <glib-object.h>

static gboolean unrealized_location_field_has_focus(void) {
    GList *(*list_toplevels)(void) = (GList * (*)(void)) dlsym(RTLD_DEFAULT, "gtk_window_list_toplevels");
    gpointer (*get_focus)(gpointer) = (gpointer(*)(gpointer))dlsym(RTLD_DEFAULT, "gtk_window_get_focus");
    gboolean (*get_realized)(gpointer) = (gboolean(*)(gpointer))dlsym(RTLD_DEFAULT, "gtk_widget_get_realized");
    if (list_toplevels == NULL || get_focus == NULL || get_realized == NULL) return FALSE;
    GList *windows = list_toplevels();
    gboolean found = FALSE;
    for (GList *window = windows; window != NULL && !found; window = window->next) {
        if (g_strcmp0(G_OBJECT_TYPE_NAME(window->data), "GtkFileChooserDialog") != 0) continue;
        gpointer focus = get_focus(window->data);
        found = focus != NULL && !get_realized(focus) && g_strcmp0(G_OBJECT_TYPE_NAME(focus), "GtkFileChooserEntry") == 0;
    }
    g_list_free(windows);
    return found;
}

static gboolean is_fatal(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer data) {
    (void)level;
    (void)data;
    return !(g_strcmp0(domain, "Gtk") == 0 &&
             g_strcmp0(message, "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed") == 0 &&
             unrealized_location_field_has_focus());
}

__attribute__((constructor)) static void install_filter(void) { g_test_log_set_fatal_handler(is_fatal, NULL); }

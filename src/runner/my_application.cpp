#include "runner/my_application.h"

#include <stdlib.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "runner/kebro_engine.h"

struct _MyApplication {
    GtkApplication parent_instance;
    char** entrypoint_arguments;
};

G_DEFINE_TYPE(MyApplication, my_application, GTK_TYPE_APPLICATION)

namespace {

using PluginRegistration = void (*)(KebroPluginRegistrar*);

// The native plugins the application needs, in the order they are registered: each is found by
// name in the registry, and its registration function by its symbol in the application library.
struct PluginEntry {
    const char* name;
    const char* registrationSymbol;
};
constexpr PluginEntry kPlugins[] = {
    {"FileDropPlugin", "kebro_file_drop_plugin_register_with_registrar"},
    {"PrintingPlugin", "kebro_printing_plugin_register_with_registrar"},
    {"SqliteLibraryPlugin", "kebro_sqlite_library_plugin_register_with_registrar"},
};

void register_plugins(KebroEngineView* registry) {
    KebroPluginRegistrar* registrars[G_N_ELEMENTS(kPlugins)] = {};
    for (gsize i = 0; i < G_N_ELEMENTS(kPlugins); ++i) {
        registrars[i] = kebro_engine_view_get_registrar_for_plugin(registry, kPlugins[i].name);
        auto registration =
            reinterpret_cast<PluginRegistration>(kebro_engine_view_lookup_symbol(registry, kPlugins[i].registrationSymbol));
        if (registration != nullptr) registration(registrars[i]);
    }
    for (KebroPluginRegistrar* registrar : registrars) g_object_unref(registrar);
}

void first_frame_cb(MyApplication* /*application*/, KebroEngineView* view) {
    gtk_widget_show(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// A header bar draws its own title and close button; it is left out only under an X11 window
// manager other than GNOME Shell, which decorates the window itself.
gboolean use_header_bar(GtkWindow* window) {
    GdkScreen* screen = gtk_window_get_screen(window);
#ifdef GDK_WINDOWING_X11
    if (screen != nullptr && GDK_IS_X11_SCREEN(screen)) {
        const gchar* wm_name = gdk_x11_screen_get_window_manager_name(screen);
        if (g_strcmp0(wm_name, "GNOME Shell") != 0) return FALSE;
    }
#else
    (void)screen;
#endif
    return TRUE;
}

}  // namespace

static void my_application_activate(GApplication* application) {
    MyApplication* self = MY_APPLICATION(application);
    // A second start on the same data folder activates this instance: its window comes forward.
    if (GtkWindow* open = gtk_application_get_active_window(GTK_APPLICATION(application)); open != nullptr) {
        gtk_window_present(open);
        return;
    }
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(GTK_APPLICATION(application)));

    if (use_header_bar(window)) {
        GtkHeaderBar* header_bar = GTK_HEADER_BAR(gtk_header_bar_new());
        gtk_widget_show(GTK_WIDGET(header_bar));
        gtk_header_bar_set_title(header_bar, KEBRO_WINDOW_TITLE);
        gtk_header_bar_set_show_close_button(header_bar, TRUE);
        gtk_window_set_titlebar(window, GTK_WIDGET(header_bar));
        // The window keeps its name too, for the task switcher and accessibility tools.
        gtk_window_set_title(window, KEBRO_WINDOW_TITLE);
    } else {
        gtk_window_set_title(window, KEBRO_WINDOW_TITLE);
    }

    // Never larger than the screen's work area: without a window manager that shrinks it, what lay
    // past the screen's edge (the sidebar's lower accounts, the page's right end) could not be reached.
    int width = 1511, height = 850;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width > 0) width = MIN(width, area.width);
        if (area.height > 0) height = MIN(height, area.height);
    }
    gtk_window_set_default_size(window, width, height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);

    g_autofree gchar* exe_path = g_file_read_link("/proc/self/exe", nullptr);
    if (exe_path != nullptr) {
        g_autofree gchar* exe_dir = g_path_get_dirname(exe_path);
        g_autofree gchar* icon_path =
            g_build_filename(exe_dir, "data", "kebro_assets", "assets", "images", "app_icon.png", nullptr);
        g_autoptr(GError) error = nullptr;
        if (!gtk_window_set_icon_from_file(window, icon_path, &error)) {
            g_debug("Could not load window icon: %s", error->message);
        }
    }

    g_autoptr(KebroEngineProject) project = kebro_engine_project_new();
    kebro_engine_project_set_entrypoint_arguments(project, self->entrypoint_arguments);

    KebroEngineView* view = kebro_engine_view_new(project);
    GdkRGBA background;
    gdk_rgba_parse(&background, "#000000");
    kebro_engine_view_set_background_color(view, &background);
    gtk_widget_show(GTK_WIDGET(view));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    // The window stays hidden until the application has its first frame, so it never flashes empty.
    g_signal_connect_swapped(view, "first-frame", G_CALLBACK(first_frame_cb), self);
    gtk_widget_realize(GTK_WIDGET(view));

    register_plugins(view);

    gtk_widget_grab_focus(GTK_WIDGET(view));
}

static gboolean my_application_local_command_line(GApplication* application, gchar*** arguments, int* exit_status) {
    MyApplication* self = MY_APPLICATION(application);
    g_strfreev(self->entrypoint_arguments);
    // Everything after the program name goes to the application's entry.
    self->entrypoint_arguments = g_strdupv(*arguments != nullptr && **arguments != nullptr ? *arguments + 1 : *arguments);
    if (self->entrypoint_arguments == nullptr) self->entrypoint_arguments = g_new0(gchar*, 1);

    g_autoptr(GError) error = nullptr;
    if (!g_application_register(application, nullptr, &error)) {
        g_warning("Failed to register: %s", error->message);
        *exit_status = 1;
        return TRUE;
    }

    g_application_activate(application);
    *exit_status = 0;
    return TRUE;
}

static void my_application_startup(GApplication* application) {
    G_APPLICATION_CLASS(my_application_parent_class)->startup(application);
}

static void my_application_shutdown(GApplication* application) {
    G_APPLICATION_CLASS(my_application_parent_class)->shutdown(application);
}

static void my_application_dispose(GObject* object) {
    MyApplication* self = MY_APPLICATION(object);
    g_clear_pointer(&self->entrypoint_arguments, g_strfreev);
    G_OBJECT_CLASS(my_application_parent_class)->dispose(object);
}

static void my_application_class_init(MyApplicationClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = my_application_dispose;
    G_APPLICATION_CLASS(klass)->startup = my_application_startup;
    G_APPLICATION_CLASS(klass)->activate = my_application_activate;
    G_APPLICATION_CLASS(klass)->local_command_line = my_application_local_command_line;
    G_APPLICATION_CLASS(klass)->shutdown = my_application_shutdown;
}

static void my_application_init(MyApplication* self) { self->entrypoint_arguments = nullptr; }

gchar* my_application_data_folder(void) {
    const gchar* xdg = g_getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg != '\0') return g_build_filename(xdg, KEBRO_APPLICATION_ID, nullptr);
    const gchar* home = g_getenv("HOME");
    if (home == nullptr || *home == '\0') home = g_get_home_dir();
    return g_build_filename(home, ".local", "share", KEBRO_APPLICATION_ID, nullptr);
}

gchar* my_application_canonical_folder(const gchar* folder) {
    g_autofree gchar* here = g_get_current_dir();
    g_autofree gchar* joined = g_path_is_absolute(folder) ? g_strdup(folder) : g_build_filename(here, folder, nullptr);
    // Doubled and trailing separators name the same folder; they would only mislead the walk below.
    GString* plain = g_string_new(nullptr);
    for (const gchar* c = joined; *c; ++c)
        if (*c != G_DIR_SEPARATOR || plain->len == 0 || plain->str[plain->len - 1] != G_DIR_SEPARATOR)
            g_string_append_c(plain, *c);
    if (plain->len > 1 && plain->str[plain->len - 1] == G_DIR_SEPARATOR) g_string_truncate(plain, plain->len - 1);
    g_autofree gchar* absolute = g_string_free(plain, FALSE);
    if (gchar* resolved = realpath(absolute, nullptr)) {
        gchar* out = g_strdup(resolved);
        free(resolved);
        return out;
    }
    // A folder not made yet: its nearest existing parent is resolved and the rest follows as written.
    g_autofree gchar* parent = g_path_get_dirname(absolute);
    g_autofree gchar* name = g_path_get_basename(absolute);
    if (g_strcmp0(parent, absolute) == 0) return g_strdup(absolute);
    g_autofree gchar* base = my_application_canonical_folder(parent);
    if (g_strcmp0(name, ".") == 0 || g_strcmp0(name, G_DIR_SEPARATOR_S) == 0) return g_strdup(base);
    if (g_strcmp0(name, "..") == 0) return g_path_get_dirname(base);
    return g_build_filename(base, name, nullptr);
}

gchar* my_application_id_for_folder(const gchar* folder) {
    // One folder reached by other spellings ("//", "..", a link) is still one set of books.
    g_autofree gchar* canonical = my_application_canonical_folder(folder);
    // Bus names allow letters, digits and "_" in each element, which must not begin with a digit.
    g_autofree gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, canonical, -1);
    digest[16] = '\0';
    return g_strdup_printf("%s.books_%s", KEBRO_APPLICATION_ID, digest);
}

MyApplication* my_application_new(void) {
    g_set_prgname(KEBRO_APPLICATION_ID);
    // One program per books: the identifier names the data folder, so a second start on the same
    // folder hands over to the first, while other folders (other users' books, tests) run side by side.
    g_autofree gchar* folder = my_application_data_folder();
    g_autofree gchar* id = my_application_id_for_folder(folder);
    return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", id, "flags",
                                       G_APPLICATION_DEFAULT_FLAGS, nullptr));
}

char** my_application_get_entrypoint_arguments(MyApplication* self) {
    g_return_val_if_fail(MY_IS_APPLICATION(self), nullptr);
    return self->entrypoint_arguments;
}

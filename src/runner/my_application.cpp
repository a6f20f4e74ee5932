#include "runner/my_application.h"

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

    gtk_window_set_default_size(window, 1511, 850);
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

MyApplication* my_application_new(void) {
    g_set_prgname(KEBRO_APPLICATION_ID);
    return MY_APPLICATION(g_object_new(my_application_get_type(), "application-id", KEBRO_APPLICATION_ID, "flags",
                                       G_APPLICATION_NON_UNIQUE, nullptr));
}

char** my_application_get_entrypoint_arguments(MyApplication* self) {
    g_return_val_if_fail(MY_IS_APPLICATION(self), nullptr);
    return self->entrypoint_arguments;
}

/*
 * Hosts an application inside a GTK widget: a project object carries the paths, arguments and
 * optional linked-in entry, and the view acts on them. Realizing the view opens the library at
 * once and queues the entry on the main loop; the entry then fills the view with its content. Once
 * the entry has returned and a child is present, a later idle callback emits "first-frame". The
 * view shares the project by reference rather than copying it, so its settings must be in place
 * before the view is realized. Registrars point weakly back at the view and do not keep it alive.
 */
#include "runner/kebro_engine.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

// ---------------------------------------------------------------------------------------------
// Project

struct _KebroEngineProject {
    GObject parent_instance;
    gchar* assets_path;
    gchar* library_path;
    // Owned, NULL-terminated and itself never NULL from init to finalize, so g_strv_length can be
    // called on it unguarded.
    gchar** arguments;
    // NULL selects the library at library_path; anything else is called directly and the library
    // is not opened.
    KebroEngineEntry entry;
};

G_DEFINE_TYPE(KebroEngineProject, kebro_engine_project, G_TYPE_OBJECT)

namespace {

// Shared by the whole process and read once per project, in its init: changing it leaves existing
// projects as they are.
KebroEngineEntry defaultEntry = nullptr;

// The directory of the running executable, or the current directory when the link cannot be read.
gchar* executableDirectory() {
    // Freed on both return paths by g_autofree; the string handed back is a fresh one the caller
    // owns.
    g_autofree gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
    if (exe == nullptr) return g_get_current_dir();
    return g_path_get_dirname(exe);
}

}  // namespace

// g_clear_pointer skips NULL fields. The parent's finalize comes last because the instance must
// not be touched after it.
static void kebro_engine_project_finalize(GObject* object) {
    KebroEngineProject* self = KEBRO_ENGINE_PROJECT(object);
    g_clear_pointer(&self->assets_path, g_free);
    g_clear_pointer(&self->library_path, g_free);
    g_clear_pointer(&self->arguments, g_strfreev);
    G_OBJECT_CLASS(kebro_engine_project_parent_class)->finalize(object);
}

static void kebro_engine_project_class_init(KebroEngineProjectClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = kebro_engine_project_finalize;
}

// An executable at /opt/app/run gives /opt/app/data/kebro_assets and /opt/app/lib/libkebro.so. The
// one zeroed slot in arguments is the terminator alone, an empty list of length 0.
static void kebro_engine_project_init(KebroEngineProject* self) {
    g_autofree gchar* dir = executableDirectory();
    self->assets_path = g_build_filename(dir, "data", "kebro_assets", nullptr);
    self->library_path = g_build_filename(dir, "lib", "libkebro.so", nullptr);
    self->arguments = g_new0(gchar*, 1);
    self->entry = defaultEntry;
}

KebroEngineProject* kebro_engine_project_new(void) {
    return KEBRO_ENGINE_PROJECT(g_object_new(KEBRO_TYPE_ENGINE_PROJECT, nullptr));
}

// Copies the strings as well as the array, so the caller keeps ownership of its own. NULL is
// stored as an empty list, which is what lets the getter promise a non-NULL answer.
void kebro_engine_project_set_entrypoint_arguments(KebroEngineProject* self, char** arguments) {
    g_return_if_fail(KEBRO_IS_ENGINE_PROJECT(self));
    g_strfreev(self->arguments);
    self->arguments = arguments != nullptr ? g_strdupv(arguments) : g_new0(gchar*, 1);
}

// Borrowed from the project: valid until the arguments are set again or the project is finalized.
char** kebro_engine_project_get_entrypoint_arguments(KebroEngineProject* self) {
    g_return_val_if_fail(KEBRO_IS_ENGINE_PROJECT(self), nullptr);
    return self->arguments;
}

const char* kebro_engine_project_get_assets_path(KebroEngineProject* self) {
    g_return_val_if_fail(KEBRO_IS_ENGINE_PROJECT(self), nullptr);
    return self->assets_path;
}

const char* kebro_engine_project_get_application_library_path(KebroEngineProject* self) {
    g_return_val_if_fail(KEBRO_IS_ENGINE_PROJECT(self), nullptr);
    return self->library_path;
}

void kebro_engine_project_set_application_library_path(KebroEngineProject* self, const char* path) {
    g_return_if_fail(KEBRO_IS_ENGINE_PROJECT(self));
    g_free(self->library_path);
    self->library_path = g_strdup(path);
}

// Takes effect when the view is realized, as startEngine decides there whether to open the
// library. NULL goes back to loading it.
void kebro_engine_project_set_entry(KebroEngineProject* self, KebroEngineEntry entry) {
    g_return_if_fail(KEBRO_IS_ENGINE_PROJECT(self));
    self->entry = entry;
}

void kebro_engine_set_default_entry(KebroEngineEntry entry) { defaultEntry = entry; }

// ---------------------------------------------------------------------------------------------
// Plugin registrar

struct _KebroPluginRegistrar {
    GObject parent_instance;
    // GObject sets this to NULL when the view goes away, so a registrar may outlive its view.
    GtkWidget* view;  // weak
    gchar* plugin_name;
};

G_DEFINE_TYPE(KebroPluginRegistrar, kebro_plugin_registrar, G_TYPE_OBJECT)

enum { REGISTRAR_PROP_0, REGISTRAR_PROP_VIEW, REGISTRAR_PROP_PLUGIN_NAME, REGISTRAR_N_PROPS };

// Dispose may run more than once, hence the NULL check. The weak pointer has to be withdrawn while
// the registrar still exists: otherwise the view's end would write NULL into freed memory.
static void kebro_plugin_registrar_dispose(GObject* object) {
    KebroPluginRegistrar* self = KEBRO_PLUGIN_REGISTRAR(object);
    if (self->view != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
        self->view = nullptr;
    }
    G_OBJECT_CLASS(kebro_plugin_registrar_parent_class)->dispose(object);
}

// The name goes here rather than in dispose, so it stays readable for as long as anyone holds a
// reference.
static void kebro_plugin_registrar_finalize(GObject* object) {
    g_clear_pointer(&KEBRO_PLUGIN_REGISTRAR(object)->plugin_name, g_free);
    G_OBJECT_CLASS(kebro_plugin_registrar_parent_class)->finalize(object);
}

static void kebro_plugin_registrar_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    KebroPluginRegistrar* self = KEBRO_PLUGIN_REGISTRAR(object);
    switch (id) {
        case REGISTRAR_PROP_VIEW:
            // The GValue takes its own reference to the view; once the view is gone the property
            // reads as NULL.
            g_value_set_object(value, self->view);
            break;
        case REGISTRAR_PROP_PLUGIN_NAME:
            g_value_set_string(value, self->plugin_name);
            break;
        default:
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

// Both properties are read-only to the outside: kebro_engine_view_get_registrar_for_plugin writes
// the fields directly. Property ids start at 1 because GObject reserves 0.
static void kebro_plugin_registrar_class_init(KebroPluginRegistrarClass* klass) {
    GObjectClass* object_class = G_OBJECT_CLASS(klass);
    object_class->dispose = kebro_plugin_registrar_dispose;
    object_class->finalize = kebro_plugin_registrar_finalize;
    object_class->get_property = kebro_plugin_registrar_get_property;
    g_object_class_install_property(
        object_class, REGISTRAR_PROP_VIEW,
        g_param_spec_object("view", "View", "The engine view the plugin serves", GTK_TYPE_WIDGET,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        object_class, REGISTRAR_PROP_PLUGIN_NAME,
        g_param_spec_string("plugin-name", "Plugin name", "The name the plugin was registered under", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

static void kebro_plugin_registrar_init(KebroPluginRegistrar* self) {
    self->view = nullptr;
    self->plugin_name = nullptr;
}

// Borrowed, and NULL once the view is gone; a caller that keeps it must take its own reference.
GtkWidget* kebro_plugin_registrar_get_view(KebroPluginRegistrar* self) {
    g_return_val_if_fail(KEBRO_IS_PLUGIN_REGISTRAR(self), nullptr);
    return self->view;
}

// ---------------------------------------------------------------------------------------------
// View

struct _KebroEngineView {
    GtkBin parent_instance;
    KebroEngineProject* project;
    GdkRGBA background;
    void* library;  // never closed: the application's code and objects live as long as the process
    // Set on the first realize and never reset, as GTK may unrealize and realize a widget again.
    gboolean engine_started;
    gboolean entry_returned;
    gboolean first_frame_emitted;
    // Id of the pending idle source, or 0 when none is queued; GLib ids are above 0.
    guint first_frame_source;
};

G_DEFINE_TYPE(KebroEngineView, kebro_engine_view, GTK_TYPE_BIN)

enum { SIGNAL_FIRST_FRAME, VIEW_N_SIGNALS };
static guint view_signals[VIEW_N_SIGNALS];

namespace {

gboolean emitFirstFrame(gpointer data) {
    KebroEngineView* self = KEBRO_ENGINE_VIEW(data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first and dispose will
    // not try to remove it.
    self->first_frame_source = 0;
    if (!self->first_frame_emitted) {
        // Set before emitting, so a handler that asks kebro_engine_view_has_first_frame gets TRUE
        // and one that adds a widget queues no second report.
        self->first_frame_emitted = TRUE;
        g_signal_emit(self, view_signals[SIGNAL_FIRST_FRAME], 0);
    }
    return G_SOURCE_REMOVE;
}

// The first frame is ready once the entry has returned and its root content stands in the view; it
// is reported after GTK's pending size and style work, so the window shows the content at once.
void scheduleFirstFrame(KebroEngineView* self) {
    if (self->first_frame_emitted || self->first_frame_source != 0) return;
    // Called both when the entry returns and when a child is added; whichever comes last passes
    // this test. A child added while the entry runs stops here, and runEntry calls again
    // afterwards.
    if (!self->entry_returned || gtk_bin_get_child(GTK_BIN(self)) == nullptr) return;
    // Default idle priority (200) runs after GTK's resize (110) and redraw (120) work, since lower
    // numbers go first. The callback holds a bare pointer without a reference; dispose removes the
    // source in time.
    self->first_frame_source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, emitFirstFrame, self, nullptr);
}

// An application that cannot be started leaves nothing to show: say why and end with a failure
// status rather than keep an invisible window running.
[[noreturn]] void failToStart(const char* what, const char* detail) {
    // dlerror answers NULL when it has no error recorded, hence the fallback text.
    g_printerr("Could not start the application: %s: %s\n", what, detail != nullptr ? detail : "unknown error");
    std::fflush(stdout);
    std::exit(1);
}

gboolean runEntry(gpointer data) {
    KebroEngineView* self = KEBRO_ENGINE_VIEW(data);
    KebroEngineEntry entry = self->project->entry;
    if (entry == nullptr) {
        // Reached only when startEngine opened the library, so the handle is set as long as the
        // project's entry was not changed in between.
        entry = reinterpret_cast<KebroEngineEntry>(dlsym(self->library, KEBRO_ENGINE_ENTRY_SYMBOL));
        if (entry == nullptr) failToStart(self->project->library_path, dlerror());
    }
    char** args = self->project->arguments;
    // The list is passed as it stands, with no program name put in front: {"--a", NULL} gives argc
    // 1 and argv[0] "--a".
    int argc = static_cast<int>(g_strv_length(args));
    int rc = entry(GTK_WIDGET(self), argc, args);
    if (rc != 0) failToStart(self->project->library_path, "the entry did not start");
    // Must precede scheduleFirstFrame, which does nothing while this is FALSE.
    self->entry_returned = TRUE;
    scheduleFirstFrame(self);
    // Gives back the reference startEngine took for this callback. It may be the last one, so self
    // is not used after it.
    g_object_unref(self);
    return G_SOURCE_REMOVE;
}

// Loads the library now, so that plugins registered right after realizing find its symbols, and
// runs its entry from the loop, as an engine starts its program after the host has set it up.
void startEngine(KebroEngineView* self) {
    if (self->engine_started) return;
    self->engine_started = TRUE;
    if (self->project->entry == nullptr) {
        // RTLD_NOW makes unresolved functions fail here rather than at their first call.
        // RTLD_LOCAL keeps the library's symbols out of the global scope, so they are found
        // through this handle.
        self->library = dlopen(self->project->library_path, RTLD_NOW | RTLD_LOCAL);
        if (self->library == nullptr) failToStart(self->project->library_path, dlerror());
    }
    // The extra reference keeps the view's memory valid until runEntry has run, even if its other
    // owners let go.
    g_idle_add_full(G_PRIORITY_DEFAULT, runEntry, g_object_ref(self), nullptr);
}

}  // namespace

// The parent goes first so that the widget is realized before the engine starts.
static void kebro_engine_view_realize(GtkWidget* widget) {
    GTK_WIDGET_CLASS(kebro_engine_view_parent_class)->realize(widget);
    startEngine(KEBRO_ENGINE_VIEW(widget));
}

// The background goes down before the parent draws the child over it; with an alpha below 1 it
// blends with what lies beneath.
static gboolean kebro_engine_view_draw(GtkWidget* widget, cairo_t* cr) {
    KebroEngineView* self = KEBRO_ENGINE_VIEW(widget);
    gdk_cairo_set_source_rgba(cr, &self->background);
    cairo_paint(cr);
    return GTK_WIDGET_CLASS(kebro_engine_view_parent_class)->draw(widget, cr);
}

// The view takes the focus at start (keys reach the window), yet Tab must still walk into the
// application's widgets rather than stop at the view.
static gboolean kebro_engine_view_focus(GtkWidget* widget, GtkDirectionType direction) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    // FALSE, with no child or no further widget in that direction, tells GTK to move the focus on
    // past the view.
    return child != nullptr && gtk_widget_child_focus(child, direction);
}

// The parent must add the child first, since scheduleFirstFrame looks for it in the bin. This also
// covers content added only after the entry has returned.
static void kebro_engine_view_add(GtkContainer* container, GtkWidget* child) {
    GTK_CONTAINER_CLASS(kebro_engine_view_parent_class)->add(container, child);
    scheduleFirstFrame(KEBRO_ENGINE_VIEW(container));
}

// The queued callback would otherwise fire on a dead view. Clearing both fields makes a repeated
// dispose harmless; the library handle is deliberately left open.
static void kebro_engine_view_dispose(GObject* object) {
    KebroEngineView* self = KEBRO_ENGINE_VIEW(object);
    if (self->first_frame_source != 0) {
        g_source_remove(self->first_frame_source);
        self->first_frame_source = 0;
    }
    g_clear_object(&self->project);
    G_OBJECT_CLASS(kebro_engine_view_parent_class)->dispose(object);
}

static void kebro_engine_view_class_init(KebroEngineViewClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = kebro_engine_view_dispose;
    GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
    widget_class->realize = kebro_engine_view_realize;
    widget_class->draw = kebro_engine_view_draw;
    widget_class->focus = kebro_engine_view_focus;
    GTK_CONTAINER_CLASS(klass)->add = kebro_engine_view_add;
    view_signals[SIGNAL_FIRST_FRAME] = g_signal_new("first-frame", KEBRO_TYPE_ENGINE_VIEW, G_SIGNAL_RUN_LAST, 0,
                                                    nullptr, nullptr, nullptr, G_TYPE_NONE, 0);
}

static void kebro_engine_view_init(KebroEngineView* self) {
    self->project = nullptr;
    // Opaque black until the host sets another colour.
    self->background = GdkRGBA{0.0, 0.0, 0.0, 1.0};
    self->library = nullptr;
    self->engine_started = FALSE;
    self->entry_returned = FALSE;
    self->first_frame_emitted = FALSE;
    self->first_frame_source = 0;
    gtk_widget_set_can_focus(GTK_WIDGET(self), TRUE);
}

KebroEngineView* kebro_engine_view_new(KebroEngineProject* project) {
    g_return_val_if_fail(KEBRO_IS_ENGINE_PROJECT(project), nullptr);
    KebroEngineView* self = KEBRO_ENGINE_VIEW(g_object_new(KEBRO_TYPE_ENGINE_VIEW, nullptr));
    // Holds a reference of its own, so the caller may drop the project. startEngine and runEntry
    // rely on this field, so it is set before the view can be realized.
    self->project = KEBRO_ENGINE_PROJECT(g_object_ref(project));
    return self;
}

// The colour is copied, so the caller's may be temporary; the redraw is needed because only draw
// reads it.
void kebro_engine_view_set_background_color(KebroEngineView* self, const GdkRGBA* color) {
    g_return_if_fail(KEBRO_IS_ENGINE_VIEW(self));
    g_return_if_fail(color != nullptr);
    self->background = *color;
    gtk_widget_queue_draw(GTK_WIDGET(self));
}

gboolean kebro_engine_view_has_first_frame(KebroEngineView* self) {
    g_return_val_if_fail(KEBRO_IS_ENGINE_VIEW(self), FALSE);
    return self->first_frame_emitted;
}

gpointer kebro_engine_view_lookup_symbol(KebroEngineView* self, const char* name) {
    g_return_val_if_fail(KEBRO_IS_ENGINE_VIEW(self), nullptr);
    // A linked-in entry has no library handle, so the search covers the running program and its
    // globally visible libraries.
    if (self->project->entry != nullptr) return dlsym(RTLD_DEFAULT, name);
    // Before realizing there is no handle, and dlsym with a null one would search the whole
    // program on glibc instead of answering NULL.
    if (self->library == nullptr) return nullptr;
    return dlsym(self->library, name);
}

// Makes a new registrar on each call, even for a name asked for before; the view keeps no list of
// them.
KebroPluginRegistrar* kebro_engine_view_get_registrar_for_plugin(KebroEngineView* self, const char* plugin_name) {
    g_return_val_if_fail(KEBRO_IS_ENGINE_VIEW(self), nullptr);
    KebroPluginRegistrar* registrar =
        KEBRO_PLUGIN_REGISTRAR(g_object_new(KEBRO_TYPE_PLUGIN_REGISTRAR, nullptr));
    registrar->view = GTK_WIDGET(self);
    // Registers the address of the field inside the registrar, which is why dispose must pass that
    // same address to remove it.
    g_object_add_weak_pointer(G_OBJECT(self), reinterpret_cast<gpointer*>(&registrar->view));
    registrar->plugin_name = g_strdup(plugin_name);
    return registrar;
}

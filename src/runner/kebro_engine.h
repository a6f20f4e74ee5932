#pragma once
// Folder runner: the executable that loads the application library; may include every folder.
// The small GTK embedder the runner hosts the application in. It plays the part of a UI toolkit's
// engine: a project object that knows where the application library and the asset bundle lie beside
// the executable and which arguments the application's entry gets, and a view widget that loads the
// library when it is realized, runs the library's entry with the view as the place to build its
// content, and reports the first frame once that content is ready to be painted.
//
// The view is also the plugin registry: a plugin's registrar, asked for by the plugin's name, is a
// GObject with the properties "view" and "plugin-name" that a plugin's registration function (a
// function of the application library, found by its symbol name) reads through the GObject property
// interface. Neither side links the other: they meet only through GTK, GObject and these symbols.
//
// What the engine does not do: it knows nothing of bookkeeping, reads no setting, and never frees
// what the application library allocates.
#include <gtk/gtk.h>

G_BEGIN_DECLS

// The symbol of the application library's entry and its type: it builds its root content into the
// view (a GtkBin) and answers 0, or answers non-zero when it cannot start.
#define KEBRO_ENGINE_ENTRY_SYMBOL "kebro_engine_run"
typedef int (*KebroEngineEntry)(GtkWidget* view, int argc, char** argv);

#define KEBRO_TYPE_ENGINE_PROJECT (kebro_engine_project_get_type())
G_DECLARE_FINAL_TYPE(KebroEngineProject, kebro_engine_project, KEBRO, ENGINE_PROJECT, GObject)

// A project with the defaults: the asset bundle "data/kebro_assets" and the application library
// "lib/libkebro.so", both beside the running executable.
KebroEngineProject* kebro_engine_project_new(void);
// Copies the NULL-terminated argument list (NULL means none) the entry will receive.
void kebro_engine_project_set_entrypoint_arguments(KebroEngineProject* self, char** arguments);
// The NULL-terminated argument list; never NULL.
char** kebro_engine_project_get_entrypoint_arguments(KebroEngineProject* self);
const char* kebro_engine_project_get_assets_path(KebroEngineProject* self);
const char* kebro_engine_project_get_application_library_path(KebroEngineProject* self);
void kebro_engine_project_set_application_library_path(KebroEngineProject* self, const char* path);
// Runs `entry` instead of loading the application library; symbols are then looked up in the
// running program. For hosting an entry that is linked in (tests).
void kebro_engine_project_set_entry(KebroEngineProject* self, KebroEngineEntry entry);
// The entry every new project starts with (NULL: load the application library). For a program that
// links its application in instead of loading it, such as a test of the runner.
void kebro_engine_set_default_entry(KebroEngineEntry entry);

#define KEBRO_TYPE_ENGINE_VIEW (kebro_engine_view_get_type())
G_DECLARE_FINAL_TYPE(KebroEngineView, kebro_engine_view, KEBRO, ENGINE_VIEW, GtkBin)

// Signals: "first-frame" (no arguments), emitted once, when the application's first frame is ready.
KebroEngineView* kebro_engine_view_new(KebroEngineProject* project);
void kebro_engine_view_set_background_color(KebroEngineView* self, const GdkRGBA* color);
// Whether "first-frame" has been emitted.
gboolean kebro_engine_view_has_first_frame(KebroEngineView* self);
// A symbol of the loaded application library, or NULL when the library is not loaded or lacks it.
gpointer kebro_engine_view_lookup_symbol(KebroEngineView* self, const char* name);

#define KEBRO_TYPE_PLUGIN_REGISTRAR (kebro_plugin_registrar_get_type())
G_DECLARE_FINAL_TYPE(KebroPluginRegistrar, kebro_plugin_registrar, KEBRO, PLUGIN_REGISTRAR, GObject)

// The view serves as the plugin registry. The caller owns the answer (g_object_unref).
KebroPluginRegistrar* kebro_engine_view_get_registrar_for_plugin(KebroEngineView* self, const char* plugin_name);
GtkWidget* kebro_plugin_registrar_get_view(KebroPluginRegistrar* self);

G_END_DECLS

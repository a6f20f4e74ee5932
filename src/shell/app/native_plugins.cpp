// The native plugins the runner registers, in its order: drag and drop of files, printing, the
// SQLite library. Each gets a registrar whose "view" property is the engine's view.
#include <gtk/gtk.h>

#include "platform/log.h"
#include "platform/providers.h"
#include "shell/app/file_drop_channel.h"

extern "C" {
void kebro_file_drop_plugin_register_with_registrar(GObject* registrar);
void kebro_printing_plugin_register_with_registrar(GObject* registrar);
void kebro_sqlite_library_plugin_register_with_registrar(GObject* registrar);
}

namespace {

GtkWidget* registrarView(GObject* registrar) {
    GtkWidget* view = nullptr;
    if (registrar != nullptr) g_object_get(registrar, "view", &view, nullptr);
    // The registry keeps the view; the reference g_object_get added is not needed.
    if (view != nullptr) g_object_unref(view);
    return view;
}

}  // namespace

void kebro_file_drop_plugin_register_with_registrar(GObject* registrar) {
    kebro::guarded("FileDropPlugin", [registrar] {
        kebro::appScope().read(kebro::shell::fileDropChannelProvider).attach(registrarView(registrar));
    });
}

// Printing goes through GTK's own print dialog, which needs nothing set up beforehand.
void kebro_printing_plugin_register_with_registrar(GObject* /*registrar*/) {}

// SQLCipher is linked into this library and initialises itself at its first use; nothing is opened
// before the first frame.
void kebro_sqlite_library_plugin_register_with_registrar(GObject* /*registrar*/) {}

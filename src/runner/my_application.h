#pragma once
// The desktop application object: a non-unique GtkApplication that opens the one window, hosts the
// engine view in it and shows the window once the application's first frame is ready.
#include <gtk/gtk.h>

G_BEGIN_DECLS

// The application identifier (also the program name). The runner does not link the application
// library, so it repeats the identifier that library keeps.
#define KEBRO_APPLICATION_ID "com.sorvane.sorvane_kebro"
#define KEBRO_WINDOW_TITLE "Sorvane Kebro"

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new(void);
// The arguments after the program name, kept for the application's entry (NULL-terminated; NULL
// before the command line was handled).
char** my_application_get_entrypoint_arguments(MyApplication* self);

G_END_DECLS

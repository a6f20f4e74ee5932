#pragma once
// The desktop application object: a GtkApplication, unique per data folder, that opens the one
// window, hosts the engine view in it and shows the window once the application's first frame is
// ready. A second start on the same data folder brings that window forward and ends; where no
// session bus carries the hand-over, the application library itself tells that the books are open.
#include <gtk/gtk.h>

G_BEGIN_DECLS

// The application identifier (also the program name). The runner does not link the application
// library, so it repeats the identifier that library keeps.
#define KEBRO_APPLICATION_ID "com.sorvane.sorvane_kebro"
#define KEBRO_WINDOW_TITLE "Sorvane Kebro"

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

MyApplication* my_application_new(void);
// The data folder the application library keeps the books in: $XDG_DATA_HOME (else
// $HOME/.local/share) joined with the application identifier. Free with g_free.
gchar* my_application_data_folder(void);
// The folder's path with links, "." and ".." resolved and no doubled separator; the part of it not
// made yet is taken as written. Free with g_free.
gchar* my_application_canonical_folder(const gchar* folder);
// The application identifier of one data folder: the program's identifier with an element derived
// from the folder's canonical path. Free with g_free.
gchar* my_application_id_for_folder(const gchar* folder);
// The arguments after the program name, kept for the application's entry (NULL-terminated; NULL
// before the command line was handled).
char** my_application_get_entrypoint_arguments(MyApplication* self);

G_END_DECLS

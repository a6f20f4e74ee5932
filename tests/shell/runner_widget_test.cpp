// The runner builds no library of its own: its sources are compiled into this test, which hosts a
// linked-in entry instead of loading the application library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/gtk_test_support.h"
#include "support/test_env.h"
// After gtkmm: the X11 headers these pull in must come last.
#include "runner/kebro_engine.cpp"
#include "runner/my_application.cpp"

namespace {

using kebro::test::runLoopFor;
using kebro::test::runLoopUntil;

struct EntryRecord {
    int calls = 0;
    std::vector<std::string> arguments;
    GtkWidget* view = nullptr;
};
EntryRecord record;

// Records its arguments and leaves the view empty, as an application still building its first frame.
int recordingEntry(GtkWidget* view, int argc, char** argv) {
    ++record.calls;
    record.view = view;
    record.arguments.assign(argv, argv + argc);
    return 0;
}

class RunnerTest : public kebro::test::GtkTest {};

TEST(RunnerIdentifier, OneFolderHasOneIdentifierHoweverItIsSpelt) {
    const std::string root = kebro::test::makeTempDir("spelt");
    ASSERT_EQ(g_mkdir_with_parents((root + "/data/x").c_str(), 0700), 0);
    ASSERT_EQ(symlink((root + "/data").c_str(), (root + "/link").c_str()), 0);
    const std::string folder = root + "/data/com.sorvane.sorvane_kebro";
    g_autofree gchar* plain = my_application_id_for_folder(folder.c_str());
    // The books folder itself not made yet, and made: the identifier stays.
    for (bool made : {false, true}) {
        if (made) {
            ASSERT_EQ(g_mkdir_with_parents(folder.c_str(), 0700), 0);
        }
        for (const std::string& spelling : {root + "//data/com.sorvane.sorvane_kebro", root + "/data/x/../com.sorvane.sorvane_kebro",
                                            root + "/./data/com.sorvane.sorvane_kebro/", root + "/link/com.sorvane.sorvane_kebro"}) {
            g_autofree gchar* id = my_application_id_for_folder(spelling.c_str());
            EXPECT_STREQ(id, plain) << spelling << (made ? " (made)" : " (not made yet)");
        }
    }
    g_autofree gchar* other = my_application_id_for_folder((root + "/data/x/com.sorvane.sorvane_kebro").c_str());
    EXPECT_STRNE(other, plain);
}

TEST_F(RunnerTest, WindowIsHiddenUntilTheFirstFrameAndTheEntryGetsTheArgumentsAfterTheProgramName) {
    kebro_engine_set_default_entry(recordingEntry);
    MyApplication* app = my_application_new();
    EXPECT_STREQ(g_get_prgname(), "com.sorvane.sorvane_kebro");
    // Unique per data folder: the identifier names the folder the books are in.
    g_autofree gchar* folder = g_build_filename(g_getenv("XDG_DATA_HOME"), "com.sorvane.sorvane_kebro", nullptr);
    g_autofree gchar* mine = my_application_id_for_folder(folder);
    g_autofree gchar* other = my_application_id_for_folder("/elsewhere/com.sorvane.sorvane_kebro");
    EXPECT_STREQ(g_application_get_application_id(G_APPLICATION(app)), mine);
    EXPECT_TRUE(g_str_has_prefix(mine, "com.sorvane.sorvane_kebro.books_")) << mine;
    EXPECT_TRUE(g_application_id_is_valid(mine));
    EXPECT_STRNE(mine, other);
    EXPECT_EQ(g_application_get_flags(G_APPLICATION(app)), G_APPLICATION_DEFAULT_FLAGS);

    gchar** argv = g_strdupv(const_cast<gchar**>((const gchar* const[]){"sorvane_kebro", "a", "b", nullptr}));
    int status = -1;
    ASSERT_TRUE(G_APPLICATION_GET_CLASS(app)->local_command_line(G_APPLICATION(app), &argv, &status));
    g_strfreev(argv);
    ASSERT_EQ(status, 0);

    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    ASSERT_EQ(g_list_length(windows), 1u);
    GtkWindow* window = GTK_WINDOW(windows->data);
    EXPECT_STREQ(gtk_window_get_title(window), "Sorvane Kebro");
    int width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 1511);
    EXPECT_EQ(height, 850);
    // Under Xvfb there is no window manager: the title goes to the (absent) decorations, no header bar.
    GdkScreen* screen = gtk_window_get_screen(window);
    const bool gnome = g_strcmp0(gdk_x11_screen_get_window_manager_name(screen), "GNOME Shell") == 0;
    EXPECT_EQ(gtk_window_get_titlebar(window) != nullptr, gnome || !GDK_IS_X11_SCREEN(screen));

    ASSERT_TRUE(runLoopUntil([] { return record.calls == 1; }, 5000));
    EXPECT_EQ(record.arguments, (std::vector<std::string>{"a", "b"}));
    runLoopFor(300);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window))) << "shown before the application drew anything";

    GtkWidget* content = gtk_entry_new();
    gtk_widget_show(content);
    gtk_container_add(GTK_CONTAINER(record.view), content);
    ASSERT_TRUE(runLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE; }, 5000));
    EXPECT_TRUE(kebro_engine_view_has_first_frame(KEBRO_ENGINE_VIEW(record.view)));
    EXPECT_EQ(gtk_window_get_focus(window), record.view);
    // Tab walks on from the view into the application's own widgets.
    gtk_widget_child_focus(GTK_WIDGET(window), GTK_DIR_TAB_FORWARD);
    EXPECT_EQ(gtk_window_get_focus(window), content);

    runLoopFor(200);
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1511);
    EXPECT_EQ(height, 850);
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    GdkRectangle monitor;
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &monitor);
    if (monitor.width > width) {
        EXPECT_NEAR(x, monitor.x + (monitor.width - width) / 2, 1);
    }
    if (monitor.height > height) {
        EXPECT_NEAR(y, monitor.y + (monitor.height - height) / 2, 1);
    }

    // A second start on the same folder activates this one: the window comes forward, none is added.
    g_application_activate(G_APPLICATION(app));
    EXPECT_EQ(g_list_length(gtk_application_get_windows(GTK_APPLICATION(app))), 1u);

    gtk_widget_destroy(GTK_WIDGET(window));
    runLoopFor(50);
    g_object_unref(app);
    kebro_engine_set_default_entry(nullptr);
}

TEST_F(RunnerTest, RegistrarsNameTheirPluginAndView) {
    g_autoptr(KebroEngineProject) project = kebro_engine_project_new();
    EXPECT_TRUE(g_str_has_suffix(kebro_engine_project_get_application_library_path(project), "/lib/libkebro.so"));
    EXPECT_TRUE(g_str_has_suffix(kebro_engine_project_get_assets_path(project), "/data/kebro_assets"));
    EXPECT_EQ(g_strv_length(kebro_engine_project_get_entrypoint_arguments(project)), 0u);

    KebroEngineView* view = kebro_engine_view_new(project);
    g_object_ref_sink(view);
    KebroPluginRegistrar* registrar = kebro_engine_view_get_registrar_for_plugin(view, "FileDropPlugin");
    GtkWidget* fromProperty = nullptr;
    gchar* name = nullptr;
    g_object_get(registrar, "view", &fromProperty, "plugin-name", &name, nullptr);
    EXPECT_EQ(fromProperty, GTK_WIDGET(view));
    EXPECT_STREQ(name, "FileDropPlugin");
    g_free(name);
    g_object_unref(fromProperty);
    gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    // The registrar outlives the view without dangling.
    EXPECT_EQ(kebro_plugin_registrar_get_view(registrar), nullptr);
    g_object_unref(registrar);
}

}  // namespace

#pragma once
// Helpers for widget tests on the real X display (Xvfb): GTK set-up, a shown window, real clicks
// routed by the X server and GDK, and synthesised drags.
#include <gtest/gtest.h>
#include <atk/atk.h>
#include <gtkmm.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace kebro::test {

// Starts a private Xvfb for this process and points DISPLAY at it, so that pointer warps and clicks
// of tests running side by side never land on each other's windows. Stopped when the process ends.
// Keeps the inherited DISPLAY when Xvfb cannot be started.
inline void usePrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // -terminate: the server also ends with its last client, should this process die early.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-terminate",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return;
    }
    static pid_t server = pid;
    std::atexit([] {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    });
    g_setenv("DISPLAY", (":" + number).c_str(), TRUE);
}

// gtk_init and gtkmm's wrappers, once per process; false without a display.
inline bool initGtk() {
    static const bool ok = [] {
        usePrivateDisplay();
        // Without a session bus (a test run by hand), GLib would autolaunch one bound to the private
        // display, and the accessibility bus with it, both outliving the test: point at none.
        if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kebro-test-no-bus", TRUE);
            g_setenv("NO_AT_BRIDGE", "1", TRUE);
        }
        // Synthesised clicks and keys reach GDK as core X events; with XInput 2 it would not see them.
        g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
        if (!gtk_init_check(nullptr, nullptr)) return false;
#ifdef __SANITIZE_ADDRESS__
        // GTK keeps the CSS values it makes for a transition while measuring a widget, which the leak
        // checker reports at exit; without animations it makes none, so a leak reported inside a size
        // request is the program's own (tests/lsan.supp lets nothing of that path through).
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
#endif
        Gtk::Main::init_gtkmm_internals();
        return true;
    }();
    return ok;
}

// A fixture base that brings GTK up before any member widget is made.
class GtkTest : public ::testing::Test {
protected:
    GtkTest() { hasDisplay_ = initGtk(); }
    void SetUp() override { ASSERT_TRUE(hasDisplay_) << "widget tests need an X display (run them under xvfb-run)"; }

private:
    bool hasDisplay_ = false;
};

// A plain window of the given size, shown and mapped.
class ShownWindow {
public:
    ShownWindow(int width = 1000, int height = 800) {
        window.set_default_size(width, height);
        window.move(0, 0);
    }
    void show(Gtk::Widget& content) {
        window.add(content);
        content.show();
        window.show();
        runLoopUntil([this] { return window.get_mapped() && window.get_window(); }, 5000);
        settle();
    }
    // Lets pending layout, drawing and input run.
    void settle(int ms = 150) { runLoopFor(ms); }

    Gtk::Window window;
};

// The centre of `widget` in its toplevel's coordinates.
inline void centreIn(Gtk::Widget& widget, int& x, int& y) {
    widget.translate_coordinates(*widget.get_toplevel(), widget.get_allocated_width() / 2,
                                 widget.get_allocated_height() / 2, x, y);
}

// A real click at (x, y) of the toplevel window: the X server and GDK route it to whatever lies there.
inline void clickAt(Gtk::Window& window, int x, int y) {
    GdkWindow* w = window.get_window()->gobj();
    gdk_test_simulate_button(w, x, y, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(w, x, y, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
    runLoopFor(150);
}

inline void clickOn(Gtk::Widget& widget) {
    int x = 0, y = 0;
    centreIn(widget, x, y);
    clickAt(*dynamic_cast<Gtk::Window*>(widget.get_toplevel()), x, y);
}

// One key press and release, handed to GTK as the window would get them from the X server.
inline void pressKey(Gtk::Window& window, guint keyval, GdkModifierType modifiers) {
    GdkWindow* gdkWindow = window.get_window()->gobj();
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count) && count > 0)
        keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
        event->key.send_event = TRUE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = keycode;
        event->key.group = 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// Feeds one synthesised pointer event to `target`'s own GDK window, at a screen position.
inline void sendPointerEvent(Gtk::Widget& target, GdkEventType type, double rootX, double rootY) {
    GdkWindow* window = target.get_window()->gobj();
    int originX = 0, originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    GdkEvent* event = gdk_event_new(type);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    gdk_event_set_device(event, pointer);
    if (type == GDK_MOTION_NOTIFY) {
        event->motion.window = GDK_WINDOW(g_object_ref(window));
        event->motion.send_event = TRUE;
        event->motion.time = GDK_CURRENT_TIME;
        event->motion.x = rootX - originX;
        event->motion.y = rootY - originY;
        event->motion.x_root = rootX;
        event->motion.y_root = rootY;
        event->motion.state = GDK_BUTTON1_MASK;
    } else {
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = rootX - originX;
        event->button.y = rootY - originY;
        event->button.x_root = rootX;
        event->button.y_root = rootY;
        event->button.button = 1;
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// Presses on the centre of `handle` (a widget with a GDK window of its own), moves by (dx, dy) in a
// few steps and releases.
inline void dragBy(Gtk::Widget& handle, int dx, int dy) {
    int originX = 0, originY = 0;
    gdk_window_get_origin(handle.get_window()->gobj(), &originX, &originY);
    const double startX = originX + handle.get_allocated_width() / 2.0;
    const double startY = originY + handle.get_allocated_height() / 2.0;
    sendPointerEvent(handle, GDK_BUTTON_PRESS, startX, startY);
    const int steps = 3;
    for (int i = 1; i <= steps; ++i) {
        sendPointerEvent(handle, GDK_MOTION_NOTIFY, startX + dx * i / double(steps), startY + dy * i / double(steps));
        runLoopFor(30);
    }
    sendPointerEvent(handle, GDK_BUTTON_RELEASE, startX + dx, startY + dy);
    runLoopFor(100);
}

// Two quick presses on `handle`, as a double click.
inline void doubleClick(Gtk::Widget& handle) {
    GdkWindow* window = handle.get_window()->gobj();
    int originX = 0, originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    const double x = originX + handle.get_allocated_width() / 2.0;
    const double y = originY + handle.get_allocated_height() / 2.0;
    for (int i = 0; i < 2; ++i) {
        sendPointerEvent(handle, GDK_BUTTON_PRESS, x, y);
        sendPointerEvent(handle, GDK_BUTTON_RELEASE, x, y);
    }
    runLoopFor(100);
}

// The first widget named `name` in the tree under `root` (itself included), or nullptr.
inline Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name) return &root;
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            if (Gtk::Widget* found = findNamed(*child, name)) return found;
        }
    }
    return nullptr;
}

// The widget named `name` under `root` as a W; throws when there is none of that type.
template <class W>
W& named(Gtk::Widget& root, const std::string& name) {
    auto* widget = dynamic_cast<W*>(findNamed(root, name));
    if (!widget) throw std::runtime_error("no widget named " + name);
    return *widget;
}

// The computed background colour of a widget, as "#RRGGBB".
inline std::string backgroundHex(Gtk::Widget& widget) {
    GdkRGBA* rgba = nullptr;
    GtkStyleContext* ctx = gtk_widget_get_style_context(widget.gobj());
    gtk_style_context_get(ctx, gtk_style_context_get_state(ctx), "background-color", &rgba, nullptr);
    char buf[8];
    g_snprintf(buf, sizeof buf, "#%02X%02X%02X", int(rgba->red * 255 + 0.5), int(rgba->green * 255 + 0.5),
               int(rgba->blue * 255 + 0.5));
    gdk_rgba_free(rgba);
    return buf;
}

// The first widget named `name` under `root` (itself included), or nullptr.
inline Gtk::Widget* findNamedWidget(Gtk::Widget& root, const std::string& name) {
    if (root.get_name() == name) return &root;
    auto* container = dynamic_cast<Gtk::Container*>(&root);
    if (container == nullptr) return nullptr;
    for (Gtk::Widget* child : container->get_children())
        if (Gtk::Widget* found = findNamedWidget(*child, name)) return found;
    return nullptr;
}

// The widget named `name` under `root` as a W; throws when there is none.
template <class W>
W& namedWidget(Gtk::Widget& root, const std::string& name) {
    auto* w = dynamic_cast<W*>(findNamedWidget(root, name));
    if (w == nullptr) throw std::runtime_error("no widget " + name);
    return *w;
}

// Whether the keyboard focus of `window` lies on `widget` or inside it (a drop-down's own button).
inline bool focusIsIn(Gtk::Window& window, Gtk::Widget& widget) {
    Gtk::Widget* focus = window.get_focus();
    return focus != nullptr && (focus == &widget || focus->is_ancestor(widget));
}

// Scrolls the scrolled window around `widget` so that the widget is in view.
inline void scrollIntoView(Gtk::Widget& widget) {
    Gtk::Widget* scroller = widget.get_parent();
    while (scroller != nullptr && !GTK_IS_SCROLLED_WINDOW(scroller->gobj())) scroller = scroller->get_parent();
    if (scroller == nullptr) return;
    int x = 0, y = 0;
    Gtk::Widget* content = static_cast<Gtk::ScrolledWindow*>(scroller)->get_child();
    if (content == nullptr || !widget.translate_coordinates(*content, 0, 0, x, y)) return;
    // The viewport's coordinates are those of what it shows now: the widget lies y below the top.
    auto adjustment = static_cast<Gtk::ScrolledWindow*>(scroller)->get_vadjustment();
    adjustment->set_value(adjustment->get_value() + y);
    runLoopFor(100);
}

// The widget names (or type names) of the shown controls under `root` that a screen reader would
// announce without a name: focusable widgets and drop-downs whose accessible name is empty.
inline std::vector<std::string> unnamedFields(Gtk::Widget& root) {
    std::vector<std::string> out;
    if (!root.get_visible()) return out;
    GtkWidget* w = root.gobj();
    const bool control = GTK_IS_ENTRY(w) || GTK_IS_TEXT_VIEW(w) || GTK_IS_COMBO_BOX(w) || GTK_IS_BUTTON(w) ||
                         GTK_IS_SWITCH(w) || GTK_IS_RANGE(w);
    if (control) {
        auto accessible = root.get_accessible();
        if (!accessible || accessible->get_name().empty())
            out.push_back(root.get_name().empty() ? G_OBJECT_TYPE_NAME(root.gobj()) : std::string(root.get_name()));
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&root)) {
        for (Gtk::Widget* child : container->get_children()) {
            std::vector<std::string> inner = unnamedFields(*child);
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    return out;
}

// Collects the criticals and warnings that GLib, GDK, GTK and ATK log while it lives.
class LoggedComplaints {
public:
    LoggedComplaints() { previous_ = g_log_set_default_handler(&LoggedComplaints::collect, this); }
    ~LoggedComplaints() { g_log_set_default_handler(previous_, nullptr); }
    LoggedComplaints(const LoggedComplaints&) = delete;
    LoggedComplaints& operator=(const LoggedComplaints&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

private:
    static void collect(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
        if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) == 0) return;
        static_cast<LoggedComplaints*>(data)->lines_.push_back(std::string(domain ? domain : "") + ": " +
                                                               (message ? message : ""));
    }

    GLogFunc previous_ = nullptr;
    std::vector<std::string> lines_;
};

// Runs the first action of `widget`'s accessible (a button's press, a menu item's choice), as a
// screen reader does; false when it has none.
inline bool doAccessibleAction(AtkObject* accessible) {
    if (accessible == nullptr || !ATK_IS_ACTION(accessible)) return false;
    return atk_action_do_action(ATK_ACTION(accessible), 0);
}

// Saves the window as a PNG when KEBRO_SCREENSHOT_DIR is set, for looking at a page by eye.
inline void screenshot(Gtk::Window& window, const std::string& name) {
    const char* dir = std::getenv("KEBRO_SCREENSHOT_DIR");
    if (!dir) return;
    runLoopFor(300);
    auto gdkWindow = window.get_window();
    auto pixbuf = Gdk::Pixbuf::create(gdkWindow, 0, 0, gdkWindow->get_width(), gdkWindow->get_height());
    pixbuf->save(std::string(dir) + "/" + name + ".png", "png");
}

}  // namespace kebro::test

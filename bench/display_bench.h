#pragma once
// What the benchmarks that draw need: an X display (running themselves again under xvfb-run when
// there is none), a private home for the books, waiting on the main loop for a painted frame, and
// the process's resident memory.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <gtkmm.h>
#include <ftw.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace kebro::bench {

inline void spinOnce() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

inline bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Waits for the next frame the window paints.
inline bool waitForPaint(Gtk::Window& window, int timeoutMs = 5000) {
    bool painted = false;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    if (clock == nullptr) return false;
    auto onPaint = +[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; };
    const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(onPaint), &painted);
    window.queue_draw();
    const bool ok = spinUntil([&] { return painted; }, timeoutMs);
    g_signal_handler_disconnect(clock, id);
    return ok;
}

// Runs the program again under xvfb-run when there is no display (and answers only on failure), then
// points HOME, XDG_DATA_HOME and TMPDIR into a fresh private folder and starts GTK. Answers the
// folder, or an empty string (with the reason printed) when GTK could not start.
inline std::string startWithDisplay(int& argc, char**& argv, const char* name) {
    if (g_getenv("DISPLAY") == nullptr && g_getenv("KEBRO_BENCH_UNDER_XVFB") == nullptr) {
        g_setenv("KEBRO_BENCH_UNDER_XVFB", "1", TRUE);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        g_printerr("%s needs an X display, and xvfb-run could not be started\n", name);
        return {};
    }
    gchar* home = g_dir_make_tmp("kebro-bench-XXXXXX", nullptr);
    const std::string root = home;
    g_free(home);
    g_setenv("HOME", root.c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (root + "/data").c_str(), TRUE);
    g_setenv("TMPDIR", root.c_str(), TRUE);
    if (!gtk_init_check(&argc, &argv)) {
        g_printerr("%s needs an X display\n", name);
        return {};
    }
    Gtk::Main::init_gtkmm_internals();
    return root;
}

// Removes the private folder and everything in it.
inline void removeFolder(const std::string& root) {
    nftw(root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

// Runs the benchmarks with a display and a private folder (startWithDisplay), then removes the
// folder, which holds only what this run made. The answer is main's.
inline int runBenchmarksWithDisplay(int argc, char** argv, const char* name) {
    const std::string root = startWithDisplay(argc, argv, name);
    if (root.empty()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    removeFolder(root);
    return 0;
}

// A line of /proc/self/status ("VmRSS", "VmHWM") in MiB.
inline double statusMiB(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return 0;
    char line[256];
    double kib = 0;
    const std::size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') kib = std::atof(line + keyLength + 1);
    }
    std::fclose(f);
    return kib / 1024.0;
}

}  // namespace kebro::bench

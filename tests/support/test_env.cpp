/*
 * Gives a test process its own folder tree and drives the default GLib main loop under time
 * limits. Setup creates the root that makeTempDir builds on and points the home, data and
 * temporary folder variables into it; teardown deletes the tree unless KEBRO_KEEP_TEST_DIRS is
 * set. The waiting functions poll without blocking, and runLoopFor is runLoopUntil with a clock as
 * its condition.
 */
#include "support/test_env.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kebro::test {

namespace {
std::string& rootStorage() {
    static std::string root;
    return root;
}

void removeTree(const std::string& path) {
    GDir* dir = g_dir_open(path.c_str(), 0, nullptr);
    if (dir) {
        while (const char* name = g_dir_read_name(dir)) {
            std::string child = path + "/" + name;
            // G_FILE_TEST_IS_DIR follows links, so the second test keeps a link to a folder from
            // having its target emptied; the link itself is unlinked.
            if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK))
                removeTree(child);
            else
                g_unlink(child.c_str());
        }
        g_dir_close(dir);
    }
    g_rmdir(path.c_str());
}
}  // namespace

void setUpProcessEnvironment() {
    gchar* dir = g_dir_make_tmp("kebro-test-XXXXXX", nullptr);
    if (!dir) throw std::runtime_error("cannot make a temporary folder");
    rootStorage() = dir;
    g_free(dir);
    std::string tmp = rootStorage() + "/tmp";
    std::string data = rootStorage() + "/data";
    g_mkdir_with_parents(tmp.c_str(), 0700);
    g_mkdir_with_parents(data.c_str(), 0700);
    setenv("HOME", rootStorage().c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("TMPDIR", tmp.c_str(), 1);
    // The final 0 keeps an LC_ALL that is already set, while the variables above are overwritten.
    setenv("LC_ALL", "C.UTF-8", 0);
}

void tearDownProcessEnvironment() {
    if (!rootStorage().empty() && !std::getenv("KEBRO_KEEP_TEST_DIRS")) removeTree(rootStorage());
}

const std::string& tempRoot() { return rootStorage(); }

std::string makeTempDir(const std::string& prefix) {
    std::string templ = rootStorage() + "/" + prefix + "-XXXXXX";
    if (!g_mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
    return templ;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

bool runLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    // In microseconds: a timeoutMs of 2000 gives 2,000,000 times kPatience, widened to 64 bits
    // before multiplying.
    gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * kPatience * 1000;
    GMainContext* ctx = g_main_context_default();
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) return done();
        // Never block: a test waiting on a condition that no source will change must still time out.
        if (!g_main_context_iteration(ctx, FALSE)) g_usleep(1000);
    }
    return true;
}

// Stops at the first pass that dispatches nothing, so timers not yet due stay pending.
void drainLoop() {
    // Bounded, so a source that keeps re-arming itself fails the test instead of hanging it.
    for (int i = 0; i < 100000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void runLoopFor(int ms) {
    gint64 deadline = g_get_monotonic_time() + gint64(ms) * 1000;
    // With ms = 200 the condition turns true after 200 ms, while the limit is 1200 ms times
    // kPatience and serves only as a backstop.
    runLoopUntil([&] { return g_get_monotonic_time() >= deadline; }, ms + 1000);
}

}  // namespace kebro::test

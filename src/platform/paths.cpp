#include "platform/paths.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"

namespace kebro::paths {

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

void ensureDirectory(const std::string& dir, int mode) {
    if (g_mkdir_with_parents(dir.c_str(), mode) != 0) {
        throw Error("Could not create directory " + dir + ": " + std::strerror(errno));
    }
}

std::string applicationSupportDirectory() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg) {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = join(home && *home ? home : g_get_home_dir(), ".local/share");
    }
    std::string dir = join(base, kApplicationId);
    ensureDirectory(dir, 0700);
    return dir;
}

std::string temporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

}  // namespace kebro::paths

/*
 * Turns environment variables and the location of the running program into directory and file
 * paths, and creates directories where a caller needs them to exist.
 */
#include "platform/paths.h"

#include <glib.h>
#include <sys/stat.h>

#include <climits>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/error.h"

namespace kebro::paths {

std::string join(const std::string& dir, const std::string& name) {
    // An empty dir gives the name alone, so the result stays relative instead of becoming "/name".
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

void ensureDirectory(const std::string& dir, int mode) {
    // A directory that already exists counts as success and keeps the mode it has.
    if (g_mkdir_with_parents(dir.c_str(), mode) != 0) {
        throw Error("Could not create directory " + dir + ": " + std::strerror(errno));
    }
}

std::string applicationSupportDirectory() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A variable that is set but empty counts as unset, here and for HOME.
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

std::string bundleAssetPath(const std::string& relative) {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the string below takes its length from n.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string exe(buffer, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
    return join(dir, "data/kebro_assets/assets/" + relative);
}

std::string temporaryDirectory() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

}  // namespace kebro::paths

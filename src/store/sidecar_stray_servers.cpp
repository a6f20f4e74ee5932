#include "store/sidecar_stray_servers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>

namespace kebro {

namespace {

std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    return path;
}

std::string readLink(const std::string& link) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, size_t(n));
}

bool allDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

std::vector<int> findLedgerServerProcesses(const std::string& executablePath) {
    std::vector<int> found;
    const std::string target = canonical(executablePath);
    // The kernel marks the executable of a running program whose file was since removed or replaced.
    const std::string targetDeleted = target + " (deleted)";
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (!allDigits(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self) continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st{};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        const std::string exe = readLink(dir + "/exe");
        if (exe == target || exe == targetDeleted) found.push_back(pid);
    }
    return found;
}

int terminateLedgerServerProcesses(const std::string& executablePath) {
    int count = 0;
    for (int pid : findLedgerServerProcesses(executablePath))
        if (::kill(pid, SIGTERM) == 0) ++count;
    return count;
}

}  // namespace kebro

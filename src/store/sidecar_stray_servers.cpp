/*
 * Reads the kernel's /proc tree to tell which of this user's processes run a given executable file
 * and which of them holds a listening IPv4 socket. The scan in findLedgerServerProcesses feeds
 * both the signalling and the port lookup. The port lookup first turns the address into a socket
 * inode, then searches the descriptors of the scanned processes for it. Nothing is kept between
 * calls, so each answer is a snapshot: a process may end right after it was found.
 */
#include "store/sidecar_stray_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace kebro {

namespace {

// The exe links in /proc name resolved paths, so the given path is resolved through its symbolic
// links before the comparison. When that fails, for example because the file was deleted, the path
// is compared as given.
std::string canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    return path;
}

std::string readLink(const std::string& link) {
    char buffer[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    // A failed read gives an empty string, which isLedgerExecutable rejects.
    if (n <= 0) return {};
    return std::string(buffer, size_t(n));
}

bool allDigits(const char* s) {
    // Without this an empty name would pass, as the loop would find nothing wrong with it.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The kernel marks the executable of a running program whose file was since removed or replaced.
bool isLedgerExecutable(const std::string& exe, const std::string& target) {
    return !exe.empty() && (exe == target || exe == target + " (deleted)");
}

// The inode of this user's socket listening on the address, from the kernel's table of IPv4 sockets.
std::optional<unsigned long> listeningSocketInode(const std::string& host, int port) {
    in_addr wanted{};
    // Only a dotted IPv4 address is accepted; a host name such as "localhost" ends the search
    // here.
    if (::inet_pton(AF_INET, host.c_str(), &wanted) != 1) return std::nullopt;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    const uid_t me = ::getuid();
    while (std::getline(table, line)) {
        unsigned address = 0, localPort = 0, state = 0, uid = 0;
        unsigned long inode = 0;
        // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
        if (std::sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X %*8X:%*8X %*2X:%*8X %*8X %u %*d %lu", &address,
                        &localPort, &state, &uid, &inode) != 5)
            continue;
        // The kernel prints the address as the 32-bit value it stores, in network order.
        constexpr unsigned kListen = 0x0A;
        if (state == kListen && address == wanted.s_addr && int(localPort) == port && uid == me && inode != 0)
            return inode;
    }
    return std::nullopt;
}

bool holdsSocket(int pid, unsigned long inode) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(dir.c_str()), ::closedir);
    if (!fds) return false;
    // A descriptor that is a socket links to text of this form, so inode 4711 is looked for as
    // "socket:[4711]".
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    while (const dirent* entry = ::readdir(fds.get())) {
        if (!allDigits(entry->d_name)) continue;
        if (readLink(dir + "/" + entry->d_name) == wanted) return true;
    }
    return false;
}

}  // namespace

std::vector<int> findLedgerServerProcesses(const std::string& executablePath) {
    std::vector<int> found;
    const std::string target = canonical(executablePath);
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc.get())) {
        // Process directories have purely numeric names; others, such as "self", are skipped.
        if (!allDigits(entry->d_name)) continue;
        const int pid = std::atoi(entry->d_name);
        if (pid == self) continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st{};
        // A process that ended since the directory was read fails the stat and is passed over.
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;
        const std::string exe = readLink(dir + "/exe");
        if (isLedgerExecutable(exe, target)) found.push_back(pid);
    }
    return found;
}

// Counts signals sent, not processes ended: it does not wait, so a server may still run on return.
int terminateLedgerServerProcesses(const std::string& executablePath) {
    int count = 0;
    for (int pid : findLedgerServerProcesses(executablePath))
        if (::kill(pid, SIGTERM) == 0) ++count;
    return count;
}

bool runsLedgerServer(int pid, const std::string& executablePath) {
    // Zero is the manager's mark for no adopted server.
    if (pid <= 0) return false;
    const std::string dir = "/proc/" + std::to_string(pid);
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    // A process that has ended (a zombie included) has no executable any more.
    return isLedgerExecutable(readLink(dir + "/exe"), canonical(executablePath));
}

std::optional<int> ledgerServerListeningOn(const std::string& executablePath, const std::string& host, int port) {
    const std::optional<unsigned long> inode = listeningSocketInode(host, port);
    if (!inode) return std::nullopt;
    for (int pid : findLedgerServerProcesses(executablePath))
        if (holdsSocket(pid, *inode)) return pid;
    return std::nullopt;
}

}  // namespace kebro

#pragma once
// Finds and ends ledger servers left running by earlier runs. A process counts as one only when it
// belongs to this user and its executable is the file installed at the given path (also when that file
// has since been replaced or deleted); a process is never chosen because a word appears in its
// command line.
#include <optional>
#include <string>
#include <vector>

namespace kebro {

// Process ids of this user's processes whose executable is executablePath, this process excepted.
std::vector<int> findLedgerServerProcesses(const std::string& executablePath);

// Sends SIGTERM to each process findLedgerServerProcesses answers; answers how many were signalled.
int terminateLedgerServerProcesses(const std::string& executablePath);

// Whether pid is a live process of this user running the executable at executablePath.
bool runsLedgerServer(int pid, const std::string& executablePath);

// The process id of this user's ledger server (as findLedgerServerProcesses counts one) that owns the
// TCP socket listening on host:port (IPv4), or nothing: a foreign program, another user's server or
// no listener at all. The socket is matched from /proc/net/tcp to the process's open descriptors.
std::optional<int> ledgerServerListeningOn(const std::string& executablePath, const std::string& host, int port);

}  // namespace kebro

#pragma once
// Finds and ends ledger servers left running by earlier runs. A process counts as one only when it
// belongs to this user and its executable is the file installed at the given path (also when that file
// has since been replaced or deleted); a process is never chosen because a word appears in its
// command line.
#include <string>
#include <vector>

namespace kebro {

// Process ids of this user's processes whose executable is executablePath, this process excepted.
std::vector<int> findLedgerServerProcesses(const std::string& executablePath);

// Sends SIGTERM to each process findLedgerServerProcesses answers; answers how many were signalled.
int terminateLedgerServerProcesses(const std::string& executablePath);

}  // namespace kebro

#pragma once
// SidecarManager keeps the ledger server running beside the program as a child process: it finds or
// installs the server executable, formats the server's data file on first use, picks a free loopback
// port, starts the server, relays its output to the log, notices its exit and stops it. A server of
// our own installed executable, run by this user, that already listens on the probe address
// (127.0.0.1:3000) is adopted instead; any other listener there is left alone and our own server
// starts on the next free port.
//
// States (isRunning / owned process):
//   idle     false / none    at creation, after the owned server ended or was stopped
//   adopted  true  / none    the probe connected to our server; stopSidecar ignores it; startSidecar
//                            returns at once while it still runs; stopForFileWork ends it
//   owned    true  / set     after the spawn; left by the server's exit or by stopSidecar
// `port` keeps its last value in every state.
//
// An owned server that ends by itself (not stopped by the manager) is started again after a pause,
// a few times in a row at most (isRestarting() meanwhile); a server that ran a while before ending
// earns the full number of tries again. A stop, or file work, ends the waiting restart.
//
// Invariants: at most one start runs at a time (a second call joins the first, and a stop waits for
// it); only the exit of the current process changes the state, the exit of a process that was stopped
// and given up on is logged and nothing more.
//
// What it does not do: it sends the server no requests and does not check that the server accepts
// connections after the spawn.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/process.h"
#include "platform/async/task.h"
#include "platform/providers.h"

namespace kebro {

// Where the manager keeps and finds things. The defaults are the program's; tests inject their own.
struct SidecarConfig {
    // The application-support directory; throws kebro::Error when it cannot be found or made.
    std::function<std::string()> supportDirectory;
    // The address the probe connects to; a server answering there is adopted.
    std::string probeHost = "127.0.0.1";
    int probePort = 3000;
    // The address given to a started server, and the ports tried for it, in order.
    std::string host = "127.0.0.1";
    int firstPort = 3000;
    int lastPort = 3099;
    // The bundled asset "assets/bin/tigerbeetle"; empty: <executable directory>/data/kebro_assets/...
    std::string assetPath;
    // The directory of the running program's executable; empty: the directory of /proc/self/exe.
    std::string executableDirectory;
    // Fixed waits, in milliseconds.
    int probeTimeoutMs = 400;
    int afterStrayKillMs = 300;
    int afterSpawnMs = 600;
    int stopTimeoutMs = 2000;
    // Restarts of a server that ended by itself: how many in a row, the pause before each, and how
    // long a server must have run for its end to count as a new first.
    int restartTries = 3;
    int restartPauseMs = 1000;
    int restartStableMs = 30000;

    static SidecarConfig defaults();
};

class SidecarManager : public ChangeNotifier {
public:
    explicit SidecarManager(SidecarConfig config = SidecarConfig::defaults());
    ~SidecarManager() override;

    bool isRunning() const noexcept { return isRunning_; }
    // The owned server ended by itself and is about to be started again.
    bool isRestarting() const noexcept { return restartPending_; }
    int port() const noexcept { return port_; }
    const std::string& host() const noexcept { return config_.host; }
    // Whether this manager started the running server (as opposed to none or an adopted one).
    bool hasProcess() const noexcept { return process_ != nullptr; }
    // The process id of an adopted server, 0 when none was adopted.
    int adoptedProcessId() const noexcept { return adoptedPid_; }
    // The process id of the owned server, 0 when there is none.
    int processId() const noexcept;

    // The server executable: "tigerbeetle" in the "bin" directory of the application-support directory.
    std::string executablePath() const;
    // The server's data file: "0_0.tigerbeetle" in the "data" directory of the application-support directory.
    std::string dataFilePath() const;

    // Starts the server or adopts a running one; returns at once when one is counted as running. A call
    // made while another start is under way waits for that one and shares its outcome. Throws
    // kebro::Error when the executable is missing, the data file cannot be formatted or the server
    // cannot be started.
    Task<void> startSidecar();
    // Stops the server this manager started (SIGTERM, SIGKILL after the stop time-out); does nothing for
    // an adopted server or when none runs. Never throws.
    Task<void> stopSidecar();
    // Stops whichever server uses the data file, owned or adopted, before that file is copied,
    // replaced or deleted (an adopted one gets SIGTERM, then SIGKILL after the stop time-out, as an
    // owned one does). Answers whether a server was counted as running. Never throws.
    Task<bool> stopForFileWork();
    // The first port from firstPort to lastPort that can be bound on the host, or firstPort when none.
    Task<int> findFreeSidecarPort();
    // Makes sure an executable exists at path, installing it from the first source found.
    Task<void> ensureSidecarBinary(std::string path);

private:
    struct Running;
    struct StartJoin;

    Task<void> runStart();
    Task<void> waitForStart();
    Task<void> formatDataFile(std::string executable, std::string dataFile);
    void onSidecarExit(std::uint64_t id, int exitCode);
    void scheduleRestart();
    Task<void> restartAfterPause(std::uint64_t generation, std::uint64_t task);
    void cancelRestart();
    void killSidecarOnTimeout(std::uint64_t id);
    void installCopy(const std::string& source, const std::string& path);
    bool adoptedServerRuns() const;
    void forgetAdopted();

    SidecarConfig config_;
    int port_;
    bool isRunning_ = false;
    int adoptedPid_ = 0;
    std::unique_ptr<Running> process_;
    // Servers that were stopped but had not ended yet: kept so their exit is still logged.
    std::vector<std::unique_ptr<Running>> stopped_;
    std::shared_ptr<StartJoin> starting_;
    std::uint64_t nextId_ = 1;
    // The manager is stopping its own server: that server's end is expected.
    bool stopping_ = false;
    bool restartPending_ = false;
    int restartsInRow_ = 0;
    // Moved on by every stop: a restart planned before it does not happen.
    std::uint64_t restartGeneration_ = 0;
    // Moved on by every unexpected end: a restart started before it reports nothing.
    std::uint64_t restartTask_ = 0;
    // Restarts planned earlier stop quietly once the manager has gone.
    Alive alive_;
};

// The one manager of the process, created on first use.
SidecarManager& sidecarManagerInstance();

// The manager as a provider: watchers hear every change of its state.
inline const ObjectProvider<SidecarManager> sidecarManagerProvider{[](Ref&) {
    // The instance lives for the whole process; the provider only lends it.
    return std::shared_ptr<SidecarManager>(std::shared_ptr<SidecarManager>(), &sidecarManagerInstance());
}};

}  // namespace kebro

#include "store/sidecar_manager.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <coroutine>
#include <csignal>
#include <cstring>

#include "platform/async/sleep.h"
#include "platform/async/socket.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "store/sidecar_output_decoder.h"
#include "store/sidecar_stray_servers.h"

namespace kebro {

namespace {

constexpr const char* kClass = "SidecarManager";
constexpr const char* kAssetKey = "assets/bin/tigerbeetle";
// Where the bundle keeps the program's assets, relative to the executable's directory.
constexpr const char* kBundleAssetsDir = "data/kebro_assets";

bool exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

std::string selfExecutableDirectory() {
    gchar* target = g_file_read_link("/proc/self/exe", nullptr);
    if (!target) return ".";
    gchar* dir = g_path_get_dirname(target);
    std::string out(dir);
    g_free(dir);
    g_free(target);
    return out;
}

std::string lossyUtf8(const std::string& bytes) {
    SidecarOutputDecoder decoder;
    std::string text = decoder.feed(bytes);
    return text + decoder.finish();
}

[[noreturn]] void throwErrno(const std::string& what) { throw Error(what + ": " + std::strerror(errno)); }

// Closes a file descriptor when it goes out of scope.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, const char* data, size_t size, const std::string& path) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("Could not write " + path);
        }
        data += n;
        size -= size_t(n);
    }
}

}  // namespace

SidecarConfig SidecarConfig::defaults() {
    SidecarConfig c;
    c.supportDirectory = [] { return paths::applicationSupportDirectory(); };
    return c;
}

// ----------------------------------------------------------------------------------------------
// The owned server and the start that other callers join.

struct SidecarManager::Running {
    std::uint64_t id;
    std::unique_ptr<ChildProcess> child;
    // When it was started, in microseconds of the monotonic clock.
    std::int64_t startedAt = 0;
};

struct SidecarManager::StartJoin {
    struct Awaiter {
        std::shared_ptr<StartJoin> join;
        std::coroutine_handle<> waiting;
        bool registered = false;

        explicit Awaiter(std::shared_ptr<StartJoin> j) : join(std::move(j)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        ~Awaiter() {
            if (registered) std::erase(join->waiters, this);
        }
        bool await_ready() const noexcept { return join->done; }
        void await_suspend(std::coroutine_handle<> h) {
            waiting = h;
            registered = true;
            join->waiters.push_back(this);
        }
        void await_resume() const {
            if (join->error) std::rethrow_exception(join->error);
        }
    };

    bool done = false;
    std::exception_ptr error;
    std::vector<Awaiter*> waiters;

    void finish(std::exception_ptr e) {
        done = true;
        error = std::move(e);
        while (!waiters.empty()) {
            Awaiter* w = waiters.front();
            waiters.erase(waiters.begin());
            w->registered = false;
            w->waiting.resume();
        }
    }
};

// ----------------------------------------------------------------------------------------------

SidecarManager::SidecarManager(SidecarConfig config) : config_(std::move(config)), port_(config_.firstPort) {
    if (!config_.supportDirectory) config_.supportDirectory = SidecarConfig::defaults().supportDirectory;
    if (config_.executableDirectory.empty()) config_.executableDirectory = selfExecutableDirectory();
    if (config_.assetPath.empty())
        config_.assetPath = paths::join(paths::join(config_.executableDirectory, kBundleAssetsDir), kAssetKey);
}

// An owned server keeps running when the manager goes: the relays stop, the process does not.
SidecarManager::~SidecarManager() = default;

int SidecarManager::processId() const noexcept { return process_ ? process_->child->pid() : 0; }

std::string SidecarManager::executablePath() const {
    return paths::join(paths::join(config_.supportDirectory(), "bin"), "tigerbeetle");
}

std::string SidecarManager::dataFilePath() const {
    return paths::join(paths::join(config_.supportDirectory(), "data"), "0_0.tigerbeetle");
}

bool SidecarManager::adoptedServerRuns() const {
    try {
        return runsLedgerServer(adoptedPid_, executablePath());
    } catch (const std::exception&) {
        return false;
    }
}

void SidecarManager::forgetAdopted() {
    adoptedPid_ = 0;
    isRunning_ = false;
    notifyListeners();
}

Task<void> SidecarManager::startSidecar() {
    if (isRunning_) {
        // An adopted server can end without the manager hearing of it (a purge kills it): only one
        // that still runs counts.
        if (process_ || adoptedServerRuns()) co_return;
        forgetAdopted();
    }
    if (starting_) {
        StartJoin::Awaiter joined(starting_);
        co_await joined;
        co_return;
    }
    auto join = std::make_shared<StartJoin>();
    starting_ = join;
    std::exception_ptr failure;
    try {
        co_await runStart();
    } catch (...) {
        failure = std::current_exception();
    }
    if (starting_ == join) starting_.reset();
    join->finish(failure);
    if (failure) std::rethrow_exception(failure);
}

Task<void> SidecarManager::runStart() {
    const std::string support = config_.supportDirectory();
    const std::string binDir = paths::join(support, "bin");
    const std::string dataDir = paths::join(support, "data");
    paths::ensureDirectory(binDir);
    paths::ensureDirectory(dataDir);
    const std::string executable = paths::join(binDir, "tigerbeetle");
    const std::string dataFile = paths::join(dataDir, "0_0.tigerbeetle");

    const bool answering = co_await connectLoopback(config_.probeHost, config_.probePort, config_.probeTimeoutMs);
    // Only our own server, run by this user, is adopted: anything else listening there would
    // otherwise be taken for the ledger, and stopped or fed its data file later.
    const std::optional<int> ours =
        answering ? ledgerServerListeningOn(executable, config_.probeHost, config_.probePort) : std::nullopt;
    if (ours) {
        port_ = config_.probePort;
        adoptedPid_ = *ours;
        isRunning_ = true;
        notifyListeners();
        logLine(kClass, "Active TigerBeetle engine detected on " + config_.probeHost + ":" +
                            std::to_string(config_.probePort));
        co_return;
    }
    if (answering)
        logLine(kClass, "Another program listens on " + config_.probeHost + ":" + std::to_string(config_.probePort) +
                            "; starting our own TigerBeetle engine.");

    // Only our own installed server is ended, never a process that merely mentions its name.
    terminateLedgerServerProcesses(executable);
    co_await sleepMs(config_.afterStrayKillMs);

    co_await ensureSidecarBinary(executable);
    if (!exists(dataFile)) co_await formatDataFile(executable, dataFile);

    port_ = co_await findFreeSidecarPort();
    logLine(kClass, "Selected sidecar port: " + std::to_string(port_));
    logLine(kClass, "Spawning TigerBeetle sidecar process...");

    const std::vector<std::string> argv{executable, "start",
                                        "--addresses=" + config_.host + ":" + std::to_string(port_), "--development",
                                        dataFile};
    const std::uint64_t id = nextId_++;
    // Characters split across two reads are held back until whole.
    auto outText = std::make_shared<SidecarOutputDecoder>();
    auto errText = std::make_shared<SidecarOutputDecoder>();
    ChildHandlers handlers{
        [outText](std::string_view piece) {
            if (std::string text = outText->feed(piece); !text.empty()) logLine("Sidecar STDOUT", text);
        },
        [errText](std::string_view piece) {
            if (std::string text = errText->feed(piece); !text.empty()) logLine("Sidecar STDERR", text);
        },
        [this, id, outText, errText](int code) {
            if (std::string text = outText->finish(); !text.empty()) logLine("Sidecar STDOUT", text);
            if (std::string text = errText->finish(); !text.empty()) logLine("Sidecar STDERR", text);
            onSidecarExit(id, code);
        },
    };
    ChildOptions options;
    options.stdinPipe = true;
    // Started on the launcher thread, so that the window keeps drawing during the fork and exec.
    // The server is not asked to die with its parent (endsWithProgram stays off): it outlives the
    // window by design, and such a request would tie it to the launcher thread besides.
    std::unique_ptr<ChildProcess> child = co_await ChildProcess::spawnOffLoop(argv, std::move(handlers), options);
    process_ = std::make_unique<Running>(Running{id, std::move(child), g_get_monotonic_time()});
    isRunning_ = true;
    notifyListeners();

    co_await sleepMs(config_.afterSpawnMs);
    notifyListeners();
}

Task<void> SidecarManager::formatDataFile(std::string executable, std::string dataFile) {
    logLine(kClass, "Formatting TigerBeetle data file at: " + dataFile);
    const std::vector<std::string> argv{executable,          "format",        "--cluster=0", "--replica=0",
                                        "--replica-count=1", "--development", dataFile};
    const ProcessResult result = co_await runProcess(argv);
    if (result.exitStatus != 0) {
        const std::string text = lossyUtf8(result.stderrText);
        logLine(kClass, "Format stderr: " + text);
        // A half-made data file would be taken as formatted by the next start.
        g_unlink(dataFile.c_str());
        throw Error("Failed to format TigerBeetle data file: " + text);
    }
    logLine(kClass, "TigerBeetle format complete.");
}

Task<int> SidecarManager::findFreeSidecarPort() {
    for (int port = config_.firstPort; port <= config_.lastPort; ++port)
        if (canBindLoopbackPort(config_.host, port)) co_return port;
    co_return config_.firstPort;
}

Task<void> SidecarManager::ensureSidecarBinary(std::string path) {
    if (exists(path)) co_return;
    logLine(kClass, "Extracting TigerBeetle asset to " + path + "...");

    bool installed = false;
    try {
        installCopy(config_.assetPath, path);
        logLine(kClass, std::string("Extracted ") + kAssetKey + " from the asset bundle.");
        installed = true;
    } catch (const std::exception& e) {
        logLine(kClass, std::string("Could not load asset ") + kAssetKey + " from the asset bundle: " + e.what());
    }

    if (!installed) {
        const std::string dir = config_.executableDirectory;
        const std::vector<std::string> candidates{
            paths::join(dir, "tigerbeetle"),
            paths::join(paths::join(dir, kBundleAssetsDir), kAssetKey),
        };
        for (const std::string& candidate : candidates) {
            if (!exists(candidate)) continue;
            installCopy(candidate, path);
            logLine(kClass, "Extracted via executable relative path: " + candidate);
            installed = true;
            break;
        }
    }

    // Never from the working directory: a program found wherever Kebro was started from is not one
    // the user installed.
    if (!installed) throw Error("TigerBeetle binary missing from all packaged and local asset locations!");

    const std::vector<std::string> chmod{"chmod", "+x", path};
    try {
        co_await runProcess(chmod);
    } catch (const std::exception&) {
        // The copy is already executable; a chmod that cannot run changes nothing that matters.
    }
}

// Copies source to path through a temporary file in the same directory, so an interrupted copy never
// leaves a truncated program where the next start would run it.
void SidecarManager::installCopy(const std::string& source, const std::string& path) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) throwErrno("Could not open " + source);
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) throwErrno("Could not read " + source);
    if (!S_ISREG(st.st_mode)) throw Error("Not a regular file: " + source);

    std::string temp = path + ".partial-XXXXXX";
    Fd out(g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0700));
    if (out.fd < 0) throwErrno("Could not create " + temp);
    try {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwErrno("Could not read " + source);
            }
            if (n == 0) break;
            writeAll(out.fd, buffer, size_t(n), temp);
        }
        if (::fsync(out.fd) != 0) throwErrno("Could not write " + temp);
        if (::fchmod(out.fd, 0755) != 0) throwErrno("Could not make " + temp + " executable");
        if (::close(std::exchange(out.fd, -1)) != 0) throwErrno("Could not write " + temp);
        if (::rename(temp.c_str(), path.c_str()) != 0) throwErrno("Could not install " + path);
    } catch (...) {
        g_unlink(temp.c_str());
        throw;
    }
    // Make the rename itself durable.
    gchar* dirName = g_path_get_dirname(path.c_str());
    Fd dir(::open(dirName, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    g_free(dirName);
    if (dir.fd < 0 || (::fsync(dir.fd) != 0 && errno != EINVAL)) throwErrno("Could not write " + path);
}

Task<void> SidecarManager::waitForStart() {
    if (!starting_) co_return;
    StartJoin::Awaiter joined(starting_);
    try {
        co_await joined;
    } catch (const std::exception&) {
        // Its failure is its caller's to report; here it only means there is nothing to stop.
    }
}

Task<void> SidecarManager::stopSidecar() {
    // A start under way would otherwise spawn a server after this stop has returned.
    co_await waitForStart();
    cancelRestart();
    if (!process_) co_return;
    logLine(kClass, "Terminating TigerBeetle process...");
    const std::uint64_t id = process_->id;
    process_->child->sendSignal(SIGTERM);
    stopping_ = true;
    const std::optional<int> code = co_await process_->child->waitFor(config_.stopTimeoutMs);
    stopping_ = false;
    if (!code) killSidecarOnTimeout(id);

    if (process_ && process_->id != id) co_return;  // a newer server is not this stop's business
    if (process_) {
        // Its exit report still comes, and is logged, after the kill has taken effect.
        stopped_.push_back(std::move(process_));
    }
    isRunning_ = false;
    notifyListeners();
    logLine(kClass, "Sidecar engine stopped.");
}

Task<bool> SidecarManager::stopForFileWork() {
    // A server that ended by itself must not come back while its data file is worked on.
    cancelRestart();
    co_await waitForStart();
    if (process_) {
        co_await stopSidecar();
        co_return true;
    }
    if (!isRunning_) co_return false;

    const int pid = adoptedPid_;
    std::string executable;
    try {
        executable = executablePath();
    } catch (const std::exception&) {
        // Without the support directory there is no executable of ours to look for.
    }
    forgetAdopted();
    if (executable.empty() || !runsLedgerServer(pid, executable)) co_return true;
    logLine(kClass, "Terminating TigerBeetle process...");
    ::kill(pid, SIGTERM);
    // Not our child: no exit report comes, so its end is watched for in /proc.
    constexpr int kPollMs = 20;
    int waited = 0;
    while (runsLedgerServer(pid, executable) && waited < config_.stopTimeoutMs) {
        co_await sleepMs(kPollMs);
        waited += kPollMs;
    }
    if (runsLedgerServer(pid, executable)) {
        ::kill(pid, SIGKILL);
        for (waited = 0; runsLedgerServer(pid, executable) && waited < config_.stopTimeoutMs; waited += kPollMs)
            co_await sleepMs(kPollMs);
    }
    logLine(kClass, "Sidecar engine stopped.");
    co_return true;
}

void SidecarManager::scheduleRestart() {
    // A restart still under way for the server that has just ended has nothing left to report.
    ++restartTask_;
    if (config_.restartTries <= 0) return;
    if (restartsInRow_ >= config_.restartTries) {
        restartPending_ = false;
        logLine(kClass, "TigerBeetle engine could not be started again after " + std::to_string(restartsInRow_) +
                            " tries; it stays offline until it is activated.");
        return;
    }
    ++restartsInRow_;
    restartPending_ = true;
    logLine(kClass, "TigerBeetle engine ended unexpectedly; starting it again (try " + std::to_string(restartsInRow_) +
                        " of " + std::to_string(config_.restartTries) + ")...");
    start(restartAfterPause(restartGeneration_, restartTask_), kClass);
}

Task<void> SidecarManager::restartAfterPause(std::uint64_t generation, std::uint64_t task) {
    const Alive::Watch alive = alive_.watch();
    co_await sleepMs(config_.restartPauseMs);
    if (!alive || generation != restartGeneration_ || task != restartTask_) co_return;
    // A start still waiting after the spawn of the server that ended would be joined, and start
    // nothing: this restart begins once that one is over.
    co_await waitForStart();
    if (!alive || generation != restartGeneration_ || task != restartTask_) co_return;
    std::string failure;
    try {
        co_await startSidecar();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // The server may have ended again during its start-up wait: its exit has then planned the next
    // try, or given up, and this one must neither say it runs nor clear that.
    if (!alive || generation != restartGeneration_ || task != restartTask_) co_return;
    if (failure.empty() && !isRunning_) co_return;
    if (failure.empty()) {
        restartPending_ = false;
        logLine(kClass, "TigerBeetle engine is running again on " + config_.host + ":" + std::to_string(port_) + ".");
    } else {
        logLine(kClass, "TigerBeetle engine restart failed: " + failure);
        scheduleRestart();
    }
    notifyListeners();
}

void SidecarManager::cancelRestart() {
    ++restartGeneration_;
    restartsInRow_ = 0;
    if (!restartPending_) return;
    restartPending_ = false;
    notifyListeners();
}

void SidecarManager::killSidecarOnTimeout(std::uint64_t id) {
    if (process_ && process_->id == id) process_->child->sendSignal(SIGKILL);
}

void SidecarManager::onSidecarExit(std::uint64_t id, int exitCode) {
    logLine(kClass, "TigerBeetle process exited with code: " + std::to_string(exitCode));
    if (process_ && process_->id == id) {
        const bool unexpected = !stopping_;
        const std::int64_t ranForMs = (g_get_monotonic_time() - process_->startedAt) / 1000;
        isRunning_ = false;
        process_.reset();
        if (unexpected) {
            if (ranForMs >= config_.restartStableMs) restartsInRow_ = 0;
            scheduleRestart();
        }
        notifyListeners();
        return;
    }
    // A server stopped earlier: its report changes nothing of the current state.
    std::erase_if(stopped_, [id](const std::unique_ptr<Running>& r) { return r->id == id; });
}

SidecarManager& sidecarManagerInstance() {
    static SidecarManager instance;
    return instance;
}

}  // namespace kebro

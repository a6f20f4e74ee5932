#include "store/sidecar_manager.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/async/socket.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "support/test_env.h"
#include "store/sidecar_test_support.h"

namespace kebro {
namespace {

using test::Listener;

// Besides being the default asset, this is the program that some of the scripts below hand over to
// for the runs they do not answer themselves.
const std::string kStandin = KEBRO_STANDIN_PATH;

// The manager's own messages carry this prefix. Output relayed from the server has "[Sidecar
// STDOUT]" or "[Sidecar STDERR]" instead and is compared without this helper.
std::string lineOf(const std::string& message) { return "[SidecarManager] " + message; }

bool isExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

using test::serveAsEarlierRun;

// Index of the first log line equal to `line`, or -1.
long indexOf(const LogCapture& log, const std::string& line) {
    // The -1 for a missing line sorts before any real index, so a check that one line comes after
    // another fails when the later one was never logged.
    const auto& l = log.lines();
    auto it = std::find(l.begin(), l.end(), line);
    return it == l.end() ? -1 : long(it - l.begin());
}

// Creates the given files when it goes, so that a script waiting for them ends even after a failed check.
struct OpenedGates {
    std::vector<std::string> files;
    ~OpenedGates() {
        // O_CREAT without O_TRUNC or O_EXCL makes this harmless for a gate the test has already
        // opened. If the open fails, close(-1) merely returns an error, so nothing is thrown from
        // the destructor.
        for (const std::string& f : files) ::close(::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
};

class SidecarTest : public ::testing::Test {
protected:
    void SetUp() override {
        support = test::makeTempDir("support");
        emptyDir = test::makeTempDir("empty");
        // Nothing listens here by default, so a start finds no server to adopt and goes on to run
        // its own. Tests about adoption put a listener on this port first.
        probe = test::closedLoopbackPort();
        // Three ports in a row, because the manager searches from firstPort to lastPort with both
        // included: `ports`, `ports + 1` and `ports + 2`.
        ports = test::freeLoopbackPortBlock(3);
        config.supportDirectory = [dir = support] { return dir; };
        config.probePort = probe;
        config.firstPort = ports;
        config.lastPort = ports + 2;
        config.assetPath = kStandin;
        // Keeps the fallback search beside the executable from finding anything. The scripts that
        // tests write into this directory have names other than "tigerbeetle".
        config.executableDirectory = emptyDir;
    }

    // hasProcess() is false for an adopted server, so this ends servers that the manager spawned
    // and no others.
    void TearDown() override {
        // Leave no server behind, whatever the test did.
        if (manager && manager->hasProcess()) runSync(manager->stopSidecar(), 10000);
    }

    // Builds a manager from the settings as they are now and destroys the one before it. A
    // reference from an earlier call is dead after the next one, which is why the loops below
    // fetch it anew in each round.
    SidecarManager& make() {
        manager = std::make_unique<SidecarManager>(config);
        return *manager;
    }

    // An asset whose every run formats fine and then ends with 7 after `runBody` (shell lines), with
    // quick restarts tried twice.
    void useEndingServer(const std::string& name, const std::string& runBody, int afterSpawnMs) {
        const std::string shim = paths::join(emptyDir, name);
        // The sixth argument of a format run is the data file, after "format" and four options; ":
        // >" creates it empty. The scripts depend on that position, so a new format option would
        // break them. `runBody` has to end with a newline, or "exit 7" would be glued to its last
        // command.
        test::writeFile(shim, "#!/bin/sh\nif [ \"$1\" = format ]; then : > \"$6\"; exit 0; fi\n" + runBody + "exit 7\n");
        ::chmod(shim.c_str(), 0755);
        config.assetPath = shim;
        config.afterSpawnMs = afterSpawnMs;
        config.afterStrayKillMs = 0;
        config.restartPauseMs = 20;
        config.restartTries = 2;
    }

    // An asset that records each run's arguments (one per line, after a "--" line) and then runs the
    // stand-in with them.
    void useRecordingAsset() {
        argsLog = paths::join(support, "args.log");
        const std::string shim = paths::join(emptyDir, "recording-asset");
        test::writeFile(shim, "#!/bin/sh\n{ echo --; echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" + argsLog +
                                  "'\nexec '" + kStandin + "' \"$@\"\n");
        ::chmod(shim.c_str(), 0755);
        config.assetPath = shim;
    }

    // The recorded runs, each as its argument list.
    std::vector<std::vector<std::string>> recordedRuns() const {
        // The text has to begin with a "--" line, since any other line is added to the last run
        // and there must be one. An empty log gives no runs.
        std::vector<std::vector<std::string>> runs;
        std::string text = test::readFile(argsLog);
        size_t pos = 0;
        while (pos < text.size()) {
            const size_t end = text.find('\n', pos);
            const std::string line = text.substr(pos, end - pos);
            // A last line without a newline is still taken: substr() cuts the oversized length to
            // what is there, and the position jumps to the end so that the loop stops.
            pos = end == std::string::npos ? text.size() : end + 1;
            if (line == "--")
                runs.emplace_back();
            else
                runs.back().push_back(line);
        }
        return runs;
    }

    // These two paths repeat the manager's own layout below the support directory; a change of
    // that layout has to be made here too.
    std::string exePath() const { return paths::join(paths::join(support, "bin"), "tigerbeetle"); }
    std::string dataPath() const { return paths::join(paths::join(support, "data"), "0_0.tigerbeetle"); }

    std::string support;
    std::string emptyDir;
    std::string argsLog;
    // The address on which a server left by an earlier run is looked for. It is separate from the
    // ports the manager may choose, so port() tells an adopted server from a spawned one.
    int probe = 0;
    int ports = 0;
    // What SetUp does not replace keeps its default, such as the three restart tries that one of
    // the tests below reads in the log.
    SidecarConfig config = SidecarConfig::defaults();
    std::unique_ptr<SidecarManager> manager;
};

TEST_F(SidecarTest, AdoptsOurOwnServerOnTheProbeAddressAndStartsAnewOnceItIsGone) {
    // Our installed executable, run by this user, answering on the probe address: a server an earlier
    // run left behind.
    test::writeFile(paths::join(support, "earlier.data"), "x");
    // The server has to run from the installed path, as that is part of what makes it recognisable
    // as our own. Its data file lies outside the manager's data folder.
    auto earlier = serveAsEarlierRun(exePath(), paths::join(support, "earlier.data"), probe);

    LogCapture log;
    SidecarManager& m = make();
    int notifications = 0;
    m.listen([&] { ++notifications; });
    runSync(m.startSidecar(), 5000);

    EXPECT_TRUE(m.isRunning());
    // An adopted server counts as running but not as a process of the manager's own; it is known
    // by its process id alone.
    EXPECT_FALSE(m.hasProcess());
    EXPECT_EQ(m.adoptedProcessId(), earlier->pid());
    EXPECT_EQ(m.port(), probe);
    EXPECT_EQ(notifications, 1);
    // The whole log is this one line, which proves that nothing was extracted, formatted or
    // spawned.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               lineOf("Active TigerBeetle engine detected on 127.0.0.1:" + std::to_string(probe))}));
    // The data folder is created even when the start ends in an adoption.
    EXPECT_TRUE(g_file_test(paths::join(support, "data").c_str(), G_FILE_TEST_IS_DIR));

    // Stopping leaves an adopted server alone, and a second start returns at once.
    log.clear();
    runSync(m.stopSidecar(), 5000);
    runSync(m.startSidecar(), 5000);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(m.isRunning());
    EXPECT_FALSE(earlier->hasExited());

    // Killed behind the manager's back (as a purge does): the next start runs a server of its own.
    earlier->sendSignal(SIGKILL);
    // Waits until the exit has been noticed, so that the next start cannot still find the old
    // server alive on the probe port.
    ASSERT_TRUE(test::runLoopUntil([&] { return earlier->hasExited(); }));
    runSync(m.startSidecar(), 10000);
    EXPECT_TRUE(m.hasProcess());
    EXPECT_EQ(m.adoptedProcessId(), 0);
    EXPECT_EQ(m.port(), ports);
}

TEST_F(SidecarTest, AForeignListenerOnTheProbeAddressIsNotAdopted) {
    // This test process is not our ledger server, whatever it answers.
    Listener foreign(probe);
    LogCapture log;
    SidecarManager& m = make();
    runSync(m.startSidecar(), 10000);
    EXPECT_TRUE(m.hasProcess());
    EXPECT_EQ(m.adoptedProcessId(), 0);
    EXPECT_EQ(m.port(), ports);
    EXPECT_TRUE(log.contains(lineOf("Another program listens on 127.0.0.1:" + std::to_string(probe) +
                                    "; starting our own TigerBeetle engine.")));
    EXPECT_FALSE(log.containsSubstring("Active TigerBeetle engine detected"));
}

TEST_F(SidecarTest, StopForFileWorkEndsAnAdoptedServerAndAnOwnedOne) {
    test::writeFile(paths::join(support, "earlier.data"), "x");
    auto earlier = serveAsEarlierRun(exePath(), paths::join(support, "earlier.data"), probe);
    SidecarManager& m = make();
    runSync(m.startSidecar(), 5000);
    ASSERT_EQ(m.adoptedProcessId(), earlier->pid());

    LogCapture log;
    // The result tells whether a server had to be stopped: true for the adopted one and later for
    // the owned one, false at the end of the test when none is left.
    EXPECT_TRUE(runSync(m.stopForFileWork(), 10000));
    // The manager can be done before this test's own handle on the process has heard of the exit,
    // so the loop is run on if needed.
    EXPECT_TRUE(earlier->hasExited() || test::runLoopUntil([&] { return earlier->hasExited(); }));
    // An end by signal shows as the negative signal number; SIGTERM is 15, so the server was asked
    // to end and not killed.
    EXPECT_EQ(earlier->exitCode(), -15);
    EXPECT_FALSE(m.isRunning());
    // Stopping a server of the manager's own also logs its exit code. For an adopted one there is
    // no such line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{lineOf("Terminating TigerBeetle process..."),
                                                     lineOf("Sidecar engine stopped.")}));

    runSync(m.startSidecar(), 10000);
    ASSERT_TRUE(m.hasProcess());
    EXPECT_TRUE(runSync(m.stopForFileWork(), 10000));
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(runSync(m.stopForFileWork(), 10000));
}

TEST_F(SidecarTest, FirstStartInstallsFormatsAndRunsTheServerThenStopsIt) {
    useRecordingAsset();
    LogCapture log;
    SidecarManager& m = make();
    runSync(m.startSidecar(), 10000);

    ASSERT_TRUE(m.isRunning());
    ASSERT_TRUE(m.hasProcess());
    EXPECT_EQ(m.port(), ports);
    EXPECT_TRUE(isExecutable(exePath()));
    EXPECT_TRUE(g_file_test(dataPath().c_str(), G_FILE_TEST_IS_REGULAR));
    const std::string address = "127.0.0.1:" + std::to_string(ports);
    // Exactly two runs, in this order and both from the installed copy. The format run must come
    // first, because the start run opens the file it creates.
    EXPECT_EQ(recordedRuns(),
              (std::vector<std::vector<std::string>>{
                  {exePath(), "format", "--cluster=0", "--replica=0", "--replica-count=1", "--development", dataPath()},
                  {exePath(), "start", "--addresses=" + address, "--development", dataPath()},
              }));
    // Compares the full log, so an additional, missing or reordered message fails the test. The
    // last entry is the server's own output, relayed with its newline.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               lineOf("Extracting TigerBeetle asset to " + exePath() + "..."),
                               lineOf("Extracted assets/bin/tigerbeetle from the asset bundle."),
                               lineOf("Formatting TigerBeetle data file at: " + dataPath()),
                               lineOf("TigerBeetle format complete."),
                               lineOf("Selected sidecar port: " + std::to_string(ports)),
                               lineOf("Spawning TigerBeetle sidecar process..."),
                               "[Sidecar STDOUT] info: listening on " + address + "\n",
                           }));
    // Connects for real: being reported as running does not by itself show that the port answers.
    EXPECT_TRUE(runSync(connectLoopback("127.0.0.1", ports, 400)));

    log.clear();
    runSync(m.stopSidecar(), 5000);
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.hasProcess());
    // The port is kept after a stop, while the running state and the process are cleared.
    EXPECT_EQ(m.port(), ports);
    // The exit code is logged before the stop reports its end, so the stop waited for the process
    // here.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               lineOf("Terminating TigerBeetle process..."),
                               lineOf("TigerBeetle process exited with code: -15"),
                               lineOf("Sidecar engine stopped."),
                           }));

    // The next start uses the existing data file as it is.
    log.clear();
    runSync(m.startSidecar(), 10000);
    EXPECT_TRUE(m.hasProcess());
    // Two runs from the first start and one more now. With the data file in place the second start
    // goes straight to "start", without formatting or extracting again.
    EXPECT_EQ(recordedRuns().size(), 3u);
    EXPECT_EQ(recordedRuns().back()[1], "start");
    EXPECT_FALSE(log.containsSubstring("Format"));
    EXPECT_FALSE(log.containsSubstring("Extract"));
}

TEST_F(SidecarTest, PicksTheFirstFreePortOrTheFirstPortWhenAllAreTaken) {
    // `taken` counts the ports held from the first one on, and `expectedOffset` is the distance of
    // the chosen port from the first.
    struct Case {
        int taken;
        int expectedOffset;
    };
    // With two held, `ports` and `ports + 1` are passed over and `ports + 2` is picked. With all
    // three held there is nothing to pick and the choice falls back to `ports`.
    for (const Case c : {Case{2, 2}, Case{3, 0}}) {
        SCOPED_TRACE("ports taken: " + std::to_string(c.taken));
        // Lives inside the loop, so the ports are released at the end of a round and the next one
        // can take them again.
        std::vector<std::unique_ptr<Listener>> held;
        for (int i = 0; i < c.taken; ++i) held.push_back(std::make_unique<Listener>(ports + i));
        SidecarManager& m = make();
        EXPECT_EQ(runSync(m.findFreeSidecarPort()), ports + c.expectedOffset);
        LogCapture log;
        runSync(m.startSidecar(), 10000);
        EXPECT_EQ(m.port(), ports + c.expectedOffset);
        if (c.taken < 3) {
            EXPECT_TRUE(runSync(connectLoopback("127.0.0.1", m.port(), 400)));
            runSync(m.stopSidecar(), 5000);
        } else {
            // The server cannot listen on a taken port: it says so and ends, and the state follows.
            ASSERT_TRUE(test::runLoopUntil([&] { return !m.isRunning(); }, 5000));
            EXPECT_TRUE(log.containsSubstring("[Sidecar STDERR] error: cannot listen on 127.0.0.1:" +
                                              std::to_string(ports)));
            EXPECT_TRUE(log.contains(lineOf("TigerBeetle process exited with code: 1")));
            EXPECT_FALSE(m.hasProcess());
        }
    }
}

TEST_F(SidecarTest, AFailingFormatFailsTheStartForEveryCallerAndLeavesNoDataFile) {
    argsLog = paths::join(support, "args.log");
    const std::string shim = paths::join(emptyDir, "failing-format");
    // Creates the data file, then fails: the start must not take that file as formatted.
    test::writeFile(shim, "#!/bin/sh\necho \"$1\" >> '" + argsLog +
                              "'\nif [ \"$1\" = format ]; then : > \"$6\"; printf 'disk quota exceeded' >&2; exit 1; fi\n"
                              "exec '" + kStandin + "' \"$@\"\n");
    ::chmod(shim.c_str(), 0755);
    config.assetPath = shim;
    LogCapture log;
    SidecarManager& m = make();

    std::vector<std::string> failures;
    // The coroutine gets what it needs as parameters, which are copied into its frame. Captures
    // would stay in the lambda object and could be gone when the coroutine resumes.
    auto attempt = [](SidecarManager* mgr, std::vector<std::string>* out) -> Task<void> {
        try {
            co_await mgr->startSidecar();
            out->push_back("started");
        } catch (const Error& e) {
            out->push_back(e.message());
        }
    };
    // Both are started before the loop runs, so the second call comes while the first is still
    // under way.
    start(attempt(&m, &failures));
    start(attempt(&m, &failures));
    ASSERT_TRUE(test::runLoopUntil([&] { return failures.size() == 2; }, 10000));

    const std::string expected = "Failed to format TigerBeetle data file: disk quota exceeded";
    EXPECT_EQ(failures, (std::vector<std::string>{expected, expected}));
    // One "format" line for two callers: the second joined the start in progress and received its
    // failure. No "start" line follows either, as the server must not run after a failed format.
    EXPECT_EQ(test::readFile(argsLog), "format\n");
    EXPECT_TRUE(log.contains(lineOf("Format stderr: disk quota exceeded")));
    EXPECT_FALSE(log.containsSubstring("Spawning"));
    // The script did create the file. It has to be gone, or the next start would find a data file
    // and skip the formatting.
    EXPECT_FALSE(g_file_test(dataPath().c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.hasProcess());
}

TEST_F(SidecarTest, OverlappingStartsFormatAndSpawnOnce) {
    useRecordingAsset();
    SidecarManager& m = make();
    int done = 0;
    // Counts completions, so the wait below ends when all three callers have been released and not
    // just the first.
    auto startOnce = [](SidecarManager* mgr, int* counter) -> Task<void> {
        co_await mgr->startSidecar();
        ++*counter;
    };
    start(startOnce(&m, &done));
    start(startOnce(&m, &done));
    start(startOnce(&m, &done));
    ASSERT_TRUE(test::runLoopUntil([&] { return done == 3; }, 10000));
    const auto runs = recordedRuns();
    // Three calls share one format and one start. A second format could hit a file already in use,
    // and a second start would leave a server that nobody tracks.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0][1], "format");
    EXPECT_EQ(runs[1][1], "start");
    EXPECT_TRUE(m.hasProcess());
}

TEST_F(SidecarTest, AServerIgnoringSigtermIsKilledAndItsLateExitChangesNothing) {
    const std::string shim = paths::join(emptyDir, "deaf-server");
    const std::string release = paths::join(test::makeTempDir("release"), "release");
    // Ignores SIGTERM; a background child keeps the output pipe open after the kill until the test
    // lets it go, so the exit report comes only then.
    test::writeFile(shim,
                    "#!/bin/sh\nif [ \"$1\" = format ]; then : > \"$6\"; exit 0; fi\n"
                    "trap '' TERM\n(until [ -e '" + release + "' ]; do sleep 0.01; done) &\n"
                    "echo up\nwhile :; do sleep 0.05; done\n");
    // Declared before the first start, so the background child is let go on every way out of the
    // test, a failed assertion included.
    OpenedGates atEnd{{release}};
    ::chmod(shim.c_str(), 0755);
    config.assetPath = shim;
    config.afterStrayKillMs = 0;
    config.afterSpawnMs = 50;
    SidecarManager& m = make();
    // The script never opens a port, yet the start succeeds: it waits for the set time after the
    // spawn and does not insist on a connection.
    runSync(m.startSidecar(), 10000);
    ASSERT_TRUE(m.hasProcess());
    const int firstPid = m.processId();

    LogCapture log;
    const auto t0 = g_get_monotonic_time();
    runSync(m.stopSidecar(), 10000);
    // The clock counts microseconds, so dividing by 1000 gives milliseconds. The stop must have
    // waited at least 1900 of them before it went from SIGTERM to SIGKILL.
    EXPECT_GE((g_get_monotonic_time() - t0) / 1000, 1900) << "SIGKILL only after the stop time-out";
    // No exit code is logged yet, although the stop is over: the background child still holds the
    // output pipe.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               lineOf("Terminating TigerBeetle process..."),
                               lineOf("Sidecar engine stopped."),
                           }));
    EXPECT_FALSE(m.isRunning());

    // A new server starts before the killed one's exit is reported; that report must not touch it.
    runSync(m.startSidecar(), 10000);
    ASSERT_TRUE(m.hasProcess());
    EXPECT_NE(m.processId(), firstPid);
    EXPECT_FALSE(log.containsSubstring("exited with code"));
    test::writeFile(release, "");
    // -9 is the SIGKILL of the first server, which is reported only now that its pipe has closed.
    ASSERT_TRUE(test::runLoopUntil([&] { return log.contains(lineOf("TigerBeetle process exited with code: -9")); }));
    // Confirms the order this test is about: the old exit arrives after the new spawn. In the
    // other order the two checks that follow would prove nothing.
    EXPECT_GT(indexOf(log, lineOf("TigerBeetle process exited with code: -9")),
              indexOf(log, lineOf("Spawning TigerBeetle sidecar process...")));
    EXPECT_TRUE(m.isRunning());
    EXPECT_TRUE(m.hasProcess());
}

TEST_F(SidecarTest, FindsTheExecutableInItsCandidatesInOrder) {
    const std::string exeDir = test::makeTempDir("exe");
    const std::string projectDir = test::makeTempDir("project");
    const std::string bundled = paths::join(exeDir, "data/kebro_assets/assets/bin/tigerbeetle");
    const std::string local = paths::join(projectDir, "assets/bin/tigerbeetle");
    // A file's content is its own path, so reading the installed copy tells which candidate was
    // taken.
    struct Case {
        std::string name;
        std::vector<std::string> present;  // files that exist, with their own content
        std::string expectedContent;
        std::string expectedLog;  // empty: the call fails
    };
    // The first case has all three files present and the second has two, so the result shows which
    // candidate goes first, not merely that one was found.
    const std::vector<Case> cases{
        {"beside the executable", {paths::join(exeDir, "tigerbeetle"), bundled, local},
         paths::join(exeDir, "tigerbeetle"),
         lineOf("Extracted via executable relative path: " + paths::join(exeDir, "tigerbeetle"))},
        {"in the bundle's asset folder", {bundled, local}, bundled,
         lineOf("Extracted via executable relative path: " + bundled)},
        // A program lying in whatever directory Kebro was started from is never installed and run.
        {"only in the working directory", {local}, "", ""},
        {"nowhere", {}, "", ""},
    };
    // An asset that does not exist makes the manager fall back to its search beside the
    // executable.
    config.assetPath = paths::join(emptyDir, "no-such-asset");
    config.executableDirectory = exeDir;
    // The program is started from a folder that holds the asset's relative path.
    struct InFolder {
        // Initialised before the constructor body runs, so it holds the old folder and not the new
        // one. The working directory belongs to the whole process and has to be put back for the
        // tests that follow.
        std::filesystem::path previous = std::filesystem::current_path();
        explicit InFolder(const std::string& dir) { std::filesystem::current_path(dir); }
        ~InFolder() { std::filesystem::current_path(previous); }
    } started(projectDir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the files of the case before. Unlinking one that is not there fails without
        // harm.
        for (const std::string& f : {paths::join(exeDir, "tigerbeetle"), bundled, local}) ::unlink(f.c_str());
        for (const std::string& f : c.present) {
            // GLib returns a newly allocated string here, which the caller has to free.
            gchar* dir = g_path_get_dirname(f.c_str());
            paths::ensureDirectory(dir);
            g_free(dir);
            test::writeFile(f, f);
        }
        // A new target for each case: a file already installed would be left as it is and the
        // search would not run.
        const std::string target = paths::join(test::makeTempDir("bin"), "tigerbeetle");
        SidecarManager& m = make();
        LogCapture log;
        if (c.expectedLog.empty()) {
            try {
                runSync(m.ensureSidecarBinary(target));
                // Reached only if the call did not throw. It records a failure without throwing,
                // so the handler below cannot swallow it.
                ADD_FAILURE() << "no failure";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), "TigerBeetle binary missing from all packaged and local asset locations!");
            }
            EXPECT_FALSE(g_file_test(target.c_str(), G_FILE_TEST_EXISTS));
            continue;
        }
        runSync(m.ensureSidecarBinary(target));
        EXPECT_EQ(test::readFile(target), c.expectedContent);
        EXPECT_TRUE(isExecutable(target));
        EXPECT_TRUE(log.containsSubstring("Could not load asset assets/bin/tigerbeetle"));
        EXPECT_TRUE(log.contains(c.expectedLog));
    }
}

TEST_F(SidecarTest, AnExistingExecutableIsLeftAsItIsEvenWhenItCannotRun) {
    paths::ensureDirectory(paths::join(support, "bin"));
    // The content is good and only the execute permission is missing. The start therefore gets
    // past the install step and fails when it tries to run the file.
    test::writeFile(exePath(), test::readFile(kStandin));
    ::chmod(exePath().c_str(), 0644);
    SidecarManager& m = make();
    EXPECT_THROW(runSync(m.startSidecar(), 10000), Error);
    struct stat st{};
    ASSERT_EQ(::stat(exePath().c_str(), &st), 0);
    // Neither replaced nor given the execute bit: what is already installed is not repaired behind
    // the user's back.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.hasProcess());
}

TEST_F(SidecarTest, AServerThatIsKilledComesBackAndAStopEndsAWaitingRestart) {
    // Long enough for the stop below to come within it even on a loaded machine.
    config.restartPauseMs = 2000;
    config.afterStrayKillMs = 0;
    SidecarManager& m = make();
    LogCapture log;
    int changes = 0;
    bool sawRestarting = false;
    auto watch = m.listen([&] {
        ++changes;
        // Remembers a state that lasts only as long as the pause. Asking after the wait would come
        // too late, since the server is running again by then.
        sawRestarting = sawRestarting || m.isRestarting();
    });
    runSync(m.startSidecar(), 10000);
    const int first = m.processId();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    // A new process id is needed as well. Right after the kill the manager still reports the old
    // server as running, and during the pause there is no process at all.
    ASSERT_TRUE(test::runLoopUntil(
        [&] { return m.isRunning() && !m.isRestarting() && m.processId() != 0 && m.processId() != first; }, 10000));
    EXPECT_TRUE(sawRestarting) << "the watchers hear that the engine is being started again";
    EXPECT_TRUE(log.contains(lineOf("TigerBeetle process exited with code: -9")));
    EXPECT_TRUE(log.contains(lineOf("TigerBeetle engine ended unexpectedly; starting it again (try 1 of 3)...")));
    EXPECT_TRUE(log.contains(lineOf("TigerBeetle engine is running again on 127.0.0.1:" + std::to_string(m.port()) + ".")));

    // Killed again and stopped before the pause is over: it stays stopped.
    const int second = m.processId();
    ::kill(second, SIGKILL);
    // Makes sure the pause has begun, so that the stop meets a waiting restart and not a server
    // whose end has not been noticed yet.
    ASSERT_TRUE(test::runLoopUntil([&] { return m.isRestarting(); }, 5000));
    runSync(m.stopSidecar(), 10000);
    EXPECT_FALSE(m.isRestarting());
    // Longer than the pause of 2000 ms, so a restart that had survived the stop would have taken
    // place by now.
    test::runLoopFor(2300);
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.hasProcess());
    // A stop of its own is no reason to start again.
    runSync(m.startSidecar(), 10000);
    runSync(m.stopSidecar(), 10000);
    // Much shorter than the pause, so here isRestarting() is the telling check: a restart wrongly
    // planned after the stop would still be waiting.
    test::runLoopFor(300);
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.isRestarting());
}

TEST_F(SidecarTest, AServerThatKeepsEndingIsGivenUpAfterItsTries) {
    // With no run body the script ends with 7 at once, and with no wait after the spawn the first
    // start returns without looking for a server that lasts.
    useEndingServer("failing-server", "", 0);
    SidecarManager& m = make();
    LogCapture log;
    runSync(m.startSidecar(), 10000);
    ASSERT_TRUE(test::runLoopUntil(
        [&] { return log.contains(lineOf("TigerBeetle engine could not be started again after 2 tries; it stays offline until it is activated.")); },
        5000));
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.isRestarting());
}

TEST_F(SidecarTest, AServerThatEndsDuringItsStartUpWaitIsNeverReportedRunningAgain) {
    // Each run ends well within the wait after its spawn, so every restart's server is gone before
    // that restart could report it.
    useEndingServer("short-lived-server", "sleep 0.1\n", 800);
    SidecarManager& m = make();
    LogCapture log;
    runSync(m.startSidecar(), 10000);
    const std::string givenUp =
        lineOf("TigerBeetle engine could not be started again after 2 tries; it stays offline until it is activated.");
    // Not fatal: a restart that wrongly reports its ended server as running never gives up, and
    // the check below then says so.
    EXPECT_TRUE(test::runLoopUntil([&] { return log.contains(givenUp); }, 10000));
    // The start-up waits still running when the last server ended come to their end.
    test::runLoopFor(1000);
    EXPECT_FALSE(log.containsSubstring("is running again")) << "no restart is reported for a server that has ended";
    // Giving up has to be the last word. A wait that ends later must not add a line about a server
    // that is no longer there.
    EXPECT_EQ(log.lines().back(), givenUp);
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.isRestarting());
}

TEST_F(SidecarTest, RelaysOutputPiecesAndKeepsASplitCharacterWhole) {
    const std::string shim = paths::join(emptyDir, "chatty-server");
    const std::string gates = test::makeTempDir("gates");
    // Each piece is written once the one before has been relayed, so each arrives in a read of its own.
    test::writeFile(shim, "#!/bin/sh\nif [ \"$1\" = format ]; then : > \"$6\"; exit 0; fi\ncd '" + gates +
                              "'\nprintf 'caf\\303'; until [ -e 1 ]; do sleep 0.01; done; printf '\\251 ok'; "
                              "until [ -e 2 ]; do sleep 0.01; done; printf 'warn' >&2; exit 3\n");
    // Opens both gates at the end whatever happens, since the script would otherwise poll for them
    // for ever after a failed check.
    OpenedGates atEnd{{paths::join(gates, "1"), paths::join(gates, "2")}};
    ::chmod(shim.c_str(), 0755);
    config.assetPath = shim;
    config.afterSpawnMs = 0;
    // The server's own end is what is watched here: no restart follows it.
    config.restartTries = 0;
    SidecarManager& m = make();
    LogCapture log;
    runSync(m.startSidecar(), 10000);
    // The first piece ends in the byte C3 (octal 303), the first half of the two-byte UTF-8
    // character é. Just "caf" is relayed, and the odd byte is held back.
    ASSERT_TRUE(test::runLoopUntil([&] { return log.contains("[Sidecar STDOUT] caf"); }, 5000));
    test::writeFile(paths::join(gates, "1"), "");
    // The second piece begins with A9 (octal 251). Joined with the byte held back it gives a whole
    // é at the start of this line.
    ASSERT_TRUE(test::runLoopUntil([&] { return log.contains("[Sidecar STDOUT] \xc3\xa9 ok"); }, 5000));
    test::writeFile(paths::join(gates, "2"), "");
    ASSERT_TRUE(test::runLoopUntil([&] { return !m.isRunning(); }, 5000));
    const auto& l = log.lines();
    // Takes the last four lines and leaves out those about installing and starting. The text on
    // stderr must come before the exit line, so output still in the pipe is relayed before the end
    // is reported.
    const std::vector<std::string> tail(l.end() - 4, l.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "[Sidecar STDOUT] caf",
                        "[Sidecar STDOUT] \xc3\xa9 ok",
                        "[Sidecar STDERR] warn",
                        lineOf("TigerBeetle process exited with code: 3"),
                    }));
}

}  // namespace
}  // namespace kebro

namespace kebro {
namespace {

// Runs without the fixture, as it looks at the instance shared by the whole process and not at one
// made from test settings.
TEST(SidecarManagerProvider, LendsTheOneInstanceWithoutStartingAnything) {
    ProviderScope scope;
    SidecarManager& lent = scope.read(sidecarManagerProvider);
    // Compares addresses: the provider must hand out that very object, since a second manager
    // would know nothing of the server the first one runs.
    EXPECT_EQ(&lent, &sidecarManagerInstance());
    EXPECT_FALSE(lent.isRunning());
    // The port reported before any start has chosen one.
    EXPECT_EQ(lent.port(), 3000);
}

}  // namespace
}  // namespace kebro

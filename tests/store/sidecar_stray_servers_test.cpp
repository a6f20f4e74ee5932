#include "store/sidecar_stray_servers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>

#include "platform/async/process.h"
#include "platform/paths.h"
#include "store/sidecar_test_support.h"
#include "support/test_env.h"

namespace kebro {
namespace {

const std::string kStandin = KEBRO_STANDIN_PATH;

// Installs the stand-in as dir/tigerbeetle the way the manager does: a new file renamed into place.
std::string installCopy(const std::string& dir) {
    const std::string path = paths::join(dir, "tigerbeetle");
    const std::string temp = path + ".new";
    test::writeFile(temp, test::readFile(kStandin));
    ::chmod(temp.c_str(), 0755);
    ::rename(temp.c_str(), path.c_str());
    return path;
}

// Children of the test die with it, however it ends (a crash or a time-out included).
ChildOptions endingWithTheTest() {
    ChildOptions options;
    options.endsWithProgram = true;
    return options;
}

std::unique_ptr<ChildProcess> serve(const std::string& exe, const std::string& dataFile, int port) {
    bool listening = false;
    auto child = ChildProcess::spawn({exe, "start", "--addresses=127.0.0.1:" + std::to_string(port), dataFile},
                                     ChildHandlers{[&listening](std::string_view) { listening = true; }, {}, {}},
                                     endingWithTheTest());
    EXPECT_TRUE(test::runLoopUntil([&] { return listening; }));
    return child;
}

TEST(StrayServers, OnlyOurInstalledExecutableIsEnded) {
    const std::string dir = test::makeTempDir("bin");
    const std::string ours = installCopy(dir);
    const std::string other = installCopy(test::makeTempDir("elsewhere"));
    const std::string data = paths::join(dir, "data");
    test::writeFile(data, "x");
    const int port = test::freeLoopbackPortBlock(2);

    auto server = serve(ours, data, port);
    // Same name, other place; and a process whose command line merely mentions the name (a loop of
    // short sleeps, so killing the shell leaves no long orphan).
    auto lookalike = serve(other, data, port + 1);
    auto decoy = ChildProcess::spawn({"/bin/sh", "-c", "while sleep 0.1; do :; done # tigerbeetle " + ours},
                                     ChildHandlers{}, endingWithTheTest());
    // Whatever fails below, no process outlives the test: each is killed and seen to end.
    struct KillAll {
        std::vector<ChildProcess*> children;
        ~KillAll() {
            for (ChildProcess* c : children) c->sendSignal(SIGKILL);
            test::runLoopUntil([this] {
                for (ChildProcess* c : children)
                    if (!c->hasExited()) return false;
                return true;
            });
        }
    } cleanup{{server.get(), lookalike.get(), decoy.get()}};

    EXPECT_EQ(findLedgerServerProcesses(ours), std::vector<int>{server->pid()});
    // A reinstall replaces the file under a running server; that server is still ours.
    installCopy(dir);
    EXPECT_EQ(findLedgerServerProcesses(ours), std::vector<int>{server->pid()});

    EXPECT_EQ(terminateLedgerServerProcesses(ours), 1);
    ASSERT_TRUE(test::runLoopUntil([&] { return server->hasExited(); }));
    EXPECT_EQ(server->exitCode(), -15);
    test::runLoopFor(100);
    EXPECT_FALSE(lookalike->hasExited());
    EXPECT_FALSE(decoy->hasExited());
    EXPECT_EQ(terminateLedgerServerProcesses(ours), 0);
}

}  // namespace
}  // namespace kebro

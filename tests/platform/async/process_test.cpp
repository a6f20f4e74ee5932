/*
 * Runs real child processes, mostly small shell scripts, through two interfaces. runProcess
 * collects everything and answers one result once the child has ended; ChildProcess passes output
 * and exit to handlers while the main loop turns. The tests of the first block in run(), those of
 * the second turn the loop until Recorder has noted what they wait for. Where timing matters,
 * files or a first line of output tell one side how far the other has come.
 */
#include "platform/async/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "support/test_env.h"

namespace kebro {
namespace {

// The limit of 10 seconds turns a child that hangs into a failed test instead of a blocked one.
ProcessResult run(std::vector<std::string> argv, std::optional<std::string> input = std::nullopt) {
    return runSync(runProcess(std::move(argv), std::move(input)), 10000);
}

TEST(RunProcess, CollectsExitStatusAndBothOutputs) {
    ProcessResult r = run({"/bin/sh", "-c", "echo out; echo 'bad key' >&2; exit 3"});
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_FALSE(r.signaled);
    EXPECT_EQ(r.stdoutText, "out\n");
    EXPECT_EQ(r.stderrText, "bad key\n");
}

TEST(RunProcess, FeedsStandardInputAndKeepsBytesThatAreNotUtf8) {
    ProcessResult echoed = run({"cat"}, std::string("secret\nline two"));
    EXPECT_EQ(echoed.exitStatus, 0);
    EXPECT_EQ(echoed.stdoutText, "secret\nline two");

    // Garbage on standard output must not cost the exit status.
    ProcessResult garbage = run({"/bin/sh", "-c", "printf '\\377\\376\\000x'; exit 1"});
    EXPECT_EQ(garbage.exitStatus, 1);
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    EXPECT_EQ(garbage.stdoutText, std::string("\xff\xfe\0x", 4));

    // A child that never reads its input and exits: no SIGPIPE for us, the status still arrives.
    ProcessResult ignoring = run({"/bin/sh", "-c", "exit 4"}, std::string(1 << 20, 'x'));
    // The input of 1 MiB is more than a pipe holds by default, so part of it is still unwritten
    // when the child exits.
    EXPECT_EQ(ignoring.exitStatus, 4);
}

TEST(RunProcess, ReportsASignalAsItsNegativeNumber) {
    ProcessResult r = run({"/bin/sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.termSignal, SIGTERM);
    // SIGTERM is 15, so the status is -15 and cannot be mistaken for an exit code, which is never
    // negative.
    EXPECT_EQ(r.exitStatus, -15);
}

// Whether pid is gone or has ended and waits to be reaped.
bool ended(int pid) {
    const std::string status = "/proc/" + std::to_string(pid) + "/stat";
    std::string text;
    try {
        text = test::readFile(status);
    } catch (const std::exception&) {
        // The entry in /proc vanishes once the process is reaped, so a failed read counts as
        // ended.
        return true;
    }
    // The state letter stands two places after the bracket that closes the program's name, as in
    // "12 (sleep) S 1". The name may hold brackets and blanks itself, hence the search from the
    // end.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(RunProcess, AHelperEndsWhenTheProgramDies) {
    const std::string pidFile = paths::join(test::makeTempDir("orphan"), "pid");
    // The program, killed outright while its helper still runs.
    auto program = [&pidFile] {
        auto helper = [](std::string file) -> Task<void> {
            // The number is written to another file and then renamed, so pidFile never exists half
            // written. exec keeps the process number, so the file names the sleep itself and not a
            // shell above it.
            std::vector<std::string> argv{"/bin/sh", "-c", "echo $$ > '" + file + ".new'; mv '" + file + ".new' '" +
                                                               file + "'; exec sleep 30"};
            co_await runProcess(std::move(argv));
        };
        start(helper(pidFile));
        test::runLoopUntil([&] { return ::access(pidFile.c_str(), R_OK) == 0; }, 5000);
        ::kill(::getpid(), SIGKILL);
    };
    // The program runs in a process of its own, so the test goes on after the kill. SIGKILL cannot
    // be caught: no cleanup code of the program gets to end the helper.
    EXPECT_EXIT(program(), ::testing::KilledBySignal(SIGKILL), "");
    const int helper = std::stoi(test::readFile(pidFile));
    // The wait is far shorter than the helper's 30 seconds, so an end seen here is not its natural
    // one.
    ASSERT_TRUE(test::runLoopUntil([&] { return ended(helper); }, 5000)) << "the helper outlived the program";
}

// Children are started off the main loop and asked to die with the thread that started them: that
// thread must outlive them, or a helper would be killed as soon as it started.
TEST(RunProcess, AHelperRunsToItsEndWhileTheProgramLives) {
    // The second round starts its child after the first has ended, so the starting thread must
    // survive between children too.
    for (int i = 0; i < 2; ++i) {
        ProcessResult r = run({"/bin/sh", "-c", "sleep 0.3; echo still here"});
        EXPECT_FALSE(r.signaled) << "signal " << r.termSignal;
        EXPECT_EQ(r.stdoutText, "still here\n");
    }
}

TEST(RunProcess, AProgramThatCannotStartThrows) {
    EXPECT_THROW(run({"kebro-no-such-program-here"}), Error);
    EXPECT_THROW(run({}), Error);
}

struct Recorder {
    std::vector<std::string> events;
    // The handlers hold a pointer to this recorder, so it must stay in place and outlive the
    // child's handle. The tests declare it first, which destroys it last.
    ChildHandlers handlers() {
        return ChildHandlers{
            [this](std::string_view p) { events.push_back("out:" + std::string(p)); },
            [this](std::string_view p) { events.push_back("err:" + std::string(p)); },
            [this](int code) { events.push_back("exit:" + std::to_string(code)); },
        };
    }
    bool exited() const { return !events.empty() && events.back().rfind("exit:", 0) == 0; }
};

TEST(ChildProcess, StreamsPiecesInOrderAndReportsTheExitAfterThem) {
    Recorder rec;
    // The child writes each piece only once the test has seen the one before (it waits for a file the
    // test makes), so the pieces arrive apart whatever the machine's load.
    const std::string dir = test::makeTempDir("pieces");
    // The third piece goes to standard error, so the order is checked across both pipes.
    const std::string script = "cd '" + dir + "'; printf one; until [ -e 1 ]; do sleep 0.01; done; printf two; "
                               "until [ -e 2 ]; do sleep 0.01; done; printf three >&2; exit 7";
    auto child = ChildProcess::spawn({"/bin/sh", "-c", script}, rec.handlers());
    EXPECT_GT(child->pid(), 0);
    for (const char* next : {"1", "2"}) {
        // Counted just before the loop turns: the test relies on handlers running only from the
        // loop. A piece delivered earlier would count as seen, and the wait would time out.
        const size_t seen = rec.events.size();
        ASSERT_TRUE(test::runLoopUntil([&] { return rec.events.size() > seen; }, 5000));
        test::writeFile(paths::join(dir, next), "");
    }
    ASSERT_TRUE(test::runLoopUntil([&] { return rec.exited(); }, 5000));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"out:one", "out:two", "err:three", "exit:7"}));
    EXPECT_EQ(child->exitCode(), 7);
}

Task<int> terminateAndWait(ChildProcess* child, int signal) {
    child->sendSignal(signal);
    const int code = co_await child->wait();
    co_return code;
}

// An empty answer means the time ran out with the child still running; the caller may then send
// another signal and wait again.
Task<std::optional<int>> signalAndWaitFor(ChildProcess* child, int signal, int timeoutMs) {
    child->sendSignal(signal);
    const std::optional<int> code = co_await child->waitFor(timeoutMs);
    co_return code;
}

TEST(ChildProcess, ASignalEndsItWithMinusTheSignalNumber) {
    Recorder rec;
    auto child = ChildProcess::spawn({"sleep", "30"}, rec.handlers());
    EXPECT_EQ(runSync(terminateAndWait(child.get(), SIGTERM), 5000), -15);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"exit:-15"}));

    // A child that ignores SIGTERM only ends on SIGKILL.
    Recorder stubborn;
    // "ready" is printed after the trap is set. Waiting for it matters, since a SIGTERM sent
    // earlier would still end the shell.
    auto deaf = ChildProcess::spawn({"/bin/sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"},
                                    stubborn.handlers());
    ASSERT_TRUE(test::runLoopUntil([&] { return !stubborn.events.empty(); }, 5000));
    // The outer limit is longer than the inner 300 ms, so the empty answer comes from waitFor and
    // not from runSync giving up.
    EXPECT_EQ(runSync(signalAndWaitFor(deaf.get(), SIGTERM, 300), 5000), std::nullopt);
    EXPECT_FALSE(deaf->hasExited());
    EXPECT_EQ(runSync(signalAndWaitFor(deaf.get(), SIGKILL, 3000), 5000), -9);
    EXPECT_EQ(stubborn.events.back(), "exit:-9");
}

TEST(ChildProcess, RunsInTheGivenDirectoryWithTheGivenEnvironment) {
    const std::string dir = test::makeTempDir("cwd");
    Recorder rec;
    ChildOptions options;
    options.workingDirectory = dir;
    options.environment = std::vector<std::string>{"KEBRO_PROBE=seen", "PATH=/usr/bin:/bin"};
    auto child = ChildProcess::spawn({"/bin/sh", "-c", "printf '%s %s' \"$PWD\" \"$KEBRO_PROBE\""}, rec.handlers(),
                                     options);
    ASSERT_TRUE(test::runLoopUntil([&] { return rec.exited(); }, 5000));
    EXPECT_EQ(rec.events.front(), "out:" + dir + " seen");
}

TEST(ChildProcess, AHandleDroppedEarlyCallsNoHandlerButWaitersStillResume) {
    Recorder rec;
    auto child = ChildProcess::spawn({"/bin/sh", "-c", "sleep 0.2; echo late"}, rec.handlers());
    // The lambda captures nothing and takes pointers, because a coroutine copies its parameters
    // into its frame but leaves captures in the lambda object.
    auto waiter = [](ChildProcess::ExitAwaiter* w, int* out) -> Task<void> { *out = co_await *w; };
    ChildProcess::ExitAwaiter awaiter = child->wait();
    // 1000 can be neither an exit code, at most 255, nor a negated signal number, so any change
    // shows that the waiter resumed.
    int code = 1000;
    start(waiter(&awaiter, &code));
    child.reset();
    ASSERT_TRUE(test::runLoopUntil([&] { return code != 1000; }, 5000));
    // Zero also shows that dropping the handle neither killed the child nor made its late echo
    // fail.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(rec.events.empty());
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
    Recorder rec;
    EXPECT_THROW(ChildProcess::spawn({"/nonexistent/kebro-server"}, rec.handlers()), Error);
}

}  // namespace
}  // namespace kebro

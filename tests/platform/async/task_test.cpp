/*
 * Checks coroutine tasks on the GLib main loop: lazy start, values and exceptions passed through
 * awaits, detached runs, time-outs, and the helpers for sleeping and for noticing that an owner is
 * gone. start() runs a task up to its first suspension; the rest happens when the loop turns or
 * when a test opens a Gate. The tasks write through pointers to a test's local variables, so these
 * must outlive them.
 */
#include "platform/async/task.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <functional>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/paced_pause.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/log.h"
#include "support/test_env.h"

namespace kebro {
namespace {

// A suspension the test itself ends: the order of events comes from the test, not from a clock.
class Gate {
public:
    bool await_ready() const noexcept { return open_; }
    void await_suspend(std::coroutine_handle<> h) { waiting_.push_back(h); }
    void await_resume() const noexcept {}
    void open() {
        // Set before anything resumes, so that a coroutine awaiting the gate again goes straight
        // on.
        open_ = true;
        // The list is moved out first, so a resumed coroutine cannot change it during the loop.
        // Each one runs inside this call up to its next suspension, so a test can check the
        // outcome right after open().
        auto waiting = std::move(waiting_);
        for (auto h : waiting) h.resume();
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiting_;
};

Task<void> sleepAndMeasure(int ms, gint64* slept) {
    // The clock counts microseconds and the division rounds down: 59,999 µs become 59 ms and would
    // fail a wanted 60.
    const gint64 start = g_get_monotonic_time();
    co_await sleepMs(ms);
    *slept = (g_get_monotonic_time() - start) / 1000;
}

TEST(Task, ASleepNeverResumesBeforeItsDeadline) {
    // -1 marks a sleep that has not ended, as a measured time is never negative.
    gint64 slept[3] = {-1, -1, -1};
    const int wanted[3] = {60, 10, 30};
    for (int i = 0; i < 3; ++i) start(sleepAndMeasure(wanted[i], &slept[i]));
    EXPECT_EQ(slept[1], -1) << "a detached task runs only up to its first suspension";
    ASSERT_TRUE(test::runLoopUntil([&] { return slept[0] >= 0 && slept[1] >= 0 && slept[2] >= 0; }, 5000));
    for (int i = 0; i < 3; ++i) EXPECT_GE(slept[i], wanted[i]);
}

Task<int> valueAfter(int ms, int value) {
    // With 0 the task ends without suspending, so callers can test both ways of finishing.
    if (ms > 0) co_await sleepMs(ms);
    co_return value;
}

Task<int> sumOfNested() {
    const int a = co_await valueAfter(5, 2);
    const int b = co_await valueAfter(0, 3);
    co_return a + b;
}

TEST(Task, IsLazyAndAnswersNestedValues) {
    bool ran = false;
    auto lazy = [](bool* flag) -> Task<int> {
        *flag = true;
        co_return 1;
    };
    Task<int> t = lazy(&ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(runSync(std::move(t)), 1);
    EXPECT_TRUE(ran);
    EXPECT_EQ(runSync(sumOfNested()), 5);
}

// The message is taken by value: the frame must own it across the sleep.
Task<int> throwsAfter(int ms, std::string message) {
    if (ms > 0) co_await sleepMs(ms);
    throw Error(message);
    co_return 0;
}

Task<std::string> catchesFrom(int ms) {
    try {
        co_await throwsAfter(ms, "bad statement");
    } catch (const Error& e) {
        co_return "caught: " + e.message();
    }
    co_return "not caught";
}

TEST(Task, ExceptionReachesTheAwaiterBeforeAndAfterASuspension) {
    EXPECT_EQ(runSync(catchesFrom(0)), "caught: bad statement");
    EXPECT_EQ(runSync(catchesFrom(10)), "caught: bad statement");
    EXPECT_THROW(runSync(throwsAfter(5, "top level")), Error);
}

Task<int> one() { co_return 1; }

Task<long> manySynchronousAwaits(int count) {
    long total = 0;
    for (int i = 0; i < count; ++i) total += co_await one();
    co_return total;
}

TEST(Task, ManySynchronouslyFinishingAwaitsDoNotGrowTheStack) {
    // If every finished await resumed its caller by a nested call, a million of them would exhaust
    // the stack.
    EXPECT_EQ(runSync(manySynchronousAwaits(1'000'000)), 1'000'000);
}

Task<void> failsLater() {
    co_await sleepMs(5);
    throw Error("disk full");
}

TEST(Task, DetachedTaskExceptionIsLoggedNotFatal) {
    LogCapture log;
    // The task throws after start() has returned, so no caller is left to catch the error. The
    // name given here becomes the bracketed prefix of the log line.
    start(failsLater(), "BackupScreen");
    ASSERT_TRUE(test::runLoopUntil([&] { return !log.lines().empty(); }, 2000));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[BackupScreen] Exception: disk full"}));
}

Task<void> waitThenRecord(Gate* gate, std::string name, std::vector<std::string>* order) {
    co_await *gate;
    order->push_back(std::move(name));
}

TEST(Task, RunSyncGivesUpAfterItsTimeOutAndLeavesTheTaskToFinish) {
    std::vector<std::string> order;
    Gate gate;
    // Nothing opens the gate during these 20 ms, so only the time-out can end the call. The task
    // stays suspended, still pointing at gate and order.
    EXPECT_THROW(runSync(waitThenRecord(&gate, "late", &order), 20), Error);
    EXPECT_TRUE(order.empty());
    gate.open();
    EXPECT_EQ(order, std::vector<std::string>{"late"});
}

// The watch is a copy in the task's own frame, so it can still be asked after its owner is gone.
Task<void> guardedStep(Alive::Watch watch, Gate* gate, std::vector<std::string>* seen) {
    seen->push_back("before");
    co_await *gate;
    if (!watch) co_return;
    seen->push_back("after");
}

TEST(Alive, WatchTellsWhetherTheOwnerIsStillThere) {
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
    Alive shown;
    Gate gate;
    {
        // This owner is destroyed at the end of the block, while both tasks wait at the gate;
        // shown lives on.
        auto closed = std::make_unique<Alive>();
        start(guardedStep(closed->watch(), &gate, &dropped));
        start(guardedStep(shown.watch(), &gate, &kept));
    }
    gate.open();
    EXPECT_EQ(kept, (std::vector<std::string>{"before", "after"}));
    EXPECT_EQ(dropped, (std::vector<std::string>{"before"}));
    Alive::Watch w = shown.watch();
    // Revoking ends the watch although the owner itself still exists.
    shown.revoke();
    EXPECT_FALSE(w.alive());
}

TEST(Sleep, YieldToLoopResumesAfterPendingWork) {
    std::vector<std::string> order;
    auto yielder = [](std::vector<std::string>* out) -> Task<void> {
        co_await yieldToLoop();
        out->push_back("yielded");
    };
    start(yielder(&order));
    // The timer is added after the yielding task has started, yet must come first. It removes
    // itself after one run, or the list could grow past the two expected entries.
    g_timeout_add(0, [](gpointer d) {
        static_cast<std::vector<std::string>*>(d)->push_back("timer");
        return G_SOURCE_REMOVE;
    }, &order);
    ASSERT_TRUE(test::runLoopUntil([&] { return order.size() == 2; }, 2000));
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "yielded"}));
}

// Each task gets its own copy of pause, so the pacing works only if the copies share their record
// of the last sleep.
Task<void> pauseThenMark(std::function<Task<void>()> pause, bool* done) {
    co_await pause();
    *done = true;
}

TEST(Sleep, PacedPauseSleepsOncePerInterval) {
    // Whether each call went on at once: a call that sleeps has not ended when start() returns.
    auto wentOnAtOnce = [](const std::function<Task<void>()>& pause) {
        bool done = false;
        start(pauseThenMark(pause, &done));
        // Read before the loop turns, so it is true only if the task ended inside start().
        const bool atOnce = done;
        EXPECT_TRUE(test::runLoopUntil([&] { return done; }, 5000));
        return atOnce;
    };
    // Ten minutes between sleeps: the next two calls surely fall within them. With an interval of
    // 0 below, every call sleeps.
    const auto rare = pacedPause(1, 600'000);
    EXPECT_FALSE(wentOnAtOnce(rare)) << "the first call sleeps";
    EXPECT_TRUE(wentOnAtOnce(rare));
    EXPECT_TRUE(wentOnAtOnce(rare));
    const auto every = pacedPause(1, 0);
    EXPECT_FALSE(wentOnAtOnce(every));
    EXPECT_FALSE(wentOnAtOnce(every));
}

}  // namespace
}  // namespace kebro

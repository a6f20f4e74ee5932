#include "platform/async/task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/log.h"
#include "support/test_env.h"

namespace kebro {
namespace {

Task<void> sleepThenRecord(int ms, std::string name, std::vector<std::string>* order) {
    co_await sleepMs(ms);
    order->push_back(std::move(name));
}

TEST(Task, SleepsResumeInOrderOfTheirDeadlines) {
    std::vector<std::string> order;
    start(sleepThenRecord(60, "slow", &order));
    start(sleepThenRecord(10, "fast", &order));
    start(sleepThenRecord(30, "middle", &order));
    EXPECT_TRUE(order.empty()) << "a detached task runs only up to its first suspension";
    ASSERT_TRUE(test::runLoopUntil([&] { return order.size() == 3; }, 2000));
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "middle", "slow"}));
}

Task<int> valueAfter(int ms, int value) {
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
    EXPECT_EQ(runSync(manySynchronousAwaits(1'000'000)), 1'000'000);
}

Task<void> failsLater() {
    co_await sleepMs(5);
    throw Error("disk full");
}

TEST(Task, DetachedTaskExceptionIsLoggedNotFatal) {
    LogCapture log;
    start(failsLater(), "BackupScreen");
    ASSERT_TRUE(test::runLoopUntil([&] { return !log.lines().empty(); }, 2000));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[BackupScreen] Exception: disk full"}));
}

TEST(Task, RunSyncGivesUpAfterItsTimeOutAndLeavesTheTaskToFinish) {
    std::vector<std::string> order;
    EXPECT_THROW(runSync(sleepThenRecord(200, "late", &order), 20), Error);
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(test::runLoopUntil([&] { return order.size() == 1; }, 2000));
}

Task<void> guardedStep(Alive::Watch watch, std::vector<std::string>* seen) {
    seen->push_back("before");
    co_await sleepMs(10);
    if (!watch) co_return;
    seen->push_back("after");
}

TEST(Alive, WatchTellsWhetherTheOwnerIsStillThere) {
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
    Alive shown;
    {
        auto closed = std::make_unique<Alive>();
        start(guardedStep(closed->watch(), &dropped));
        start(guardedStep(shown.watch(), &kept));
    }
    ASSERT_TRUE(test::runLoopUntil([&] { return kept.size() == 2; }, 2000));
    test::runLoopFor(20);
    EXPECT_EQ(dropped, (std::vector<std::string>{"before"}));
    Alive::Watch w = shown.watch();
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
    g_timeout_add(0, [](gpointer d) {
        static_cast<std::vector<std::string>*>(d)->push_back("timer");
        return G_SOURCE_REMOVE;
    }, &order);
    ASSERT_TRUE(test::runLoopUntil([&] { return order.size() == 2; }, 2000));
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "yielded"}));
}

}  // namespace
}  // namespace kebro

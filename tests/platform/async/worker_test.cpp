#include "platform/async/worker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <coroutine>
#include <memory>
#include <string>
#include <thread>

#include "platform/error.h"
#include "support/test_env.h"

namespace kebro {
namespace {

struct Seen {
    std::thread::id jobThread;
    std::thread::id resumedOn;
};

Task<std::string> jobOnWorker(Seen* seen, bool fail) {
    std::function<std::string()> job = [seen, fail] {
        seen->jobThread = std::this_thread::get_id();
        if (fail) throw Error("the archive cannot be written");
        return std::string("done");
    };
    std::string value;
    try {
        value = co_await runOnWorker<std::string>(std::move(job));
    } catch (const Error& e) {
        value = "caught: " + e.message();
    }
    seen->resumedOn = std::this_thread::get_id();
    co_return value;
}

TEST(Worker, RunsTheJobOnItsOwnThreadAndResumesOnTheMainLoopWithItsValueOrError) {
    const std::thread::id mainThread = std::this_thread::get_id();
    for (const bool fail : {false, true}) {
        Seen seen;
        const std::string value = runSync(jobOnWorker(&seen, fail));
        EXPECT_EQ(value, fail ? "caught: the archive cannot be written" : "done");
        EXPECT_NE(seen.jobThread, mainThread);
        EXPECT_EQ(seen.resumedOn, mainThread);
    }
}

// Tells the test when it is destroyed.
struct Marker {
    explicit Marker(std::atomic<bool>* g) : gone(g) {}
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;
    ~Marker() { gone->store(true); }
    std::atomic<bool>* gone;
};

Task<void> waitForJob(std::function<std::shared_ptr<Marker>()> job, bool* resumed) {
    co_await runOnWorker<std::shared_ptr<Marker>>(std::move(job));
    *resumed = true;
}

TEST(Worker, AJobWhoseWaiterWentAwayRunsToItsEndAndResumesNothing) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> resultGone{false};
    std::function<std::shared_ptr<Marker>()> job = [release, gone = &resultGone] {
        while (!release->load()) std::this_thread::yield();
        return std::make_shared<Marker>(gone);
    };
    bool resumed = false;
    {
        Task<void> task = waitForJob(std::move(job), &resumed);
        auto awaiter = task.operator co_await();
        ASSERT_TRUE(awaiter.await_suspend(std::noop_coroutine())) << "the task waits for its job";
        // The task's frame goes here, while the job still runs.
    }
    release->store(true);
    // The result goes with the job once the main loop has handled the job's end.
    ASSERT_TRUE(test::runLoopUntil([&] { return resultGone.load(); }, 10000));
    EXPECT_FALSE(resumed);
}

Task<void> awaitJob(std::function<void()> job) { co_await runOnWorker<void>(std::move(job)); }

// Jobs are not waited for when the program ends: one still deriving a key (as a books check does)
// must not fault while the process exits. The race is narrow, so the end is tried several times.
TEST(Worker, TheProgramEndsCleanlyWhileAJobStillUsesOpenSsl) {
    for (int run = 0; run < 16; ++run) {
        EXPECT_EXIT(
            {
                auto running = std::make_shared<std::atomic<bool>>(false);
                std::function<void()> job = [running] {
                    const unsigned char salt[16] = {};
                    unsigned char key[32];
                    for (;;) {
                        PKCS5_PBKDF2_HMAC("master pass", 11, salt, sizeof salt, 1, EVP_sha512(), sizeof key, key);
                        running->store(true);
                    }
                };
                start(awaitJob(std::move(job)), "test");
                while (!running->load()) std::this_thread::yield();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "run " << run;
    }
}

}  // namespace
}  // namespace kebro

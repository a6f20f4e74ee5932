#include "platform/async/worker.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/log.h"

namespace kebro {

namespace detail {

namespace {

// A job may still be deriving a books key (SQLCipher over OpenSSL) when the program ends, since jobs
// are never waited for. OpenSSL's own clean-up at exit would free its locks and tables under such a
// job, which then faults (or, under a leak checker, hangs the exit): its state is kept until the
// process is gone instead. This must be OpenSSL's first initialisation, hence at load time.
[[maybe_unused]] const bool kOpenSslOutlivesJobs = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

gboolean resumeOnLoop(gpointer data) noexcept {
    auto* job = static_cast<std::shared_ptr<WorkerJob>*>(data);
    if (!(*job)->abandoned) (*job)->waiting.resume();
    return G_SOURCE_REMOVE;
}

void releaseJob(gpointer data) noexcept { delete static_cast<std::shared_ptr<WorkerJob>*>(data); }

// Runs the job here and hands it to the main loop.
void runAndReport(std::shared_ptr<WorkerJob> job) {
    job->run();
    // The idle source holds the job from here; the main loop resumes and then frees it.
    g_idle_add_full(G_PRIORITY_DEFAULT, &resumeOnLoop, new std::shared_ptr<WorkerJob>(std::move(job)), &releaseJob);
}

// The launcher thread's queue. Never destroyed: the thread may still wait on it while the program's
// statics go away at its end.
struct LauncherQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<WorkerJob>> jobs;
    bool started = false;

    [[noreturn]] void serve() {
        for (;;) {
            std::shared_ptr<WorkerJob> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return !jobs.empty(); });
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            runAndReport(std::move(job));
        }
    }
};

// Called on the main loop only.
LauncherQueue& launcherQueue() {
    static LauncherQueue* queue = nullptr;
    static pid_t owner = 0;
    // A forked copy of the program (a death test) has none of its parent's threads: it starts its own.
    if (!queue || owner != ::getpid()) {
        queue = new LauncherQueue;
        owner = ::getpid();
    }
    return *queue;
}

}  // namespace

void startWorkerThread(std::shared_ptr<WorkerJob> job) {
    try {
        std::thread([job]() mutable { runAndReport(std::move(job)); }).detach();
    } catch (const std::system_error& e) {
        throw Error(std::string("Could not start a worker thread: ") + e.what());
    }
}

void startOnLauncherThread(std::shared_ptr<WorkerJob> job) {
    LauncherQueue& queue = launcherQueue();
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (!queue.started) {
        try {
            std::thread([&queue] { queue.serve(); }).detach();
        } catch (const std::system_error& e) {
            throw Error(std::string("Could not start the launcher thread: ") + e.what());
        }
        queue.started = true;
    }
    queue.jobs.push_back(std::move(job));
    queue.wake.notify_one();
}

}  // namespace detail

PeriodicTick::PeriodicTick(int ms, std::function<void()> tick) : tick_(std::move(tick)) {
    source_ = g_timeout_add(guint(ms < 1 ? 1 : ms), &PeriodicTick::fire, this);
}

PeriodicTick::~PeriodicTick() {
    if (source_ != 0) g_source_remove(source_);
}

gboolean PeriodicTick::fire(gpointer data) noexcept {
    auto* self = static_cast<PeriodicTick*>(data);
    try {
        self->tick_();
    } catch (const std::exception& e) {
        logLine("PeriodicTick", describeError(e));
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace kebro

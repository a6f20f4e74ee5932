#include "platform/async/worker.h"

#include <system_error>
#include <thread>

#include "platform/error.h"
#include "platform/log.h"

namespace kebro {

namespace detail {

namespace {

gboolean resumeOnLoop(gpointer data) noexcept {
    auto* job = static_cast<std::shared_ptr<WorkerJob>*>(data);
    if (!(*job)->abandoned) (*job)->waiting.resume();
    return G_SOURCE_REMOVE;
}

void releaseJob(gpointer data) noexcept { delete static_cast<std::shared_ptr<WorkerJob>*>(data); }

}  // namespace

void startWorkerThread(std::shared_ptr<WorkerJob> job) {
    try {
        std::thread([job]() mutable {
            job->run();
            // The idle source holds the job from here; the main loop resumes and then frees it.
            g_idle_add_full(G_PRIORITY_DEFAULT, &resumeOnLoop, new std::shared_ptr<WorkerJob>(std::move(job)),
                            &releaseJob);
        }).detach();
    } catch (const std::system_error& e) {
        throw Error(std::string("Could not start a worker thread: ") + e.what());
    }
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

#pragma once
// Work that would freeze the window for seconds (writing or inflating an archive of large books,
// checking a copy of them) runs on a thread of its own: `co_await runOnWorker(job)` starts one
// thread for the one job and resumes the awaiting coroutine on the main loop with the job's value,
// or rethrows its exception there.
//
// What a job may touch: only what it was given by value, and atomics shared with the main loop (a
// progress count). Never a widget, the books object, a provider or a logger: those belong to the
// main loop's thread.
//
// Destroying the awaiting coroutine before the job ends does not stop the job: it runs to its end
// and its result is dropped, so a job owns everything it works on. Nor does the program's end wait
// for a job: what a job uses must stay usable while the process exits (OpenSSL does, see worker.cpp).
//
// As with every awaitable here under g++ 12, build the job's lambda before the co_await expression.
#include <glib.h>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async/task.h"

namespace kebro {

namespace detail {

// The state one job shares between its thread and the main loop.
struct WorkerJob {
    virtual ~WorkerJob() = default;
    // Runs on the job's thread; keeps the value or the exception.
    virtual void run() noexcept = 0;

    std::exception_ptr error;
    std::coroutine_handle<> waiting;
    // Set on the main loop when the awaiting coroutine went away; read there only.
    bool abandoned = false;
};

// Starts a detached thread that runs the job and then, on the default main context, resumes its
// waiting coroutine unless that was abandoned. Throws kebro::Error when no thread can be started.
void startWorkerThread(std::shared_ptr<WorkerJob> job);
// The same on the one launcher thread, which is started at its first job and lives as long as the
// program; its jobs run one after another.
void startOnLauncherThread(std::shared_ptr<WorkerJob> job);

template <typename T>
struct TypedWorkerJob final : WorkerJob {
    explicit TypedWorkerJob(std::function<T()> f) : work(std::move(f)) {}
    void run() noexcept override {
        try {
            if constexpr (std::is_void_v<T>)
                work();
            else
                value.emplace(work());
        } catch (...) {
            error = std::current_exception();
        }
        // What the job captured is let go on its own thread, not on the main loop's.
        work = nullptr;
    }
    std::function<T()> work;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
};

template <typename T>
class WorkerAwaiter {
public:
    WorkerAwaiter(std::function<T()> work, bool onLauncher)
        : job_(std::make_shared<TypedWorkerJob<T>>(std::move(work))), onLauncher_(onLauncher) {}
    WorkerAwaiter(const WorkerAwaiter&) = delete;
    WorkerAwaiter& operator=(const WorkerAwaiter&) = delete;
    ~WorkerAwaiter() {
        if (job_) job_->abandoned = true;
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        job_->waiting = h;
        if (onLauncher_)
            startOnLauncherThread(job_);
        else
            startWorkerThread(job_);
    }
    T await_resume() {
        if (job_->error) std::rethrow_exception(job_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*job_->value);
    }

private:
    std::shared_ptr<TypedWorkerJob<T>> job_;
    bool onLauncher_;
};

}  // namespace detail

// co_await runOnWorker<T>(job): see the top of this file.
template <typename T>
detail::WorkerAwaiter<T> runOnWorker(std::function<T()> job) {
    return detail::WorkerAwaiter<T>(std::move(job), false);
}

// co_await runOnLauncherThread<T>(job): as runOnWorker, on a thread that lives as long as the program.
// For starting child processes off the main loop (a fork and exec can take tens of milliseconds on a
// busy machine): a child asked to die with its parent dies with the thread that started it, so that
// thread must not end before the program. Its jobs wait for each other: keep them short.
template <typename T>
detail::WorkerAwaiter<T> runOnLauncherThread(std::function<T()> job) {
    return detail::WorkerAwaiter<T>(std::move(job), true);
}

// Calls `tick` on the main loop every `ms` milliseconds while the object lives: how a screen follows
// a count that a worker job moves.
class PeriodicTick {
public:
    PeriodicTick(int ms, std::function<void()> tick);
    PeriodicTick(const PeriodicTick&) = delete;
    PeriodicTick& operator=(const PeriodicTick&) = delete;
    ~PeriodicTick();

private:
    static gboolean fire(gpointer self) noexcept;

    std::function<void()> tick_;
    guint source_ = 0;
};

}  // namespace kebro

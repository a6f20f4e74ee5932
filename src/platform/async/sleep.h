#pragma once
// Timers as awaitables on the GLib main loop.
#include <glib.h>

#include <coroutine>

namespace kebro {

// co_await sleepMs(300): resumes after about ms milliseconds from a g_timeout source. Destroying the
// waiting coroutine removes the source.
class SleepAwaiter {
public:
    explicit SleepAwaiter(int ms, bool idle) noexcept : ms_(ms < 0 ? 0 : ms), idle_(idle) {}
    SleepAwaiter(const SleepAwaiter&) = delete;
    SleepAwaiter& operator=(const SleepAwaiter&) = delete;
    ~SleepAwaiter();

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) noexcept;
    void await_resume() const noexcept {}

private:
    static gboolean fire(gpointer self) noexcept;

    int ms_;
    bool idle_;
    guint source_ = 0;
    std::coroutine_handle<> waiting_;
};

inline SleepAwaiter sleepMs(int ms) noexcept { return SleepAwaiter(ms, false); }

// Resumes at idle priority, after pending redraws: an action that shows a spinner and then does
// blocking work awaits this first so the spinner is painted.
inline SleepAwaiter yieldToLoop() noexcept { return SleepAwaiter(0, true); }

}  // namespace kebro

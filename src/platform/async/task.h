#pragma once
// Task<T>: a lazy C++20 coroutine that runs on the GLib main loop. Nothing runs until the task is
// awaited, started detached, or run with runSync. An exception thrown inside reaches whoever awaits.
//
// Resumption never relies on symmetric transfer (a true tail call only at -O2 and above): an awaiter
// starts the child inside a bool await_suspend and, when the child finished synchronously, answers
// false so the parent goes on without a nested resume. A child that finishes later, from a GLib
// callback, resumes its parent from its final suspend point; the stack then grows with the depth of
// nesting, never with the number of awaits made in a loop.
//
// What a Task does not do: it has no threads, no cancellation of its own and no scheduler. Destroying
// a task that is suspended destroys its frame; every awaitable of this folder then drops its pending
// GLib source or cancels its GIO call, so no callback reaches a dead frame.
#include <coroutine>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kebro {

template <typename T = void>
class Task;

// Runs a task to its end by spinning the default GLib main context, for tests and for synchronous
// code at the program's edges. Answers the task's value or rethrows its exception. When the task has
// not ended within timeoutMs it is left to finish on its own (detached) and kebro::Error is thrown.
template <typename T>
T runSync(Task<T> task, int timeoutMs = 30000);

namespace detail {

// Logs an exception that left a detached task as "[className] " + its description.
void logEscapedException(const std::string& className, const std::exception_ptr& e) noexcept;
// Spins the default main context until `flag` is set or `timeoutMs` has passed; answers `flag`.
bool spinDefaultContextUntil(const bool& flag, int timeoutMs);
// Throws kebro::Error for a task that runSync gave up on.
[[noreturn]] void throwRunSyncTimeout(int timeoutMs);

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    bool started = false;
    bool finished = false;
    // Set once the awaiting coroutine has really suspended; before that a finished child must not
    // resume it (the awaiter is still inside await_suspend and will go on by itself).
    bool awaiterSuspended = false;
    bool detached = false;
    std::string detachedClass;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <typename Promise>
        void await_suspend(std::coroutine_handle<Promise> h) noexcept {
            PromiseBase& p = h.promise();
            p.finished = true;
            if (p.detached) {
                if (p.exception) logEscapedException(p.detachedClass, p.exception);
                h.destroy();
                return;
            }
            if (p.awaiterSuspended && p.continuation) {
                // The parent may destroy this frame while it runs: touch nothing of it afterwards.
                std::coroutine_handle<> next = p.continuation;
                next.resume();
            }
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    void return_value(T v) { value.emplace(std::move(v)); }
    T take() {
        if (exception) std::rethrow_exception(exception);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (exception) std::rethrow_exception(exception);
    }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() noexcept = default;
    explicit Task(Handle h) noexcept : handle_(h) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { reset(); }

    bool valid() const noexcept { return bool(handle_); }
    bool done() const noexcept { return handle_ && handle_.promise().finished; }

    // Starts the task (when not started yet) and lets it finish on its own; its result is dropped and
    // an exception that escapes it is logged as "[className] Exception: ..." instead of ending the
    // program. The frame frees itself when the task ends.
    void detach(std::string_view className = "Task") && {
        if (!handle_) return;
        Handle h = std::exchange(handle_, {});
        promise_type& p = h.promise();
        if (p.finished) {
            if (p.exception) detail::logEscapedException(std::string(className), p.exception);
            h.destroy();
            return;
        }
        p.detached = true;
        p.detachedClass = std::string(className);
        if (!p.started) {
            p.started = true;
            h.resume();
        }
    }

    struct Awaiter {
        Handle h;
        bool await_ready() const noexcept { return h.promise().finished; }
        bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
            promise_type& p = h.promise();
            p.continuation = awaiting;
            p.started = true;
            h.resume();
            if (p.finished) return false;
            p.awaiterSuspended = true;
            return true;
        }
        T await_resume() { return h.promise().take(); }
    };

    Awaiter operator co_await() & noexcept { return Awaiter{handle_}; }
    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

    template <typename U>
    friend U runSync(Task<U> task, int timeoutMs);

private:
    void reset() noexcept {
        if (handle_) handle_.destroy();
        handle_ = {};
    }

    Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts a task that nobody awaits; an escaped exception is logged, never rethrown.
inline void start(Task<void> task, std::string_view className = "Task") {
    std::move(task).detach(className);
}

template <typename T>
T runSync(Task<T> task, int timeoutMs) {
    auto h = task.handle_;
    auto& p = h.promise();
    if (!p.started) {
        p.started = true;
        h.resume();
    }
    if (!p.finished && !detail::spinDefaultContextUntil(p.finished, timeoutMs)) {
        // Destroying a frame mid-flight could strand a GIO call that still points into it.
        std::move(task).detach("Task");
        detail::throwRunSyncTimeout(timeoutMs);
    }
    return p.take();
}

}  // namespace kebro

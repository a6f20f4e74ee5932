#pragma once
// GioCall: awaits one asynchronous GIO call ("..._async" with a GAsyncReadyCallback). The call's
// user data is a shared state, not the coroutine frame, so a frame destroyed while the call is pending
// only cancels the call; the late callback then finds the state abandoned and resumes nobody.
//
// Build the starter before the co_await expression (g++ 12 destroys a capturing lambda made inside a
// co_await expression once too often):
//     GioCall call([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) { g_foo_async(obj, c, cb, d); });
//     GAsyncResult* result = co_await call;
//     g_foo_finish(obj, result, &error);
#include <gio/gio.h>

#include <coroutine>
#include <functional>
#include <memory>

namespace kebro {

class GioCall {
public:
    using Starter = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

    explicit GioCall(Starter starter);
    GioCall(const GioCall&) = delete;
    GioCall& operator=(const GioCall&) = delete;
    ~GioCall();

    // The call's cancellable: a time-out may cancel it, the finish function then reports
    // G_IO_ERROR_CANCELLED.
    GCancellable* cancellable() const noexcept;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h);
    // The call's result, valid while this GioCall lives.
    GAsyncResult* await_resume() const noexcept;

private:
    struct State;
    static void ready(GObject* source, GAsyncResult* result, gpointer data) noexcept;

    Starter starter_;
    std::shared_ptr<State> state_;
};

// A GObject reference that is dropped with its owner.
struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A GError that frees itself; `out()` for the C calls that fill it.
class GErrorHolder {
public:
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder&) = delete;
    GErrorHolder& operator=(const GErrorHolder&) = delete;
    ~GErrorHolder() {
        if (error_) g_error_free(error_);
    }
    GError** out() noexcept { return &error_; }
    GError* get() const noexcept { return error_; }
    explicit operator bool() const noexcept { return error_ != nullptr; }
    const char* message() const noexcept { return error_ ? error_->message : ""; }

private:
    GError* error_ = nullptr;
};

}  // namespace kebro

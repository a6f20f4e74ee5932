/*
 * Each await starts one GIO call and gives its callback a heap-allocated reference to the shared
 * state. ready() takes that reference back, keeps the result and resumes the coroutine, unless the
 * destructor ran first and cancelled the call.
 */
#include "platform/async/gio_call.h"

namespace kebro {

struct GioCall::State {
    std::coroutine_handle<> waiting;
    GCancellable* cancellable = g_cancellable_new();
    GAsyncResult* result = nullptr;
    bool pending = false;
    bool abandoned = false;

    ~State() {
        if (result) g_object_unref(result);
        g_object_unref(cancellable);
    }
};

GioCall::GioCall(Starter starter) : starter_(std::move(starter)), state_(std::make_shared<State>()) {}

GioCall::~GioCall() {
    if (state_->pending) {
        state_->abandoned = true;
        g_cancellable_cancel(state_->cancellable);
    }
}

GCancellable* GioCall::cancellable() const noexcept { return state_->cancellable; }

void GioCall::await_suspend(std::coroutine_handle<> h) {
    state_->waiting = h;
    state_->pending = true;
    starter_(state_->cancellable, &GioCall::ready, new std::shared_ptr<State>(state_));
}

GAsyncResult* GioCall::await_resume() const noexcept { return state_->result; }

void GioCall::ready(GObject*, GAsyncResult* result, gpointer data) noexcept {
    std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
    // This second reference keeps the state alive through resume(), even if the coroutine destroys
    // the GioCall.
    std::shared_ptr<State> state = *holder;
    state->pending = false;
    if (state->abandoned) return;
    // GIO's result need not outlast this callback, so a reference is held until ~State.
    state->result = G_ASYNC_RESULT(g_object_ref(result));
    state->waiting.resume();
}

}  // namespace kebro

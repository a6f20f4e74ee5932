#include "platform/async/sleep.h"

namespace kebro {

SleepAwaiter::~SleepAwaiter() {
    if (source_ != 0) g_source_remove(source_);
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) noexcept {
    waiting_ = h;
    if (idle_)
        source_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &SleepAwaiter::fire, this, nullptr);
    else
        source_ = g_timeout_add(guint(ms_), &SleepAwaiter::fire, this);
}

gboolean SleepAwaiter::fire(gpointer data) noexcept {
    auto* self = static_cast<SleepAwaiter*>(data);
    self->source_ = 0;
    // The resumed coroutine may destroy this awaiter: nothing of it is touched afterwards.
    self->waiting_.resume();
    return G_SOURCE_REMOVE;
}

}  // namespace kebro

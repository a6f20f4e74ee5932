/*
 * Holds the untemplated parts of Task: logging what a detached task threw, and running the main
 * loop for runSync until its task ends or the time is up.
 */
#include "platform/async/task.h"

#include <glib.h>

#include "platform/error.h"
#include "platform/log.h"

namespace kebro::detail {

void logEscapedException(const std::string& className, const std::exception_ptr& e) noexcept {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        logLine(className, "Exception: " + describeError(ex));
    } catch (...) {
        logLine(className, "Exception: unknown failure");
    }
}

namespace {
gboolean markDeadline(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}
}  // namespace

bool spinDefaultContextUntil(const bool& flag, int timeoutMs) {
    GMainContext* ctx = g_main_context_default();
    bool expired = false;
    // A deadline source wakes the blocking iteration, so an idle loop never overshoots the time-out.
    guint deadline = g_timeout_add(guint(timeoutMs < 0 ? 0 : timeoutMs), markDeadline, &expired);
    while (!flag && !expired) g_main_context_iteration(ctx, TRUE);
    // An expired source has already removed itself through G_SOURCE_REMOVE; one still pending must
    // go, since it points at the local `expired`.
    if (!expired) g_source_remove(deadline);
    // A flag set in the same iteration as the deadline still counts as success.
    return flag;
}

void throwRunSyncTimeout(int timeoutMs) {
    throw Error("The operation did not finish within " + std::to_string(timeoutMs) + " ms.");
}

}  // namespace kebro::detail

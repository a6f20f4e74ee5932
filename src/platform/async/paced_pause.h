#pragma once
// A pause for long work that reports its progress step by step: the window gets to redraw about as
// often as it paints frames, not after every step. A loop of thousands of small steps that slept
// after each one would spend more time asleep than at work.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/sleep.h"
#include "platform/async/task.h"

namespace kebro {

namespace detail {

using PacedClock = std::chrono::steady_clock;

inline Task<void> pacedSleep(std::shared_ptr<std::optional<PacedClock::time_point>> lastWake, int ms, int everyMs) {
    if (*lastWake && PacedClock::now() - **lastWake < std::chrono::milliseconds(everyMs)) co_return;
    co_await sleepMs(ms);
    *lastWake = PacedClock::now();
}

}  // namespace detail

// The first call sleeps `ms`; a later call sleeps again only once `everyMs` have passed since the
// last sleep ended, and otherwise goes on at once.
inline std::function<Task<void>()> pacedPause(int ms = 1, int everyMs = 16) {
    auto lastWake = std::make_shared<std::optional<detail::PacedClock::time_point>>();
    return [lastWake, ms, everyMs] { return detail::pacedSleep(lastWake, ms, everyMs); };
}

}  // namespace kebro

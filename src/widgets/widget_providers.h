#pragma once
// The two application-wide state values that belong to the shell. Both live in memory only: every
// start begins in the light theme with no closed year.
#include <optional>

#include "platform/providers.h"

namespace kebro::widgets {

// True selects the dark theme. Written by the theme buttons of the lock and main screens and the
// theme switch of the tools screen; every open screen and dialog follows it.
inline const StateProvider<bool> darkModeProvider{false};

// The latest soft-closed calendar year, if any: the books of that year and all earlier ones count
// as closed. No operation refuses or changes an entry because of it.
inline const StateProvider<std::optional<int>> closedBooksYearProvider{std::nullopt};

}  // namespace kebro::widgets

#pragma once
// How the tools screen and its dialogs hand a transient message to whoever shows it (the window's
// modal host), so that their models need no widget.
#include <functional>
#include <optional>
#include <string>

#include "widgets/colour.h"

namespace kebro::shell {
using namespace kebro::widgets;

inline constexpr int kToolMessageMs = 4000;

// Shows `text` for `durationMs` on `colour` (the theme's default colour when none).
using ToolMessageSink = std::function<void(const std::string& text, std::optional<Rgb> colour, int durationMs)>;

}  // namespace kebro::shell

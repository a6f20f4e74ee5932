#pragma once
// How the check screens hand a finished PDF to the print dialog, so tests can put a fake in its place.
#include <functional>
#include <string>

#include "platform/async/task.h"

namespace kebro::checks {

// Hands finished PDF bytes to a print dialog; answers true when the job was sent, false when the
// user cancelled.
using CheckPrinter = std::function<Task<bool>(std::string pdfBytes)>;

}  // namespace kebro::checks

/*
 * Sets one process-wide signal disposition, which launch() undoes in children.
 */
#include "platform/async/process_basics.h"

#include <csignal>

namespace kebro {

void initProcessBasics() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kebro

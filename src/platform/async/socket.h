#pragma once
// Loopback TCP checks: whether something answers on an address, and whether a port is free.
#include <string>

#include "platform/async/task.h"

namespace kebro {

// Connects to host:port (a numeric address or a name), giving up after timeoutMs, and closes the
// connection again. Answers whether the connection was made; refusal, time-out and every other
// failure answer false.
Task<bool> connectLoopback(std::string host, int port, int timeoutMs);

// Tries to bind a listening TCP socket on host:port (a numeric IPv4 or IPv6 address), then releases it.
// Answers whether that worked.
bool canBindLoopbackPort(const std::string& host, int port);

}  // namespace kebro

#pragma once
// Process-wide settings the program's entry makes once, before anything else runs.

namespace kebro {

// Ignores SIGPIPE: a child that closes its standard input, or a peer that drops a socket, must make a
// write fail rather than end the program.
void initProcessBasics();

}  // namespace kebro

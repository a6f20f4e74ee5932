#pragma once
// Every test process runs in its own temporary HOME, XDG_DATA_HOME and TMPDIR, so nothing a test does
// touches a real user's books. The folder is removed when the process ends.
#include <functional>
#include <string>

namespace kebro::test {

// The root of this process's private folder (HOME points here).
const std::string& tempRoot();
// A fresh empty folder under tempRoot().
std::string makeTempDir(const std::string& prefix = "t");
// Whole-file helpers for fixtures.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
// How many times longer than `timeoutMs` a wait lasts in this build before it gives up (1 in a plain
// build). Deadlines are written for a plain build; sanitizer builds run the same code far slower.
inline constexpr int kPatience = KEBRO_TEST_PATIENCE;
// Runs the GLib main loop until `done()` answers true or `timeoutMs` (times kPatience) passes;
// answers done().
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs the main loop for about `ms` milliseconds.
void runLoopFor(int ms);
// Dispatches every source that is ready (idle work included) until none is left; never waits for a
// timer. For work the code under test queues on the loop, so a test does not guess how long it takes.
void drainLoop();

}  // namespace kebro::test
